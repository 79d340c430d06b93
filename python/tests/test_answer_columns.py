"""The answer's object columns, built by the extension: the same items as
numpy's and pandas' take, every reference counted; and the groups' codes of a
column of texts, as pandas.factorize numbers them."""

import sys

import numpy as np
import pandas as pd
import pytest
from pandas.api.extensions import take

from tessarn import _frames, _tessarn

VALUES = np.array(["a", "bb", None, 3, "a"], dtype=object)

TAKES = [
    [],
    [0, 1, 2, 3, 4],
    [4, 4, 0, 0, 0, 2],
    [-1],
    [1, -1, 3, -1, -1],
]


@pytest.mark.parametrize("rows", TAKES)
def test_take_objects_is_pandas_take(rows):
    rows = np.array(rows, dtype=np.int64)
    got = _tessarn.take_objects(VALUES, rows, np.nan)
    want = take(VALUES, rows, allow_fill=True)
    assert got.dtype == object and len(got) == len(want)
    assert all(g is w or (pd.isna(g) and pd.isna(w) and g is not None) for g, w in zip(got, want))


REPEATS = [
    ([], []),
    ([0, 1, 2], [1, 1, 1]),
    ([4, 1, 4], [3, 0, 2]),
    ([3], [1000]),
]


@pytest.mark.parametrize("rows,counts", REPEATS)
def test_repeat_objects_is_numpy_repeat(rows, counts):
    rows, counts = np.array(rows, dtype=np.int64), np.array(counts, dtype=np.int64)
    got = _tessarn.repeat_objects(VALUES, rows, counts)
    want = np.repeat(VALUES.take(rows), counts)
    assert got.dtype == object and len(got) == len(want)
    assert all(g is w for g, w in zip(got, want))


def test_every_item_holds_a_reference():
    item, fill = object(), object()
    values = np.array([item, "x"], dtype=object)
    before = sys.getrefcount(item), sys.getrefcount(fill)
    taken = _tessarn.take_objects(values, np.array([0, -1, 0, 1], dtype=np.int64), fill)
    repeated = _tessarn.repeat_objects(values, np.array([0, 1, 0], dtype=np.int64),
                                       np.array([5, 2, 3], dtype=np.int64))
    assert (sys.getrefcount(item), sys.getrefcount(fill)) == (before[0] + 10, before[1] + 1)
    del taken, repeated
    assert (sys.getrefcount(item), sys.getrefcount(fill)) == before


@pytest.mark.parametrize("call", [
    lambda: _tessarn.take_objects(VALUES, np.array([5], dtype=np.int64), None),
    lambda: _tessarn.take_objects(VALUES, np.array([-2], dtype=np.int64), None),
    lambda: _tessarn.repeat_objects(VALUES, np.array([-1], dtype=np.int64),
                                    np.array([1], dtype=np.int64)),
])
def test_rows_out_of_range_are_index_errors(call):
    with pytest.raises(IndexError):
        call()


def test_refused_arguments():
    with pytest.raises(ValueError):
        _tessarn.repeat_objects(VALUES, np.array([0], dtype=np.int64), np.array([-1], dtype=np.int64))
    with pytest.raises(ValueError):
        _tessarn.repeat_objects(VALUES, np.array([0, 1], dtype=np.int64), np.array([1], dtype=np.int64))
    with pytest.raises(TypeError):
        _tessarn.take_objects(np.arange(3), np.array([0], dtype=np.int64), None)


