#!/usr/bin/env python3
"""Whole processes side by side: tessarn-report against sqlite3, DuckDB,
polars and the parse floor loading the same station file and answering the
same report, a year of a network's days reported by date, and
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
- skewed: 0.1 mm steps from a lognormal of median 650 (sigma 0.8: about one
  station in 200 above 5,000 mm), as annual totals spread: a long upper tail
  and tens of thousands of distinct amounts;
- year: a network's year, 27,400 stations times 365 days, each day a
  realistic day, as a long file (date,station,rain_mm: ten million rows,
  day after day) and the same amounts as a wide one (a row a station, a
  column a day).
- wide: a spreadsheet export of 200 columns, two of them used.
Names are 11-byte network identifiers (UKMO0001234 and seven other networks).

Cases:
- one: load, then one report at range 5 of a wet station from the middle of
  the file (at least 20 mm on a day, whose dry stations would otherwise all
  be listed): tessarn-report, sqlite3 (typed table, .import --csv --skip 1,
  an index on the amount, the station's amount looked up once, the two range
  queries), DuckDB (scripts/duckdb_query.c: read_csv with explicit types,
  the same query, all its threads), polars (scripts/polars_query.js: a typed
  readCSV, then two sorted filters; all threads, and with --one-thread-too
  one, POLARS_MAX_THREADS=1) and the parse floor (scripts/parse_floor.cpp:
  the file mapped, split and parsed into arrays, one thread, no answer);
- year: one station's report on every day of the year file, --by date at
  range 5, against DuckDB (the station's amount on each date joined back on
  the date, the range compared in integer tenths, as the tool compares the
  decimals) and sqlite3 (typed table, an index on the date, the same join),
  and the wide file read with every day's column as an amount column;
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
import datetime
import json
import math
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile

NETWORKS = ("UKMO", "DWDX", "KNMI", "METF", "AEMT", "SMHI", "NOAA", "JMAX")
DATA_VERSION = "v2"  # bump when the generator changes, so old files are not reused
YEAR_STATIONS, YEAR_DAYS = 27400, 365  # the year case's default; --year-shape changes it
HERE = os.path.dirname(os.path.abspath(__file__))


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
    elif shape == "skewed":
        amounts = [round(rng.lognormvariate(SKEWED_MU, SKEWED_SIGMA) * 10) / 10 for _ in range(count)]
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


SKEWED_MU, SKEWED_SIGMA = math.log(650), 0.8


def year_dates():
    first = datetime.date(2023, 1, 1)
    return [(first + datetime.timedelta(days=d)).isoformat() for d in range(YEAR_DAYS)]


def write_year(long_path, wide_path):
    """The same year twice: long (a row a station and day, day after day) and wide."""
    rng = random.Random(YEAR_STATIONS * YEAR_DAYS)
    dates = year_dates()
    names = [station_name(i) for i in range(YEAR_STATIONS)]
    days = []
    parts = [f"{p}.{os.getpid()}.part" for p in (long_path, wide_path)]
    with open(parts[0], "w") as f:
        f.write("date,station,rain_mm\n")
        for date in dates:
            amounts = [str(day_amount(rng)) for _ in names]
            days.append(amounts)
            f.write("".join(f"{date},{name},{amount}\n" for name, amount in zip(names, amounts)))
    with open(parts[1], "w") as f:
        f.write(",".join(["station"] + dates) + "\n")
        for i, name in enumerate(names):
            f.write(",".join([name] + [day[i] for day in days]) + "\n")
    for part, path in zip(parts, (long_path, wide_path)):
        os.replace(part, path)


def year_files(data):
    paths = [os.path.join(data, f"year-{form}-{YEAR_STATIONS}x{YEAR_DAYS}-{DATA_VERSION}.csv")
             for form in ("long", "wide")]
    if not all(os.path.exists(p) for p in paths):
        print(f"writing {paths[0]} and {paths[1]}", flush=True)
        write_year(*paths)
    return paths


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
    # On the skewed shape one near the median, whose report lists about as
    # many stations as the uniform shape's does.
    low, high = (20.0, math.inf) if shape == "day" else (600.0, 700.0) if shape == "skewed" else (1.0, math.inf)
    with open(path) as f:
        next(f)
        for i, line in enumerate(f):
            if i < count // 2:
                continue
            amount = float(line.rsplit(",", 1)[1])
            if (amount == 0.0) if dry else (low <= amount <= high):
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


YEAR_SQL = """CREATE TABLE t(date TEXT, name TEXT, amount REAL);
.import --csv --skip 1 {file} t
CREATE INDEX by_date ON t(date);
.mode csv
SELECT t.date, t.name FROM (SELECT date, round(amount * 10) AS at FROM t WHERE name = '{name}') AS q
  JOIN t ON t.date = q.date
  WHERE t.name <> '{name}' AND round(t.amount * 10) BETWEEN q.at - {tenths} AND q.at + {tenths}
  ORDER BY t.date, round(t.amount * 10) >= q.at, abs(round(t.amount * 10) - q.at);
