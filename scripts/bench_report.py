#!/usr/bin/env python3
"""Turns the benchmark results into docs/benchmarks.md and docs/benchmarks.svg.

Usage: bench_report.py RESULTS_DIR DOCS_DIR
RESULTS_DIR holds tree.json, table.json, report.json, memory.json (Google
Benchmark's JSON output), instructions.txt and machine.txt.
"""
import json
import math
import os
import sys
from collections import defaultdict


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
        side = "ours" if base.endswith("_Ours") else "std" if base.endswith("_Std") else "ours"
        operation = base.removesuffix("_Ours").removesuffix("_Std")
        runs[(operation, variant, side)][int(numbers[-1])] = b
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
    ("table: lookup, tessarn", ("table", "TableLookup", "present", "ours"), "#9467bd", False),
    ("table: lookup, std::unordered_map", ("table", "TableLookup", "present", "std"), "#9467bd", True),
    ("report (about 10 neighbours), tessarn", ("report", "Report", "", "ours"), "#ff7f0e", False),
]


def svg_plot(all_runs):
    width, height, left, right, top, bottom = 900, 560, 70, 330, 30, 50
    points = {}
    for label, (file, op, variant, side), colour, dashed in SERIES:
        runs = all_runs[file].get((op, variant, side), {})
        points[label] = sorted((n, ns_per_item(b)) for n, b in runs.items())
    xs = [n for pts in points.values() for n, _ in pts]
    ys = [y for pts in points.values() for _, y in pts]
    x0, x1 = math.floor(math.log10(min(xs))), math.ceil(math.log10(max(xs)))
    y0, y1 = math.floor(math.log10(min(ys))), math.ceil(math.log10(max(ys)))
    plot_w, plot_h = width - left - right, height - top - bottom

    def px(n):
        return left + (math.log10(n) - x0) / (x1 - x0) * plot_w

    def py(y):
        return top + plot_h - (math.log10(y) - y0) / (y1 - y0) * plot_h

    out = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
           f'font-family="sans-serif" font-size="12">',
           f'<rect width="{width}" height="{height}" fill="white"/>']
    for e in range(x0, x1 + 1):
        x = px(10 ** e)
        out.append(f'<line x1="{x:.1f}" y1="{top}" x2="{x:.1f}" y2="{top + plot_h}" stroke="#ddd"/>')
        out.append(f'<text x="{x:.1f}" y="{top + plot_h + 18}" text-anchor="middle">1e{e}</text>')
    for e in range(y0, y1 + 1):
        y = py(10 ** e)
        out.append(f'<line x1="{left}" y1="{y:.1f}" x2="{left + plot_w}" y2="{y:.1f}" stroke="#ddd"/>')
        out.append(f'<text x="{left - 8}" y="{y + 4:.1f}" text-anchor="end">1e{e}</text>')
    out.append(f'<rect x="{left}" y="{top}" width="{plot_w}" height="{plot_h}" fill="none" stroke="black"/>')
    out.append(f'<text x="{left + plot_w / 2}" y="{height - 12}" text-anchor="middle">'
               'N (stations, or keys for the table)</text>')
    out.append(f'<text transform="translate(18 {top + plot_h / 2}) rotate(-90)" '
               'text-anchor="middle">nanoseconds per operation</text>')
    for i, (label, _, colour, dashed) in enumerate(SERIES):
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
    out.append("</svg>")
    return "\n".join(out) + "\n"


def main():
    results, docs = sys.argv[1], sys.argv[2]
    runs = {name: load(results, name) for name in ("tree", "table", "report", "memory")}
    with open(os.path.join(results, "machine.txt")) as f:
        machine = f.read().strip().splitlines()
    with open(os.path.join(results, "instructions.txt")) as f:
        instructions = f.read().strip()

    tree, tab = runs["tree"], runs["table"]
    insert_walk = ratio_at(tree, "TreeInsertThenWalk", "", 200000)
    lookup_present = ratio_at(tab, "TableLookup", "present", 77)
    lookup_absent = ratio_at(tab, "TableLookup", "absent", 77)
    demo_ratio = float(instructions.split("ratio ")[1].split()[0])
    memory = runs["memory"]
    bytes_ours = list(memory[("BytesPerStation", "", "ours")].values())[0]["bytes_per_station"]
    bytes_std = list(memory[("BytesPerStation", "", "std")].values())[0]["bytes_per_station"]
    report_runs = runs["report"][("Report", "", "ours")]

    md = ["# Benchmarks", "",
          "Generated by `scripts/bench.sh`; medians of three repetitions. "
          "tessarn against what a C++ user would otherwise pick: `std::multimap<double, const char *>` "
          "for the tree, `std::unordered_map<std::string, bst_node *>` for the name table "
          "(looked up with ready-made `std::string` keys, its best case).", "",
          "## Machine", ""] + [f"- {line}" for line in machine] + [
          "", "## Targets", "",
          "| measure | ratio | target |", "|---|---:|---:|",
          f"| tree: 200,000 random inserts, then 16-step walks both ways from N/16 held nodes, against std::multimap | {insert_walk:.2f} | ≤ 0.90 |",
          f"| name table: lookups of present keys at 77 keys, against std::unordered_map | {lookup_present:.2f} | ≤ 1.00 |",
          f"| name table: lookups of absent keys at 77 keys, against std::unordered_map | {lookup_absent:.2f} | ≤ 1.00 |",
          f"| whole demonstration process, instructions against a bare printf program (callgrind) | {demo_ratio:.3f} | ≤ 1.10 |",
          "", f"`{instructions}`", "",
          "![time per operation against N](benchmarks.svg)", "",
          "## Tree", "",
          table("Random inserts", "ns per insert", tree, "TreeInsertRandom"), "",
          table("Sorted inserts: the unbalanced tree builds a chain, so each insert costs N", "ns per insert", tree, "TreeInsertSorted"), "",
          table("Neighbour walks, 16 steps down and 16 up from a random held node", "ns per step", tree, "TreeWalk"), "",
          "## Name table", "",
          "77 buckets, never resized: at 770 and 7,700 keys the chains average 10 and 100 records.", "",
          table("Inserts of new keys", "ns per insert", tab, "TableInsert"), "",
          table("Lookups of present keys", "ns per lookup", tab, "TableLookup", "present"), "",
          table("Lookups of absent keys", "ns per lookup", tab, "TableLookup", "absent"), "",
          "## Report", "",
          "`nearStations` with standard output sent to `/dev/null`; amounts one per unit, range 5, "
          "so about ten neighbours are listed at every size.", "",
          "| N | ns per report |", "|---:|---:|"] + [
          f"| {n:,} | {fmt(ns_per_item(b))} |" for n, b in sorted(report_runs.items())] + [
          "", "## Memory", "",
          "Heap bytes per station held, measured with `mallinfo2` over 20,000 stations "
          "named like `Station_123`.", "",
          "| tessarn (tree node, table record, key copy) | std::multimap + std::unordered_map |",
          "|---:|---:|", f"| {bytes_ours:.1f} | {bytes_std:.1f} |", ""]
    os.makedirs(docs, exist_ok=True)
    with open(os.path.join(docs, "benchmarks.md"), "w") as f:
        f.write("\n".join(md))
    with open(os.path.join(docs, "benchmarks.svg"), "w") as f:
        f.write(svg_plot(runs))


if __name__ == "__main__":
    main()
