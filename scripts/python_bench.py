#!/usr/bin/python3
"""The Python module's speed against pandas, tessarn-report and itself on Dask.

Four measurements, each the best wall time of --repeats runs (this machine is
shared, and the best run is the one least disturbed):
  similar   10^6 stations in 0.1 mm steps, 10,000 queries of about nine
            neighbours each: tessarn.similar from the DataFrame (load included)
            against the fastest vectorised pandas version (a stable sort and
            searchsorted in whole tenths, its sort included);
  load      tessarn.load from the DataFrame against tessarn-report loading the
            same stations from CSV and answering one name (the process's
            whole wall time), each on one thread and at its default;
  year      10,000 stations x 365 days, five stations asked, by="date", against
            pandas (factorize, lexsort, searchsorted): the stations within 0.5 mm
            (a dry day lists thousands) with the rows in date order and
            shuffled, and the ten nearest;
  dask      tessarn.dask.similar on the year on LocalClusters of 1, 2, 4 and 8
            worker processes of one thread each, the frame persisted on the
            workers first.
Each pandas answer is checked equal to the module's before it is timed.

Prints one JSON object. Usage:
  /usr/bin/python3 scripts/python_bench.py --module BUILD/python --report BUILD/tessarn-report
      [--stations N] [--queries N] [--days N] [--year-stations N] [--workers 1,2,4,8]
      [--repeats N] [--skip similar,load,year,dask]
The module is built with -DTESSARN_BUILD_PYTHON=ON (BUILD/python/tessarn).
"""

import argparse
import json
import os
import subprocess
import sys
import tempfile
import time

import numpy as np
import pandas as pd


def best_time(work, repeats):
    """The shortest wall time of repeats runs of work, and its last result."""
    best, result = float("inf"), None
    for _ in range(repeats):
        start = time.perf_counter()
        result = work()
        best = min(best, time.perf_counter() - start)
    return best, result


def station_frame(count, seed=1):
    """count stations named ST0000000..., amounts in 0.1 mm steps from 0 to
    30,000 mm: about nine others lie within 0.1 mm of each."""
    generator = np.random.default_rng(seed)
    names = np.array([f"ST{i:07d}" for i in range(count)], dtype=object)
    amounts = generator.integers(0, 300_001, count) / 10
    return pd.DataFrame({"name": names, "rain_mm": amounts})


def expand_reports(order, units, positions, range_units):
    """For each queried position in the stable order: the positions below it
    nearest first, then those above it, while within range (whole tenths);
    a query that lists nobody gets one position of -1."""
    sorted_units = units[order]
    at = sorted_units[positions]
    low = np.searchsorted(sorted_units, at - range_units, "left")
    high = np.searchsorted(sorted_units, at + range_units, "right")
    below, above = positions - low, high - positions - 1
    counts = np.maximum(below + above, 1)
    query = np.repeat(np.arange(len(positions)), counts)
    offset = np.arange(counts.sum()) - np.repeat(np.cumsum(counts) - counts, counts)
    below_q, position_q = below[query], positions[query]
    listed = np.where(offset < below_q, position_q - 1 - offset, position_q + 1 + offset - below_q)
    listed = np.where(below[query] + above[query] == 0, -1, listed)
    return query, listed


def pandas_answer(frame, query_rows, order, units, rank, range_units):
    query, listed = expand_reports(order, units, rank[query_rows], range_units)
    rows = np.where(listed < 0, -1, order[np.maximum(listed, 0)])
    names = frame["name"].to_numpy()
    amounts = frame["rain_mm"].to_numpy()
    from_rows = query_rows[query]
    none = rows < 0
    safe = np.maximum(rows, 0)
    listed_names = names.take(safe)
    listed_names[none] = None
    listed_amounts = np.where(none, np.nan, amounts.take(safe))
    difference = np.where(none, np.nan, (units.take(safe) - units.take(from_rows)) / 10)
    return {"query": names.take(from_rows), "query_amount": amounts.take(from_rows),
            "name": listed_names, "amount": listed_amounts, "difference": difference}


