#!/usr/bin/env python3
"""tessarn-report in groups: --by on a long file, several amount columns of a
wide file, and --keep. A table of command lines with their whole output and
status; an identity check that each group prints what the tool prints for
that group's rows alone (the file split here); a wide file against the same
data written long; kept values against the rows they come from; every -j.

Usage: report_groups_test.py TESSARN_REPORT
"""
import csv
import io
import json
import os
import random
import subprocess
import sys
import tempfile

PROGRAM = os.path.abspath(sys.argv[1])
FAILURES = []

# Days interleaved (rows of one day are not together), a day of one station,
# an empty day, a name twice in one day, and ids that differ between the two.
LONG = """date,id,name,rain
d1,01,Ash,1.5
d2,02,Ash,0.0
d1,03,Birch,1.4
,04,Ash,7
d2,05,Birch,0.1
d1,06,Cedar,1.6
d3,07,Cedar,2.25
d2,08,Birch,3.0
d1,09,Ash,9.0
"""

WIDE = """id,name,d1,d2
01,Ash,1.5,0.0
03,Birch,1.4,NA
06,Cedar,1.6,
"""

# (what, arguments after the program, file text, stdout, stderr, status)
CASES = [
    ("text: a line before each group's reports; a name missing from a group prints nothing there",
     ["-n", "name", "-a", "rain", "--by", "date", "-r", "0.2", "F", "Birch"], LONG,
     "--- date=d1\nBirch: amount of rain 1.4\nSimilar stations (range: 0.2)\n"
     "    Ash: amount of rain 1.5\n    Cedar: amount of rain 1.6\n"
     "--- date=d2\nBirch: amount of rain 3\nSimilar stations (range: 0.2)\n",
     "tessarn-report: F: warning: 2 groups have a name on more than one row; a report starts "
     "from the last such row, the others are listed as neighbours: \"Ash\" on lines 2, 10 "
     "(date=d1)\n", 0),
    ("a group of one station and an empty group value", ["-n", "3", "-a", "4", "--by", "1", "-q", "F", "Cedar", "Ash"],
     LONG,
     "--- date=d1\nCedar: amount of rain 1.6\nSimilar stations (range: 5)\n"
     "    Ash: amount of rain 1.5\n    Birch: amount of rain 1.4\nAsh: amount of rain 9\n"
     "Similar stations (range: 5)\n"
     "--- date=d2\nAsh: amount of rain 0\nSimilar stations (range: 5)\n"
     "    Birch: amount of rain 0.1\n    Birch: amount of rain 3\n"
     "--- date=\nAsh: amount of rain 7\nSimilar stations (range: 5)\n"
     "--- date=d3\nCedar: amount of rain 2.25\nSimilar stations (range: 5)\n", "", 0),
    ("csv: the group columns first, kept columns last, a row for a query listing nobody",
     ["-n", "name", "-a", "rain", "--by", "date", "--keep", "id", "-f", "csv", "-r", "0.1", "-q",
      "F", "Birch"], LONG,
     "date,query,query_amount,name,amount,difference,query_id,id\n"
     "d1,Birch,1.4,Ash,1.5,0.1,03,01\n"
     "d2,Birch,3,,,,08,\n", "", 0),
    ("json: the group and the kept values in every object; an unknown name once",
     ["-n", "name", "-a", "rain", "--by", "date", "--keep", "id", "-f", "json", "-r", "0.1", "-q",
      "F", "Cedar", "Oak"], LONG,
     '{"group":{"date":"d1"},"query":"Cedar","amount":1.6,"kept":{"id":"06"},"range":0.1,'
     '"neighbours":[{"name":"Ash","amount":1.5,"difference":-0.1,"kept":{"id":"01"}}]}\n'
     '{"group":{"date":"d3"},"query":"Cedar","amount":2.25,"kept":{"id":"07"},"range":0.1,'
     '"neighbours":[]}\n'
     '{"query":"Oak","error":"No such station"}\n', "No such station: Oak\n", 1),
    ("two group columns, -k, --all", ["-n", "name", "-a", "rain", "--by", "date", "--by", "id", "--all", "-k",
                                       "1", "F"],
     "date,id,name,rain\nd1,x,A,1\nd1,y,B,2\nd1,x,C,3\n",
     "--- date=d1\tid=x\nA: amount of rain 1\nNearest stations (count: 1)\n"
     "    C: amount of rain 3\nC: amount of rain 3\nNearest stations (count: 1)\n"
     "    A: amount of rain 1\n"
     "--- date=d1\tid=y\nB: amount of rain 2\nNearest stations (count: 1)\n", "", 0),
    ("decimals as written, decided in each group: a group of long decimals does not change another's",
     ["-n", "name", "-a", "rain", "--by", "date", "-r", "0.1", "F", "B"],
     "date,name,rain\nd1,A,1.4\nd1,B,1.5\nd2,A,0.12345678901234567\nd2,B,0.2\n",
     "--- date=d1\nB: amount of rain 1.5\nSimilar stations (range: 0.1)\n"
     "    A: amount of rain 1.4\n"
     "--- date=d2\nB: amount of rain 0.2\nSimilar stations (range: 0.1)\n"
     "    A: amount of rain 0.123457\n", "", 0),
    ("wide: a group for each amount column, a missing cell an error naming its column",
     ["-n", "name", "-a", "3-", "F", "Ash"], WIDE, "",
     "tessarn-report: F:3: the amount is NA (missing) in column 4 (\"d2\")\n", 2),
    ("wide with --skip-invalid: a missing cell leaves its station out of that column's group",
     ["-n", "name", "-a", "3-", "--skip-invalid", "-f", "csv", "F", "Ash", "Cedar"], WIDE,
     "amount_column,query,query_amount,name,amount,difference\n"
     "d1,Ash,1.5,Birch,1.4,-0.1\nd1,Ash,1.5,Cedar,1.6,0.1\n"
     "d1,Cedar,1.6,Ash,1.5,-0.1\nd1,Cedar,1.6,Birch,1.4,-0.2\nd2,Ash,0,,,\n",
     "tessarn-report: F: skipped 2 amounts (2 missing, 0 unusable): each leaves its station out "
     "of its column's group\n", 0),
    ("wide: -a given twice, columns in the order given", ["-n", "name", "-a", "d2", "-a", "3",
                                                          "--skip-invalid", "-k", "0", "F", "Ash"],
     WIDE,
     "--- amount_column=d2\nAsh: amount of rain 0\nNearest stations (count: 0)\n"
     "--- amount_column=d1\nAsh: amount of rain 1.5\nNearest stations (count: 0)\n",
     "tessarn-report: F: skipped 2 amounts (2 missing, 0 unusable): each leaves its station out "
     "of its column's group\n", 0),
    ("a span beyond the last column", ["-n", "name", "-a", "3-9", "F", "Ash"], WIDE, "",
     "tessarn-report: F:1: the span of amount columns \"3-9\" must lie within columns 1 to 4, its "
     "first column before its last\n", 2),
    ("a --by column that is the name column", ["--by", "name", "-n", "3", "F", "Ash"], LONG, "",
     "tessarn-report: F: -n 3 and --by name choose the same column, 3 (\"name\"): give each role "
     "a column of its own\n", 2),
    ("a --by column that is the amount column, by default", ["--by", "2", "F", "Ash"], LONG, "",
     "tessarn-report: F: the amount column (-a, default 2) and --by 2 choose the same column, 2 "
     "(\"id\"): give each role a column of its own\n", 2),
    ("the name column and the amount column", ["-n", "1", "-a", "1", "F", "Ash"], LONG, "",
     "tessarn-report: F: -n 1 and -a 1 choose the same column, 1 (\"date\"): give each role a "
     "column of its own\n", 2),
    ("--keep of the name column: the output holds the name already",
     ["-n", "name", "-a", "rain", "--keep", "name", "F", "Ash"], LONG, "",
     "tessarn-report: F: -n name and --keep name choose the same column, 3 (\"name\"): give each "
     "role a column of its own\n", 2),
    ("a --by column the header lacks", ["-n", "name", "--by", "day", "F", "Ash"], LONG, "",
     "tessarn-report: F:1: the header has no column \"day\"; its columns are \"date\", \"id\", "
     "\"name\", \"rain\"\n", 2),
    ("--keep without --by: csv beside the ungrouped report",
     ["-n", "name", "-a", "rain", "--keep", "id", "-f", "csv", "-r", "0", "-q", "F", "Birch"],
     LONG, "query,query_amount,name,amount,difference,query_id,id\n"
           "Birch,3,,,,08,\n", "", 0),
]


