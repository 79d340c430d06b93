#!/usr/bin/env python3
"""Every tessarn-report example of the README, run as shown: each "$ " line of
a sh block is run by the shell in a folder that sees the repository's
examples/, and its standard output and error together must be exactly the
lines that follow it. The examples of --help and of the manual page, which
show no output, run as printed from the repository's root and must exit 0
with a report.

Usage: readme_examples_test.py TESSARN_REPORT README
"""
import os
import re
import shlex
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


def usage_examples(program, manual_path):
    """The commands that --help and the manual show, as a shell takes them."""
    usage = subprocess.run([program, "--help"], capture_output=True, text=True).stdout
    shown = usage.split("\nExamples", 1)[1].replace(" \\\n", " ")  # a command's lines joined
    found = [line.strip() for line in shown.splitlines() if line.startswith("  tessarn-report ")]
    with open(manual_path, encoding="utf-8") as f:
        manual = f.read().split("\n.SH EXAMPLES\n", 1)[1]
    for line in manual.splitlines():
        if line.startswith(".B tessarn-report "):
            found.append(line[3:].replace("\\-", "-").replace("\\(aq", "'"))
    return found


def run_usage_examples(program, manual_path, examples_folder):
    """Failures of the --help and manual examples, run as printed from the
    repository's root: in a folder that holds examples/ as the root does, so
    that a picture they draw is not left in the repository; a names list from
    standard input gets one name."""
    failures = []
    commands = usage_examples(program, manual_path)
    with tempfile.TemporaryDirectory() as folder:
        os.symlink(examples_folder, os.path.join(folder, "examples"))
        for command in commands:
            run = shlex.quote(program) + command[len("tessarn-report"):]
            result = subprocess.run(["bash", "-c", run], cwd=folder, input="Bala\n",
                                    capture_output=True, text=True)
            if result.returncode != 0 or not result.stdout:
                failures.append(f"{command}\nstatus {result.returncode}:\n{result.stderr}")
    return failures, len(commands)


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
    root = os.path.dirname(os.path.abspath(readme_path))
    usage_failures, usage_count = run_usage_examples(
        program, os.path.join(root, "tools", "report", "tessarn-report.1"),
        os.path.join(root, "examples"))
    failures += usage_failures
    for failure in failures:
        print(failure)
    print(f"{len(cases)} README examples, {usage_count} of --help and the manual, "
          f"{len(failures)} failures")
    return 1 if failures or not cases or usage_count < 2 else 0


if __name__ == "__main__":
    sys.exit(main())
