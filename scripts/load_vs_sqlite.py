#!/usr/bin/env python3
"""Loading a station file and answering one report: tessarn-report against
sqlite3 doing the same job from the same file, side by side in one run.

Usage: load_vs_sqlite.py TESSARN_REPORT OUT_JSON

For 10,000 and 100,000 stations (11-byte identifiers, amounts with one decimal
from 0 to 1000) in random order, sorted by amount, and on a dry day (half the
amounts 0, random order), both programs read the CSV file, register or import
every row, and list the stations within 5 of one station's amount. sqlite3
imports with .import --csv, indexes the amount and queries in SQL. Each
program runs five times, interleaved with the other; the medians are kept.
"""
import json
import os
import random
import statistics
import subprocess
import sys
import tempfile
import time

RUNS = 5
RANGE = 5

SQL = """CREATE TABLE s(name TEXT, amount REAL);
.import --csv --skip 1 {file} s
CREATE INDEX by_amount ON s(amount);
WITH q AS (SELECT amount AS at FROM s WHERE name = '{name}')
SELECT s.name, s.amount FROM s, q WHERE s.amount BETWEEN q.at - {range} AND q.at
  AND s.name <> '{name}' ORDER BY s.amount DESC;
WITH q AS (SELECT amount AS at FROM s WHERE name = '{name}')
SELECT s.name, s.amount FROM s, q WHERE s.amount > q.at AND s.amount <= q.at + {range}
  ORDER BY s.amount;
"""


def write_stations(path, count, order):
    rng = random.Random(count)
    amounts = [rng.randrange(10001) / 10 for _ in range(count)]
    if order == "dry":
        amounts = [0.0 if rng.random() < 0.5 else a for a in amounts]
    if order == "sorted":
        amounts.sort()
    with open(path, "w") as f:
        f.write("station,rain_mm\n")
        for i, amount in enumerate(amounts):
            f.write(f"UKMO{i:07d},{amount}\n")
    return f"UKMO{count // 2:07d}"


def seconds(command, stdin=None):
    start = time.perf_counter()
    subprocess.run(command, input=stdin, stdout=subprocess.DEVNULL, check=True, text=True)
    return time.perf_counter() - start


def main():
    report, out = sys.argv[1], sys.argv[2]
    rows = []
    with tempfile.TemporaryDirectory() as scratch:
        for count in (10000, 100000):
            for order in ("random", "sorted", "dry"):
                path = os.path.join(scratch, f"{order}-{count}.csv")
                name = write_stations(path, count, order)
                sql = SQL.format(file=path, name=name, range=RANGE)
                ours, theirs = [], []
                for _ in range(RUNS):
                    ours.append(seconds([report, "--range", str(RANGE), path, name]))
                    theirs.append(seconds(["sqlite3", "-bail", ":memory:"], stdin=sql))
                row = {"stations": count, "order": order,
                       "tessarn_s": statistics.median(ours), "sqlite_s": statistics.median(theirs)}
                row["ratio"] = row["tessarn_s"] / row["sqlite_s"]
                print(f"{count:>7} {order:<6} tessarn-report {row['tessarn_s']:.3f} s, "
                      f"sqlite3 {row['sqlite_s']:.3f} s, ratio {row['ratio']:.2f}")
                rows.append(row)
    with open(out, "w") as f:
        json.dump(rows, f, indent=1)


if __name__ == "__main__":
    main()