def pandas_similar(frame, queries, range_units):
    """The reports in pandas, exact on 0.1 mm data: amounts as whole tenths,
    a stable sort (equal amounts in row order), searchsorted for each query's
    span. Names are unique here, so an index finds each query's row."""
    units = np.rint(frame["rain_mm"].to_numpy() * 10).astype(np.int64)
    order = np.argsort(units, kind="stable")
    rank = np.empty_like(order)
    rank[order] = np.arange(len(order))
    query_rows = pd.Index(frame["name"]).get_indexer(queries)
    query_rows = query_rows[query_rows >= 0]
    return pd.DataFrame(pandas_answer(frame, query_rows, order, units, rank, range_units), copy=False)


def pandas_similar_by(frame, queries, range_units, by):
    """pandas_similar within each group: the groups' codes above the tenths in
    one key, so a span never leaves its group."""
    codes, _ = pd.factorize(frame[by], sort=False)
    units = np.rint(frame["rain_mm"].to_numpy() * 10).astype(np.int64)
    spread = int(units.max() - units.min()) + 2 * range_units + 1
    key = codes.astype(np.int64) * spread + (units - units.min())
    order = np.lexsort((key,))  # stable: rows of equal keys in row order
    rank = np.empty_like(order)
    rank[order] = np.arange(len(order))
    asked = frame["name"].isin(queries).to_numpy()
    query_rows = np.flatnonzero(asked)
    asked_order = pd.Index(queries).get_indexer(frame["name"].to_numpy()[query_rows])
    query_rows = query_rows[np.lexsort((asked_order, codes[query_rows]))]
    answer = pandas_answer(frame, query_rows, order, key, rank, range_units)
    query, _ = expand_reports(order, key, rank[query_rows], range_units)
    columns = {by: frame[by].to_numpy().take(query_rows[query])}
    columns.update(answer)
    return pd.DataFrame(columns, copy=False)


def pandas_nearest_by(frame, queries, k, by):
    """The k nearest within each group in pandas: for each query the k
    candidates on either side in the stable order of (group, tenths), merged
    by distance with the lower side first at equal distance, as the
    registry's walk takes them."""
    codes, _ = pd.factorize(frame[by], sort=False)
    units = np.rint(frame["rain_mm"].to_numpy() * 10).astype(np.int64)
    spread = int(units.max() - units.min()) + 1
    key = codes.astype(np.int64) * spread + (units - units.min())
    order = np.lexsort((key,))
    rank = np.empty_like(order)
    rank[order] = np.arange(len(order))
    sorted_key, sorted_codes = key[order], codes[order]
    asked = np.flatnonzero(frame["name"].isin(queries).to_numpy())
    asked_order = pd.Index(queries).get_indexer(frame["name"].to_numpy()[asked])
    query_rows = asked[np.lexsort((asked_order, codes[asked]))]
    at = rank[query_rows][:, None]
    group = codes[query_rows][:, None]
    steps = np.arange(1, k + 1)[None, :]
    candidates = np.concatenate([at - steps, at + steps], axis=1)
    inside = (candidates >= 0) & (candidates < len(order))
    clipped = np.clip(candidates, 0, len(order) - 1)
    inside &= sorted_codes[clipped] == group
    distance = np.abs(sorted_key[clipped] - sorted_key[at])
    side_and_step = np.concatenate([steps, k + steps], axis=1)
    ranking = np.where(inside, distance * (2 * k + 1) + side_and_step, np.iinfo(np.int64).max)
    chosen = np.take_along_axis(clipped, np.argsort(ranking, axis=1, kind="stable")[:, :k], axis=1)
    kept = np.sort(ranking, axis=1)[:, :k] != np.iinfo(np.int64).max
    counts = kept.sum(axis=1)
    listed = order[chosen[kept]]
    from_rows = np.repeat(query_rows, counts)
    names, amounts = frame["name"].to_numpy(), frame["rain_mm"].to_numpy()
    return pd.DataFrame({by: frame[by].to_numpy().take(from_rows), "query": names.take(from_rows),
                         "query_amount": amounts.take(from_rows), "name": names.take(listed),
                         "amount": amounts.take(listed),
                         "difference": (units.take(listed) - units.take(from_rows)) / 10},
                        copy=False)


