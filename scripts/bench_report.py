#!/usr/bin/env python3
"""Turns the benchmark results into docs/benchmarks.md and docs/benchmarks.svg.

Usage: bench_report.py RESULTS_DIR DOCS_DIR [README]
With README, also rewrites the table between its `<!-- bench table -->` and
`<!-- end of bench table -->` lines.
RESULTS_DIR holds tree.json, table.json, table_o2.json, chain.json,
chain_baseline.json, registry.json, report.json, memory.json and, where it
was run, table_scale.json (Google Benchmark's JSON output), load-*.json (from load_compare.py: whole
processes), instructions.txt and machine.txt; where they were run, rebuild_peak.txt
(tests/rebuild_memory_test's output) and python.json (scripts/python_bench.py's).
"""
import glob
import json
import math
import os
import sys
from collections import defaultdict


# Benchmark names end in the side they measure.
SIDES = (("_Ours", "ours"), ("_Std", "std"), ("_Absl", "absl"), ("_Boost", "boost"))


def load(results, name):
    """{(operation, variant, side): {n: median result}} from one JSON file."""
    with open(os.path.join(results, name + ".json")) as f:
        data = json.load(f)
    runs = defaultdict(dict)
    for b in data["benchmarks"]:
        if b.get("run_type") == "aggregate" and b.get("aggregate_name") != "median":
            continue
        parts = b["run_name"].split("/")
        numbers = [p for p in parts[1:] if p.isdigit()]
        variant = "/".join(p for p in parts[1:] if not p.isdigit() and ":" not in p)
        base = parts[0]
        side = next((peer for suffix, peer in SIDES if base.endswith(suffix)), "ours")
        operation = next((base.removesuffix(suffix) for suffix, _ in SIDES if base.endswith(suffix)), base)
        runs[(operation, variant, side)][int(numbers[-1]) if numbers else 0] = b
    return runs


def ns_per_item(b):
    return 1e9 / b["items_per_second"]


def fmt(x):
    return f"{x:,.1f}" if x < 100 else f"{x:,.0f}"


def table(title, unit, runs, operation, variant=""):
    ours = runs.get((operation, variant, "ours"), {})
    std = runs.get((operation, variant, "std"), {})
    lines = [f"### {title}", "", f"| N | tessarn ({unit}) | standard ({unit}) | ratio |",
             "|---:|---:|---:|---:|"]
    for n in sorted(ours):
        a = ns_per_item(ours[n])
        s = ns_per_item(std[n]) if n in std else None
        ratio = f"{a / s:.2f}" if s else "–"
        lines.append(f"| {n:,} | {fmt(a)} | {fmt(s) if s else '–'} | {ratio} |")
    return "\n".join(lines)


def ratio_at(runs, operation, variant, n):
    ours = runs[(operation, variant, "ours")][n]
    std = runs[(operation, variant, "std")][n]
    return ns_per_item(ours) / ns_per_item(std)


# ---- the plot: time per operation against N, log scales, written as SVG.

SERIES = [
    # (label, runs key, colour, dashed)
    ("tree: random insert, tessarn", ("tree", "TreeInsertRandom", "", "ours"), "#1f77b4", False),
    ("tree: random insert, std::multimap", ("tree", "TreeInsertRandom", "", "std"), "#1f77b4", True),
    ("tree: sorted insert, tessarn (a chain)", ("tree", "TreeInsertSorted", "", "ours"), "#d62728", False),
    ("tree: sorted insert, std::multimap", ("tree", "TreeInsertSorted", "", "std"), "#d62728", True),
    ("tree: walk step, tessarn", ("tree", "TreeWalk", "", "ours"), "#2ca02c", False),
    ("tree: walk step, std::multimap", ("tree", "TreeWalk", "", "std"), "#2ca02c", True),
    ("table: lookup in random order, tessarn", ("table", "TableLookup", "present/random", "ours"), "#9467bd", False),
    ("table: lookup in random order, std::unordered_map", ("table", "TableLookup", "present/random", "std"), "#9467bd", True),
    ("report (about 10 neighbours), tessarn", ("report", "Report", "", "ours"), "#ff7f0e", False),
]


BY_LENGTH = [
    ("present keys, random order, tessarn", ("table", "TableLookupByLength", "present/random", "ours"), "#9467bd", False),
    ("present keys, random order, std::unordered_map", ("table", "TableLookupByLength", "present/random", "std"), "#9467bd", True),
    ("absent keys, random order, tessarn", ("table", "TableLookupByLength", "absent/random", "ours"), "#8c564b", False),
    ("absent keys, random order, std::unordered_map", ("table", "TableLookupByLength", "absent/random", "std"), "#8c564b", True),
]


def benchmark_points(all_runs, series):
    """{label: [(n, ns per item)]} of Google Benchmark series."""
    points = {}
    for label, (file, op, variant, side), _, _ in series:
        runs = all_runs[file].get((op, variant, side), {})
        points[label] = sorted((n, ns_per_item(b)) for n, b in runs.items())
    return points


def panel(out, points, series, top, x_label, x_base, y_label="nanoseconds per operation"):
    """One log-log plot of the series' points, its top edge at top."""
    width, height, left, right, bottom = 1000, 530, 70, 430, 50
    series = [s for s in series if points.get(s[0])]
    points = {s[0]: points[s[0]] for s in series}
    xs = [n for pts in points.values() for n, _ in pts]
    ys = [y for pts in points.values() for _, y in pts]
    log = lambda v: math.log(v, x_base)
    x0, x1 = math.floor(log(min(xs))), math.ceil(log(max(xs)))
    y0, y1 = math.floor(math.log10(min(ys))), math.ceil(math.log10(max(ys)))
    plot_w, plot_h = width - left - right, height - bottom - 30

    def px(n):
        return left + (log(n) - x0) / (x1 - x0) * plot_w

    def py(y):
        return top + plot_h - (math.log10(y) - y0) / (y1 - y0) * plot_h

    for e in range(x0, x1 + 1):
        x = px(x_base ** e)
        tick = f"1e{e}" if x_base == 10 else f"{x_base ** e}"
        out.append(f'<line x1="{x:.1f}" y1="{top}" x2="{x:.1f}" y2="{top + plot_h}" stroke="#ddd"/>')
        out.append(f'<text x="{x:.1f}" y="{top + plot_h + 18}" text-anchor="middle">{tick}</text>')
    for e in range(y0, y1 + 1):
        y = py(10 ** e)
        out.append(f'<line x1="{left}" y1="{y:.1f}" x2="{left + plot_w}" y2="{y:.1f}" stroke="#ddd"/>')
        out.append(f'<text x="{left - 8}" y="{y + 4:.1f}" text-anchor="end">1e{e}</text>')
    out.append(f'<rect x="{left}" y="{top}" width="{plot_w}" height="{plot_h}" fill="none" stroke="black"/>')
    out.append(f'<text x="{left + plot_w / 2}" y="{top + plot_h + 38}" text-anchor="middle">{x_label}</text>')
    out.append(f'<text transform="translate(18 {top + plot_h / 2}) rotate(-90)" '
               f'text-anchor="middle">{y_label}</text>')
    for i, (label, _, colour, dashed) in enumerate(series):
        pts = points[label]
        dash = ' stroke-dasharray="6 4"' if dashed else ""
        path = " ".join(f"{px(n):.1f},{py(y):.1f}" for n, y in pts)
        out.append(f'<polyline points="{path}" fill="none" stroke="{colour}" stroke-width="2"{dash}/>')
        for n, y in pts:
            out.append(f'<circle cx="{px(n):.1f}" cy="{py(y):.1f}" r="3" fill="{colour}"/>')
        ly = top + 10 + i * 20
        lx = left + plot_w + 20
        out.append(f'<line x1="{lx}" y1="{ly}" x2="{lx + 30}" y2="{ly}" stroke="{colour}" '
                   f'stroke-width="2"{dash}/>')
        out.append(f'<text x="{lx + 38}" y="{ly + 4}">{label}</text>')
    return height


