#!/usr/bin/env python3
"""tessarn-report's csv and json output, read back by Python's own csv and json
parsers and checked against reports worked out here with exact decimals.

Usage: report_formats_test.py TESSARN_REPORT
"""
import csv
import io
import json
import os
import subprocess
import sys
import tempfile
from decimal import Decimal

STATIONS = [  # name, amount as the file writes it
    ('Hay, "Wye"', "0.1"), ("Bala", "0.3"), ("Cwm", "-0.2"), ("Dol", "1.5"), ("Eryri", "1.4"),
    ("Ffos\nUchaf", "1.6"), ("Gwyr", "12.25"), ("Hafod", "0.3"), ("Ynys ☂", "0"),
]
RANGE = "0.3"


def expected_report(query):
    """The registry's order: lower neighbours nearest first (earlier rows of an
    equal amount among them), then the higher ones nearest first."""
    rows = list(enumerate(STATIONS))
    index = max(i for i, (name, _) in rows if name == query)
    at = Decimal(STATIONS[index][1])
    ordered = sorted(rows, key=lambda r: (Decimal(r[1][1]), r[0]))
    position = next(p for p, r in enumerate(ordered) if r[0] == index)
    lower, higher = [], []
    for _, (name, amount) in reversed(ordered[:position]):
        if at - Decimal(amount) > Decimal(RANGE):
            break
        lower.append((name, Decimal(amount), Decimal(amount) - at))
    for _, (name, amount) in ordered[position + 1:]:
        if Decimal(amount) - at > Decimal(RANGE):
            break
        higher.append((name, Decimal(amount), Decimal(amount) - at))
    return at, lower + higher


def expected_nearest(query, k, limit=None):
    """The k others nearest in amount, nearest first; at equal distance the
    lower side (earlier rows of an equal amount) first, each side from the
    query outward; with a limit, only those within it."""
    rows = list(enumerate(STATIONS))
    index = max(i for i, (name, _) in rows if name == query)
    at = Decimal(STATIONS[index][1])
    ordered = sorted(rows, key=lambda r: (Decimal(r[1][1]), r[0]))
    position = next(p for p, r in enumerate(ordered) if r[0] == index)
    others = [(abs(Decimal(amount) - at), 0 if p < position else 1, abs(p - position), name,
               Decimal(amount))
              for p, (_, (name, amount)) in enumerate(ordered) if p != position]
    others.sort(key=lambda o: o[:3])
    chosen = [(name, a, a - at) for distance, _, _, name, a in others
              if limit is None or distance <= Decimal(limit)]
    return at, chosen[:k]


def run(program, path, fmt, names, options=("-r", RANGE)):
    result = subprocess.run([program, "-f", fmt, *options, path] + names, capture_output=True,
                            text=True, encoding="utf-8")
    return result.returncode, result.stdout, result.stderr


WRITTEN = []  # the station files written, removed at the end


def write_stations(delimiter=",", decimal="."):
    with tempfile.NamedTemporaryFile("w", suffix=".csv", delete=False, encoding="utf-8",
                                     newline="") as f:
        writer = csv.writer(f, delimiter=delimiter)
        writer.writerow(["name", "rain"])
        writer.writerows((name, amount.replace(".", decimal)) for name, amount in STATIONS)
        WRITTEN.append(f.name)
        return f.name


def csv_rows(expected, queries):
    """The rows a csv report must hold: one per listed station, or one with
    empty name, amount and difference for a query that lists none."""
    want = []
    for query in queries:
        at, neighbours = expected(query)
        want += [[query, at, name, a, d] for name, a, d in neighbours] or [[query, at, "", "", ""]]
    return want


def read_csv(out, delimiter, decimal):
    """The csv output as values: numbers read with the decimal separator swapped
    back to a point, empty fields kept empty."""
    got = list(csv.reader(io.StringIO(out, newline=""), delimiter=delimiter))
    number = lambda text: Decimal(text.replace(decimal, ".")) if text else ""
    return got[:1], [[q, number(qa), n, number(a), number(d)] for q, qa, n, a, d in got[1:]]


HEADER = [["query", "query_amount", "name", "amount", "difference"]]

