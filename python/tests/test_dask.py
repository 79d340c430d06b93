"""tessarn.dask.similar on a cluster of two worker processes, one thread each,
against tessarn.similar on the whole frame, group by group."""

import random

import dask.dataframe as dd
import pandas as pd
import pytest
import tessarn
import tessarn.dask

distributed = pytest.importorskip("distributed")


@pytest.fixture(scope="module")
def client():
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  host="127.0.0.1", dashboard_address=None,
                                  worker_dashboard_address=None) as cluster:
        with distributed.Client(cluster) as connected:
            yield connected


def daily_frame(days=12, stations=80, seed=11):
    """Each date's rows spread over the whole frame, so a date spans every
    partition; equal amounts are common, so a change of order within a date
    would show."""
    generator = random.Random(seed)
    rows = [(f"2026-03-{day + 1:02d}", f"S{station:02d}",
             generator.choice([0.0, 0.0, 0.1, 0.2, 1.5, 1.6, 2.0]), generator.randint(1, 9))
            for day in range(days) for station in range(stations)]
    generator.shuffle(rows)
    return pd.DataFrame(rows, columns=["date", "station", "rain_mm", "quality"])


def by_group(answer, by):
    return {key: rows.reset_index(drop=True) for key, rows in answer.groupby(by, sort=False)}


@pytest.mark.parametrize("options", [
    dict(range=0.1),
    dict(k=3, queries=["S01", "S02", "S77", "nobody"], keep="quality"),
])
def test_dask_answers_each_group_as_the_whole_frame(client, options):
    frame = daily_frame()
    expected = tessarn.similar(frame, name="station", amount="rain_mm", by="date", **options)
    lazy = tessarn.dask.similar(dd.from_pandas(frame, npartitions=5), name="station",
                                amount="rain_mm", by="date", **options)
    answer = client.compute(lazy).result()
    assert list(answer.columns) == list(expected.columns)
    assert len(answer) == len(expected)
    got, wanted = by_group(answer, "date"), by_group(expected, "date")
    assert got.keys() == wanted.keys()
    for date, rows in wanted.items():
        pd.testing.assert_frame_equal(got[date], rows, check_dtype=False)
