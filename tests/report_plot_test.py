#!/usr/bin/env python3
"""tessarn-report's --plot: the SVG read back by xml.etree, its drawn geometry
turned back into numbers through its own axes and checked against a histogram
and reports worked out here; rendered by rsvg-convert into a PNG that is not blank.

Usage: report_plot_test.py TESSARN_REPORT [RSVG_CONVERT]
RSVG_CONVERT is by default rsvg-convert on the PATH; without one, every other
check runs, the output says why the rendering is not, and the test exits 77
(skipped).
"""
import csv
import os
import random
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET
import zlib
from decimal import Decimal

SVG = "{http://www.w3.org/2000/svg}"
MIN_BAND = 2  # pixels: the narrowest band drawn
NO_RSVG = ("skipped: rsvg-convert is not on the PATH (Debian's librsvg2-bin), so the picture is "
           "not rendered; every other check ran")
failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
    return condition


def write_file(folder, name, header, rows):
    path = os.path.join(folder, name)
    with open(path, "w", newline="", encoding="utf-8", errors="surrogateescape") as f:
        writer = csv.writer(f)
        writer.writerow(header)
        writer.writerows(rows)
    return path


def translate(element):
    x, y = re.fullmatch(r"translate\(([-\d.]+),([-\d.]+)\)", element.get("transform")).groups()
    return float(x), float(y)


def axis_map(panel, axis, log=False):
    """The drawn axis as a function from a position back to a value, fitted
    through its first and last labelled ticks."""
    ticks = panel.find(f"{SVG}g[@class='{axis}']").findall(f"{SVG}g[@class='tick']")
    points = [(translate(t)[0 if axis == "x-axis" else 1],
               float(t.find(f"{SVG}text").text.replace(",", ".")))  # a decimal comma too
              for t in ticks]
    (p0, v0), (p1, v1) = points[0], points[-1]
    if log:
        v0, v1 = Decimal(v0).log10(), Decimal(v1).log10()
        scale = (float(v1) - float(v0)) / (p1 - p0)
        return lambda p: 10 ** (float(v0) + (p - p0) * scale), abs(scale)
    # In decimals, as amounts near the largest double overflow on the way;
    # a place past it reads as the largest double.
    v0, v1, p0, p1 = Decimal(v0), Decimal(v1), Decimal(p0), Decimal(p1)
    scale = (v1 - v0) / (p1 - p0)
    largest = Decimal(sys.float_info.max)
    to_value = lambda p: float(max(-largest, min(largest, v0 + (Decimal(p) - p0) * scale)))
    return to_value, float(abs(scale))


def rects(panel, kind):
    return [tuple(float(r.get(k)) for k in ("x", "y", "width", "height"))
            for r in panel.findall(f"{SVG}rect[@class='{kind}']")]