def same_answers(ours, theirs):
    pd.testing.assert_frame_equal(ours.reset_index(drop=True), theirs.reset_index(drop=True),
                                  check_dtype=False)


def measure_similar(tessarn, args):
    frame = station_frame(args.stations)
    generator = np.random.default_rng(2)
    queries = list(frame["name"].to_numpy()[generator.choice(len(frame), args.queries,
                                                             replace=False)])
    ours = tessarn.similar(frame, name="name", amount="rain_mm", queries=queries, range=0.1)
    same_answers(ours, pandas_similar(frame, queries, 1))
    module, _ = best_time(lambda: tessarn.similar(frame, name="name", amount="rain_mm",
                                                  queries=queries, range=0.1), args.repeats)
    peer, _ = best_time(lambda: pandas_similar(frame, queries, 1), args.repeats)
    return {"stations": len(frame), "queries": len(queries), "rows": len(ours),
            "neighbours_per_query": round((ours["name"].notna().sum()) / len(queries), 2),
            "module_s": module, "pandas_s": peer, "ratio": module / peer, "target": 0.5}


def measure_load(tessarn, args):
    frame = station_frame(args.stations)
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "stations.csv")
        frame.to_csv(path, index=False)
        name = frame["name"].iloc[-1]
        figures = {"stations": len(frame)}
        for label, threads, option in (("one_thread", 1, ["-j", "1"]), ("default", None, [])):
            command = [args.report, "-q", *option, "-r", "0", path, name]
            subprocess.run(command, check=True, capture_output=True)  # the file into the page cache
            program, _ = best_time(lambda: subprocess.run(command, check=True, capture_output=True),
                                   args.repeats)
            module, _ = best_time(lambda: tessarn.load(frame["name"], frame["rain_mm"],
                                                       threads=threads), args.repeats)
            figures[label] = {"module_s": module, "report_s": program, "ratio": module / program,
                              "target": 1.0}
    return figures


def year_frame(stations, days, seed=3):
    """Daily amounts of a year: 55% of the stations dry each day, the others
    0.1 mm to some 60 mm, rows in date order, dates as text (as read_csv
    leaves them)."""
    generator = np.random.default_rng(seed)
    dates = pd.date_range("2026-01-01", periods=days).strftime("%Y-%m-%d").to_numpy(dtype=object)
    names = np.array([f"ST{i:05d}" for i in range(stations)], dtype=object)
    wet = generator.random(stations * days) >= 0.55
    amounts = np.where(wet, np.round(generator.exponential(4.0, stations * days), 1) + 0.1, 0.0)
    return pd.DataFrame({"date": np.repeat(dates, stations), "name": np.tile(names, days),
                         "rain_mm": np.round(amounts, 1)})


YEAR_QUERIES = ["ST00007", "ST01234", "ST04321", "ST07777", "ST09999"]
YEAR_RANGE = 0.5


