#!/usr/bin/env python3
"""Turns the benchmark results into docs/benchmarks.md and docs/benchmarks.svg.

Usage: bench_report.py RESULTS_DIR DOCS_DIR
RESULTS_DIR holds tree.json, table.json, chain.json, chain_baseline.json,
registry.json, report.json, memory.json (Google Benchmark's JSON output),
sqlite.json (from load_vs_sqlite.py), instructions.txt and machine.txt.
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
    ("table: lookup, tessarn", ("table", "TableLookup", "present", "ours"), "#9467bd", False),
    ("table: lookup, std::unordered_map", ("table", "TableLookup", "present", "std"), "#9467bd", True),
    ("report (about 10 neighbours), tessarn", ("report", "Report", "", "ours"), "#ff7f0e", False),
]


BY_LENGTH = [
    ("present keys, tessarn", ("table", "TableLookupByLength", "present", "ours"), "#9467bd", False),
    ("present keys, std::unordered_map", ("table", "TableLookupByLength", "present", "std"), "#9467bd", True),
    ("absent keys, tessarn", ("table", "TableLookupByLength", "absent", "ours"), "#8c564b", False),
    ("absent keys, std::unordered_map", ("table", "TableLookupByLength", "absent", "std"), "#8c564b", True),
]


def panel(out, all_runs, series, top, x_label, x_base):
    """One log-log plot of ns per item for the series, its top edge at top."""
    width, height, left, right, bottom = 900, 530, 70, 330, 50
    points = {}
    for label, (file, op, variant, side), colour, dashed in series:
        runs = all_runs[file].get((op, variant, side), {})
        points[label] = sorted((n, ns_per_item(b)) for n, b in runs.items())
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
               'text-anchor="middle">nanoseconds per operation</text>')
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


def svg_plot(all_runs):
    out = []
    first = panel(out, all_runs, SERIES, 30, "N (stations, or keys for the table)", 10)
    out.append(f'<text x="70" y="{first + 45}" font-weight="bold">Name table lookups at 77 keys, '
               'by key length</text>')
    second = panel(out, all_runs, BY_LENGTH, first + 60, "key length in bytes", 2)
    height = first + 60 + second
    head = [f'<svg xmlns="http://www.w3.org/2000/svg" width="900" height="{height}" '
            f'font-family="sans-serif" font-size="12">',
            f'<rect width="900" height="{height}" fill="white"/>']
    return "\n".join(head + out + ["</svg>"]) + "\n"


def by_length_table(tab):
    lines = ["| key bytes | present: tessarn (ns) | std (ns) | ratio | absent: tessarn (ns) | std (ns) | ratio |",
             "|---:|---:|---:|---:|---:|---:|---:|"]
    for length in sorted(tab[("TableLookupByLength", "present", "ours")]):
        cells = [f"{length}"]
        for variant in ("present", "absent"):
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
    for shape in ("random", "sorted", "dry"):
        bulk = reg[("Register_Bulk", shape, "ours")]
        single = reg[("Register_OneByOne", shape, "ours")]
        for n in sorted(set(bulk) | set(single)):
            one = f"{ms(single[n]):,.1f}" if n in single else "–"
            many = f"{ms(bulk[n]):,.1f}" if n in bulk else "–"
            gain = f"{ms(single[n]) / ms(bulk[n]):.0f}×" if n in single and n in bulk else "–"
            lines.append(f"| {shape} | {n:,} | {one} | {many} | {gain} |")
    return "\n".join(lines)


def sqlite_table(rows):
    lines = ["| stations | order | tessarn-report (s) | sqlite3 (s) | ratio |", "|---:|---|---:|---:|---:|"]
    for r in rows:
        lines.append(f"| {r['stations']:,} | {r['order']} | {r['tessarn_s']:.3f} | {r['sqlite_s']:.3f} | "
                     f"{r['ratio']:.2f} |")
    return "\n".join(lines)


def sqlite_ratio(rows, order):
    return next(r["ratio"] for r in rows if r["stations"] == 100000 and r["order"] == order)


def main():
    results, docs = sys.argv[1], sys.argv[2]
    runs = {name: load(results, name)
            for name in ("tree", "table", "chain", "chain_baseline", "registry", "report", "memory")}
    with open(os.path.join(results, "sqlite.json")) as f:
        sqlite_rows = json.load(f)
    with open(os.path.join(results, "machine.txt")) as f:
        machine = f.read().strip().splitlines()
    with open(os.path.join(results, "instructions.txt")) as f:
        instructions = f.read().strip()

    tree, tab = runs["tree"], runs["table"]
    insert_walk = ratio_at(tree, "TreeInsertThenWalk", "", 200000)
    lookup_present = ratio_at(tab, "TableLookup", "present", 77)
    lookup_absent = ratio_at(tab, "TableLookup", "absent", 77)
    worst_present, worst_present_length = worst_by_length(tab, "present")
    worst_absent, worst_absent_length = worst_by_length(tab, "absent")
    chain, chain_before = runs["chain"], runs["chain_baseline"]
    demo_ratio = float(instructions.split("ratio ")[1].split()[0])
    memory = runs["memory"]
    bytes_ours = list(memory[("BytesPerStation", "", "ours")].values())[0]["bytes_per_station"]
    bytes_std = list(memory[("BytesPerStation", "", "std")].values())[0]["bytes_per_station"]
    report_runs = runs["report"][("Report", "", "ours")]

    md = ["# Benchmarks", "",
          "Generated by `scripts/bench.sh`; medians of repetitions: five, interleaved, for the "
          "tree; nine, interleaved, for the name table; three for the rest; one run for "
          "registration. "
          "tessarn against what a C++ user would otherwise pick: `std::multimap<double, const char *>` "
          "for the tree, `std::unordered_map<std::string, bst_node *>` for the name table "
          "(looked up with ready-made `std::string` keys, its best case).", "",
          "## Machine", ""] + [f"- {line}" for line in machine] + [
          "", "## Targets", "",
          "| measure | ratio | target |", "|---|---:|---:|",
          f"| tree: 200,000 random inserts, then 16-step walks both ways from N/16 held nodes, against std::multimap | {insert_walk:.2f} | ≤ 0.90 |",
          f"| name table: lookups of present keys at 77 keys, against std::unordered_map | {lookup_present:.2f} | ≤ 1.00 |",
          f"| name table: lookups of absent keys at 77 keys, against std::unordered_map | {lookup_absent:.2f} | ≤ 1.00 |",
          f"| name table: lookups of present keys at 77 keys, worst key length ({worst_present_length} bytes) of 2 to 256 | {worst_present:.2f} | ≤ 1.00 |",
          f"| name table: lookups of absent keys at 77 keys, worst key length ({worst_absent_length} bytes) of 2 to 256 | {worst_absent:.2f} | ≤ 1.00 |",
          f"| chain walk at 100,000 keys, ns per visited record against the table before this work: present keys | {chain_ratio(chain, chain_before, 'present'):.2f} | ≤ 0.50 |",
          f"| chain walk at 100,000 keys, ns per visited record against the table before this work: absent keys | {chain_ratio(chain, chain_before, 'absent'):.2f} | ≤ 0.50 |",
          f"| tessarn-report loading 100,000 stations and reporting one, against sqlite3: random order | {sqlite_ratio(sqlite_rows, 'random'):.2f} | ≤ 0.50 |",
          f"| tessarn-report loading 100,000 stations and reporting one, against sqlite3: sorted by amount | {sqlite_ratio(sqlite_rows, 'sorted'):.2f} | ≤ 0.50 |",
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
          "### Lookups at 77 keys by key length", "",
          "Names of a realistic shape: text cut from real station names, ended by two "
          "base-36 digits; absent keys have the same shape and length. The standard map is "
          "handed ready-made `std::string` keys, so it never measures a length; the table "
          "is handed C strings and must find each one's end first.", "",
          by_length_table(tab), "",
          "From 16 to 64 bytes the table stays behind. It is handed C strings and may not read "
          "past a key's end, so it must find that end before the bucket is known: the first 16 "
          "bytes are summed while their end is looked for (about 0.3 ns a byte, against about "
          "0.15 for the standard hash), and a longer key's end costs a `strlen` call, about as "
          "much as scanning 12 bytes more. A profile (`perf record`, 16- and 24-byte keys) puts "
          "the time on that chain of dependent steps, length, sum, bucket, index slot; with "
          "`strlen` for every key, `strlen` alone took 8 to 10% of it and the 2- to 8-byte keys "
          "lost too. Scanning 8 or 12 bytes instead of 16 helps 24 to 64 bytes a little and "
          "loses names like `Station_12`.", "",
          "### The chain walk at 100,000 keys", "",
          "Chains of about 1,300 records, filled through `addStation`, so records lie among "
          "the tree's nodes. \"Before\" is the same benchmark built against the table before "
          "records shared one allocation with their key copy (commit c60a804), in the same run.", "",
          chain_table(chain, chain_before), "",
          "## Registration", "",
          "100,000 or 10,000 stations with 11-byte identifiers; amounts with one decimal from 0 "
          "to 1000 in random order, sorted by amount, or a dry day on which half the amounts "
          "are 0. Equal amounts must lie on each other's insertion path, so a run of k equal "
          "amounts costs k²/2 tree steps however they are inserted.", "",
          registry_table(runs["registry"]), "",
          "## Loading a station file: tessarn-report against sqlite3", "",
          "`scripts/load_vs_sqlite.py`: each program reads the same CSV file, registers or "
          "imports every row (sqlite3: `.import --csv`, then an index on the amount) and lists "
          "the stations within 5 of one station. Whole process wall time, medians of five "
          "interleaved runs.", "",
          sqlite_table(sqlite_rows), "",
          "## Report", "",
          "`nearStations` with standard output sent to `/dev/null`; amounts one per unit, range 5, "
          "so about ten neighbours are listed at every size.", "",
          "| N | ns per report |", "|---:|---:|"] + [
          f"| {n:,} | {fmt(ns_per_item(b))} |" for n, b in sorted(report_runs.items())] + [
          "", "## Memory", "",
          "Heap bytes per station held, measured with `mallinfo2` over 20,000 stations "
          "named like `Station_123`.", "",
          "| tessarn (tree node, table record with its key copy, index slot) | std::multimap + std::unordered_map |",
          "|---:|---:|", f"| {bytes_ours:.1f} | {bytes_std:.1f} |", ""]
    os.makedirs(docs, exist_ok=True)
    with open(os.path.join(docs, "benchmarks.md"), "w") as f:
        f.write("\n".join(md))
    with open(os.path.join(docs, "benchmarks.svg"), "w") as f:
        f.write(svg_plot(runs))


if __name__ == "__main__":
    main()
