"""similar() answers as tessarn-report -f csv answers on the same data written as CSV."""

import itertools
import random

import numpy as np
import pandas as pd
import pytest
import tessarn

from conftest import EXAMPLES, assert_same_answers, program_csv, report_supports

# Each example as the program reads it and as pandas reads it.
EXAMPLE_FILES = [
    ("stations.csv", ["-n", "name", "-a", "rain_mm"], {}, "name", "rain_mm"),
    ("grid.csv", [], {}, "cell", "precip_mm"),
    ("day.csv", ["-d", ";", "--decimal", ",", "--na", "-9999", "--skip-invalid"],
     {"sep": ";", "decimal": ",", "na_values": ["-9999"]}, "name", "rain_mm"),
]
ASKS = [([], {}), (["-r", "0.1"], {"range": 0.1}), (["-r", "25"], {"range": 25}),
        (["-k", "3"], {"k": 3}), (["-k", "2", "-r", "10"], {"k": 2, "range": 10}),
        (["-r", "-1"], {"range": -1})]


@pytest.mark.parametrize("example, ask", itertools.product(EXAMPLE_FILES, ASKS),
                         ids=lambda case: str(case[0]) if isinstance(case, tuple) else None)
def test_examples_every_name(report_program, example, ask):
    file, options, read_options, name, amount = example
    arguments, keywords = ask
    frame = _read(file, read_options, name)
    expected = program_csv(report_program, [*options, *arguments, "--all", "--", str(EXAMPLES / file)])
    answer = tessarn.similar(frame, name=name, amount=amount, missing="skip", **keywords)
    assert_same_answers(answer, expected)


def _read(file, read_options, name):
    return pd.read_csv(EXAMPLES / file, dtype={name: str}, keep_default_na=False, **read_options)



@pytest.mark.parametrize("arguments, keywords", [
    (["-r", "2", "--keep", "lat"], {"range": 2, "keep": "lat"}),
    (["-k", "2", "--keep", "station_id"], {"k": 2, "keep": "station_id"}),
])
def test_daily_example_by_date(report_program, arguments, keywords):
    path = EXAMPLES / "daily.csv"
    expected = program_csv(report_program, ["-n", "name", "-a", "rain_mm", "--by", "date",
                                            *arguments, "--all", str(path)])
    frame = pd.read_csv(path, dtype={"station_id": str, "lat": str})
    answer = tessarn.similar(frame, name="name", amount="rain_mm", by="date", **keywords)
    assert_same_answers(answer, expected)


def test_examples_named_queries(report_program):
    queries = ["Heathrow", "Hurn", "Atlantis", "Camborne", "Heathrow"]
    expected = program_csv(report_program, ["-n", "name", "-a", "rain_mm", "-r", "25",
                                            str(EXAMPLES / "stations.csv"), *queries])
    frame = _read("stations.csv", {}, "name")
    answer = tessarn.similar(frame, name="name", amount="rain_mm", queries=queries, range=25)
    assert_same_answers(answer, expected)


def long_daily_frame(days=40, stations=120, seed=7):
    """Daily amounts in 0.1 mm steps, many equal (dry days), a few names on two
    rows, rows of a date not adjacent: each date's stations in shuffled order.
    One date holds an amount of 17 digits, so that date alone compares its
    amounts as doubles, as a file of its rows would."""
    generator = random.Random(seed)
    rows = []
    for day in range(days):
        date = f"2026-{1 + day // 28:02d}-{1 + day % 28:02d}"
        names = [f"S{s:03d}" for s in range(stations)] + [f"S{s:03d}" for s in range(0, stations, 17)]
        generator.shuffle(names)
        for station in names:
            wet = generator.random() < 0.4
            amount = round(generator.randint(1, 300) / 10, 1) if wet else 0.0
            rows.append((date, station, amount, f"h{generator.randint(0, 9)}"))
    generator.shuffle(rows)
    rows[0] = (rows[0][0], rows[0][1], 0.1 + 0.2, rows[0][3])
    return pd.DataFrame(rows, columns=["date", "station", "rain_mm", "height"])