def run(arguments, stdin=None, cwd=None):
    done = subprocess.run([PROGRAM] + arguments, input=stdin, capture_output=True, cwd=cwd)
    return done.stdout.decode(), done.stderr.decode(), done.returncode


def check(condition, what):
    if not condition:
        FAILURES.append(what)


def check_cases(folder):
    for what, arguments, text, stdout, stderr, status in CASES:
        with open(os.path.join(folder, "F"), "w") as f:
            f.write(text)
        got = run(arguments, cwd=folder)
        expected = (stdout, stderr, status)
        ok = got == expected
        check(ok, f"{what}: {arguments}\n expected {expected!r}\n got      {got!r}")


def day_file(rows, header="date,id,name,rain"):
    return header + "\n" + "".join(",".join(r) + "\n" for r in rows)


def random_days(seed, stations, days):
    """A long file: every station on every day, days interleaved in chunks,
    60% of amounts exactly 0.0, the rest in 0.1 steps, some names twice a day."""
    rng = random.Random(seed)
    rows = []
    for d in range(days):
        for s in range(stations):
            amount = "0.0" if rng.random() < 0.6 else "%.1f" % (rng.randint(1, 300) / 10)
            name = "S%d" % (s if rng.random() > 0.02 else rng.randrange(stations))
            rows.append(("2012-%02d-%02d" % (1 + d // 28, 1 + d % 28), "id%d" % s, name, amount))
    # Interleave: shuffle blocks of rows so a day's rows come in several runs.
    blocks = [rows[i:i + 7] for i in range(0, len(rows), 7)]
    rng.shuffle(blocks)
    return [r for b in blocks for r in b]


def split_text(output):
    """Text output cut at its group lines: [(line, body)]."""
    groups = []
    for line in output.splitlines(keepends=True):
        if line.startswith("--- "):
            groups.append([line, ""])
        else:
            groups[-1][1] += line
    return groups


def check_identity(folder):
    rows = random_days(7, 40, 12)
    path = os.path.join(folder, "long.csv")
    with open(path, "w") as f:
        f.write(day_file(rows))
    dates = list(dict.fromkeys(r[0] for r in rows))
    names = ["S3", "S17", "S39", "S0"]
    base = ["-n", "name", "-a", "rain", "-r", "1.5", "-q"]
    for fmt in ["text", "csv", "json"]:
        out, err, status = run(base + ["--by", "date", "-f", fmt, path] + names)
        check(status == 0, f"identity {fmt}: status {status} {err}")
        if fmt == "text":
            got = [(line[len("--- date="):-1], body) for line, body in split_text(out)]
        elif fmt == "csv":
            lines = out.splitlines(keepends=True)[1:]
            got = []
            for line in lines:
                date, rest = line.split(",", 1)
                if not got or got[-1][0] != date:
                    got.append([date, ""])
                got[-1][1] += rest
            got = [tuple(g) for g in got]
        else:
            got = []
            for line in out.splitlines():
                obj = json.loads(line)
                date = obj.pop("group")["date"]
                if not got or got[-1][0] != date:
                    got.append([date, ""])
                got[-1][1] += json.dumps(obj) + "\n"
            got = [tuple(g) for g in got]
        expected = []
        for date in dates:
            day_path = os.path.join(folder, "day.csv")
            with open(day_path, "w") as f:
                f.write(day_file([r for r in rows if r[0] == date]))
            alone, _, _ = run(base + ["-f", fmt, day_path] + names)
            if fmt == "csv":
                alone = "".join(alone.splitlines(keepends=True)[1:])
            if fmt == "json":
                alone = "".join(json.dumps(json.loads(l)) + "\n" for l in alone.splitlines()
                                if "error" not in l)
            if alone:
                expected.append((date, alone))
        check(got == expected, f"identity {fmt}: the groups differ from each date's rows alone")


def check_wide_equals_long(folder):
    rng = random.Random(3)
    stations, days = 30, 9
    amounts = [["0.0" if rng.random() < 0.6 else "%.1f" % (rng.randint(1, 99) / 10)
                for _ in range(days)] for _ in range(stations)]
    dates = ["day%d" % d for d in range(days)]
    long_path, wide_path = os.path.join(folder, "l.csv"), os.path.join(folder, "w.csv")
    with open(long_path, "w") as f:
        f.write("date,name,rain\n")
        for d in range(days):
            for s in range(stations):
                f.write("%s,N%d,%s\n" % (dates[d], s, amounts[s][d]))
    with open(wide_path, "w") as f:
        f.write("name," + ",".join(dates) + "\n")
        for s in range(stations):
            f.write("N%d,%s\n" % (s, ",".join(amounts[s])))
    for fmt in ["text", "csv", "json"]:
        for extra in [[], ["-k", "4"]]:
            long_out = run(["--by", "date", "-n", "name", "-a", "rain", "-f", fmt, "-r", "0.5",
                            long_path, "N1", "N29", "N4"] + extra)
            wide_out = run(["-n", "name", "-a", "2-", "-f", fmt, "-r", "0.5", wide_path, "N1",
                            "N29", "N4"] + extra)
            renamed = wide_out[0].replace("--- amount_column=", "--- date=").replace(
                '"group":{"amount_column":', '"group":{"date":')
            if fmt == "csv":
                renamed = renamed.replace("amount_column,", "date,", 1)
            check((renamed,) + wide_out[1:] == long_out,
                  f"wide equals long ({fmt} {extra}):\n{long_out}\n{wide_out}")


def check_kept_rows(folder):
    """Repeated names within a group: each listed row's kept id is that row's,
    and the query's is its last row's."""
    text = "date,id,name,rain\n" + "".join(
        "d,i%d,%s,%d.%d\n" % (k, "AB"[k % 2], k // 10, k % 10) for k in range(40))
    path = os.path.join(folder, "k.csv")
    with open(path, "w") as f:
        f.write(text)
    rows = list(csv.DictReader(io.StringIO(text)))
    by_amount = {float(r["rain"]): r["id"] for r in rows}
    for by in [["--by", "date"], []]:
        out, err, status = run(by + ["-n", "name", "-a", "rain", "--keep", "id", "-f", "csv",
                                     "-r", "100", "-q", path, "A", "B"])
        check(status == 0, f"keep {by}: status {status} {err}")
        listed = list(csv.DictReader(io.StringIO(out)))
        check(len(listed) == 2 * 39, f"keep {by}: {len(listed)} rows")
        last = {"A": "i38", "B": "i39"}
        wrong = [r for r in listed if r["id"] != by_amount[float(r["amount"])] or
                 r["query_id"] != last[r["query"]] or
                 by_amount[float(r["query_amount"])] != r["query_id"]]
        check(not wrong, f"keep {by}: values from other rows: {wrong[:3]}")


def check_threads(folder):
    """Large enough for pieces read on several threads: the same output for every -j."""
    rows = random_days(11, 400, 60)
    path = os.path.join(folder, "big.csv")
    with open(path, "w") as f:
        f.write("date,id,name,rain\n" + "".join(",".join(r) + "\n" for r in rows))
    for arguments in [["--by", "date", "--keep", "id", "-f", "csv", "S5", "S200"],
                      ["--by", "date", "-f", "json", "-k", "3", "S7"]]:
        outputs = {j: run(["-n", "name", "-a", "rain", "-q", "-j", str(j), path] + arguments)
                   for j in [1, 2, 3, 8]}
        check(len(set(outputs.values())) == 1 and outputs[1][2] == 0,
              f"threads {arguments}: the output differs between -j values")
    rng = random.Random(13)
    wide = os.path.join(folder, "bigwide.csv")
    with open(wide, "w") as f:
        f.write("name," + ",".join("d%d" % d for d in range(60)) + "\n")
        for s in range(2000):
            cells = ["NA" if rng.random() < 0.01 else "%.1f" % (rng.randint(0, 300) / 10)
                     for _ in range(60)]
            f.write("W%d,%s\n" % (s, ",".join(cells)))
    outputs = {j: run(["-n", "name", "-a", "2-", "--skip-invalid", "-j", str(j), "-f", "csv",
                       "-r", "0.3", wide, "W5", "W1999"]) for j in [1, 2, 3, 8]}
    check(len(set(outputs.values())) == 1 and outputs[1][2] == 0 and
          outputs[1][0].count("\n") > 1000, "threads, wide: the output differs between -j values")


def main():
    with tempfile.TemporaryDirectory() as folder:
        check_cases(folder)
        check_identity(folder)
        check_wide_equals_long(folder)
        check_kept_rows(folder)
        check_threads(folder)
    for failure in FAILURES:
        print("FAILED:", failure)
    print(f"{len(FAILURES)} failures")
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())
