#!/usr/bin/env python3
"""tessarn-report short of memory: run under a falling address-space limit, on
one thread and on several, it never dies of a signal; it exits 2 after saying
that the file is too large, out of memory or short of a thread, or 1 after the
registry's "out of memory: WHAT", or reports as usual.

Usage: report_memory_test.py TESSARN_REPORT
"""
import os
import resource
import subprocess
import sys
import tempfile

MB = 1 << 20
SAID = {2: (b": too large to hold in memory\n", b": out of memory\n", b": cannot start a thread: "),
        1: (b"out of memory: ",)}


def run_limited(program, args, limit):
    def limit_memory():
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
    return subprocess.run([program] + args, capture_output=True, preexec_fn=limit_memory)


def main():
    program = sys.argv[1]
    failures, statuses = [], set()
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "stations.csv")
        with open(path, "w") as f:
            f.write("name,rain\n")
            f.writelines(f"N{i},{i % 1000}.{i % 7}\n" for i in range(500000))
        for threads in ("1", "4"):
            for megabytes in range(8, 200, 8):
                result = run_limited(program, ["-j", threads, path, "N5"], megabytes * MB)
                statuses.add(result.returncode)
                if result.returncode == 0:
                    ok = result.stdout.startswith(b"N5: amount of rain 5.5\n")
                else:
                    ok = result.returncode in SAID and any(
                        said in result.stderr for said in SAID[result.returncode])
                if not ok:
                    failures.append(f"-j {threads}, {megabytes} MB: status {result.returncode}, "
                                    f"err {result.stderr[-300:]!r}")
    for failure in failures:
        print("FAIL:", failure)
    # The sweep must reach both ends: a refusal and a report.
    if 0 not in statuses or 2 not in statuses:
        print("FAIL: the limits never gave both a report and a refusal:", sorted(statuses))
        return 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
