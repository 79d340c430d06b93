#!/usr/bin/env python3
"""tessarn-report --plot writes only what it may: a device, a FIFO or what a
symbolic link leads to is written through and never replaced (/dev/null
discards the picture, /dev/stdout puts it after the reports, a FIFO's reader
gets it, a link's target gets it and the link stays); a regular file is
replaced whole, keeping its permission bits, and only when the user could
open it for writing: otherwise status 3 and nothing replaced. Run as root
(as CI runs), the cases of an ordinary user run again as nobody through
setpriv, or are skipped with the reason said.

Usage: report_plot_file_test.py TESSARN_REPORT
"""
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import threading
import xml.etree.ElementTree as ET

STATIONS = "name,rain\nA,1\nB,2\nC,4\n"
REPORT = b"A: amount of rain 1\nSimilar stations (range: 5)\n    B: amount of rain 2\n" \
         b"    C: amount of rain 4\n"
failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
    return condition


def is_svg(data):
    try:
        return ET.fromstring(data).tag == "{http://www.w3.org/2000/svg}svg"
    except ET.ParseError:
        return False


def run(program, stations, target, user=(), **kwargs):
    return subprocess.run(list(user) + [program, "--plot", target, stations, "A"],
                          capture_output=True, **kwargs)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def devices(folder):
    """The null device and a link to standard output: as root, nodes of this
    folder made like /dev's, so that a fault replaces them and not /dev's."""
    if os.geteuid() != 0:
        return "/dev/null", "/dev/stdout"
    null, stdout = os.path.join(folder, "null"), os.path.join(folder, "stdout")
    os.mknod(null, 0o666 | stat.S_IFCHR, os.makedev(1, 3))
    os.symlink("/proc/self/fd/1", stdout)
    return null, stdout


def through_cases(program, folder, stations):
    """Paths that are written through: the thing they name stays what it was."""
    null, stdout = devices(folder)
    result = run(program, stations, null)
    check(result.returncode == 0 and result.stdout == REPORT and
          stat.S_ISCHR(os.lstat(null).st_mode) and os.stat(null).st_size == 0,
          f"{null}: status {result.returncode}, err {result.stderr!r}")
    # Standard output a pipe: the picture follows the reports.
    result = run(program, stations, stdout)
    check(result.returncode == 0 and result.stdout.startswith(REPORT) and
          is_svg(result.stdout[len(REPORT):]),
          f"{stdout}, a pipe: status {result.returncode}, out {result.stdout[:200]!r}")
    # Standard output a regular file: still after the reports, not over them.
    out_path = os.path.join(folder, "out.txt")
    with open(out_path, "wb") as out:
        result = subprocess.run([program, "--plot", stdout, stations, "A"], stdout=out,
                                stderr=subprocess.PIPE)
    written = read(out_path)
    check(result.returncode == 0 and written.startswith(REPORT) and is_svg(written[len(REPORT):]),
          f"{stdout}, a file: status {result.returncode}, wrote {written[:200]!r}")
    # A FIFO's reader gets the whole picture; the FIFO stays one.
    fifo = os.path.join(folder, "plot.fifo")
    os.mkfifo(fifo)
    got = []
    reader = threading.Thread(target=lambda: got.append(read(fifo)), daemon=True)
    reader.start()
    result = run(program, stations, fifo, timeout=30)
    reader.join(30)
    check(result.returncode == 0 and got and is_svg(got[0]) and
          stat.S_ISFIFO(os.lstat(fifo).st_mode),
          f"a FIFO: status {result.returncode}, read {len(got[0]) if got else None} bytes")
    # A link to a regular file: the target gets the picture and keeps its
    # permission bits; the link stays a link to it.
    target = os.path.join(folder, "target.svg")
    with open(target, "w") as f:
        f.write("old")
    os.chmod(target, 0o640)
    link = os.path.join(folder, "link.svg")
    os.symlink("target.svg", link)
    result = run(program, stations, link)
    check(result.returncode == 0 and os.path.islink(link) and os.readlink(link) == "target.svg"
          and is_svg(read(target)) and stat.S_IMODE(os.stat(target).st_mode) == 0o640,
          f"a link: status {result.returncode}, err {result.stderr!r}, "
          f"mode {oct(os.stat(target).st_mode)}")
    # A link to nothing yet: its target is made, the link stays.
    dangling = os.path.join(folder, "dangling.svg")
    os.symlink("made.svg", dangling)
    result = run(program, stations, dangling)
    made = os.path.join(folder, "made.svg")
    check(result.returncode == 0 and os.path.islink(dangling) and os.path.exists(made) and
          is_svg(read(made)), f"a dangling link: status {result.returncode}, {result.stderr!r}")