PROCESS_COLOURS = {"tessarn-report": "#1f77b4", "tessarn-report -j 1": "#17becf", "sqlite3": "#2ca02c",
                   "duckdb": "#d62728", "polars": "#9467bd", "polars, 1 thread": "#e377c2",
                   "parse floor": "#7f7f7f"}


def process_series(rows):
    """Wall and CPU seconds of each program against the stations, random amounts."""
    series, points = [], {}
    for label, colour in PROCESS_COLOURS.items():
        for key, dashed in (("wall_s", False), ("cpu_s", True)):
            name = f"{label}: {'wall' if key == 'wall_s' else 'CPU'} time"
            series.append((name, None, colour, dashed))
            points[name] = sorted((r["stations"], r["medians"][label][key]) for r in rows
                                  if r["case"] == "one" and r["shape"] == "random" and label in r["medians"])
    return series, points


def large_lookup_series(tab):
    """ns per lookup of present keys against the keys, for tessarn and each peer:
    a colour for each, solid for the first key shape, dashed for the others."""
    colours = {"ours": "#1f77b4", "std": "#2ca02c", "absl": "#d62728", "boost": "#9467bd"}
    names = {"ours": "tessarn", **dict(PEERS)}
    series, points = [], {}
    for op, variants in sorted(large_lookups(tab).items()):
        present = sorted(v for v in variants if "present" in v.split("/"))
        for i, variant in enumerate(present):
            for side, colour in colours.items():
                label = f"{names[side]}, {describe(variant)}"
                series.append((label, None, colour, i > 0))
                points[label] = sorted((n, ns_per_item(b)) for n, b in variants[variant].get(side, {}).items())
    return series, points


def svg_plot(all_runs, rows):
    out = []
    first = panel(out, benchmark_points(all_runs, SERIES), SERIES, 30, "N (stations, or keys for the table)", 10)
    out.append(f'<text x="70" y="{first + 45}" font-weight="bold">Name table lookups at 77 keys, '
               'by key length</text>')
    second = panel(out, benchmark_points(all_runs, BY_LENGTH), BY_LENGTH, first + 60, "key length in bytes", 2)
    height = first + 60 + second
    series, points = large_lookup_series(all_runs["table_scale"])
    if any(points.values()):
        out.append(f'<text x="70" y="{height + 45}" font-weight="bold">Name table lookups in large tables, '
                   'random order</text>')
        height += 60 + panel(out, points, series, height + 60, "keys", 10)
    series, points = process_series(rows)
    if any(points.values()):
        out.append(f'<text x="70" y="{height + 45}" font-weight="bold">Whole process: load a station file, '
                   'one report (random amounts)</text>')
        height += 60 + panel(out, points, series, height + 60, "stations", 10, "seconds")
    head = [f'<svg xmlns="http://www.w3.org/2000/svg" width="1000" height="{height}" '
            f'font-family="sans-serif" font-size="12">',
            f'<rect width="1000" height="{height}" fill="white"/>']
    return "\n".join(head + out + ["</svg>"]) + "\n"


LOOKUP_VARIANTS = ("present/random", "absent/random", "present/fixed", "absent/fixed")


def by_length_table(tab):
    lines = ["| key bytes | " + " | ".join(f"{v}: tessarn (ns) | std (ns) | ratio" for v in LOOKUP_VARIANTS) + " |",
             "|---:|" + "---:|---:|---:|" * len(LOOKUP_VARIANTS)]
    for length in sorted(tab[("TableLookupByLength", "present/random", "ours")]):
        cells = [f"{length}"]
        for variant in LOOKUP_VARIANTS:
            a = ns_per_item(tab[("TableLookupByLength", variant, "ours")][length])
            s = ns_per_item(tab[("TableLookupByLength", variant, "std")][length])
            cells += [fmt(a), fmt(s), f"{a / s:.2f}"]
        lines.append("| " + " | ".join(cells) + " |")
    return "\n".join(lines)


def worst_by_length(tab, variant):
    ours = tab[("TableLookupByLength", variant, "ours")]
    std = tab[("TableLookupByLength", variant, "std")]
    return max((ns_per_item(ours[k]) / ns_per_item(std[k]), k) for k in ours)


def ns_per_record(b):
    return b["s_per_record"] * 1e9


def chain_run(runs, variant):
    return next(iter(runs[("ChainWalk", variant, "ours")].values()))


def chain_ratio(chain, baseline, variant):
    return ns_per_record(chain_run(chain, variant)) / ns_per_record(chain_run(baseline, variant))


def chain_table(chain, baseline):
    lines = ["| lookups | records visited per lookup | today (ns per record) | before (ns per record) | ratio |",
             "|---|---:|---:|---:|---:|"]
    for variant in ("present", "absent"):
        now, before = chain_run(chain, variant), chain_run(baseline, variant)
        lines.append(f"| {variant} keys | {now['records_per_lookup']:,.0f} | {ns_per_record(now):.1f} | "
                     f"{ns_per_record(before):.1f} | {ns_per_record(now) / ns_per_record(before):.2f} |")
    return "\n".join(lines)


def ms(b):
    return b["real_time"] * {"ms": 1, "us": 1e-3, "ns": 1e-6, "s": 1e3}[b["time_unit"]]


def registry_table(reg):
    lines = ["| amounts | N | addStation row by row (ms) | addStations (ms) | speed-up |",
             "|---|---:|---:|---:|---:|"]
    for shape in ("random", "sorted", "day"):
        bulk = reg[("Register_Bulk", shape, "ours")]
        single = reg[("Register_OneByOne", shape, "ours")]
        for n in sorted(set(bulk) | set(single)):
            one = f"{ms(single[n]):,.1f}" if n in single else "–"
            many = f"{ms(bulk[n]):,.1f}" if n in bulk else "–"
            gain = f"{ms(single[n]) / ms(bulk[n]):.0f}×" if n in single and n in bulk else "–"
            lines.append(f"| {shape} | {n:,} | {one} | {many} | {gain} |")
    return "\n".join(lines)


# ---- whole processes (load_compare.py): each program's own figures from wait4.

PROGRAMS = ("tessarn-report", "tessarn-report -j 1", "sqlite3", "duckdb", "polars", "polars, 1 thread",
            "parse floor")
SHAPES = ("random", "sorted", "day", "fine", "skewed")


def load_rows(results):
    rows = []
    for path in sorted(glob.glob(os.path.join(results, "load-*.json"))):
        with open(path) as f:
            rows += json.load(f)
    return rows


def find(rows, case, stations, shape):
    return next((r for r in rows if r["case"] == case and r["stations"] == stations and r["shape"] == shape),
                None)


def seconds(x):
    return f"{x:.3f}" if x < 10 else f"{x:.1f}"


def process_table(rows):
    lines = ["| stations | amounts | listed | program | wall (s) | CPU (s) | peak (MiB) | bytes a station | "
             "tessarn-report / it: wall | CPU | peak |", "|---:|---|---:|---|---:|---:|---:|---:|---:|---:|---:|"]
    for r in sorted((r for r in rows if r["case"] == "one"), key=lambda r: (r["stations"], SHAPES.index(r["shape"]))):
        for label in PROGRAMS:
            if label not in r["medians"]:
                continue
            m = r["medians"][label]
            q = r["ratios"].get(label)
            ratio = f"{q['wall_s']:.2f} | {q['cpu_s']:.2f} | {q['peak_kib']:.2f}" if q else "– | – | –"
            lines.append(f"| {r['stations']:,} | {r['shape']} | {r['listed']:,} | {label} | {seconds(m['wall_s'])} | "
                         f"{seconds(m['cpu_s'])} | {m['peak_kib'] / 1024:,.1f} | {m['bytes_per_station']:.0f} | {ratio} |")
    differ = [f"**The answers differ** at {r['stations']:,} stations ({r['shape']}): {r['answers_differ']}."
              for r in rows if r.get("answers_differ")]
    return "\n".join(lines + ([""] + differ if differ else []))


