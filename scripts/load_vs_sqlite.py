#!/usr/bin/env python3
"""Loading a station file and answering one report: tessarn-report against
sqlite3 doing the same job from the same file, side by side in one run.

Usage: load_vs_sqlite.py TESSARN_REPORT OUT_JSON [MAX_STATIONS]

Station files of 10,000, 100,000 and 1,000,000 rows (11-byte identifiers):
- random: amounts with one decimal from 0 to 1000, in random order;
- sorted: the same, sorted by amount;
- day: a realistic day of a network: 60% of the stations dry (exactly 0.0),
  the rest in 0.1 mm steps skewed towards small amounts, so that every amount
  is shared by hundreds of stations.
Both programs read the CSV file, register or import every row and list the
stations within the range of one wet station's amount (5 mm; 0.5 mm on the
day, whose amounts are small). sqlite3 is set up as a competent user would:
a typed table (name text, amount real), .import --csv --skip 1, an index on
the amount, and the two range queries in SQL.

A wide spreadsheet export, 50,000 rows of 200 columns of which two are used,
shows the peak memory against the file's size.

Each program runs five times, interleaved with the other; the medians of CPU
time (user + system), wall time and peak resident memory are kept.
"""
import json
import os
import random
import statistics
import sys
import tempfile
import time

RUNS = 5

SQL = """CREATE TABLE t(name TEXT, amount REAL);
.import --csv --skip 1 {file} t
CREATE INDEX by_amount ON t(amount);
WITH q AS (SELECT amount AS at FROM t WHERE name = '{name}')
SELECT t.name, t.amount FROM t, q WHERE t.amount BETWEEN q.at - {range} AND q.at
  AND t.name <> '{name}' ORDER BY t.amount DESC;
WITH q AS (SELECT amount AS at FROM t WHERE name = '{name}')
SELECT t.name, t.amount FROM t, q WHERE t.amount > q.at AND t.amount <= q.at + {range}
  ORDER BY t.amount;
"""


def day_amount(rng):
    if rng.random() < 0.6:
        return 0.0
    return min(1 + int(rng.expovariate(1 / 40)), 3000) / 10


def write_stations(path, count, kind):
    """Writes the file and returns the queried station and the range."""
    rng = random.Random(count)
    if kind == "day":
        amounts = [day_amount(rng) for _ in range(count)]
    else:
        amounts = [rng.randrange(10001) / 10 for _ in range(count)]
    if kind == "sorted":
        amounts.sort()
    with open(path, "w") as f:
        f.write("station,rain_mm\n")
        for i, amount in enumerate(amounts):
            f.write(f"UKMO{i:07d},{amount}\n")
    # A wet station from the middle of the file.
    middle = next(i for i in range(count // 2, count) if amounts[i] >= 1.0)
    return f"UKMO{middle:07d}", (0.5 if kind == "day" else 5)


def write_wide(path, rows, columns):
    rng = random.Random(rows)
    with open(path, "w") as f:
        f.write(",".join(["name", "rain_mm"] + [f"field_{i}" for i in range(columns - 2)]) + "\n")
        for i in range(rows):
            extra = ",".join(str(rng.randrange(1000)) for _ in range(columns - 2))
            f.write(f"S{i:06d},{rng.randrange(1000) / 10},{extra}\n")
    return f"S{rows // 2:06d}", 5


def ours_command(report, path, name, rng_range):
    return [report, "--range", str(rng_range), path, name]


def run_ours(report, path, name, rng_range):
    return summary([timed(ours_command(report, path, name, rng_range)) for _ in range(RUNS)])


def run_both(report, path, name, rng_range):
    sql_path = path + ".sql"
    with open(sql_path, "w") as f:
        f.write(SQL.format(file=path, name=name, range=rng_range))
    ours, theirs = [], []
    for _ in range(RUNS):
        ours.append(timed(ours_command(report, path, name, rng_range)))
        theirs.append(timed(["sqlite3", "-bail", ":memory:"], sql_path))
    return summary(ours), summary(theirs)


def timed(command, stdin_path=os.devnull):
    """Runs command, its output discarded, and reads its own resource use."""
    start = time.perf_counter()
    pid = os.fork()
    if pid == 0:
        os.dup2(os.open(stdin_path, os.O_RDONLY), 0)
        os.dup2(os.open(os.devnull, os.O_WRONLY), 1)
        os.dup2(os.open(os.devnull, os.O_WRONLY), 2)
        os.execvp(command[0], command)
    _, status, usage = os.wait4(pid, 0)
    wall = time.perf_counter() - start
    if status != 0:
        raise SystemExit(f"{command[0]} failed with status {status}")
    return {"cpu_s": usage.ru_utime + usage.ru_stime, "wall_s": wall, "peak_kib": usage.ru_maxrss}


def summary(runs):
    return {key: statistics.median(r[key] for r in runs) for key in runs[0]}


def main():
    report, out = sys.argv[1], sys.argv[2]
    most = int(sys.argv[3]) if len(sys.argv) > 3 else 1000000
    rows = []
    with tempfile.TemporaryDirectory() as scratch:
        cases = [(count, kind) for count in (10000, 100000, 1000000) if count <= most
                 for kind in ("random", "sorted", "day")]
        for count, kind in cases + [(50000, "wide")]:
            path = os.path.join(scratch, f"{kind}-{count}.csv")
            if kind == "wide": # the measure is the file's size, not sqlite3
                name, rng_range = write_wide(path, count, 200)
                ours = run_ours(report, path, name, rng_range)
                file_kib = os.path.getsize(path) / 1024
                row = {"stations": count, "kind": kind, "file_kib": file_kib, "ours": ours,
                       "memory_to_file": ours["peak_kib"] / file_kib}
                print(f"{count:>8} {kind:<6} tessarn-report {ours['cpu_s']:.3f} s CPU, "
                      f"{ours['peak_kib'] / 1024:.1f} MiB for a file of {file_kib / 1024:.1f} MiB: "
                      f"{row['memory_to_file']:.2f}", flush=True)
                rows.append(row)
                continue
            name, rng_range = write_stations(path, count, kind)
            ours, theirs = run_both(report, path, name, rng_range)
            row = {"stations": count, "kind": kind, "file_kib": os.path.getsize(path) / 1024,
                   "ours": ours, "sqlite": theirs,
                   "cpu_ratio": ours["cpu_s"] / theirs["cpu_s"],
                   "memory_ratio": ours["peak_kib"] / theirs["peak_kib"]}
            print(f"{count:>8} {kind:<6} tessarn-report {ours['cpu_s']:.3f} s CPU, "
                  f"{ours['peak_kib'] / 1024:.1f} MiB; sqlite3 {theirs['cpu_s']:.3f} s CPU, "
                  f"{theirs['peak_kib'] / 1024:.1f} MiB; CPU ratio {row['cpu_ratio']:.2f}, "
                  f"memory ratio {row['memory_ratio']:.2f}, file {row['file_kib'] / 1024:.1f} MiB",
                  flush=True)
            rows.append(row)
    with open(out, "w") as f:
        json.dump(rows, f, indent=1)


if __name__ == "__main__":
    main()