def replaced_cases(program, folder, stations):
    """A regular file is replaced whole and keeps its permission bits."""
    path = os.path.join(folder, "private.svg")
    with open(path, "w") as f:
        f.write("old")
    os.chmod(path, 0o600)
    result = run(program, stations, path)
    check(result.returncode == 0 and is_svg(read(path)) and
          stat.S_IMODE(os.stat(path).st_mode) == 0o600,
          f"a 0600 file: status {result.returncode}, mode {oct(os.stat(path).st_mode)}")
    # Read-only: replaced only for a user who could open it for writing, as
    # root can; an ordinary user gets status 3 and the file as it was.
    read_only = os.path.join(folder, "read-only.svg")
    with open(read_only, "w") as f:
        f.write("old")
    os.chmod(read_only, 0o444)
    result = run(program, stations, read_only)
    if os.geteuid() == 0:
        check(result.returncode == 0 and is_svg(read(read_only)) and
              stat.S_IMODE(os.stat(read_only).st_mode) == 0o444,
              f"read-only as root: status {result.returncode}, {result.stderr!r}")
    else:
        check_refused(result, read_only, "read-only")


def check_refused(result, path, label):
    check(result.returncode == 3 and result.stdout == b"" and read(path) == b"old" and
          b"cannot write the plot: Permission denied" in result.stderr and
          not [n for n in os.listdir(os.path.dirname(path)) if ".svg." in n],
          f"{label}: status {result.returncode}, out {result.stdout!r}, err {result.stderr!r}")


def ordinary_user_cases(program, folder, stations):
    """As root, the same refusals for nobody, through setpriv; or why not."""
    if os.geteuid() != 0:
        return "run as an ordinary user: its cases ran as this one"
    setpriv = shutil.which("setpriv")
    if setpriv is None:
        return "skipped the ordinary user's cases: no setpriv (util-linux) to become nobody"
    user = [setpriv, "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--"]
    probe = subprocess.run(user + [program, "--version"], capture_output=True)
    if probe.returncode != 0:
        return ("skipped the ordinary user's cases: nobody cannot run the program "
                f"({probe.stderr.decode(errors='replace').strip()})")
    os.chmod(folder, 0o777)  # nobody may create files here: only the files refuse
    os.chmod(stations, 0o644)
    for label, owner in (("root's 0644 file", 0), ("nobody's own 0444 file", 65534)):
        path = os.path.join(folder, f"{owner}.svg")
        with open(path, "w") as f:
            f.write("old")
        os.chown(path, owner, -1)
        os.chmod(path, 0o644 if owner == 0 else 0o444)
        check_refused(run(program, stations, path, user), path, f"as nobody, {label}")
    # /dev's own null device and standard output, which nobody could not
    # replace even by a fault, but which a refusal would fail.
    result = run(program, stations, "/dev/null", user)
    check(result.returncode == 0 and stat.S_ISCHR(os.stat("/dev/null").st_mode),
          f"as nobody, /dev/null: status {result.returncode}, err {result.stderr!r}")
    result = run(program, stations, "/dev/stdout", user)
    check(result.returncode == 0 and result.stdout.startswith(REPORT) and
          is_svg(result.stdout[len(REPORT):]),
          f"as nobody, /dev/stdout: status {result.returncode}, err {result.stderr!r}")
    return "the ordinary user's cases ran as nobody"


def main():
    program = sys.argv[1]
    with tempfile.TemporaryDirectory() as folder:
        stations = os.path.join(folder, "stations.csv")
        with open(stations, "w") as f:
            f.write(STATIONS)
        through_cases(program, folder, stations)
        replaced_cases(program, folder, stations)
        said = ordinary_user_cases(program, folder, stations)
    for failure in failures:
        print("FAIL:", failure)
    print(said)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
