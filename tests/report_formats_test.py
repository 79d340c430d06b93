#!/usr/bin/env python3
"""tessarn-report's csv and json output, read back by Python's own csv and json
parsers and checked against reports worked out here with exact decimals.

Usage: report_formats_test.py TESSARN_REPORT
"""
import csv
import io
import json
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


def run(program, path, fmt, names):
    result = subprocess.run([program, "-f", fmt, "-r", RANGE, path] + names, capture_output=True,
                            text=True, encoding="utf-8")
    return result.returncode, result.stdout, result.stderr


def main():
    program = sys.argv[1]
    failures = []
    with tempfile.NamedTemporaryFile("w", suffix=".csv", delete=False, encoding="utf-8",
                                     newline="") as f:
        writer = csv.writer(f)
        writer.writerow(["name", "rain"])
        writer.writerows(STATIONS)
        path = f.name
    queries = [name for name, _ in STATIONS]

    status, out, err = run(program, path, "csv", queries)
    got = list(csv.reader(io.StringIO(out, newline="")))
    want = [["query", "query_amount", "name", "amount", "difference"]]
    for query in queries:
        at, neighbours = expected_report(query)
        want += [[query, str(float(at)), name, str(float(a)), str(d.normalize() if d else 0)]
                 for name, a, d in neighbours]
    got_values = [got[0]] + [[q, Decimal(qa), n, Decimal(a), Decimal(d)] for q, qa, n, a, d in got[1:]]
    want_values = [want[0]] + [[q, Decimal(qa), n, Decimal(a), Decimal(d)] for q, qa, n, a, d in want[1:]]
    if status != 0 or got_values != want_values:
        failures.append(f"csv: status {status}, stderr {err!r}\ngot  {got}\nwant {want}")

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
    if lines and json.loads(lines[-1]) != {"query": "Nowhere", "error": "No such station"}:
        failures.append(f"json for an unknown name: {lines[-1]}")

    for failure in failures:
        print(failure)
    print(f"{len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