def answers_table(rows, case):
    lines = ["| stations | amounts | run | wall (s) | CPU (s) | peak (MiB) | CPU against the second run | "
             "instructions (callgrind) |", "|---:|---|---|---:|---:|---:|---:|---:|"]
    for r in sorted((r for r in rows if r["case"] == case), key=lambda r: r["stations"]):
        counts = r.get("instructions", {})
        for label, m in r["medians"].items():
            ratio = f"{next(iter(r['ratios'].values()))['cpu_s']:.2f}" if label == r["ours"] else ""
            count = f"{counts[label]:,}" if label in counts else "–"
            lines.append(f"| {r['stations']:,} | {r['shape']} | {label} | {seconds(m['wall_s'])} | "
                         f"{seconds(m['cpu_s'])} | {m['peak_kib'] / 1024:,.1f} | {ratio} | {count} |")
    return "\n".join(lines)


def ratio_of(rows, case, stations, shape, peer, key):
    r = find(rows, case, stations, shape)
    if r is None or peer not in r["ratios"]:
        return None
    return r["ratios"][peer][key]


def pair_of(rows, case, stations, shape, pair, key):
    """A paired ratio other than ours over a peer, e.g. "tessarn-report -j 1 / parse floor"."""
    r = find(rows, case, stations, shape)
    if r is None or pair not in r.get("pairs", {}):
        return None
    return r["pairs"][pair][key]


def against_shape(rows, stations, shape, base, key="cpu_s", label="tessarn-report"):
    """tessarn-report on one shape over the same on another: paired where the
    skewed shape's row ran the uniform file too, else the two rows' medians."""
    paired_value = pair_of(rows, "one", stations, shape, f"{label} / {label}, uniform file", key)
    if paired_value is not None and base == "random":
        return paired_value
    a, b = find(rows, "one", stations, shape), find(rows, "one", stations, base)
    if a is None or b is None or label not in a["medians"] or label not in b["medians"]:
        return None
    return a["medians"][label][key] / b["medians"][label][key]


def bytes_of(rows, stations, shape):
    r = find(rows, "one", stations, shape)
    return r["medians"]["tessarn-report"]["bytes_per_station"] if r else None


class AtLeast(float):
    """A limit that a figure must reach (a speed-up), where the others cap it."""


def within(value, limit):
    return value >= limit if isinstance(limit, AtLeast) else value <= limit


def sign(limit):
    return "≥" if isinstance(limit, AtLeast) else "≤"


def shown(value, limit, digits):
    """value with enough digits that a miss never reads as the limit itself."""
    while digits < 4 and not within(value, limit) and within(float(f"{value:.{digits}f}"), limit):
        digits += 1
    return f"{value:.{digits}f}"


def target_row(measure, value, limit, digits=2):
    if value is None:
        return f"| {measure} | not measured | {sign(limit)} {limit:.{digits}f} | missed |"
    return (f"| {measure} | {shown(value, limit, digits)} | {sign(limit)} {limit:.{digits}f} | "
            f"{'met' if within(value, limit) else 'missed'} |")


# ---- lookups in large tables against std, absl and boost (table.json).

PEERS = (("std", "std::unordered_map"), ("absl", "absl::flat_hash_map"), ("boost", "boost::unordered_flat_map"))


def large_lookups(tab):
    """{operation: {variant: {side: {n: run}}}} of the lookups measured against absl."""
    found = defaultdict(lambda: defaultdict(dict))
    for (op, variant, side), by_n in tab.items():
        if any(k[0] == op and k[2] == "absl" for k in tab):
            found[op][variant][side] = by_n
    return found


KEY_SHAPES = {"identifiers": "11-byte identifiers", "random16": "random 16-byte names"}


def describe(variant):
    """identifiers/present as 11-byte identifiers, present."""
    return ", ".join(KEY_SHAPES.get(part, part) for part in variant.split("/")) or "–"


def large_lookup_tables(tab):
    out = []
    for op, variants in sorted(large_lookups(tab).items()):
        out += ["| keys | probes | tessarn (ns) | " + " | ".join(f"{name} (ns)" for _, name in PEERS) +
                " | / std | / absl | / boost |", "|---:|---|---:|" + "---:|" * (2 * len(PEERS))]
        rows = []
        for variant, sides in variants.items():
            for n in sides.get("ours", {}):
                ours = ns_per_item(sides["ours"][n])
                peers = [ns_per_item(sides[p][n]) if n in sides.get(p, {}) else None for p, _ in PEERS]
                rows.append((n, variant, ours, peers))
        for n, variant, ours, peers in sorted(rows):
            out.append(f"| {n:,} | {describe(variant)} | {fmt(ours)} | " +
                       " | ".join(fmt(p) if p else "–" for p in peers) + " | " +
                       " | ".join(f"{ours / p:.2f}" if p else "–" for p in peers) + " |")
        out.append("")
    return "\n".join(out) if out else "Not measured in this run."


def worst_large_lookup(tab, n, peer):
    """The largest ratio against peer over every large-lookup variant at n keys, and its variant."""
    worst = None
    for op, variants in large_lookups(tab).items():
        for variant, sides in variants.items():
            if n in sides.get("ours", {}) and n in sides.get(peer, {}):
                r = ns_per_item(sides["ours"][n]) / ns_per_item(sides[peer][n])
                if worst is None or r > worst[0]:
                    worst = (r, describe(variant))
    return worst


def scale_targets(rows, tab, tab_main):
    """The targets at a million and ten million stations, each measured, met or missed."""
    lines = ["| target | measured | limit | |", "|---|---:|---:|---|"]
    for n in (100000, 1000000, 10000000):
        for peer, name, limit in (("std", "std::unordered_map (transparent hash)", 1.0),
                                  ("absl", "absl::flat_hash_map", 1.5)):
            worst = worst_large_lookup(tab, n, peer)
            what = f", worst: {worst[1]}" if worst else ""
            lines.append(target_row(f"name table lookups at {n:,} keys, random order, against {name}{what}",
                                    worst[0] if worst else None, limit))
    for build, what in DELETION_BUILDS:
        lines.append(target_row(f"name table: deleting every record of a 1,000,000-key table in random order, "
                                f"against building it {what}", deletion_ratio(tab_main, 1000000, build), 3.0))
    lines.append(target_row("`--all --range -1` at 1,000,000 stations, CPU against the same load reporting one "
                            "absent name", ratio_of(rows, "all", 1000000, "random", "one absent name", "cpu_s"), 2.0))
    for n in (1000000, 10000000):
        for shape in ("random", "day", "skewed"):
            lines.append(target_row(f"load and one report at {n:,} stations ({shape}), wall time against DuckDB",
                                    ratio_of(rows, "one", n, shape, "duckdb", "wall_s"), 1.0))
            lines.append(target_row(f"load and one report at {n:,} stations ({shape}), CPU time against DuckDB",
                                    ratio_of(rows, "one", n, shape, "duckdb", "cpu_s"), 0.7))
    for shape in ("random", "day"):
        lines.append(target_row(f"load and one report at 1,000,000 stations ({shape}), CPU time against sqlite3",
                                ratio_of(rows, "one", 1000000, shape, "sqlite3", "cpu_s"), 0.2))
    for n in (1000000, 10000000):
        for shape in ("random", "day", "skewed"):
            lines.append(target_row(f"peak memory of the whole process at {n:,} stations ({shape}), bytes a station",
                                    bytes_of(rows, n, shape), 125, 0))
    for n in (100000, 1000000):
        lines.append(target_row(f"the dry station's report at {n:,} stations (a day), CPU against the same load "
                                "with a one-line answer",
                                ratio_of(rows, "dry", n, "day", "one-line answer", "cpu_s"), 1.25))
    return "\n".join(lines)


def deletion_ratio(tab, n, build):
    """Deleting every record of an n-key table in random order, against building it."""
    delete, built = tab.get(("TableDelete", "", "ours"), {}), tab.get((build, "", "ours"), {})
    if n not in delete or n not in built:
        return None
    return ns_per_item(delete[n]) / ns_per_item(built[n])


DELETION_BUILDS = (("TableBuild", "one key at a time"), ("TableBuildBatch", "in one batch"))


