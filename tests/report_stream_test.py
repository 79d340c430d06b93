#!/usr/bin/env python3
"""tessarn-report --names-from - as another program drives it: write one name,
read its report while the tool stays open, then write the next, whatever ends
the name's line (LF, CRLF, or a lone CR, answered before any LF could follow).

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


EXPECTED = {
    "A": {"query": "A", "amount": 1, "range": 0.5,
          "neighbours": [{"name": "B", "amount": 1.5, "difference": 0.5}]},
    "B": {"query": "B", "amount": 1.5, "range": 0.5,
          "neighbours": [{"name": "A", "amount": 1, "difference": -0.5}]},
    "C": {"query": "C", "amount": 9, "range": 0.5, "neighbours": []},
    "D": {"query": "D", "error": "No such station"},
}


def converse(path, writes, status_wanted, err_wanted):
    """Writes each text in turn; after one that ends a name's line, the
    report of that name must come before anything more is written."""
    process = subprocess.Popen([sys.argv[1], "-f", "json", "-r", "0.5", "--names-from", "-", path],
                               stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE)
    try:
        for text, name in writes:
            process.stdin.write(text.encode())
            process.stdin.flush()
            if name is None:
                continue
            got = json.loads(read_line(process))
            if got != EXPECTED[name]:
                raise AssertionError(f"report for {name}: {got}, expected {EXPECTED[name]}")
            if process.poll() is not None:
                raise AssertionError("the tool ended before its input did")
        process.stdin.close()
        status = process.wait(timeout=10)
        err = process.stderr.read().decode()
        if status != status_wanted or err != err_wanted:
            raise AssertionError(f"after {writes}: status {status}, stderr {err!r}")
    finally:
        if process.poll() is None:
            process.kill()


def main():
    with tempfile.NamedTemporaryFile("w", suffix=".csv", delete=False) as f:
        f.write(STATIONS)
        path = f.name
    converse(path, [("A\n", "A"), ("C\n", "C"), ("D\n", "D")], 1, "No such station: D\n")
    # A lone CR is answered at once; the LF written after it belongs to it,
    # so the NUL byte is on line 5, not 6; a CRLF in one write is one line end,
    # and an LF after a name that followed a CR ends that name.
    converse(path, [("A\r", "A"), ("\n", None), ("B\r\n", "B"), ("C\rD", "C"), ("\n", "D"),
                    ("\0\n", None)],
             2, "No such station: D\ntessarn-report: standard input:5: a NUL byte in a name (is the file UTF-16? "
                "save it as UTF-8)\n")
    print("each report came as soon as its name's line end was written")
    return 0


if __name__ == "__main__":
    sys.exit(main())
