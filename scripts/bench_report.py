#!/usr/bin/env python3
"""Turns the benchmark results into docs/benchmarks.md and docs/benchmarks.svg.

Usage: bench_report.py RESULTS_DIR DOCS_DIR
RESULTS_DIR holds tree.json, table.json, table_o2.json, chain.json,
chain_baseline.json, registry.json, report.json, memory.json (Google
Benchmark's JSON output), sqlite.json (from load_vs_sqlite.py),
instructions.txt and machine.txt.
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


def sqlite_table(rows):
    lines = ["| stations | amounts | tessarn-report CPU (s) | sqlite3 CPU (s) | CPU ratio | "
             "tessarn-report wall (s) | sqlite3 wall (s) | tessarn-report peak (MiB) | sqlite3 peak (MiB) | "
             "memory ratio |", "|---:|---|---:|---:|---:|---:|---:|---:|---:|---:|"]
    for r in rows:
        if r["kind"] == "wide":
            continue
        o, q = r["ours"], r["sqlite"]
        lines.append(f"| {r['stations']:,} | {r['kind']} | {o['cpu_s']:.3f} | {q['cpu_s']:.3f} | "
                     f"{r['cpu_ratio']:.2f} | {o['wall_s']:.3f} | {q['wall_s']:.3f} | "
                     f"{o['peak_kib'] / 1024:.1f} | {q['peak_kib'] / 1024:.1f} | {r['memory_ratio']:.2f} |")
    return "\n".join(lines)


def sqlite_row(rows, kind, stations=100000):
    return next(r for r in rows if r["stations"] == stations and r["kind"] == kind)


def main():
    results, docs = sys.argv[1], sys.argv[2]
    runs = {name: load(results, name)
            for name in ("tree", "table", "table_o2", "chain", "chain_baseline", "registry", "report",
                         "memory")}
    with open(os.path.join(results, "sqlite.json")) as f:
        sqlite_rows = json.load(f)
    with open(os.path.join(results, "machine.txt")) as f:
        machine = f.read().strip().splitlines()
    with open(os.path.join(results, "instructions.txt")) as f:
        instructions = f.read().strip()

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
    wide = next(r for r in sqlite_rows if r["kind"] == "wide")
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
] + [
          f"| name table: lookups at 77 keys named like Station_12, {v.replace('/', ' keys, ')} order, "
          f"against std::unordered_map | {lookup_77[v]:.2f} | {'≤ 0.90' if v.endswith('random') else '≤ 1.00'} |"
          for v in LOOKUP_VARIANTS] + [
          f"| name table: lookups at 77 keys, {v.replace('/', ' keys, ')} order, worst key length "
          f"({worst[(flags, v)][1]} bytes) of 2 to 256, {flags} | {worst[(flags, v)][0]:.2f} | "
          f"{'≤ 0.90' if v.endswith('random') else '≤ 1.00'} |"
          for flags in ("Release (-O3)", "-O2") for v in LOOKUP_VARIANTS] + [
          f"| chain walk at 100,000 keys, ns per visited record against the table before this work: present keys | {chain_ratio(chain, chain_before, 'present'):.2f} | ≤ 0.50 |",
          f"| chain walk at 100,000 keys, ns per visited record against the table before this work: absent keys | {chain_ratio(chain, chain_before, 'absent'):.2f} | ≤ 0.50 |",
] + [
          f"| tessarn-report loading 100,000 stations and reporting one, CPU time against sqlite3: {kind} "
          f"| {sqlite_row(sqlite_rows, kind)['cpu_ratio']:.2f} | ≤ 0.20 |" for kind in ("random", "sorted", "day")] + [
          f"| tessarn-report loading 100,000 stations and reporting one, peak memory against sqlite3: {kind} "
          f"| {sqlite_row(sqlite_rows, kind)['memory_ratio']:.2f} | ≤ 2.00 |" for kind in ("random", "sorted", "day")] + [
          f"| tessarn-report on a spreadsheet export of 50,000 rows and 200 columns, peak memory against the "
          f"file's size | {wide['memory_to_file']:.2f} | ≤ 1.50 |",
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
] + [line for v in LOOKUP_VARIANTS for line in (
          table(f"Lookups of {v.split('/')[0]} keys in the {v.split('/')[1]} order", "ns per lookup", tab,
                "TableLookup", v), "")] + [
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
          "takes the key a word at a time. Each bucket's index is one cache line of seven "
          "records and their tag bytes, so one compare finds a lookup's candidates. The sum is "
          "lifted by a multiple of 77, so a bucket is always an unsigned remainder, with no "
          "branch for the negative sums of bytes 0x80 to 0xFF. A key of up to 16 bytes makes no "
          "call but `strlen`'s; keys of 17 to 32 bytes and longer ones jump to a path of their "
          "own, so that none saves a register on its way to a record. In the fixed order the "
          "lookups overlap and what each needs to do decides; callgrind counts per lookup, the "
          "benchmark's loop and `strlen` included, 106 against the standard map's 114 for a "
          "present 2-byte name, 90 against 110 at 8 bytes and 118 against 133 at 24 bytes; for "
          "absent names 75 against 69 at 8 bytes and 102 against 95 at 24, which the standard "
          "map rejects on its cached hash or an empty bucket.", "",
          "Lookups built with -O2 instead of the Release flags:", "",
          by_length_table(runs["table_o2"]), "",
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
          "## Loading a station file: tessarn-report against sqlite3", "",
          "`scripts/load_vs_sqlite.py`: each program reads the same CSV file, registers or "
          "imports every row and lists the stations within the range of one wet station (5 mm; "
          "0.5 mm on the day). sqlite3 gets a typed table (`create table t(name text, amount "
          "real)`), `.import --csv --skip 1`, an index on the amount and the two range queries "
          "in SQL. CPU time (user + system) and peak resident memory of the whole process, "
          "medians of five interleaved runs.", "",
          sqlite_table(sqlite_rows), "",
          f"A spreadsheet export of 50,000 rows and 200 columns, two of them used "
          f"({wide['file_kib'] / 1024:.1f} MiB): tessarn-report peaks at "
          f"{wide['ours']['peak_kib'] / 1024:.1f} MiB, {wide['memory_to_file']:.2f} times the file, "
          "which it holds whole, since the names stay in it; the reader keeps only the fields up "
          "to the highest column it uses.", "",
          "## Report", "",
          "`nearStations` with standard output sent to `/dev/null`; amounts one per unit, range 5, "
          "so about ten neighbours are listed at every size.", "",
          "| N | ns per report |", "|---:|---:|"] + [
          f"| {n:,} | {fmt(ns_per_item(b))} |" for n, b in sorted(report_runs.items())] + [
          "", "## Memory", "",
          "Heap bytes per station held, measured with `mallinfo2` over 20,000 stations "
          "named like `Station_123` (12 bytes with the NUL).", "",
          "| tessarn, addStation one by one | tessarn, addStations (as tessarn-report registers) | std::multimap + std::unordered_map |",
          "|---:|---:|---:|", f"| {bytes_ours:.1f} | {bytes_bulk:.1f} | {bytes_std:.1f} |", "",
          "What each byte is for, registered at once: the tree node, 40 bytes (parent, left and "
          "right links, the name reference and the amount), all nodes of one call in one "
          "allocation; the table record, 32 bytes (key reference, value, next link, key length) "
          "and the key copy in the same allocation, 48 bytes with the allocator's header and "
          "rounding for a 12-byte key; the record's lane in its bucket's index, 9 bytes (a tag "
          "byte and a record reference, a cache line for seven), up to twice that while the "
          "index's array has room to grow. tessarn-report also holds the file's text, whose "
          "names the tree refers to (the design's second copy of every name), and for each "
          "station a name reference, an amount and a line number (24 bytes) until the report "
          "is written.", ""]
    os.makedirs(docs, exist_ok=True)
    with open(os.path.join(docs, "benchmarks.md"), "w") as f:
        f.write("\n".join(md))
    with open(os.path.join(docs, "benchmarks.svg"), "w") as f:
        f.write(svg_plot(runs))


if __name__ == "__main__":
    main()