def deletion_table(tab):
    delete = tab.get(("TableDelete", "", "ours"), {})
    if not delete:
        return "Not measured in this run."
    lines = ["| keys | build one at a time (ns a key) | build in one batch (ns a key) | delete (ns a key) | "
             "delete / build | delete / batch build |", "|---:|---:|---:|---:|---:|---:|"]
    for n in sorted(delete):
        builds = [tab.get((op, "", "ours"), {}).get(n) for op, _ in DELETION_BUILDS]
        cells = [fmt(ns_per_item(b)) if b else "–" for b in builds] + [fmt(ns_per_item(delete[n]))]
        cells += [f"{deletion_ratio(tab, n, op):.2f}" if b else "–" for (op, _), b in zip(DELETION_BUILDS, builds)]
        lines.append(f"| {n:,} | " + " | ".join(cells) + " |")
    return "\n".join(lines)


REBUILDS = (("Rebuild_Bulk", "random", "addStations, random amounts"),
            ("Rebuild_Bulk", "day", "addStations, a realistic day"),
            ("Rebuild_OneByOne", "random", "addStation one by one, random amounts"))


def rebuild_cost(reg, op, variant):
    """ns a station of rebuilding 10,000 stations over the same at 1,000,000."""
    runs = reg.get((op, variant, "ours"), {})
    if 10000 not in runs or 1000000 not in runs:
        return None
    return ns_per_item(runs[10000]) / ns_per_item(runs[1000000])


def rebuild_peaks(results):
    """{way: (KiB before any day, after one, after 365)} from rebuild_memory_test's lines:
    "addStations: peak 1 KiB before any day, 2 after one, 3 after 365: ..."."""
    path = os.path.join(results, "rebuild_peak.txt")
    peaks = {}
    if os.path.exists(path):
        with open(path) as f:
            for line in f:
                if ": peak " in line and " after 365" in line:
                    way, rest = line.split(": peak ", 1)
                    words = rest.replace(",", "").split()
                    peaks[way.strip()] = (int(words[0]), int(words[5]), int(words[8].rstrip(":")))
    return peaks


def rebuild_values(reg, peaks):
    """{target: (value, limit)} of registries built one after another."""
    values = {}
    for way in ("addStations", "4 threads", "addStation"):
        p = peaks.get(way)
        values[f"365 rebuilds of 60,000 stations ({way}): the process's peak against one rebuild's"] = (
            p[2] / p[1] if p else None, 1.25)
    for op, variant, what in REBUILDS:
        values[f"rebuilding 10,000 stations against 1,000,000, time a station ({what})"] = (
            rebuild_cost(reg, op, variant), 1.2)
    return values


def rebuild_section(reg, peaks):
    lines = ["| target | measured | limit | |", "|---|---:|---:|---|"]
    lines += [target_row(what, value, limit) for what, (value, limit) in rebuild_values(reg, peaks).items()]
    if peaks:
        lines += ["", "| registered | peak before any day (KiB) | after one day | after 365 days |",
                  "|---|---:|---:|---:|"]
        lines += [f"| {way} | {a:,} | {b:,} | {c:,} |" for way, (a, b, c) in peaks.items()]
    table_rows = []
    for op, variant, what in REBUILDS:
        runs = reg.get((op, variant, "ours"), {})
        for n in sorted(runs):
            table_rows.append(f"| {what} | {n:,} | {ms(runs[n]):,.2f} | {ns_per_item(runs[n]):,.1f} |")
    if table_rows:
        lines += ["", "| rebuild | stations | ms a rebuild | ns a station |", "|---|---:|---:|---:|"] + table_rows
    return "\n".join(lines)


def fresh_pages(results):
    path = os.path.join(results, "fresh_pages.json")
    if not os.path.exists(path):
        return None
    with open(path) as f:
        return json.load(f)


def python_results(results):
    path = os.path.join(results, "python.json")
    if not os.path.exists(path):
        return {}
    with open(path) as f:
        return json.load(f)


def python_values(py):
    """{target: (value, limit)} of the Python module (scripts/python_bench.py)."""
    similar, load, year, dask = (py.get(k, {}) for k in ("similar", "load", "year", "dask"))
    values = {
        "`similar` (load included), 10^6 stations, 10,000 queries, wall time against vectorised pandas (its sort "
        "included)": (similar.get("ratio"), 0.5)}
    for label, what in (("one_thread", "one thread each"), ("default", "each at its default threads")):
        values[f"`load` of 10^6 stations from a DataFrame, wall time against `tessarn-report` loading them from "
               f"CSV ({what})"] = (load.get(label, {}).get("ratio"), 1.0)
    shape = f"{year.get('stations', 10000):,} stations × {year.get('days', 365)} days"
    for label, what in (("date_order", "rows in date order"), ("shuffled", "rows shuffled"),
                        ("nearest_10", "the ten nearest")):
        values[f"a year of daily data ({shape}, five stations asked, `by=\"date\"`), "
               f"{what}, wall time against pandas"] = (year.get(label, {}).get("ratio"), 0.3)
    speedup = dask.get("speedup")
    values["`tessarn.dask.similar` on the year, 8 workers against 1: how many times faster"] = (speedup,
                                                                                            AtLeast(3.5))
    return values


def python_repeats(py):
    return py.get("repeats", 3)


def python_section(py):
    if not py:
        return "Not measured in this run."
    lines = ["| target | measured | limit | |", "|---|---:|---:|---|"]
    lines += [target_row(what, value, limit) for what, (value, limit) in python_values(py).items()]
    lines += ["", "| measurement | tessarn (s) | peer (s) | ratio |", "|---|---:|---:|---:|"]
    if "similar" in py:
        m = py["similar"]
        lines.append(f"| similar: {m['stations']:,} stations, {m['queries']:,} queries, "
                     f"{m['neighbours_per_query']} neighbours each (pandas) | {m['module_s']:.3f} | "
                     f"{m['pandas_s']:.3f} | {m['ratio']:.2f} |")
    for label, m in py.get("load", {}).items():
        if isinstance(m, dict):
            lines.append(f"| load, {label.replace('_', ' ')} (tessarn-report from CSV) | {m['module_s']:.3f} | "
                         f"{m['report_s']:.3f} | {m['ratio']:.2f} |")
    for label, m in py.get("year", {}).items():
        if isinstance(m, dict):
            lines.append(f"| year by date, {label.replace('_', ' ')}, {m['rows']:,} rows (pandas) | "
                         f"{m['module_s']:.3f} | {m['pandas_s']:.3f} | {m['ratio']:.2f} |")
    workers = py.get("dask", {}).get("workers", {})
    if workers:
        one = workers.get("1", {}).get("seconds")
        lines += ["", "| Dask workers (one thread each) | seconds | faster than 1 worker |", "|---:|---:|---:|"]
        lines += [f"| {w} | {m['seconds']:.3f} | {one / m['seconds']:.2f}× |" if one else
                  f"| {w} | {m['seconds']:.3f} | – |" for w, m in workers.items()]
    return "\n".join(lines)


POLARS_SHAPES = ("random", "day", "fine", "skewed")
SHAPE_NAMES = {"random": "random 0.1 mm", "day": "a realistic day", "fine": "17-digit amounts",
               "skewed": "skewed 0.1 mm", "sorted": "sorted 0.1 mm"}


def polars_values(rows, n=10000000):
    """{target: ([value for each shape], limit)} of the targets against polars and the parse floor."""
    def each(f):
        return [f(shape) for shape in POLARS_SHAPES]
    return {
        "all threads, CPU against polars": (each(lambda s: ratio_of(rows, "one", n, s, "polars", "cpu_s")), 1.0),
        "all threads, wall time against polars": (
            each(lambda s: ratio_of(rows, "one", n, s, "polars", "wall_s")), 0.7),
        "one thread each (`-j 1`, `POLARS_MAX_THREADS=1`), CPU against polars": (
            each(lambda s: pair_of(rows, "one", n, s, "tessarn-report -j 1 / polars, 1 thread", "cpu_s")), 1.0),
        "one thread (`-j 1`), wall time against the parse floor": (
            each(lambda s: pair_of(rows, "one", n, s, "tessarn-report -j 1 / parse floor", "wall_s")), 2.5),
    }