"""


class Program:
    """One command line to time, with what it reads on standard input and
    the variables it gets besides the environment's."""

    def __init__(self, label, command, stdin=os.devnull, listed=None, env=None):
        self.label, self.command, self.stdin = label, command, stdin
        self.listed = listed  # parses its output into the listed names, for the check
        self.env = None if env is None else {**os.environ, **env}


def tessarn_listed(text):
    return sorted(line.split(":", 1)[0].strip() for line in text.splitlines() if line.startswith("    "))


def sqlite_listed(text):
    return sorted(line.rsplit("|", 1)[0] for line in text.splitlines())


class Listing:
    """A multiset of (group, name) lines, kept as their count and a sum of
    their hashes: a year's answer lists millions, in orders that may differ
    among equal amounts."""

    def __init__(self, pairs):
        self.count, self.sum = 0, 0
        for pair in pairs:
            self.count += 1
            self.sum = (self.sum + hash(pair)) & 0xFFFFFFFFFFFFFFFF

    def __len__(self):
        return self.count

    def __eq__(self, other):
        return (self.count, self.sum) == (other.count, other.sum)


def grouped_csv_listed(text):
    """tessarn-report -f csv --by: the group is the first column; a report
    that lists none has a row with an empty name."""
    lines = text.splitlines()
    at = lines[0].split(",").index("name")
    return Listing(f"{f[0]},{f[at]}" for f in (line.split(",") for line in lines[1:]) if f[at])


def pairs_listed(text):
    """group,name lines (DuckDB's and sqlite3's answers to the year)."""
    return Listing(text.splitlines())


def run(peak, program, out=os.devnull):
    command = [peak, "-i", program.stdin, "-o", out, "--"] + program.command
    result = subprocess.run(command, capture_output=True, text=True, env=program.env)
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
                             stdin=stdin, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                             env=program.env).stderr
    os.remove(out)
    for line in log.splitlines():
        if "Collected :" in line:
            return int(line.split("Collected :")[1])
    raise SystemExit(f"callgrind counted nothing for {program.command[0]}:\n{log}")


KEYS = ("wall_s", "cpu_s", "peak_kib")


def paired(results, a, b):
    """The median over the repetitions of a's figure over b's."""
    return {k: statistics.median(x[k] / y[k] for x, y in zip(results[a], results[b]) if y[k] > 0) for k in KEYS}


