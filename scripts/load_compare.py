#!/usr/bin/env python3
"""Whole processes side by side: tessarn-report against sqlite3 and DuckDB
loading the same station file and answering the same report, and
tessarn-report against itself on answers of different sizes.

Usage: load_compare.py [options]   (--help lists them)

Every run goes through the `peak` wrapper (scripts/peak.c), which forks the
program directly and reads its own wall time, CPU time (user + system, all
threads) and peak resident memory from wait4; no larger parent is measured.
The programs of a comparison run in turn, their order rotated each
repetition, and a ratio is the median of the repetitions' paired ratios.

Station files (made once in the data folder, the same bytes every time):
- random: amounts with one decimal from 0 to 1000, in random order;
- sorted: the same, sorted by amount;
- fine: amounts of full double precision, uniform from 0 to 1000, as a
  gridded product's values come: nearly every amount distinct (the other
  shapes hold at most 10,001 distinct amounts);
- day: a realistic day of a network: 60% of the stations dry (exactly 0.0),
  the rest in 0.1 mm steps skewed towards small amounts (an exponential, the
  gamma of shape 1, of mean 4 mm);
- wide: a spreadsheet export of 200 columns, two of them used.
Names are 11-byte network identifiers (UKMO0001234 and seven other networks).

Cases:
- one: load, then one report at range 5 of a wet station from the middle of
  the file (at least 20 mm on a day, whose dry stations would otherwise all
  be listed): tessarn-report, sqlite3 (typed table, .import --csv --skip 1,
  an index on the amount, the station's amount looked up once, the two range
  queries) and DuckDB (scripts/duckdb_query.c: read_csv with explicit types,
  the same query, all its threads);
- dry: a day's dry station at range 5 (every dry station and every wet one
  up to 5 mm is listed) against the same station at range -1 (a one-line
  answer: no neighbour is listed);
- all: --all --range -1 (every station looked up once, two lines written
  for each) against the same load reporting one absent name;
- wide: the peak memory against the file's size.
Before the timed runs each program answers once into a file, and the listed
stations are compared; where they differ it says so (in the output and the
JSON row) and times them all the same.
"""
import argparse
import json
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile

NETWORKS = ("UKMO", "DWDX", "KNMI", "METF", "AEMT", "SMHI", "NOAA", "JMAX")
DATA_VERSION = "v2"  # bump when the generator changes, so old files are not reused


def station_name(i):
    return f"{NETWORKS[i % len(NETWORKS)]}{i // len(NETWORKS):07d}"


def day_amount(rng):
    if rng.random() < 0.6:
        return 0.0
    return min(1 + int(rng.expovariate(1 / 40)), 3000) / 10


def write_stations(path, count, shape):
    rng = random.Random(count)
    if shape == "day":
        amounts = [day_amount(rng) for _ in range(count)]
    elif shape == "fine":
        amounts = [rng.uniform(0, 1000) for _ in range(count)]
    else:
        amounts = [rng.randrange(10001) / 10 for _ in range(count)]
    if shape == "sorted":
        amounts.sort()
    part = f"{path}.{os.getpid()}.part"  # several runs may share the data folder
    with open(part, "w") as f:
        f.write("station,rain_mm\n")
        step = 1 << 16
        for start in range(0, count, step):
            f.write("".join(f"{station_name(i)},{amounts[i]}\n"
                            for i in range(start, min(count, start + step))))
    os.replace(part, path)


def write_wide(path, rows, columns):
    rng = random.Random(rows)
    part = f"{path}.{os.getpid()}.part"
    with open(part, "w") as f:
        f.write(",".join(["name", "rain_mm"] + [f"field_{i}" for i in range(columns - 2)]) + "\n")
        for i in range(rows):
            extra = ",".join(str(rng.randrange(1000)) for _ in range(columns - 2))
            f.write(f"S{i:06d},{rng.randrange(1000) / 10},{extra}\n")
    os.replace(part, path)


def station_file(data, count, shape):
    path = os.path.join(data, f"{shape}-{count}-{DATA_VERSION}.csv")
    if not os.path.exists(path):
        print(f"writing {path}", flush=True)
        if shape == "wide":
            write_wide(path, count, 200)
        else:
            write_stations(path, count, shape)
    return path


def pick_station(path, count, shape, dry):
    """The name of a station from the middle of the file: a dry one, or a wet
    one (on a day one of at least 20 mm)."""
    if shape == "wide":
        return f"S{count // 2:06d}"
    low = 20.0 if shape == "day" else 1.0
    with open(path) as f:
        next(f)
        for i, line in enumerate(f):
            if i < count // 2:
                continue
            amount = float(line.rsplit(",", 1)[1])
            if (amount == 0.0) if dry else (amount >= low):
                return line.split(",", 1)[0]
    raise SystemExit(f"{path}: no station to query")