def test_strided_object_columns_are_taken_too():
    # A frame built without a copy keeps a strided view as its column.
    kept = np.array(["k1", "", "k2", "", "k3", ""], dtype=object)[::2]
    frame = pd.DataFrame({"day": ["d1", "d1", "d2"], "name": ["a", "b", "a"], "kept": kept,
                          "mm": [1.0, 1.1, 2.0]}, copy=False)
    assert not frame["kept"].to_numpy().flags.c_contiguous
    answers = (np.array([0, 2], dtype=np.int64), np.array([2, 1], dtype=np.int64),
               np.array([1, -1, 0], dtype=np.int64), np.array([0.1, np.nan, 0.0]))
    names = _frames.names_array(frame["name"])
    got = _frames.answer_frame(frame, names, frame["mm"].to_numpy(), answers, ["day"], ["kept"])
    assert got["day"].tolist() == ["d1", "d1", "d2"]
    assert got["query"].tolist() == ["a", "a", "a"]
    assert got["query_kept"].tolist() == ["k1", "k1", "k3"]
    assert got["kept"].tolist()[0::2] == ["k2", "k1"] and pd.isna(got["kept"][1])
    assert got["amount"].tolist()[0::2] == [1.1, 1.0] and np.isnan(got["amount"][1])


def distinct_objects(texts):
    """Each text as an object of its own, equal texts too."""
    return np.array([("_" + text)[1:] for text in texts], dtype=object)


GROUP_COLUMNS = [
    np.array(["d1"] * 5 + ["d2"] * 3 + ["d1"], dtype=object),  # one object a text
    distinct_objects(["d1", "d2", "d1", "d\u00e9", "d2", "d\u00e9"]),
    distinct_objects([f"x{i % 3000}" for i in range(9000)]),  # more objects than remembered
    np.repeat(distinct_objects([f"x{i}" for i in range(50)]), 7)[::-1].copy(),
]


@pytest.mark.parametrize("column", GROUP_COLUMNS, ids=range(len(GROUP_COLUMNS)))
def test_group_codes_of_texts_are_factorize(column):
    codes, count = _tessarn.text_group_codes(column)
    want, uniques = pd.factorize(column, sort=False)
    assert list(codes) == list(want) and count == len(uniques)


def test_group_codes_of_other_objects_are_left_to_pandas():
    assert _tessarn.text_group_codes(np.array(["a", "a", 3], dtype=object)) is None


@pytest.mark.parametrize("rows", TAKES)
def test_take_doubles_is_pandas_take(rows):
    values = np.array([0.5, -1.0, np.nan, 7.25, 3.0])
    rows = np.array(rows, dtype=np.int64)
    np.testing.assert_array_equal(_tessarn.take_doubles(values, rows),
                                  take(values, rows, allow_fill=True))


@pytest.mark.parametrize("rows, counts", REPEATS)
def test_repeat_doubles_is_numpy_repeat(rows, counts):
    values = np.array([0.5, -1.0, np.nan, 7.25, 3.0])
    rows, counts = np.array(rows, dtype=np.int64), np.array(counts, dtype=np.int64)
    np.testing.assert_array_equal(_tessarn.repeat_doubles(values, rows, counts),
                                  np.repeat(values.take(rows), counts))


def test_long_columns_taken_on_several_threads_are_numpy_s():
    generator = np.random.default_rng(8)
    items = np.array([object() for _ in range(1000)], dtype=object)
    values = items.take(generator.integers(0, 1000, 50_000))
    rows = generator.integers(-1, 50_000, 400_000)
    rows[1000:1100] = 7  # a run of one object
    counts = generator.integers(0, 9, 50_000)
    before = [sys.getrefcount(item) for item in items]
    fill = object()
    taken = _tessarn.take_objects(values, rows, fill, 4)
    repeated = _tessarn.repeat_objects(values, np.arange(50_000), counts, 4)
    assert all(t is (values[row] if row >= 0 else fill) for t, row in zip(taken, rows))
    assert all(r is w for r, w in zip(repeated, np.repeat(values, counts)))
    np.testing.assert_array_equal(
        _tessarn.take_doubles(np.arange(50_000.0), rows, 4),
        take(np.arange(50_000.0), rows, allow_fill=True))
    np.testing.assert_array_equal(_tessarn.repeat_doubles(np.arange(50_000.0), np.arange(50_000),
                                                          counts, 4),
                                  np.repeat(np.arange(50_000.0), counts))
    del taken, repeated
    assert [sys.getrefcount(item) for item in items] == before