def polars_targets(rows, n=10000000):
    lines = ["| target | measured | limit | |", "|---|---:|---:|---|"]
    for what, (values, limit) in polars_values(rows, n).items():
        for shape, value in zip(POLARS_SHAPES, values):
            lines.append(target_row(f"load and one report at {n:,} stations ({SHAPE_NAMES[shape]}): {what}",
                                    value, limit))
    for label in ("tessarn-report", "tessarn-report -j 1"):
        lines.append(target_row(f"{label} at {n:,} stations: CPU on the skewed shape against the uniform one "
                                "(random 0.1 mm; the two files interleaved)",
                                against_shape(rows, n, "skewed", "random", label=label), 1.1))
    return "\n".join(lines)


def year_row(rows):
    return next((r for r in rows if r["case"] == "year"), None)


def year_values(rows):
    """{target: (value, limit)} of the year of a network reported by date."""
    r = year_row(rows)

    def ratio(peer, key):
        return r["ratios"][peer][key] if r and peer in r["ratios"] else None

    def wide(key):
        pairs = r.get("pairs", {}) if r else {}
        return pairs.get("tessarn-report, wide file / tessarn-report", {}).get(key)
    return {
        "CPU against DuckDB": (ratio("duckdb", "cpu_s"), 0.5),
        "wall time against DuckDB": (ratio("duckdb", "wall_s"), 1.0),
        "CPU against sqlite3": (ratio("sqlite3", "cpu_s"), 0.1),
        "peak memory against DuckDB's": (ratio("duckdb", "peak_kib"), 1.0),
        "the wide file's wall time against the long file's": (wide("wall_s"), 1.2),
        "the wide file's CPU against the long file's": (wide("cpu_s"), 1.2),
    }


def year_shape(rows):
    r = year_row(rows)
    return f"{r['year_stations']:,} stations × {r['days']} days" if r else "27,400 stations × 365 days"


def year_targets(rows):
    lines = ["| target | measured | limit | |", "|---|---:|---:|---|"]
    for what, (value, limit) in year_values(rows).items():
        lines.append(target_row(f"a station's report on every day of a year ({year_shape(rows)}), `--by date`, "
                                f"range 5: {what}", value, limit))
    return "\n".join(lines)


def year_table(rows):
    r = year_row(rows)
    if r is None:
        return "Not measured in this run."
    lines = ["| program | wall (s) | CPU (s) | peak (MiB) | tessarn-report / it: wall | CPU | peak |",
             "|---|---:|---:|---:|---:|---:|---:|"]
    for label, m in r["medians"].items():
        q = r["ratios"].get(label)
        ratio = f"{q['wall_s']:.2f} | {q['cpu_s']:.2f} | {q['peak_kib']:.2f}" if q else "– | – | –"
        lines.append(f"| {label} | {seconds(m['wall_s'])} | {seconds(m['cpu_s'])} | {m['peak_kib'] / 1024:,.1f} | "
                     f"{ratio} |")
    lines += ["", f"{r['listed']:,} (date, station) pairs listed in all, "
              f"the same by every program." if "answers_differ" not in r else
              f"**The answers differ**: {r['answers_differ']}."]
    return "\n".join(lines)


# What each byte of a station is for, as the code lays them out; the measured
# figures come from this run, the layout from the sources it measured.
STATION_BYTES = [
    ("tree node", "40", "parent, left and right links, the name reference and the amount; all nodes of "
     "one `addStations` call in one mapping of their own, in huge pages while they come cheap"),
    ("table record with its key copy", "40 to 48", "key reference, value and next link (24 bytes), a 4-byte "
     "key length, the key's bytes and NUL, rounded to 8 bytes and cut from the table's blocks (40 for an "
     "11-byte identifier)"),
    ("index slot", "6 to 12", "the record's tag byte and 32-bit reference in the table's hashed index, "
     "twelve to a cache line, about 4/5 full after a bulk insertion, 7/16 to 7/8 as single ones double it"),
    ("name text", "12", "the names alone, each with its NUL, copied into one array once the file is read "
     "(11-byte identifiers here); the rest of the file's text is let go before the stations are registered"),
    ("input arrays", "12", "a name's 32-bit offset in the name text and an amount for each row, handed to "
     "`addStationsFromText` and held while it runs (the offsets are written over the name references, whose "
     "other half goes back); a row's line is kept only for the rare rows that do not start on the line "
     "after the previous one"),
    ("each row's node place", "4", "the nodes of a batch into an empty registry are laid out in amount "
     "order (ranked when at most 16,384 amounts are distinct or all lie on a decimal grid, radix-sorted "
     "otherwise), and the table learns each row's node from this 32-bit place; held while the table "
     "writes its records, where the peak lies, and given back before their index is built"),
    ("registration's temporaries", "–", "with more distinct amounts off a decimal grid (the fine shape), "
     "the radix sort's two arrays of (amount "
     "key, row) pairs, 16 bytes each a station; into a filled registry, the row-to-node map, 8: each a "
     "mapping of its own, given back before the next large one, so they add to the peak only while they "
     "live"),
]


def memory_breakdown(memory, rows):
    """The measured whole-process and library bytes a station, and the layout behind them."""
    ident = memory.get(("BytesPerStation_Identifiers", "", "ours"), {})
    lib = next(iter(ident.values()), None)
    lines = []
    process = [(shape, find(rows, "one", 1000000, shape)) for shape in ("random", "day")]
    process = [(shape, r) for shape, r in process if r]
    if lib:
        lines.append(f"Measured: the registry holding 1,000,000 stations with 11-byte identifiers, registered at "
                     f"once, adds {lib['bytes_per_station']:.1f} bytes of heap a station (`mallinfo2`: the "
                     f"table's records, key copies and index) besides its {lib['node_bytes']:.0f}-byte tree "
                     f"nodes (`sizeof(bst_node)`), which are mapped by the library itself, "
                     f"{lib['bytes_per_station'] + lib['node_bytes']:.1f} in all; the process's resident "
                     f"memory grows by {lib['resident_per_station']:.1f} bytes a station.")
    for shape, r in process:
        m = r["medians"]["tessarn-report"]
        lines.append(f"The whole tessarn-report process loading the {shape} file of 1,000,000 stations "
                     f"({r['file_bytes'] / r['stations']:.1f} bytes a row) peaks at "
                     f"{m['bytes_per_station']:.0f} bytes a station.")
    lines += ["", "| part | bytes a station | what it holds |", "|---|---:|---|"]
    lines += [f"| {part} | {size} | {what} |" for part, size, what in STATION_BYTES]
    return "\n".join(lines)


def pair(values, limit, digits=2):
    return " / ".join("–" if v is None else shown(v, limit, digits) for v in values)


def verdict(values, limit):
    if any(v is None for v in values):
        return "missed (not all measured)"
    return "met" if all(within(v, limit) for v in values) else "missed"


def readme_row(measure, values, limit, digits=2):
    return (f"| {measure} | {pair(values, limit, digits)} | {sign(limit)} {limit:.{digits}f} | "
            f"{verdict(values, limit)} |")