SQL = """CREATE TABLE t(name TEXT, amount REAL);
.import --csv --skip 1 {file} t
CREATE INDEX by_amount ON t(amount);
CREATE TEMP TABLE q AS SELECT amount AS at FROM t WHERE name = '{name}' LIMIT 1;
SELECT t.name, t.amount FROM t, q WHERE t.amount < q.at AND t.amount >= q.at - {range} - 1e-9
  ORDER BY t.amount DESC;
SELECT t.name, t.amount FROM t, q WHERE t.amount >= q.at AND t.amount <= q.at + {range} + 1e-9
  AND t.name <> '{name}' ORDER BY t.amount;
"""


class Program:
    """One command line to time, with what it reads on standard input."""

    def __init__(self, label, command, stdin=os.devnull, listed=None):
        self.label, self.command, self.stdin = label, command, stdin
        self.listed = listed  # parses its output into the listed names, for the check


def tessarn_listed(text):
    return sorted(line.split(":", 1)[0].strip() for line in text.splitlines() if line.startswith("    "))


def sqlite_listed(text):
    return sorted(line.rsplit("|", 1)[0] for line in text.splitlines())


def run(peak, program, out=os.devnull):
    command = [peak, "-i", program.stdin, "-o", out, "--"] + program.command
    result = subprocess.run(command, capture_output=True, text=True)
    if result.returncode != 0:
        raise SystemExit(f"peak failed on {program.command[0]}: {result.stderr.strip()}")
    return json.loads(result.stdout)


def check_same_rows(peak, programs, scratch, expected_status):
    """Runs each program once into a file (this also warms the page cache)
    and compares the stations they list."""
    first = None
    for p in programs:
        out = os.path.join(scratch, "answer.txt")
        r = run(peak, p, out)
        if r["status"] not in expected_status:
            raise SystemExit(f"{' '.join(p.command)}: exit status {r['status']}")
        if p.listed is None:
            continue
        with open(out) as f:
            listed = p.listed(f.read())
        if first is None:
            first = (p.label, listed)
        elif listed != first[1]:
            # Timed all the same, so that one wrong answer does not cost the run; the row says so.
            differ = f"{p.label} lists {len(listed)} stations, {first[0]} {len(first[1])}: the answers differ"
            print("WARNING: " + differ, flush=True)
            return len(first[1]), differ
    return (len(first[1]) if first else 0), None


def compare(peak, programs, runs, scratch, expected_status=(0,)):
    """Interleaved repetitions: {label: [run, ...]} and the answer's size."""
    listed, differ = check_same_rows(peak, programs, scratch, expected_status)
    results = {p.label: [] for p in programs}
    for rep in range(runs):
        shift = rep % len(programs)
        for p in programs[shift:] + programs[:shift]:
            r = run(peak, p)
            if r["status"] not in expected_status:
                raise SystemExit(f"{' '.join(p.command)}: exit status {r['status']}")
            results[p.label].append(r)
    return results, listed, differ


def instructions(program, scratch):
    """The instructions the program executes, all threads, counted by callgrind:
    a figure that the machine's load does not move."""
    out = os.path.join(scratch, "callgrind.out")
    with open(program.stdin) as stdin:
        log = subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}"] + program.command,
                             stdin=stdin, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True).stderr
    os.remove(out)
    for line in log.splitlines():
        if "Collected :" in line:
            return int(line.split("Collected :")[1])
    raise SystemExit(f"callgrind counted nothing for {program.command[0]}:\n{log}")


KEYS = ("wall_s", "cpu_s", "peak_kib")


def summarize(results, ours, count):
    medians = {label: {k: statistics.median(r[k] for r in rs) for k in KEYS}
               for label, rs in results.items()}
    for m in medians.values():
        m["bytes_per_station"] = m["peak_kib"] * 1024 / count
    ratios = {}
    for label, rs in results.items():
        if label == ours:
            continue
        ratios[label] = {k: statistics.median(a[k] / b[k] for a, b in zip(results[ours], rs) if b[k] > 0)
                         for k in KEYS}
    return medians, ratios