def summarize(results, ours, count, pairs=()):
    """Medians, ours over each other program, and the other pairs (a, b) asked for."""
    medians = {label: {k: statistics.median(r[k] for r in rs) for k in KEYS}
               for label, rs in results.items()}
    for m in medians.values():
        m["bytes_per_station"] = m["peak_kib"] * 1024 / count
    ratios = {label: paired(results, ours, label) for label in results if label != ours}
    others = {f"{a} / {b}": paired(results, a, b) for a, b in pairs if a in results and b in results}
    return medians, ratios, others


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
    for label, r in row.get("pairs", {}).items():
        if label.startswith(row["ours"] + " / "):
            continue  # printed with the ratios above
        print(f"{'':22} {label}: wall {r['wall_s']:.2f}, CPU {r['cpu_s']:.2f}, peak {r['peak_kib']:.2f}")
    if "listed" in row and "answers_differ" not in row:
        print(f"{'':22} {row['listed']:,} stations listed, the same by every program")
    if "instructions" in row:
        counts = row["instructions"]
        print(f"{'':22} instructions: " + ", ".join(f"{label} {n:,}" for label, n in counts.items()) +
              f"; ratio {counts[row['ours']] / list(counts.values())[1]:.2f}")
    sys.stdout.flush()


def main():
    root = os.path.dirname(HERE)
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
    ap.add_argument("--polars", default=os.path.join(root, "build-bench", "polars", "node_modules"),
                    help="the node_modules folder holding nodejs-polars, or 'none'")
    ap.add_argument("--floor", default=os.path.join(tools, "parse_floor"),
                    help="the parse floor (scripts/parse_floor.cpp), or 'none'")
    ap.add_argument("--one-thread-too", action="store_true",
                    help="case one also runs tessarn-report -j 1 and polars on one thread, to show what "
                    "their threads cost and save, and the parse floor")
    ap.add_argument("--year-wide-amounts", help="the -a of the wide year file (default 2-DAYS+1)")
    ap.add_argument("--year-shape", default=f"{YEAR_STATIONS}x{YEAR_DAYS}",
                    help="stations x days of the year case (default 27400x365; smaller to try it quickly)")
    ap.add_argument("--stations", default="1000000", help="comma-separated counts")
    ap.add_argument("--shapes", default="random,day",
                    help="random, sorted, day, fine, skewed (comma-separated)")
    ap.add_argument("--cases", default="one", help="one, dry, all, wide, year (comma-separated)")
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


def available(path, what):
    if path != "none" and os.access(path, os.X_OK if what != "polars" else os.R_OK):
        return path
    print(f"{what} is not available: its columns are left out")
    return None


def one_programs(args, report, peers, path, count, shape, name, scratch):
    """Load and one report: tessarn-report and each peer, the pairs to compare."""
    programs = [Program("tessarn-report", report + ["--range", "5", path, name], listed=tessarn_listed)]
    one_thread = args.one_thread_too
    if one_thread:
        programs.append(Program("tessarn-report -j 1", report + ["-j", "1", "--range", "5", path, name],
                                listed=tessarn_listed))
    if peers["sqlite3"] and count <= args.no_sqlite_above:
        sql = os.path.join(scratch, f"{shape}-{count}.sql")
        with open(sql, "w") as f:
            f.write(SQL.format(file=path, name=name, range=5))
        programs.append(Program("sqlite3", [peers["sqlite3"], "-bail", ":memory:"], sql, listed=sqlite_listed))
    if peers["duckdb"]:
        programs.append(Program("duckdb", [peers["duckdb"], path, name, "5"], listed=tessarn_listed))
    if peers["polars"]:
        polars = ["node", os.path.join(HERE, "polars_query.js"), path, name, "5"]
        env = {"NODE_PATH": peers["polars"]}
        programs.append(Program("polars", polars, listed=tessarn_listed, env=env))
        if one_thread:
            programs.append(Program("polars, 1 thread", polars, listed=tessarn_listed,
                                    env={**env, "POLARS_MAX_THREADS": "1"}))
    if peers["floor"] and one_thread:
        programs.append(Program("parse floor", [peers["floor"], path]))
    pairs = [("tessarn-report -j 1", "polars, 1 thread"), ("tessarn-report -j 1", "parse floor")]
    if shape == "skewed":
        # The uniform file's report in the same repetitions, so that the two
        # shapes' costs are paired (its answer is another file's: not checked).
        uniform = station_file(args.data, count, "random")
        query = [uniform, pick_station(uniform, count, "random", False)]
        programs.append(Program("tessarn-report, uniform file", report + ["--range", "5"] + query))
        pairs.append(("tessarn-report", "tessarn-report, uniform file"))
        if one_thread:
            programs.append(Program("tessarn-report -j 1, uniform file", report + ["-j", "1", "--range", "5"] + query))
            pairs.append(("tessarn-report -j 1", "tessarn-report -j 1, uniform file"))
    return programs, pairs