def readme_table(rows, tab, lookup_77, worst, chain_ratios, demo_ratio, wide):
    """The README's summary: every target with its figures from this run."""
    shapes = ("random", "day")
    lines = ["| measure | tessarn / other | target | |", "|---|---:|---:|---|"]
    for n in (1000000, 10000000):
        lines.append(readme_row(f"`tessarn-report` loading {n:,} stations and reporting one, wall time against "
                                "DuckDB (random / a realistic day / skewed)",
                                [ratio_of(rows, "one", n, s, "duckdb", "wall_s") for s in shapes + ("skewed",)],
                                1.0))
        lines.append(readme_row("the same, CPU time against DuckDB",
                                [ratio_of(rows, "one", n, s, "duckdb", "cpu_s") for s in shapes + ("skewed",)],
                                0.7))
    lines.append(readme_row("the same at 1,000,000 stations, CPU time against `sqlite3` (random / day)",
                            [ratio_of(rows, "one", 1000000, s, "sqlite3", "cpu_s") for s in shapes], 0.2))
    lines.append(readme_row("the same at 100,000 stations, CPU time against `sqlite3` (random / sorted / day)",
                            [ratio_of(rows, "one", 100000, s, "sqlite3", "cpu_s") for s in ("random", "sorted", "day")],
                            0.2))
    first = True
    for what, (values, limit) in polars_values(rows).items():
        lines.append(readme_row(("`tessarn-report` loading 10,000,000 stations and reporting one, " if first else
                                 "the same, ") + what + " (random / day / 17-digit / skewed)", values, limit))
        first = False
    lines.append(readme_row("the same, CPU on the skewed shape against the uniform one (all threads / one)",
                            [against_shape(rows, 10000000, "skewed", "random", label=label)
                             for label in ("tessarn-report", "tessarn-report -j 1")], 1.1))
    first = True
    for what, (value, limit) in year_values(rows).items():
        lines.append(readme_row(("a station's report on every day of a year (27,400 stations × 365 days, "
                                 "`--by date`), " if first else "the same, ") + what, [value], limit))
        first = False
    lines.append(readme_row("peak memory of the whole process, bytes a station, at 1,000,000 (random / day) "
                            "and 10,000,000 (random / day)",
                            [bytes_of(rows, n, s) for n in (1000000, 10000000) for s in shapes], 125, 0))
    lines.append(readme_row("the same on the skewed shape (1,000,000 / 10,000,000)",
                            [bytes_of(rows, n, "skewed") for n in (1000000, 10000000)], 125, 0))
    lines.append(readme_row("its peak memory at 100,000 stations against `sqlite3` (random / sorted / day)",
                            [ratio_of(rows, "one", 100000, s, "sqlite3", "peak_kib") for s in ("random", "sorted", "day")],
                            2.0))
    lines.append(readme_row("its peak memory on a 50,000-row, 200-column spreadsheet export against the file's size",
                            [wide["memory_to_file"] if wide else None], 1.5))
    lines.append(readme_row("the dry station's report on a day (86,000 lines at 100,000 stations), CPU against the "
                            "same load answering one line (100,000 / 1,000,000)",
                            [ratio_of(rows, "dry", n, "day", "one-line answer", "cpu_s") for n in (100000, 1000000)],
                            1.25))
    lines.append(readme_row("`--all --range -1` at 1,000,000 stations, CPU against the same load reporting one "
                            "absent name", [ratio_of(rows, "all", 1000000, "random", "one absent name", "cpu_s")], 2.0))
    for peer, name, limit in (("std", "`std::unordered_map`", 1.0), ("absl", "`absl::flat_hash_map`", 1.5)):
        values = [worst_large_lookup(tab, n, peer) for n in (100000, 1000000, 10000000)]
        lines.append(readme_row(f"lookups at 10^5 / 10^6 / 10^7 keys, random order, worst of present and absent "
                                f"and of the key shapes, against {name} (transparent hash)",
                                [v[0] if v else None for v in values], limit))
    lines.append(readme_row("lookups at 77 keys, names of 2 to 256 bytes in a random order, worst length, against "
                            "`std::unordered_map` (present / absent)",
                            [worst[("Release (-O3)", v)][0] for v in ("present/random", "absent/random")], 0.9))
    lines.append(readme_row("the same in a fixed order, which lets the processor learn every branch (present / "
                            "absent; built with -O2: present / absent)",
                            [worst[(f, v)][0] for f in ("Release (-O3)", "-O2")
                             for v in ("present/fixed", "absent/fixed")], 1.0))
    lines.append(readme_row("lookups at 77 keys named like `Station_12`, random order (present / absent)",
                            [lookup_77[v] for v in ("present/random", "absent/random")], 0.9))
    lines.append(readme_row("the same in a fixed order (present / absent)",
                            [lookup_77[v] for v in ("present/fixed", "absent/fixed")], 1.0))
    lines.append(readme_row("a lookup's cost per record of its chain at 100,000 keys, against the table before "
                            "its index (present / absent)", chain_ratios, 0.5))
    lines.append(readme_row("instructions of the whole demonstration process, against a bare `printf` program",
                            [demo_ratio], 1.10, 3))
    return "\n".join(lines)


def rewrite_readme(path, table_text):
    begin, end = "<!-- bench table -->", "<!-- end of bench table -->"
    with open(path) as f:
        text = f.read()
    if begin not in text or end not in text:
        raise SystemExit(f"{path}: no {begin} ... {end} block to rewrite")
    head, rest = text.split(begin, 1)
    _, tail = rest.split(end, 1)
    with open(path, "w") as f:
        f.write(f"{head}{begin}\n{table_text}\n{end}{tail}")