def print_row(row):
    head = f"{row['case']:<4} {row['stations']:>10,} {row['shape']:<6}"
    parts = []
    for label, m in row["medians"].items():
        parts.append(f"{label}: wall {m['wall_s']:.3f} s, CPU {m['cpu_s']:.3f} s, "
                     f"peak {m['peak_kib'] / 1024:.1f} MiB ({m['bytes_per_station']:.0f} B/station)")
    print(head + " " + "; ".join(parts))
    for label, r in row["ratios"].items():
        print(f"{'':22} {row['ours']} / {label}: wall {r['wall_s']:.2f}, CPU {r['cpu_s']:.2f}, "
              f"peak {r['peak_kib']:.2f}")
    if "listed" in row and "answers_differ" not in row:
        print(f"{'':22} {row['listed']:,} stations listed, the same by every program")
    if "instructions" in row:
        counts = row["instructions"]
        print(f"{'':22} instructions: " + ", ".join(f"{label} {n:,}" for label, n in counts.items()) +
              f"; ratio {counts[row['ours']] / list(counts.values())[1]:.2f}")
    sys.stdout.flush()


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    root = os.path.dirname(here)
    tools = os.path.join(root, "build-bench", "tools")
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0],
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--report", default=os.path.join(root, "build-bench", "tessarn-report"),
                    help="the tessarn-report to measure (default build-bench/tessarn-report)")
    ap.add_argument("--report-args", default="", help="extra options for it, e.g. '-j 1'")
    ap.add_argument("--peak", default=os.path.join(tools, "peak"))
    ap.add_argument("--duckdb", default=os.path.join(tools, "duckdb_query"),
                    help="the DuckDB front end, or 'none'")
    ap.add_argument("--sqlite3", default=shutil.which("sqlite3") or "none",
                    help="sqlite3, or 'none'")
    ap.add_argument("--no-sqlite-above", type=int, default=1000000,
                    help="sqlite3 runs only up to this many stations (default 10^6)")
    ap.add_argument("--one-thread-too", action="store_true",
                    help="case one also runs tessarn-report -j 1, to show what its threads cost and save")
    ap.add_argument("--stations", default="1000000", help="comma-separated counts")
    ap.add_argument("--shapes", default="random,day", help="random, sorted, day (comma-separated)")
    ap.add_argument("--cases", default="one", help="one, dry, all, wide (comma-separated)")
    ap.add_argument("--runs", type=int, default=5, help="repetitions of each program")
    ap.add_argument("--data", default=os.path.join(root, "build-bench", "data"))
    ap.add_argument("--instructions", action="store_true",
                    help="also counts each program's instructions once under callgrind (slow: 50x)")
    ap.add_argument("--json", help="writes the rows to this file")
    args = ap.parse_args()

    os.makedirs(args.data, exist_ok=True)
    scratch = tempfile.mkdtemp(prefix="scratch-", dir=args.data)
    try:
        run_cases(args, scratch)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def run_cases(args, scratch):
    report = [args.report] + args.report_args.split()
    duckdb = args.duckdb if args.duckdb != "none" and os.access(args.duckdb, os.X_OK) else None
    sqlite = args.sqlite3 if args.sqlite3 != "none" else None
    if duckdb is None:
        print("DuckDB is not available (no front end built): its columns are left out")
    rows = []
    counts = [int(c) for c in args.stations.split(",")]
    for case in args.cases.split(","):
        shapes = ["wide"] if case == "wide" else ["random"] if case == "all" else \
            ["day"] if case == "dry" else args.shapes.split(",")
        for count in ([50000] if case == "wide" else counts):
            for shape in shapes:
                path = station_file(args.data, count, shape)
                row = {"case": case, "stations": count, "shape": shape, "ours": "tessarn-report",
                       "file_bytes": os.path.getsize(path)}
                status = (0,)
                if case == "one":
                    name = pick_station(path, count, shape, dry=False)
                    programs = [Program("tessarn-report", report + ["--range", "5", path, name],
                                        listed=tessarn_listed)]
                    if args.one_thread_too:
                        programs.append(Program("tessarn-report -j 1", report + ["-j", "1", "--range", "5", path,
                                                                                  name], listed=tessarn_listed))
                    if sqlite and count <= args.no_sqlite_above:
                        sql = os.path.join(scratch, f"{shape}-{count}.sql")
                        with open(sql, "w") as f:
                            f.write(SQL.format(file=path, name=name, range=5))
                        programs.append(Program("sqlite3", [sqlite, "-bail", ":memory:"], sql,
                                                listed=sqlite_listed))
                    if duckdb:
                        programs.append(Program("duckdb", [duckdb, path, name, "5"], listed=tessarn_listed))
                elif case == "dry":
                    name = pick_station(path, count, shape, dry=True)
                    programs = [Program("dry report", report + ["--range", "5", path, name]),
                                Program("one-line answer", report + ["--range", "-1", path, name])]
                    row["ours"] = "dry report"
                elif case == "all":
                    programs = [Program("--all", report + ["--all", "--range", "-1", path]),
                                Program("one absent name", report + ["--range", "-1", path, "NOSUCH0000"])]
                    row["ours"] = "--all"
                    status = (0, 1)
                else:
                    name = pick_station(path, count, shape, dry=False)
                    programs = [Program("tessarn-report", report + ["--range", "5", path, name])]
                row["queried"] = None if case == "all" else name
                results, listed, differ = compare(args.peak, programs, args.runs, scratch, status)
                if differ:
                    row["answers_differ"] = differ
                row["medians"], row["ratios"] = summarize(results, row["ours"], count)
                row["runs"] = results
                if case == "one":
                    row["listed"] = listed
                if args.instructions:
                    row["instructions"] = {p.label: instructions(p, scratch) for p in programs}
                if case == "wide":
                    row["memory_to_file"] = row["medians"]["tessarn-report"]["peak_kib"] * 1024 / row["file_bytes"]
                print_row(row)
                rows.append(row)
    if args.json:
        with open(args.json, "w") as f:
            json.dump(rows, f, indent=1)


if __name__ == "__main__":
    main()