# What each csv run asks and what it must answer: the file's delimiter and
# decimal separator, the options, the expected reports, and how to read back.
CSV_CASES = [
    ("a range", ",", ".", ["-r", RANGE], expected_report, ",", "."),
    ("the 3 nearest", ",", ".", ["-k", "3"], lambda q: expected_nearest(q, 3), ",", "."),
    ("at most 4 nearest within the range", ",", ".", ["-k", "4", "-r", RANGE],
     lambda q: expected_nearest(q, 4, RANGE), ",", "."),
    ("k 0", ",", ".", ["--nearest", "0"], lambda q: expected_nearest(q, 0), ",", "."),
    ("the whole file", ",", ".", ["-k", "100"], lambda q: expected_nearest(q, 100), ",", "."),
    ("the file's own locale", ";", ",", ["-d", ";", "--decimal", ",", "-r", "0,3"],
     expected_report, ";", ","),
    ("the file's locale with the nearest", "\t", ",", ["-d", "tab", "--decimal-comma", "-k", "2"],
     lambda q: expected_nearest(q, 2), "\t", ","),
    ("an output delimiter overrides", ";", ",",
     ["-d", ";", "--decimal", ",", "-r", "0,3", "--output-delimiter", "tab"], expected_report,
     "\t", ","),
    ("an output decimal overrides", ";", ",",
     ["-d", ";", "--decimal", ",", "-r", "0,3", "--output-decimal", "."], expected_report, ";",
     "."),
    ("a comma output delimiter alone writes decimal points", ";", ",",
     ["-d", ";", "--decimal", ",", "-r", "0,3", "--output-delimiter", ","], expected_report, ",",
     "."),
    ("a comma file answered with semicolons and decimal commas", ",", ".",
     ["-r", RANGE, "--output-delimiter", ";", "--output-decimal", ","], expected_report, ";", ","),
]


def main():
    program = sys.argv[1]
    failures = []
    path = write_stations()
    queries = [name for name, _ in STATIONS]

    for what, delimiter, decimal, options, expected, out_delimiter, out_decimal in CSV_CASES:
        status, out, err = run(program, write_stations(delimiter, decimal), "csv", queries,
                               options)
        header, got = read_csv(out, out_delimiter, out_decimal)
        want = csv_rows(expected, queries)
        if status != 0 or header != HEADER or got != want:
            failures.append(f"csv, {what}: status {status}, stderr {err!r}\n"
                            f"got  {header + got}\nwant {HEADER + want}")

    status, out, err = run(program, path, "json", queries + ["Nowhere"])
    lines = out.splitlines()
    if status != 1 or len(lines) != len(queries) + 1 or "No such station: Nowhere" not in err:
        failures.append(f"json: status {status}, {len(lines)} lines, stderr {err!r}")
    for query, line in zip(queries, lines):
        report = json.loads(line, parse_float=Decimal, parse_int=Decimal)
        at, neighbours = expected_report(query)
        want = {"query": query, "amount": at, "range": Decimal(RANGE),
                "neighbours": [{"name": n, "amount": a, "difference": d} for n, a, d in neighbours]}
        if report != want:
            failures.append(f"json for {query!r}:\ngot  {report}\nwant {want}")
    # The nearest, alone and within a range; JSON keeps its own numbers in any locale.
    for options, k, limit in (["-k", "3"], 3, None), (["-k", "4", "-r", "0,3"], 4, "0.3"):
        status, out, err = run(program, write_stations(";", ","), "json", queries,
                               ["-d", ";", "--decimal", ","] + options)
        for query, line in zip(queries, out.splitlines()):
            report = json.loads(line, parse_float=Decimal, parse_int=Decimal)
            at, neighbours = expected_nearest(query, k, limit)
            want = {"query": query, "amount": at, "nearest": k,
                    "neighbours": [{"name": n, "amount": a, "difference": d}
                                   for n, a, d in neighbours]}
            if limit is not None:
                want["range"] = Decimal(limit)
            if status != 0 or report != want:
                failures.append(f"json {options} for {query!r}: status {status}, {err!r}\n"
                                f"got  {report}\nwant {want}")
    if lines and json.loads(lines[-1]) != {"query": "Nowhere", "error": "No such station"}:
        failures.append(f"json for an unknown name: {lines[-1]}")

    for written in WRITTEN:
        os.remove(written)
    for failure in failures:
        print(failure)
    print(f"{len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
