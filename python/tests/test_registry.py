"""load, near, nearest and query against a brute-force model of the registry's
order, the decimals as written, and the errors that leave the registry as it was."""

import random
from decimal import Decimal

import numpy as np
import pandas as pd
import pytest
import tessarn


def model_order(stations):
    """The registry's order: by amount, equal amounts in row order."""
    return sorted(range(len(stations)), key=lambda row: (Decimal(stations[row][1]), row))


def model_place(stations, name):
    order = model_order(stations)
    last_row = max(row for row, (n, _) in enumerate(stations) if n == name)
    return order, order.index(last_row), Decimal(stations[last_row][1])


def listed(stations, rows, at):
    return [(stations[row][0], float(stations[row][1]), float(Decimal(stations[row][1]) - at))
            for row in rows]


def model_near(stations, name, range):
    order, place, at = model_place(stations, name)
    lower, higher = [], []
    for row in reversed(order[:place]):
        if at - Decimal(stations[row][1]) > range:
            break
        lower.append(row)
    for row in order[place + 1:]:
        if Decimal(stations[row][1]) - at > range:
            break
        higher.append(row)
    return listed(stations, lower + higher, at)


def model_nearest(stations, name, k):
    order, place, at = model_place(stations, name)
    lower, higher = list(reversed(order[:place])), order[place + 1:]
    rows = []
    while len(rows) < k and (lower or higher):
        down = lower and (not higher or at - Decimal(stations[lower[0]][1]) <=
                          Decimal(stations[higher[0]][1]) - at)
        rows.append((lower if down else higher).pop(0))
    return listed(stations, rows, at)


def crowded_stations(count=300, seed=3):
    """Amounts from a few 0.1 mm steps, so most are equal to many others, and
    some names on several rows."""
    generator = random.Random(seed)
    return [(f"s{generator.randint(0, count * 2 // 3)}", f"{generator.randint(0, 40) / 10:.1f}")
            for _ in range(count)]


@pytest.fixture
def loaded_crowd():
    stations = crowded_stations()
    tessarn.load([n for n, _ in stations], [float(a) for _, a in stations])
    return stations


def test_near_and_nearest_follow_the_model(loaded_crowd):
    stations = loaded_crowd
    names = sorted({n for n, _ in stations})
    for name in names:
        for range in (Decimal("0"), Decimal("0.1"), Decimal("0.3"), Decimal("1.5")):
            assert tessarn.near(name, float(range)) == model_near(stations, name, range), (name, range)
        for k in (0, 1, 7, 40, 1000):
            assert tessarn.nearest(name, k) == model_nearest(stations, name, k), (name, k)


def test_nearest_within_a_range_keeps_those_within_it(loaded_crowd):
    stations = loaded_crowd
    for name in sorted({n for n, _ in stations})[:40]:
        expected = [s for s in model_nearest(stations, name, 25)
                    if abs(Decimal(repr(s[2]))) <= Decimal("0.2")]
        assert tessarn.nearest(name, 25, range=0.2) == expected


def test_query_is_the_reports_of_the_loaded_stations(loaded_crowd):
    stations = loaded_crowd
    names = ["s1", "nobody", "s7", "s1"]
    present = [n for n in names if any(s == n for s, _ in stations)]
    answer = tessarn.query(names, range=0.2)
    rows = [(q, n, a, d) for q in present
            for (n, a, d) in model_near(stations, q, Decimal("0.2")) or [(None, np.nan, np.nan)]]
    assert list(answer["query"]) == [r[0] for r in rows]
    assert [None if pd.isna(v) else v for v in answer["name"]] == [r[1] for r in rows]
    np.testing.assert_array_equal(answer["difference"], [r[3] for r in rows])


def test_decimals_compare_as_written():
    tessarn.load(["dry", "mid", "wet"], [1.4, 1.5, 1.6])
    assert tessarn.near("mid", 0.1) == [("dry", 1.4, -0.1), ("wet", 1.6, 0.1)]
    assert tessarn.near("dry", 0.1) == [("mid", 1.5, 0.1)]
    assert tessarn.nearest("mid", 1) == [("dry", 1.4, -0.1)]  # the lower first at equal distance
    frame = pd.DataFrame({"name": ["dry", "mid", "wet"], "mm": [1.4, 1.5, 1.6]})
    answer = tessarn.similar(frame, name="name", amount="mm", queries=["mid"], range=0.1)
    assert list(answer["name"]) == ["dry", "wet"]
    assert list(answer["difference"]) == [-0.1, 0.1]