def main():
    results, docs = sys.argv[1], sys.argv[2]
    runs = {name: load(results, name)
            for name in ("tree", "table", "table_o2", "chain", "chain_baseline", "registry", "report",
                         "memory")}
    # The lookups in large tables, where their benchmark was run.
    runs["table_scale"] = load(results, "table_scale") if os.path.exists(
        os.path.join(results, "table_scale.json")) else {}
    scale = runs["table_scale"]
    rows = load_rows(results)
    with open(os.path.join(results, "machine.txt")) as f:
        machine = f.read().strip().splitlines()
    fresh = fresh_pages(results)
    if fresh:
        machine.append(f"fresh memory: mapping and touching {fresh['mib']:,} MiB takes "
                       f"{fresh['huge']['warm_s']:.2f} s of system time in huge pages right after the same "
                       f"was freed, {fresh['huge']['idle_s']:.2f} s after the memory lay free for a few "
                       f"seconds; in small pages {fresh['small']['warm_s']:.2f} s and "
                       f"{fresh['small']['idle_s']:.2f} s (`scripts/fresh_pages.c`)")
    with open(os.path.join(results, "instructions.txt")) as f:
        instructions = f.read().strip()

    peaks = rebuild_peaks(results)
    py = python_results(results)
    tree, tab = runs["tree"], runs["table"]
    insert_walk = ratio_at(tree, "TreeInsertThenWalk", "", 200000)
    lookup_77 = {v: ratio_at(tab, "TableLookup", v, 77) for v in LOOKUP_VARIANTS}
    worst = {(flags, v): worst_by_length(runs[file], v)
             for flags, file in (("Release (-O3)", "table"), ("-O2", "table_o2")) for v in LOOKUP_VARIANTS}
    chain, chain_before = runs["chain"], runs["chain_baseline"]
    demo_ratio = float(instructions.split("ratio ")[1].split()[0])
    memory = runs["memory"]
    def per_station(name, side):
        return list(memory[(name, "", side)].values())[0]["bytes_per_station"]
    bytes_ours, bytes_bulk = per_station("BytesPerStation", "ours"), per_station("BytesPerStation_Bulk", "ours")
    bytes_std = per_station("BytesPerStation", "std")
    wide = find(rows, "wide", 50000, "wide")
    report_runs = runs["report"][("Report", "", "ours")]

    md = ["# Benchmarks", "",
          "Generated by `scripts/bench.sh`; medians of repetitions: five, interleaved, for the "
          "tree; nine, interleaved, for the name table (five for its -O2 build); five, "
          "interleaved, for the large tables; three for the rest; one run for "
          "registration. "
          "tessarn against what a C++ user would otherwise pick: `std::multimap<double, const char *>` "
          "for the tree, `std::unordered_map<std::string, bst_node *>` for the name table "
          "(looked up with ready-made `std::string` keys, its best case).", "",
          "## Machine", ""] + [f"- {line}" for line in machine] + [
          "", "## Targets", "",
          "Each measured in this run; a ratio is tessarn's figure over the other's.", "",
          "### At a million and ten million stations", "",
          scale_targets(rows, scale, tab), "",
          "### Against polars and the parse floor at ten million stations", "",
          polars_targets(rows), "",
          "### A year of a network, a report for each date", "",
          year_targets(rows), "",
          "### At a national network's size and below", "",
          "| target | measured | limit | |", "|---|---:|---:|---|",
          target_row("tree: 200,000 random inserts, then 16-step walks both ways from N/16 held nodes, "
                     "against std::multimap", insert_walk, 0.9)] + [
          target_row(f"name table: lookups at 77 keys named like Station_12, {v.replace('/', ' keys, ')} order, "
                     "against std::unordered_map", lookup_77[v], 0.9 if v.endswith("random") else 1.0)
          for v in LOOKUP_VARIANTS] + [
          target_row(f"name table: lookups at 77 keys, {v.replace('/', ' keys, ')} order, worst key length "
                     f"({worst[(flags, v)][1]} bytes) of 2 to 256, {flags}", worst[(flags, v)][0],
                     0.9 if v.endswith("random") else 1.0)
          for flags in ("Release (-O3)", "-O2") for v in LOOKUP_VARIANTS] + [
          target_row(f"chain walk at 100,000 keys, ns per visited record against the table before this work: "
                     f"{v} keys", chain_ratio(chain, chain_before, v), 0.5) for v in ("present", "absent")] + [
          target_row(f"tessarn-report loading 100,000 stations and reporting one, CPU time against sqlite3: {shape}",
                     ratio_of(rows, "one", 100000, shape, "sqlite3", "cpu_s"), 0.2)
          for shape in ("random", "sorted", "day")] + [
          target_row(f"tessarn-report loading 100,000 stations and reporting one, peak memory against sqlite3: "
                     f"{shape}", ratio_of(rows, "one", 100000, shape, "sqlite3", "peak_kib"), 2.0)
          for shape in ("random", "sorted", "day")] + [
          target_row("tessarn-report on a spreadsheet export of 50,000 rows and 200 columns, peak memory against "
                     "the file's size", wide["memory_to_file"] if wide else None, 1.5),
          target_row("whole demonstration process, instructions against a bare printf program (callgrind)",
                     demo_ratio, 1.10, 3),
          "", f"`{instructions}`", "",
          "![time per operation against N](benchmarks.svg)", "",
          "## Tree", "",
          table("Random inserts", "ns per insert", tree, "TreeInsertRandom"), "",
          table("Sorted inserts: the unbalanced tree builds a chain, so each insert costs N", "ns per insert", tree, "TreeInsertSorted"), "",
          table("Neighbour walks, 16 steps down and 16 up from a random held node", "ns per step", tree, "TreeWalk"), "",
          "## Name table", "",
          "77 buckets, never resized: at 770 and 7,700 keys the chains average 10 and 100 records.", "",
          table("Inserts of new keys", "ns per insert", tab, "TableInsert"), "",
] + [line for v in LOOKUP_VARIANTS for line in (
          table(f"Lookups of {v.split('/')[0]} keys in the {v.split('/')[1]} order", "ns per lookup", tab,
                "TableLookup", v), "")] + [
          "### Deletion", "",
          "Every record of a table deleted in a random order (`ht_delete`), against building the same table "
          "one key at a time (`ht_insert`) or in one batch on one thread; 11-byte identifiers. The first "
          "deletion notes each record's neighbours in its chain, which the deletions' time includes.", "",
          deletion_table(tab), "",
          "### Lookups at 77 keys by key length", "",
          "Names of a realistic shape: text cut from real station names, ended by two "
          "base-36 digits; absent keys have the same shape and length. The standard map is "
          "handed ready-made `std::string` keys, so it never measures a length; the table "
          "is handed C strings and must find each one's end first.", "",
          by_length_table(tab), "",
          "In the random order a million lookups follow a pre-drawn random sequence of the 77 "
          "queries, which no branch predictor can learn, as a user's queries come; in the fixed "
          "order the queries come in turn again and again, and the processor learns every branch. "
          "The table is handed C strings and may not read past a key's end, so it must find that "
          "end before it can sum the key. It leaves that to `strlen`: testing the first bytes one "
          "by one, which needs no call, measured slower on this machine from four bytes on, "
          "since a dense run of tests and branches is slow to predict and retire. The sum then "
          "takes the key a word at a time. A bucket of up to seven records has an index of one "
          "cache line, their tag bytes and the records, so one compare finds a lookup's "
          "candidates; a larger bucket's index is an open-addressing table of cache-line groups "
          "keyed by a second hash, and past a thousand names one such table indexes the whole "
          "table, found from that hash alone, so a lookup reads one line of it at any size. The sum is "
          "lifted by a multiple of 77, so a bucket is always an unsigned remainder, with no "
          "branch for the negative sums of bytes 0x80 to 0xFF. A key of up to 16 bytes makes no "
          "call but `strlen`'s; keys of 17 to 32 bytes and longer ones jump to a path of their "
          "own, so that none saves a register on its way to a record. In the fixed order the "
          "lookups overlap, and the instructions each needs decide; the standard map rejects "
          "most absent keys on its cached hash or an empty bucket, without reading a key.", "",
          "Lookups built with -O2 instead of the Release flags:", "",
          by_length_table(runs["table_o2"]), "",
          "### Lookups in large tables", "",
          "Keys of realistic shapes at 10^5 to 10^7 keys, probes in a pre-drawn random order, present "
          "and absent; every peer is handed the same `const char *` (a transparent hash, no string "
          "built): `std::unordered_map<std::string, …>`, `absl::flat_hash_map<std::string, …>` and "
          "`boost::unordered_flat_map<std::string, …>`.", "",
          large_lookup_tables(scale), "",
          "### The chain walk at 100,000 keys", "",
          "Chains of about 1,300 records, filled through `addStation`, so records lie among "
          "the tree's nodes. \"Before\" is the same benchmark built against the table before "
          "records shared one allocation with their key copy (commit c60a804), in the same run.", "",
          chain_table(chain, chain_before), "",
          "## Registration", "",
          "10,000 to 1,000,000 stations with 11-byte identifiers; amounts with one decimal from 0 "
          "to 1000 in random order, sorted by amount, or a realistic day of a network: 60% of "
          "the stations dry (exactly 0), the rest in 0.1 mm steps skewed towards small amounts. "
          "One by one, equal amounts must lie on each other's insertion path, so a run of k "
          "equal amounts costs k²/2 tree steps; `addStations` into an empty registry sorts the "
          "rows by a radix sort and links the tree in place, in linear time for any amounts.", "",
          registry_table(runs["registry"]), "",
          "### Registries built one after another", "",
          "`initStation()` gives back everything the registry before it allocated. The peaks come from "
          "`tests/rebuild_memory_test` (built in Release beside the benchmarks): a child process registers "
          "a 60,000-cell grid's days one after another (even days a realistic day, odd ones distinct "
          "amounts) and reads its own peak resident memory; one day's peak is the larger of the two kinds "
          "of day. The times a station come from `Rebuild_*` in `bench/registry_bench.cpp`: the same list "
          "registered again and again in one process.", "",
          rebuild_section(runs["registry"], peaks), "",
          "## Whole processes: tessarn-report against sqlite3, DuckDB and polars", "",
          "`scripts/load_compare.py`: each program reads the same CSV file (a header, then 11-byte "
          "network identifiers such as `UKMO0001234` and an amount with one decimal), registers or "
          "imports every row and lists the stations within range 5 of one wet station from the middle "
          "of the file (on a day one of at least 20 mm, else the day's dry stations would all be listed). "
          "Amounts: random, 0 to 1000 mm in random order; sorted, the same sorted; a realistic day, 60% "
          "exactly 0.0 and the rest in 0.1 mm steps skewed towards small amounts; fine, 0 to 1000 mm at "
          "full double precision (17 digits), as a gridded product's values come, nearly every amount distinct "
          "(the uniform shapes hold at most 10,001 distinct amounts); skewed, 0.1 mm steps from a lognormal of "
          "median 650 mm (sigma 0.8: one station in about 200 above 5,000 mm), as annual totals spread, tens "
          "of thousands of distinct amounts, its queried station one near the median (600 to 700 mm), so that "
          "its report lists about as many stations as the uniform shape's. sqlite3 (in memory) "
          "gets a typed table (`name TEXT, amount REAL`), `.import --csv --skip 1`, an index on the "
          "amount, the station's amount looked up once and the two range queries in SQL. DuckDB's "
          "engine (in memory, all its threads) is driven by `scripts/duckdb_query.c`: `read_csv` with "
          "explicit column types (`name VARCHAR, amount DOUBLE`) into a table, then one query for the "
          "rows below, nearest first, and above, nearest first. polars (npm's `nodejs-polars` 0.25.2, "
          "its Rust engine, driven by `scripts/polars_query.js` under Node.js) gets a typed `readCSV` "
          "(the whole schema given, nothing inferred), the station's amount, then two sorted filters: "
          "below, nearest first, then above; all its threads, and one (`POLARS_MAX_THREADS=1`); its "
          "figures include Node.js's start, about 0.05 s. DuckDB and polars compare the range's ends with "
          "a tolerance of 1e-9, which on one-decimal amounts compares as the decimals do. The parse floor "
          "(`scripts/parse_floor.cpp`) is the least any program must do: the file mapped, split into lines "
          "and fields, each name's place and each amount (`std::from_chars`) kept in arrays, on one thread; "
          "it answers nothing. Before the timed runs each program "
          "answers once and the stations they list are compared: they are the same, unless a line "
          "below the table says otherwise. "
          "Every run goes through `scripts/peak.c`, which forks the program itself and reads from "
          "`wait4` its wall time, its CPU time (user + system, all threads) and its own peak resident "
          "memory, so no larger parent's pages are counted. The programs run in turn, their order "
          "rotated at each repetition (seven at 10^5 and 10^7 stations, five at 10^6 and for the fine "
          "amounts, three for the wide export and the year); figures are "
          "medians, ratios the medians of each repetition's ratios. sqlite3 does not load 10^7 "
          "stations for one report, where one run takes about half a minute (it does for the year). Bytes a station: the peak over the "
          "number of stations. tessarn-report runs a thread for each 8 MiB of the file by default (two "
          "at 10^6 stations, every core at 10^7), DuckDB all its threads; at 10^6 and 10^7 stations "
          "tessarn-report also runs with `-j 1`, for what its threads cost and save (the targets are "
          "the default's), and with it polars on one thread and the parse floor; on the skewed shape the "
          "uniform file's report runs in the same repetitions, so that the two shapes' costs are paired. "
          "This machine is a virtual machine (with a memory balloon), and memory that lay free for a few "
          "seconds costs more to take again, as if handed back to its host: a program that takes a "
          "gigabyte of fresh memory pays according to how long that memory lay free (see the Machine "
          "section), most in huge pages, which tessarn-report's large arrays keep only while their faults "
          "come cheaper than small pages' (the first huge page of each, and of every 32 MiB filled, is "
          "timed); its system time, and so its CPU time, swings with it from one repetition to the next. Each run's own user and "
          "system seconds are kept in `build-bench/results/load-*.json`.", "",
          process_table(rows), "",
          "### A year of a network: a report on every date", "",
          f"A long file of a network's year ({year_shape(rows)}: `date,station,rain_mm`, day after day, each "
          "day a realistic day: 60% exactly 0.0, the rest in 0.1 mm steps) and the same amounts as a wide file "
          "(a row a station, a column a day). One station from the middle of the network is reported on every "
          "date at range 5: `tessarn-report -n station -a rain_mm --by date -r 5 -f csv`, and on the wide file "
          "`-a 2-366` (each day's column a group). DuckDB (all its threads, `scripts/duckdb_query.c "
          "--by-date`): `read_csv` typed (`date DATE, name VARCHAR, amount DOUBLE`), then the station's amount "
          "on each date joined back on the date, the range compared in integer tenths (`round(amount * 10)`), "
          "as the tool compares the decimals, sorted as the tool lists them. sqlite3 (in memory): a typed table "
          "(`date TEXT, name TEXT, amount REAL`), `.import`, an index on the date, the same join. Three "
          "interleaved repetitions; the listed (date, station) pairs of every program are compared before.", "",
          year_table(rows), "",
          "### Big answers: the dry station's report", "",
          "A day's dry station at range 5 lists every dry station and every wet one up to 5 mm; the "
          "same load with range -1 answers with the station's own line alone.", "",
          answers_table(rows, "dry"), "",
          "### Every station reported: `--all --range -1`", "",
          "Each station looked up once and two header lines written for it, against the same load "
          "reporting one absent name.", "",
          answers_table(rows, "all"), "",
          (f"A spreadsheet export of 50,000 rows and 200 columns, two of them used "
           f"({wide['file_bytes'] / 2**20:.1f} MiB): tessarn-report peaks at "
           f"{wide['medians']['tessarn-report']['peak_kib'] / 1024:.1f} MiB, {wide['memory_to_file']:.2f} "
           "times the file." if wide else ""), "",
          "## Python", "",
          "`scripts/python_bench.py` with Debian's `/usr/bin/python3`, numpy, pandas and Dask, the module "
          f"built in Release: each figure the best wall time of {python_repeats(py)} runs "
          "(`time.perf_counter`), each pandas answer checked equal to the module's before it is timed. "
          "pandas: the fastest vectorised version, a stable sort and `searchsorted` in whole tenths. "
          "Dask: LocalClusters of worker processes of one thread each, the frame persisted on the workers "
          "first.", "",
          python_section(py), "",
          "## Report", "",
          "`nearStations` with standard output sent to `/dev/null`; amounts one per unit, range 5, "
          "so about ten neighbours are listed at every size.", "",
          "| N | ns per report |", "|---:|---:|"] + [
          f"| {n:,} | {fmt(ns_per_item(b))} |" for n, b in sorted(report_runs.items())] + [
          "", "## Memory", "",
          "Heap bytes per station held, measured with `mallinfo2` over 20,000 stations "
          "named like `Station_123` (12 bytes with the NUL). `mallinfo2` sees only what comes from "
          "`malloc`: the tree nodes of an `addStations` call are a mapping of the library's own, "
          "which the next section counts.", "",
          "| tessarn, addStation one by one | tessarn, addStations (as tessarn-report registers) | std::multimap + std::unordered_map |",
          "|---:|---:|---:|", f"| {bytes_ours:.1f} | {bytes_bulk:.1f} | {bytes_std:.1f} |", "",
          "### A station's bytes at a million stations", "",
          memory_breakdown(memory, rows), ""]
    os.makedirs(docs, exist_ok=True)
    with open(os.path.join(docs, "benchmarks.md"), "w") as f:
        f.write("\n".join(md))
    with open(os.path.join(docs, "benchmarks.svg"), "w") as f:
        f.write(svg_plot(runs, rows))
    if len(sys.argv) > 3:
        chain_ratios = [chain_ratio(chain, chain_before, v) for v in ("present", "absent")]
        values = list(rebuild_values(runs["registry"], peaks).values())
        deletion = readme_row("deleting every record of a 1,000,000-key name table in random order, against "
                              "building it (one key at a time / in one batch)",
                              [deletion_ratio(tab, 1000000, op) for op, _ in DELETION_BUILDS], 3.0)
        rebuilds = [readme_row("365 rebuilds of 60,000 stations in one process, peak against one rebuild's "
                               "(`addStations` / 4 threads / `addStation`)", [v for v, _ in values[:3]], 1.25),
                    readme_row("rebuilding 10,000 stations against 1,000,000, time a station (`addStations` "
                               "random / day; `addStation` random)", [v for v, _ in values[3:]], 1.2)]
        python = [readme_row("Python: " + what, [value], limit) for what, (value, limit) in python_values(py).items()]
        rewrite_readme(sys.argv[3], readme_table(rows, scale, lookup_77, worst, chain_ratios, demo_ratio, wide) +
                       "\n" + "\n".join([deletion] + rebuilds + python))


if __name__ == "__main__":
    main()