def check_panel(panel, label, amounts, query, band, listed):
    """amounts: every station's; band: (low, high) or None; listed: the listed amounts."""
    title = "".join(panel.find(f"{SVG}text[@class='title']").itertext())
    phrase = (f"{len(listed)} station{'' if len(listed) == 1 else 's'} listed" if listed else
              "no station listed")
    check(phrase in title, f"{label}: title {title!r}, {len(listed)} listed")
    y_title = [t for t in panel.findall(f"{SVG}text[@class='axis-title']") if t.get("transform")][0]
    log = "(log scale)" in y_title.text
    to_amount, amount_per_px = axis_map(panel, "x-axis")
    to_count, _ = axis_map(panel, "y-axis", log)
    frame = rects(panel, "frame")[0]
    baseline = frame[1] + frame[3]
    # Positions are written to a hundredth of a pixel, so an amount that close
    # to a bar's edge may belong to either side.
    slack = 0.01 * amount_per_px
    drawn_total = 0
    for kind, subset in (("bar", amounts), ("listed", listed)):
        for x, y, width, height in rects(panel, kind):
            low, high = to_amount(x), to_amount(x + width)
            surely = sum(1 for a in subset if low + slack <= a < high - slack)
            maybe = sum(1 for a in subset if low - slack <= a <= high + slack)
            got = to_count(baseline - height)
            drawn_total += got if kind == "bar" else 0
            # and heights to a hundredth: a count's error grows with it on a log axis.
            tolerance = max(0.05, 1e-3 * got)
            check(surely - tolerance <= got <= maybe + tolerance and
                  abs(got - round(got)) < tolerance,
                  f"{label}: {kind} over [{low:.6g}, {high:.6g}) drawn as {got:.4g}, "
                  f"holds {surely} to {maybe}")
    check(abs(drawn_total - len(amounts)) < 0.5,
          f"{label}: the bars hold {drawn_total} of {len(amounts)}")
    line = panel.find(f"{SVG}line[@class='query']")
    check(abs(to_amount(float(line.get("x1"))) - query) <= amount_per_px,
          f"{label}: the query line at {to_amount(float(line.get('x1')))}, not {query}")
    bands = rects(panel, "band")
    if band is None:
        check(not bands, f"{label}: a band where none belongs")
    elif check(len(bands) == 1, f"{label}: {len(bands)} bands"):
        x, _, width, _ = bands[0]
        edges = (to_amount(x), to_amount(x + width))
        if (band[1] - band[0]) / amount_per_px >= MIN_BAND:
            check(all(abs(e - w) <= amount_per_px for e, w in zip(edges, band)),
                  f"{label}: the band spans {edges}, not {band}")
        else:  # narrower than it can be seen: drawn MIN_BAND wide about its middle,
            middle = band[0] / 2 + band[1] / 2  # or half that at the axis's end
            check(MIN_BAND / 2 - 0.02 < width < MIN_BAND + 0.02 and
                  abs(edges[0] / 2 + edges[1] / 2 - middle) <= amount_per_px,
                  f"{label}: a narrow band drawn {width} px wide at {edges}, not about {middle}")
        marks = panel.findall(f"{SVG}path[@class='band-mark']")
        check(len(marks) == 2, f"{label}: {len(marks)} marks of the band's edges")
    return log


def run(program, args):
    return subprocess.run([program] + args, capture_output=True)


def within(rows, query, limit):
    """The amounts a report of query lists: every other row within limit, as decimals."""
    at = Decimal(next(a for n, a in rows if n == query))
    return [float(a) for n, a in rows if n != query and abs(Decimal(a) - at) <= limit]


def nearest(rows, query, k):
    """The amounts of the k nearest other rows: by distance, the lower first at equal distance."""
    at = Decimal(next(a for n, a in rows if n == query))
    others = sorted((abs(Decimal(a) - at), Decimal(a)) for n, a in rows if n != query)
    return [float(a) for _, a in others[:k]]


def reports_cases(program, folder):
    rng = random.Random(20)
    # A dry day: most stations at 0, the rest in 0.1 mm steps, so one bin
    # holds most stations and the count axis must be logarithmic.
    day = [(f"S{i:04d}", "0.0" if rng.random() < 0.6 else f"{rng.expovariate(0.25):.1f}")
           for i in range(3000)]
    # Amounts of 17 digits, compared as doubles, spread evenly: a linear axis.
    spread = [(f"T{i}", repr(rng.gauss(20, 6))) for i in range(500)]
    cases = [("dry day", day, "0.5", True, None), ("doubles", spread, "2", False, None),
             ("the 40 nearest", day, "0.5", True, 40)]
    for label, rows, limit, want_log, k in cases:
        # Queries whose band lies inside the drawn axis.
        amounts = [float(a) for _, a in rows]
        names = [n for n, a in rows
                 if min(amounts) + 1.5 * float(limit) < float(a) < max(amounts) - 1.5 * float(limit)
                 ][:3]
        path = write_file(folder, "stations.csv", ["station", "precip_mm"], rows)
        svg_path = os.path.join(folder, "plot.svg")
        choice = ["-r", limit] if k is None else ["-k", str(k)]
        result = run(program, choice + ["--plot", svg_path, path] + names)
        if not check(result.returncode == 0, f"{label}: status {result.returncode} {result.stderr}"):
            continue
        root = ET.parse(svg_path).getroot()
        panels = root.findall(f"{SVG}g[@class='panel']")
        check(len(panels) == len(names), f"{label}: {len(panels)} panels")
        for name, panel in zip(names, panels):
            at = float(dict(rows)[name])
            listed = (within(rows, name, Decimal(limit)) if label != "doubles" else
                      [a for n, a in ((n, float(a)) for n, a in rows)
                       if n != name and abs(a - at) <= float(limit)])
            band = (at - float(limit), at + float(limit))
            if k is not None:
                listed = nearest(rows, name, k)
                band = (min([at] + listed), max([at] + listed))
            log = check_panel(panel, f"{label} {name}", amounts, at, band, listed)
            check(log == want_log, f"{label}: log scale {log}")
    return svg_path