def test_missing_skip_leaves_out_the_unusable_rows():
    names = ["a", "", None, "b\0c", "d", "e", "f"]
    amounts = [1.0, 2.0, 3.0, 4.0, np.nan, np.inf, 1.2]
    assert tessarn.load(names, amounts, missing="skip") == 2
    assert tessarn.near("a", 1) == [("f", 1.2, 0.2)]
    frame = pd.DataFrame({"name": names, "mm": amounts})
    answer = tessarn.similar(frame, name="name", amount="mm", missing="skip", range=1)
    assert list(answer["query"]) == ["a", "f"]


def many_rows(faults):
    """300,000 rows, enough to be read on several threads, every seventh name
    not ASCII; faults maps a row to the (name, amount) that spoils it."""
    names = np.array([f"s{row}" if row % 7 else f"s\u00e9{row}" for row in range(300_000)],
                     dtype=object)
    amounts = np.arange(300_000) / 10
    for row, (name, amount) in faults.items():
        names[row], amounts[row] = name, amount
    return names, amounts


# Faults in several chunks of rows: the first in row order is the one named.
MANY_ROW_FAULTS = [
    ({250_000: ("ok", np.nan), 260_001: (7, 1.0)}, ValueError, "row 250000: missing amount"),
    ({200_001: (7, 1.0), 250_000: ("", 1.0)}, TypeError, "row 200001: a name must be str"),
    ({299_999: ("x\0", 1.0), 150_003: ("\u00e9", np.inf)}, ValueError,
     "row 150003: amount is not finite"),
]


@pytest.mark.parametrize("faults, error, message", MANY_ROW_FAULTS,
                         ids=[case[2] for case in MANY_ROW_FAULTS])
def test_rows_read_on_several_threads_fail_at_the_first_faulty_row(faults, error, message):
    names, amounts = many_rows(faults)
    with pytest.raises(error, match=message):
        tessarn.load(names, amounts, threads=4)


def test_rows_read_on_several_threads_keep_their_order_when_some_are_skipped():
    names, amounts = many_rows({1: (None, 1.0), 140_000: ("", 2.0), 220_000: ("z", np.nan)})
    assert tessarn.load(names, amounts, threads=4, missing="skip") == 300_000 - 3
    for row in (0, 139_999, 140_001, 219_993, 299_999):
        listed = [(names[near], amounts[near], (near - row) / 10) for near in (row - 1, row + 1)
                  if 0 <= near < 300_000 and near not in (1, 140_000, 220_000)]
        assert tessarn.near(names[row], 0.1) == listed, row


def test_pandas_string_and_nullable_columns_read_as_plain_ones():
    frame = pd.DataFrame({"name": pd.array(["a", None, "c", "d"], dtype="string"),
                          "mm": pd.array([1.0, 2.0, None, 1.1], dtype="Float64")})
    with pytest.raises(ValueError, match="row 1: missing name"):
        tessarn.similar(frame, name="name", amount="mm")
    answer = tessarn.similar(frame, name="name", amount="mm", range=0.1, missing="skip")
    assert list(answer["query"]) == ["a", "d"] and list(answer["name"]) == ["d", "a"]


FRAME = pd.DataFrame({"name": ["a", "b", "c"], "mm": [1.0, 2.0, 3.0], "day": ["x", "y", "x"]})

# Each call that must fail, and the exception it raises.
FAILING_CALLS = [
    (lambda: tessarn.load(["a", "", "c"], [1, 2, 3]), ValueError, "row 1: empty name"),
    (lambda: tessarn.load(["a", None], [1, 2]), ValueError, "row 1: missing name"),
    (lambda: tessarn.load(["a", "b\0"], [1, 2]), ValueError, "row 1: name holds NUL"),
    (lambda: tessarn.load(["a", "b"], [1, np.nan]), ValueError, "row 1: missing amount"),
    (lambda: tessarn.load(["a", "b"], [np.inf, 1]), ValueError, "row 0: amount is not finite"),
    (lambda: tessarn.load(["a", 7], [1, 2]), TypeError, "row 1: a name must be str"),
    (lambda: tessarn.load(["a", "b"], ["1", "2"]), TypeError, "amounts must be numbers"),
    (lambda: tessarn.load(["a"], [1, 2]), ValueError, "one length"),
    (lambda: tessarn.load("ab", [1, 2]), TypeError, "not one text"),
    (lambda: tessarn.load(["a"], [1], threads=0), ValueError, "threads"),
    (lambda: tessarn.load(["a"], [1], missing="drop"), ValueError, "missing"),
    (lambda: tessarn.near("nobody", 1), KeyError, "nobody"),
    (lambda: tessarn.nearest("nobody", 2), KeyError, "nobody"),
    (lambda: tessarn.near("kept", float("nan")), ValueError, "finite"),
    (lambda: tessarn.near("kept", "1"), TypeError, "range"),
    (lambda: tessarn.nearest("kept", -1), ValueError, "k must be"),
    (lambda: tessarn.nearest("kept", 1.5), TypeError, "k must be"),
    (lambda: tessarn.query(["kept", 3]), TypeError, "str"),
    (lambda: tessarn.similar(FRAME, name="nom", amount="mm"), KeyError, "nom"),
    (lambda: tessarn.similar(FRAME, name="name", amount="mm", by="week"), KeyError, "week"),
    (lambda: tessarn.similar(FRAME, name="name", amount="mm", by="day", keep="day"), ValueError,
     "same column"),
    (lambda: tessarn.similar(FRAME, name="name", amount="day"), TypeError, "numbers"),
    (lambda: tessarn.similar(FRAME.assign(mm=[1, np.nan, 3]), name="name", amount="mm"),
     ValueError, "row 1: missing amount"),
    (lambda: tessarn.similar(FRAME, name="name", amount="mm", range=np.inf), ValueError, "finite"),
]