def year_programs(args, report, peers, paths, name, scratch):
    """A station's report on every day of the year: long by date, wide, DuckDB, sqlite3."""
    long_path, wide_path = paths
    by_date = report + ["-n", "station", "-a", "rain_mm", "--by", "date", "-r", "5", "-f", "csv"]
    programs = [Program("tessarn-report", by_date + [long_path, name], listed=grouped_csv_listed),
                Program("tessarn-report, wide file", report + ["-n", "station", "-a", args.year_wide_amounts,
                                                                "-r", "5", "-f", "csv", wide_path, name],
                        listed=grouped_csv_listed)]
    if peers["duckdb"]:
        programs.append(Program("duckdb", [peers["duckdb"], "--by-date", long_path, name, "5"],
                                listed=pairs_listed))
    if peers["sqlite3"]:
        sql = os.path.join(scratch, "year.sql")
        with open(sql, "w") as f:
            f.write(YEAR_SQL.format(file=long_path, name=name, tenths=50))
        programs.append(Program("sqlite3", [peers["sqlite3"], "-bail", ":memory:"], sql, listed=pairs_listed))
    return programs


def year_station(stations):
    return station_name(stations // 2)


def run_cases(args, scratch):
    global YEAR_STATIONS, YEAR_DAYS
    YEAR_STATIONS, YEAR_DAYS = (int(x) for x in args.year_shape.split("x"))
    args.year_wide_amounts = args.year_wide_amounts or f"2-{YEAR_DAYS + 1}"
    report = [args.report] + args.report_args.split()
    peers = {"duckdb": available(args.duckdb, "DuckDB"),
             "sqlite3": available(args.sqlite3, "sqlite3"),
             "polars": available(args.polars, "polars"),
             "floor": available(args.floor, "the parse floor")}
    rows = []
    counts = [int(c) for c in args.stations.split(",")]
    for case in args.cases.split(","):
        shapes = ["wide"] if case == "wide" else ["random"] if case == "all" else \
            ["day"] if case == "dry" else ["year"] if case == "year" else args.shapes.split(",")
        for count in ([50000] if case == "wide" else [YEAR_STATIONS * YEAR_DAYS] if case == "year" else counts):
            for shape in shapes:
                path = year_files(args.data)[0] if case == "year" else station_file(args.data, count, shape)
                row = {"case": case, "stations": count, "shape": shape, "ours": "tessarn-report",
                       "file_bytes": os.path.getsize(path)}
                status = (0,)
                pairs = ()
                if case == "one":
                    name = pick_station(path, count, shape, dry=False)
                    programs, pairs = one_programs(args, report, peers, path, count, shape, name, scratch)
                elif case == "year":
                    name = year_station(YEAR_STATIONS)
                    programs = year_programs(args, report, peers, year_files(args.data), name, scratch)
                    row["days"], row["year_stations"] = YEAR_DAYS, YEAR_STATIONS
                    pairs = [("tessarn-report, wide file", "tessarn-report")]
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
                row["medians"], row["ratios"], row["pairs"] = summarize(results, row["ours"], count, pairs)
                row["runs"] = results
                if case in ("one", "year"):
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