def escaping_case(program, folder):
    name = '<Tŷ & "Bryn"> \x01' + "\udcff"  # a control byte and a byte that is not UTF-8
    rows = [(name, "1.5"), ("B", "1.4"), ("C", "3")]
    path = write_file(folder, "names.csv", ["name", "rain <mm>"], rows)
    svg_path = os.path.join(folder, "names.svg")
    result = run(program, ["-r", "0.1", "--plot", svg_path, path, name])
    check(result.returncode == 0 and b":2: warning: a name is not UTF-8; the plot writes each "
          b"byte that is not as U+FFFD" in result.stderr,
          f"escaping: status {result.returncode} {result.stderr}")
    root = ET.parse(svg_path).getroot()
    title = "".join(root.find(f"{SVG}g[@class='panel']/{SVG}text[@class='title']").itertext())
    check('<Tŷ & "Bryn"> \\x01\ufffd' in title and "rain <mm>" in title,
          f"escaping: title {title!r}")
    x_title = [t.text for t in root.iter(f"{SVG}text")
               if t.get("class") == "axis-title" and not t.get("transform")]
    check(x_title == ["rain <mm>"], f"escaping: the amount axis is titled {x_title}")
    check_panel(root.find(f"{SVG}g[@class='panel']"), "escaping", [1.5, 1.4, 3.0], 1.5,
                (1.4, 1.6), [1.4])


def extremes_case(program, folder):
    """Amounts too far apart to subtract, or too close to tell apart in
    doubles: a picture still, every coordinate a finite number."""
    for label, amounts in (("far apart", ["1e308", "-1e308", "0"]),
                           ("subnormal", ["0", "5e-324", "1e-323"]),
                           ("all equal", ["2.5", "2.5"])):
        rows = [(f"E{i}", a) for i, a in enumerate(amounts)]
        path = write_file(folder, "extremes.csv", ["name", "rain"], rows)
        svg_path = os.path.join(folder, "extremes.svg")
        result = run(program, ["-r", "1", "--plot", svg_path, path, "E0", "E1"])
        if not check(result.returncode == 0, f"{label}: status {result.returncode}"):
            continue
        numbers = [float(v) for e in ET.parse(svg_path).getroot().iter()
                   for k, v in e.attrib.items()
                   if k in ("x", "y", "width", "height", "x1", "x2") and not v.endswith("%")]
        check(numbers and all(abs(n) < 1e4 for n in numbers), f"{label}: coordinates {numbers}")


def tick_labels(panel):
    return [t.find(f"{SVG}text").text
            for t in panel.find(f"{SVG}g[@class='x-axis']").findall(f"{SVG}g[@class='tick']")]