def program_by(program, frame, tmp_path, arguments, queries):
    path = tmp_path / "long.csv"
    frame.to_csv(path, index=False)
    return program_csv(program, ["-n", "station", "-a", "rain_mm", *arguments, "--", str(path),
                                 *queries])


# Groups of 128 stations, and of 2,118, where the few names asked make each
# group but the last registered with the stations its reports can list alone.
@pytest.mark.parametrize("stations, arguments, keywords", [
    (120, ["--all"], {}),
    (120, ["-r", "0.1"], {"range": 0.1, "queries": ["S005", "S017", "S999"]}),
    (120, ["-k", "4"], {"k": 4, "queries": ["S000", "S034"]}),
    (2000, ["-r", "0.1"], {"range": 0.1, "queries": ["S005", "S017", "S999"]}),
    (2000, ["-r", "0"], {"range": 0, "queries": ["S1999", "S034"]}),
    (2000, ["-k", "4"], {"k": 4, "queries": ["S000", "S034", "S1999"]}),
    (2000, ["-k", "12", "-r", "0.2"], {"k": 12, "range": 0.2, "queries": ["S007", "S017"]}),
])
def test_long_file_by_date(report_program, tmp_path, stations, arguments, keywords):
    frame = long_daily_frame(days=40 if stations < 1000 else 8, stations=stations)
    expected = program_by(report_program, frame, tmp_path, ["--by", "date", *arguments],
                          keywords.get("queries", []))
    answer = tessarn.similar(frame, name="station", amount="rain_mm", by="date", **keywords)
    assert list(answer.columns) == ["date", "query", "query_amount", "name", "amount", "difference"]
    assert_same_answers(answer, expected)


def test_skipped_rows_of_shuffled_dates(report_program, tmp_path):
    # Rows left out between others of other dates: each date's stations are
    # moved together past the gaps.
    frame = long_daily_frame(days=12, stations=40)
    frame.loc[frame.index % 7 == 3, "rain_mm"] = np.nan
    frame.loc[frame.index % 11 == 5, "station"] = None
    expected = program_by(report_program, frame, tmp_path, ["--by", "date", "--skip-invalid", "-r", "0.3",
                                                            "--keep", "height", "--all"], [])
    answer = tessarn.similar(frame, name="station", amount="rain_mm", by="date", keep="height",
                             range=0.3, missing="skip")
    assert_same_answers(answer, expected)


def test_groups_of_two_columns_and_kept_columns(report_program, tmp_path):
    frame = long_daily_frame(days=6, stations=30)
    frame["zone"] = np.where(frame["station"] < "S015", "north", "south")
    arguments = ["--by", "zone", "--by", "date", "--keep", "height", "-r", "2", "--all"]
    expected = program_by(report_program, frame, tmp_path, arguments, [])
    answer = tessarn.similar(frame, name="station", amount="rain_mm", by=["zone", "date"],
                             keep="height", range=2)
    assert list(answer.columns)[:2] == ["zone", "date"]
    assert list(answer.columns)[-2:] == ["query_height", "height"]
    assert_same_answers(answer, expected)


def test_amounts_past_fifteen_digits_compare_as_doubles(report_program, tmp_path):
    # 0.1 + 0.2 needs 17 digits: every amount then compares in binary, where
    # 1.5 - 1.4 exceeds 0.1, as the program does.
    frame = pd.DataFrame({"name": ["a", "b", "c", "d"], "mm": [1.4, 1.5, 1.6, 0.1 + 0.2]})
    path = tmp_path / "binary.csv"
    frame.to_csv(path, index=False)
    expected = program_csv(report_program, ["-r", "0.1", "--all", str(path)])
    answer = tessarn.similar(frame, name="name", amount="mm", range=0.1)
    assert_same_answers(answer, expected)
    assert answer["name"].isna().all()
