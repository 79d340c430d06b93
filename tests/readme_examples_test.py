#!/usr/bin/env python3
"""Every tessarn-report example of the README, run as shown: each "$ " line of
a sh block is run by the shell in a folder that sees the repository's
examples/, and its standard output and error together must be exactly the
lines that follow it.

Usage: readme_examples_test.py TESSARN_REPORT README
"""
import os
import re
import subprocess
import sys
import tempfile

SHOWN_PROGRAM = "./build-run/tessarn-report"


def examples(readme):
    """(command, expected output) for each "$ " line of the sh blocks."""
    found = []
    for block in re.findall(r"^```sh\n(.*?)^```", readme, re.S | re.M):
        for part in re.split(r"^\$ ", block, flags=re.M)[1:]:
            command, _, output = part.partition("\n")
            found.append((command, output))
    return found


def main():
    program, readme_path = sys.argv[1], sys.argv[2]
    with open(readme_path, encoding="utf-8") as f:
        cases = [(c, o) for c, o in examples(f.read()) if SHOWN_PROGRAM in c]
    failures = []
    with tempfile.TemporaryDirectory() as folder:
        os.symlink(os.path.join(os.path.dirname(os.path.abspath(readme_path)), "examples"),
                   os.path.join(folder, "examples"))
        for command, expected in cases:
            run = command.replace(SHOWN_PROGRAM, program)
            # The README shows both streams as a terminal shows them, in one.
            result = subprocess.run(["bash", "-c", run], cwd=folder, stdout=subprocess.PIPE,
                                    stderr=subprocess.STDOUT, text=True, encoding="utf-8")
            got = result.stdout
            if got != expected:
                failures.append(f"$ {command}\ngot:\n{got}want:\n{expected}")
    for failure in failures:
        print(failure)
    print(f"{len(cases)} examples, {len(failures)} failures")
    return 1 if failures or not cases else 0


if __name__ == "__main__":
    sys.exit(main())