def magnitude_case(program, folder):
    """Amounts at any magnitude, the largest doubles and spans past them
    included: bars of positive width, each query's line at its own place, and
    tick labels of at most about eight digits, all read back through the axis."""
    top = "1.7976931348623157e308"
    for label, amounts in (("past the largest span", ["-9e307", "0", "9e307"]),
                           ("the largest doubles", ["-" + top, "0", top]),
                           ("the largest doubles, one side", ["0", top, "1e308"]),
                           ("1e300", ["1e300", "2e300", "3.5e300", "7e300"]),
                           ("1e-300", ["1e-300", "2e-300", "3.5e-300", "7e-300"])):
        rows = [(f"M{i}", a) for i, a in enumerate(amounts)]
        path = write_file(folder, "magnitudes.csv", ["name", "rain"], rows)
        svg_path = os.path.join(folder, "magnitudes.svg")
        names = [n for n, _ in rows]
        result = run(program, ["-r", "0", "--plot", svg_path, path] + names)
        if not check(result.returncode == 0, f"{label}: status {result.returncode} {result.stderr}"):
            continue
        values = [float(a) for a in amounts]
        panels = ET.parse(svg_path).getroot().findall(f"{SVG}g[@class='panel']")
        for (name, _), at, panel in zip(rows, values, panels):
            check_panel(panel, f"{label} {name}", values, at, (at, at), [])
            widths = [w for _, _, w, _ in rects(panel, "bar")]
            check(widths and min(widths) > 0, f"{label}: bar widths {widths}")
            labels = tick_labels(panel)
            check(len(labels) >= 2 and all(len(t.lstrip("-").replace("e-", "e")) <= 9 for t in labels),
                  f"{label}: tick labels {labels}")
        lines = [float(p.find(f"{SVG}line[@class='query']").get("x1")) for p in panels]
        order = sorted(range(len(values)), key=lambda i: values[i])
        check(all(lines[a] < lines[b] for a, b in zip(order, order[1:])),
              f"{label}: the query lines at {lines} for {values}")


def locale_case(program, folder):
    """A file read with a decimal comma is drawn with one; the count axis
    takes its own title; the span of the one nearest on a dense file shows."""
    path = os.path.join(folder, "day.csv")
    rows = [(f"S{i}", f"0,{i:04d}") for i in range(2000)]
    with open(path, "w") as f:
        f.write("name;rain_mm\n" + "".join(f"{n};{a}\n" for n, a in rows))
    svg_path = os.path.join(folder, "day.svg")
    result = run(program, ["-d", ";", "--decimal", ",", "-r", "0,005", "--plot-count-label",
                           "days", "--plot", svg_path, path, "S105"])
    if not check(result.returncode == 0, f"locale: status {result.returncode} {result.stderr}"):
        return
    panel = ET.parse(svg_path).getroot().find(f"{SVG}g[@class='panel']")
    title = "".join(panel.find(f"{SVG}text[@class='title']").itertext())
    labels = tick_labels(panel)
    check("rain_mm 0,0105," in title and "range \u00b10,005" in title and
          any("," in t for t in labels) and not any("." in t for t in labels),
          f"locale: title {title!r}, tick labels {labels}")
    y_title = [t.text for t in panel.findall(f"{SVG}text[@class='axis-title']") if t.get("transform")]
    check(y_title == ["days"], f"locale: the count axis is titled {y_title}")
    amounts = [float(a.replace(",", ".")) for _, a in rows]
    check_panel(panel, "locale", amounts, 0.0105, (0.0055, 0.0155),
                [a for a in amounts if a != 0.0105 and abs(Decimal(str(a)) - Decimal("0.0105")) <= Decimal("0.005")])
    result = run(program, ["-d", ";", "--decimal", ",", "-k", "1", "--plot", svg_path, path, "S105"])
    panel = ET.parse(svg_path).getroot().find(f"{SVG}g[@class='panel']")
    check_panel(panel, "the one nearest", amounts, 0.0105, (0.0104, 0.0105), [0.0104])


