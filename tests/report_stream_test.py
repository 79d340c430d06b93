#!/usr/bin/env python3
"""tessarn-report --names-from - as another program drives it: write one name,
read its whole answer while the tool stays open, then write the next, in each
format (JSON a line an answer; text and CSV an empty line after each), an
unknown name answered too, whatever ends the name's line (LF, CRLF, or a lone
CR, answered before any LF could follow). Then the manual's Python client,
run as printed from the repository's root, must print what the manual says.

Usage: report_stream_test.py TESSARN_REPORT MANUAL
"""
import json
import os
import re
import select
import subprocess
import sys
import tempfile

STATIONS = "name,rain\nA,1\nB,1.5\nC,9\n"


def read_line(process, seconds=10):
    ready, _, _ = select.select([process.stdout], [], [], seconds)
    if not ready:
        raise AssertionError("no answer within %d s of writing its name" % seconds)
    return process.stdout.readline().decode()


def read_answer(process, form):
    """One answer: a JSON line, or the lines up to the empty one that ends it."""
    if form == "json":
        return json.loads(read_line(process))
    lines = []
    while (line := read_line(process)) not in ("\n", ""):
        lines.append(line)
    return "".join(lines)


EXPECTED = {
    "json": {
        "A": {"query": "A", "amount": 1, "range": 0.5,
              "neighbours": [{"name": "B", "amount": 1.5, "difference": 0.5}]},
        "B": {"query": "B", "amount": 1.5, "range": 0.5,
              "neighbours": [{"name": "A", "amount": 1, "difference": -0.5}]},
        "C": {"query": "C", "amount": 9, "range": 0.5, "neighbours": []},
        "D": {"query": "D", "error": "No such station"},
    },
    "text": {
        "A": "A: amount of rain 1\nSimilar stations (range: 0.5)\n    B: amount of rain 1.5\n",
        "B": "B: amount of rain 1.5\nSimilar stations (range: 0.5)\n    A: amount of rain 1\n",
        "C": "C: amount of rain 9\nSimilar stations (range: 0.5)\n",
        "D": "No such station: D\n",
    },
    "csv": {
        "A": "A,1,B,1.5,0.5\n",
        "B": "B,1.5,A,1,-0.5\n",
        "C": "C,9,,,\n",
        "D": "D,,,,\n",
    },
}


def converse(path, form, writes, status_wanted, err_wanted):
    """Writes each text in turn; after one that ends a name's line, the
    answer for that name must come before anything more is written."""
    process = subprocess.Popen([sys.argv[1], "-f", form, "-r", "0.5", "--names-from", "-", path],
                               stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, bufsize=0)  # nothing read ahead of select
    try:
        if form == "csv":  # the header comes before any name is asked
            header = read_line(process)
            if header != "query,query_amount,name,amount,difference\n":
                raise AssertionError(f"csv header {header!r}")
        for text, name in writes:
            process.stdin.write(text.encode())
            process.stdin.flush()
            if name is None:
                continue
            got = read_answer(process, form)
            if got != EXPECTED[form][name]:
                raise AssertionError(f"{form}: answer for {name}: {got!r}, "
                                     f"expected {EXPECTED[form][name]!r}")
            if process.poll() is not None:
                raise AssertionError("the tool ended before its input did")
        process.stdin.close()
        status = process.wait(timeout=10)
        rest = process.stdout.read().decode()
        err = process.stderr.read().decode()
        if status != status_wanted or err != err_wanted or rest:
            raise AssertionError(f"{form}, after {writes}: status {status}, stderr {err!r}, "
                                 f"more output {rest!r}")
    finally:
        if process.poll() is None:
            process.kill()


def manual_client(program, manual_path):
    """The manual's client and the output it shows, from the roff source."""
    with open(manual_path, encoding="utf-8") as f:
        section = f.read().split('.SS "Asking one name at a time"\n', 1)[1]
    blocks = re.findall(r"^\.nf\n(.*?)^\.fi\n", section, re.S | re.M)
    unescape = lambda roff: roff.replace("\\-", "-").replace("\\e", "\\")
    client, shown = unescape(blocks[0]), unescape(blocks[1])
    if '"tessarn-report"' not in client:
        raise AssertionError("the manual's client does not run tessarn-report")
    return client.replace('"tessarn-report"', repr(program)), shown


def main():
    program, manual_path = sys.argv[1], sys.argv[2]
    with tempfile.NamedTemporaryFile("w", suffix=".csv", delete=False) as f:
        f.write(STATIONS)
        path = f.name
    try:
        for form in ("json", "text", "csv"):
            converse(path, form, [("A\n", "A"), ("C\n", "C"), ("D\n", "D")], 1,
                     "No such station: D\n")
            # A lone CR is answered at once; the LF written after it belongs
            # to it, so the NUL byte is on line 5, not 6; a CRLF in one write
            # is one line end, and an LF after a name that followed a CR ends
            # that name.
            converse(path, form, [("A\r", "A"), ("\n", None), ("B\r\n", "B"), ("C\rD", "C"),
                                  ("\n", "D"), ("\0\n", None)],
                     2, "No such station: D\ntessarn-report: standard input:5: a NUL byte in a "
                        "name (is the file UTF-16? save it as UTF-8)\n")
    finally:
        os.remove(path)
    client, shown = manual_client(program, manual_path)
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(manual_path))))
    result = subprocess.run([sys.executable, "-c", client], cwd=root, capture_output=True,
                            text=True, timeout=30)
    if result.returncode != 0 or result.stdout != shown or \
            result.stderr != "No such station: Nowhere\n":
        raise AssertionError(f"the manual's client: status {result.returncode}, printed\n"
                             f"{result.stdout}instead of\n{shown}stderr {result.stderr!r}")
    print("each answer came whole as soon as its name's line end was written, in every format; "
          "the manual's client printed what the manual shows")
    return 0


if __name__ == "__main__":
    sys.exit(main())