def measure_year(tessarn, args):
    figures = {"stations": args.year_stations, "days": args.days, "range": YEAR_RANGE}
    frame = year_frame(args.year_stations, args.days)
    queries = YEAR_QUERIES
    for label, rows in (("date_order", frame),
                        ("shuffled", frame.sample(frac=1, random_state=4).reset_index(drop=True))):
        ours = tessarn.similar(rows, name="name", amount="rain_mm", queries=queries,
                               range=YEAR_RANGE, by="date")
        same_answers(ours, pandas_similar_by(rows, queries, int(YEAR_RANGE * 10), "date"))
        module, _ = best_time(lambda: tessarn.similar(rows, name="name", amount="rain_mm",
                                                      queries=queries, range=YEAR_RANGE, by="date"),
                              args.repeats)
        peer, _ = best_time(lambda: pandas_similar_by(rows, queries, int(YEAR_RANGE * 10), "date"),
                            args.repeats)
        figures[label] = {"rows": len(ours), "module_s": module, "pandas_s": peer,
                          "ratio": module / peer, "target": 0.3}
    # The ten nearest instead: few rows, so the grouping and the sort dominate.
    ours = tessarn.similar(frame, name="name", amount="rain_mm", queries=queries, k=10, by="date")
    same_answers(ours, pandas_nearest_by(frame, queries, 10, "date"))
    module, _ = best_time(lambda: tessarn.similar(frame, name="name", amount="rain_mm",
                                                  queries=queries, k=10, by="date"), args.repeats)
    peer, _ = best_time(lambda: pandas_nearest_by(frame, queries, 10, "date"), args.repeats)
    figures["nearest_10"] = {"rows": len(ours), "module_s": module, "pandas_s": peer,
                             "ratio": module / peer, "target": 0.3}
    return figures


def scheduler_tasks(client):
    return client.run_on_scheduler(lambda dask_scheduler: len(dask_scheduler.tasks))


def measure_dask(tessarn, args):
    import dask.dataframe as dd
    import distributed
    import tessarn.dask

    frame = year_frame(args.year_stations, args.days)
    figures = {"stations": args.year_stations, "days": args.days, "partitions": 32, "workers": {}}
    for workers in args.workers:
        with distributed.LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                                      host="127.0.0.1", dashboard_address=None,
                                      worker_dashboard_address=None) as cluster, \
                distributed.Client(cluster) as client:
            lazy = dd.from_pandas(frame, npartitions=32)
            on_workers = client.persist(lazy)
            distributed.wait(on_workers)
            answer = tessarn.dask.similar(on_workers, name="name", amount="rain_mm", by="date",
                                          queries=YEAR_QUERIES, range=YEAR_RANGE)
            held = scheduler_tasks(client)

            def count_rows():
                # A run begins once the last one's tasks are forgotten, or
                # it would reuse their results. The answers stay on the
                # workers: their rows are counted, not sent back.
                while scheduler_tasks(client) > held:
                    time.sleep(0.05)
                return len(answer)

            wall, rows = best_time(count_rows, args.repeats)
            figures["workers"][str(workers)] = {"seconds": wall, "rows": int(rows)}
    one = figures["workers"].get("1", {}).get("seconds")
    most = figures["workers"].get(str(max(args.workers)), {}).get("seconds")
    if one and most:
        figures["speedup"] = one / most
        figures["target"] = 3.5
    return figures


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--module", required=True, help="the folder holding the package tessarn")
    parser.add_argument("--report", required=True, help="the tessarn-report program")
    parser.add_argument("--stations", type=int, default=1_000_000)
    parser.add_argument("--queries", type=int, default=10_000)
    parser.add_argument("--year-stations", type=int, default=10_000)
    parser.add_argument("--days", type=int, default=365)
    parser.add_argument("--workers", default="1,2,4,8")
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--skip", default="", help="measurements left out, by name")
    args = parser.parse_args()
    args.workers = [int(w) for w in args.workers.split(",")]
    sys.path.insert(0, os.path.abspath(args.module))
    import tessarn

    results = {"cpus": len(os.sched_getaffinity(0)), "repeats": args.repeats,
               "method": "best wall time of the repeats, time.perf_counter"}
    skipped = set(filter(None, args.skip.split(",")))
    for name, measure in (("similar", measure_similar), ("load", measure_load),
                          ("year", measure_year), ("dask", measure_dask)):
        if name not in skipped:
            results[name] = measure(tessarn, args)
    json.dump(results, sys.stdout, indent=2)
    print()


if __name__ == "__main__":
    main()