def failure_cases(program, folder):
    path = write_file(folder, "few.csv", ["name", "rain"], [("A", "1"), ("B", "2")])
    missing_folder = os.path.join(folder, "no such folder", "plot.svg")
    for label, target in (("a missing folder", missing_folder), ("a directory", folder)):
        result = run(program, ["--plot", target, path, "A"])
        check(result.returncode == 3 and result.stdout == b"" and
              target.encode() in result.stderr and b"cannot write the plot" in result.stderr,
              f"{label}: status {result.returncode}, out {result.stdout!r}, err {result.stderr!r}")
    check(sorted(os.listdir(folder)) == ["few.csv"], f"left behind: {os.listdir(folder)}")
    # A file name's control bytes reach the terminal escaped, as in every message.
    controls = os.path.join(folder, "no\x1b[2J\asuch", "plot.svg")
    result = run(program, ["--plot", controls, path, "A"])
    check(result.returncode == 3 and b"no\\x1B[2J\\x07such/plot.svg: cannot write the plot"
          in result.stderr and b"\x1b" not in result.stderr and b"\a" not in result.stderr,
          f"control bytes: status {result.returncode}, err {result.stderr!r}")
    # The picture never replaces the file it is drawn from, nor the names file.
    names = os.path.join(folder, "names.txt")
    with open(names, "w") as f:
        f.write("A\n")
    for target in (path, names, os.path.join(folder, ".", "few.csv")):
        with open(path, "rb") as f:
            before = f.read()
        result = run(program, ["--plot", target, "--names-from", names, path])
        with open(path, "rb") as f, open(names, "rb") as g:
            kept = f.read() == before and g.read() == b"A\n"
        check(result.returncode == 3 and result.stdout == b"" and kept and
              b"cannot write the plot: it is an input file of this run" in result.stderr,
              f"--plot {target}: status {result.returncode}, err {result.stderr!r}")
    with open(path, "rb") as stations:
        result = subprocess.run([program, "--plot", path, "-", "A"], stdin=stations,
                                capture_output=True)
    with open(path, "rb") as f:
        check(result.returncode == 3 and f.read() == before,
              f"--plot of standard input's file: status {result.returncode}")
    os.remove(names)
    # The longest name a directory holds is a plot's name too.
    longest = os.path.join(folder, "p" * 251 + ".svg")
    result = run(program, ["--plot", longest, path, "A"])
    check(result.returncode == 0 and os.path.exists(longest),
          f"a 255-byte name: status {result.returncode}, err {result.stderr!r}")
    os.remove(longest)
    # A reader that stops early ends the run by SIGPIPE, which leaves no new file behind.
    many = write_file(folder, "many.csv", ["name", "rain"],
                      [(f"M{i}", str(i % 9)) for i in range(3000)])
    reader = subprocess.Popen(
        [program, "--plot", os.path.join(folder, "cut.svg"), "--all", "-r", "9", many],
        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    reader.stdout.read(100)
    reader.stdout.close()
    status = reader.wait()
    os.remove(many)
    check(status == -signal.SIGPIPE and sorted(os.listdir(folder)) == ["few.csv"],
          f"a closed pipe: status {status}, left {os.listdir(folder)}")
    result = run(program, ["--plot", "-", path, "A"])
    check(result.returncode == 2 and result.stdout == b"", f"--plot -: {result.returncode}")
    svg_path = os.path.join(folder, "one.svg")
    result = run(program, ["--plot", svg_path, path, "A", "Nowhere"])
    panels = ET.parse(svg_path).getroot().findall(f"{SVG}g[@class='panel']")
    check(result.returncode == 1 and len(panels) == 1, f"an unknown name: {result.returncode}")


def size_case(program, folder):
    """A million stations: the SVG's size is bounded by its bins."""
    path = os.path.join(folder, "million.csv")
    rng = random.Random(3)
    with open(path, "w") as f:
        f.write("name,rain\n")
        f.writelines(f"N{i},{rng.randrange(100000) / 1000}\n" for i in range(10 ** 6))
    svg_path = os.path.join(folder, "million.svg")
    result = run(program, ["-r", "1", "--plot", svg_path, path, "N1", "N2"])
    elements = sum(1 for _ in ET.parse(svg_path).getroot().iter())
    check(result.returncode == 0 and elements < 1500, f"a million stations: {elements} elements")
    # Every name of a file reported: the picture keeps to the first 50 and says so.
    path = write_file(folder, "many.csv", ["name", "rain"], [(f"M{i}", str(i % 17)) for i in range(80)])
    result = run(program, ["--all", "-r", "0", "--plot", svg_path, path])
    panels = ET.parse(svg_path).getroot().findall(f"{SVG}g[@class='panel']")
    check(result.returncode == 0 and len(panels) == 50 and
          b"the plot shows the first 50 of 80 reports" in result.stderr,
          f"--all: status {result.returncode}, {len(panels)} panels, {result.stderr!r}")
    many_path = os.path.join(folder, "many\tplots.svg")
    result = run(program, ["--all", "-r", "0", "--plot", many_path, path])
    check(b"many\\tplots.svg: the plot shows the first 50" in result.stderr and
          b"\t" not in result.stderr, f"--all, a tab in the name: {result.stderr!r}")


def png_pixels(data):
    """The distinct RGBA pixels of an 8-bit RGB or RGBA PNG, decoded here."""
    chunks, at = {}, 8
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        chunks.setdefault(kind, []).append(data[at + 8:at + 8 + length])
        at += 12 + length
    width, height, depth, colour = struct.unpack(">IIBB", chunks[b"IHDR"][0][:10])
    assert depth == 8 and colour in (2, 6), (depth, colour)
    step = 4 if colour == 6 else 3
    raw = zlib.decompress(b"".join(chunks[b"IDAT"]))
    stride, previous, colours = width * step, bytearray(width * step), set()
    for row in range(height):
        kind, line = raw[row * (stride + 1)], bytearray(raw[row * (stride + 1) + 1:(row + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - step] if i >= step else 0
            b, c = previous[i], previous[i - step] if i >= step else 0
            p = a + b - c
            nearest = a if abs(p - a) <= abs(p - b) and abs(p - a) <= abs(p - c) else (
                b if abs(p - b) <= abs(p - c) else c)
            line[i] = (line[i] + (0, a, b, (a + b) // 2, nearest)[kind]) & 0xFF
        colours.update(bytes(line[i:i + step]) for i in range(0, stride, step))
        previous = line
    return width, height, colours


def render_case(rsvg, svg_path, folder):
    png = os.path.join(folder, "plot.png")
    result = subprocess.run([rsvg, svg_path, "-o", png], capture_output=True)
    if not check(result.returncode == 0 and result.stderr == b"",
                 f"rsvg-convert: status {result.returncode}, {result.stderr!r}"):
        return
    with open(png, "rb") as f:
        width, height, colours = png_pixels(f.read())
    listed_blue = bytes((0x2A, 0x6F, 0xB0))
    check(width >= 400 and height >= 200 and len(colours) > 20 and
          any(c[:3] == listed_blue for c in colours),
          f"the PNG: {width}x{height}, {len(colours)} colours")


def main():
    program = sys.argv[1]
    rsvg = sys.argv[2] if len(sys.argv) > 2 and sys.argv[2] else shutil.which("rsvg-convert")
    with tempfile.TemporaryDirectory() as folder:
        svg_path = reports_cases(program, folder)
        escaping_case(program, folder)
        if rsvg:
            render_case(rsvg, svg_path, folder)
    for case in (extremes_case, magnitude_case, locale_case, failure_cases, size_case):
        with tempfile.TemporaryDirectory() as folder:
            case(program, folder)
    for failure in failures:
        print("FAIL:", failure)
    if failures:
        return 1
    if not rsvg:
        print(NO_RSVG)
        return 77
    return 0


if __name__ == "__main__":
    sys.exit(main())
