#!/usr/bin/env python3
"""tessarn-report --names-from - as another program drives it: write one name,
read its report while the tool stays open, then write the next.

Usage: report_stream_test.py TESSARN_REPORT
"""
import json
import select
import subprocess
import sys
import tempfile

STATIONS = "name,rain\nA,1\nB,1.5\nC,9\n"


def read_line(process, seconds=10):
    ready, _, _ = select.select([process.stdout], [], [], seconds)
    if not ready:
        raise AssertionError("no report within %d s of writing its name" % seconds)
    return process.stdout.readline()


def main():
    with tempfile.NamedTemporaryFile("w", suffix=".csv", delete=False) as f:
        f.write(STATIONS)
        path = f.name
    process = subprocess.Popen([sys.argv[1], "-f", "json", "-r", "0.5", "--names-from", "-", path],
                               stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True, bufsize=1)
    try:
        expected = {
            "A": {"query": "A", "amount": 1, "range": 0.5,
                  "neighbours": [{"name": "B", "amount": 1.5, "difference": 0.5}]},
            "C": {"query": "C", "amount": 9, "range": 0.5, "neighbours": []},
            "D": {"query": "D", "error": "No such station"},
        }
        for name in ["A", "C", "D"]:
            process.stdin.write(name + "\n")
            process.stdin.flush()
            got = json.loads(read_line(process))
            if got != expected[name]:
                raise AssertionError(f"report for {name}: {got}, expected {expected[name]}")
            if process.poll() is not None:
                raise AssertionError("the tool ended before its input did")
        process.stdin.close()
        status = process.wait(timeout=10)
        err = process.stderr.read()
        if status != 1 or err != "No such station: D\n":
            raise AssertionError(f"status {status}, stderr {err!r}")
    finally:
        if process.poll() is None:
            process.kill()
    print("each report came as soon as its name was written")
    return 0


if __name__ == "__main__":
    sys.exit(main())