@pytest.mark.parametrize("call, error, message", FAILING_CALLS,
                         ids=[case[2] for case in FAILING_CALLS])
def test_a_failed_call_leaves_the_registry_as_it_was(call, error, message):
    tessarn.load(["kept", "other"], [10.0, 10.5])
    with pytest.raises(error, match=message):
        call()
    assert tessarn.near("kept", 1) == [("other", 10.5, 0.5)]
    assert list(tessarn.query(["other"])["name"]) == ["kept"]


def shortest_text_decimals(value):
    """The places and integer digits of repr(value), the shortest text that
    reads back as value, as the report program reads a written amount; 16
    stands for any count past 15."""
    number = Decimal(repr(value)).normalize()
    if number == 0:
        return 0, 0
    places = max(0, -number.as_tuple().exponent)
    digits = max(0, number.adjusted() + 1)
    return min(places, 16), min(digits, 16)


def test_each_amount_needs_the_decimals_of_its_shortest_text():
    generator = random.Random(5)
    values = [0.0, -0.0, 0.1, 1.4, 1.5, 0.1 + 0.2, 1e-7, 3e-7, 123456789012.345, 1e15, 999999999999999.9,
              1e16, 5e-324, 0.30000000000000004, 2.5e-5, 100.0, 1e22, -12.25]
    for _ in range(20000):
        digits = generator.randint(1, 16)
        scale = generator.randint(-18, 16)
        values.append(generator.randint(0, 10 ** digits) * 10.0 ** -scale * generator.choice([1, -1]))
        values.append(generator.random() * 10 ** generator.randint(-5, 12))
    places, integer_digits = tessarn._tessarn.decimals_of(np.array(values))
    for value, found in zip(values, zip(places, integer_digits)):
        expected = shortest_text_decimals(value)
        # Past 15 digits together, every count means the same: compared as doubles.
        if sum(expected) > 15:
            assert sum(found) > 15, (value, found, expected)
        else:
            assert found == expected, (value, found, expected)


def test_a_frame_of_unusable_rows_alone_leaves_an_empty_registry():
    tessarn.load(["kept", "other"], [10.0, 10.5])
    frame = pd.DataFrame({"name": ["", None], "mm": [1.0, 2.0], "day": ["x", "y"]})
    for by in (None, "day"):
        answer = tessarn.similar(frame, name="name", amount="mm", by=by, missing="skip")
        assert answer.empty
        with pytest.raises(KeyError):
            tessarn.near("kept", 1)
        tessarn.load(["kept", "other"], [10.0, 10.5])


def test_similar_by_groups_leaves_the_last_group_whole_however_few_names_are_asked():
    # Each group but the last is registered with the stations near the asked
    # name alone; the registry keeps the last whole.
    frame = pd.DataFrame({"day": np.repeat(["d1", "d2", "d3"], 50),
                          "name": [f"s{i}" for i in range(50)] * 3,
                          "mm": np.tile(np.arange(50) / 10, 3)})
    answer = tessarn.similar(frame, name="name", amount="mm", by="day", queries=["s0"], range=0.1)
    assert list(answer["name"]) == ["s1"] * 3
    assert tessarn.near("s49", 0.1) == [("s48", 4.8, -0.1)]
    assert len(tessarn.nearest("s25", 100)) == 49
