"""The columns of a DataFrame as the extension reads them, and its answers as a DataFrame."""

import numpy as np
import pandas as pd
from pandas.api.extensions import take

from . import _tessarn

ANSWER_COLUMNS = ["query", "query_amount", "name", "amount", "difference"]


def column_list(columns):
    """A column name or a list of them as a list."""
    if columns is None:
        return []
    if isinstance(columns, (str, int)) or not hasattr(columns, "__iter__"):
        return [columns]
    return list(columns)


def names_array(names):
    """Names as the contiguous array of objects the extension reads."""
    if isinstance(names, (pd.Series, pd.Index)):
        if names.dtype == object:
            return np.ascontiguousarray(names.to_numpy())
        # pandas' own missing value (string dtype) as None, which the extension knows.
        return np.ascontiguousarray(names.to_numpy(dtype=object, na_value=None))
    if isinstance(names, np.ndarray) and names.dtype == object:
        return np.ascontiguousarray(names)
    if isinstance(names, (str, bytes)):
        raise TypeError("names must be a sequence of str, not one text")
    return np.array(list(names), dtype=object)


def amounts_array(amounts):
    """Amounts as float64; TypeError for anything that is not numbers."""
    if isinstance(amounts, (pd.Series, pd.Index)):
        if not pd.api.types.is_numeric_dtype(amounts) or pd.api.types.is_bool_dtype(amounts):
            raise TypeError(f"amounts must be numbers, not {amounts.dtype}")
        return np.ascontiguousarray(amounts.to_numpy(dtype=np.float64, na_value=np.nan))
    array = np.asarray(amounts)
    if array.dtype.kind not in "iuf":
        raise TypeError(f"amounts must be numbers, not {array.dtype}")
    return np.ascontiguousarray(array, dtype=np.float64)


def query_list(queries):
    """The asked names as a list of str, or None for every name."""
    if queries is None:
        return None
    if isinstance(queries, str):
        return [queries]
    if isinstance(queries, (pd.Series, pd.Index, np.ndarray)):
        queries = queries.tolist()
    return list(queries)


def group_codes(frame, by):
    """Each row's group, numbered in the order of the groups' first rows, and the group count."""
    if len(by) == 1:
        column = frame[by[0]]
        if column.dtype == object:
            texts = _tessarn.text_group_codes(np.ascontiguousarray(column.to_numpy()))
            if texts is not None:
                return texts
        codes, uniques = pd.factorize(column, sort=False, use_na_sentinel=False)
        return np.ascontiguousarray(codes, dtype=np.int64), len(uniques)
    codes = frame.groupby(by, sort=False, dropna=False).ngroup().to_numpy(dtype=np.int64)
    return np.ascontiguousarray(codes), int(codes.max()) + 1 if len(codes) else 0


def filled_take(values, rows, threads=0):
    """values at rows, with a missing value where a row is -1 (a report that lists nobody)."""
    if values.dtype == object:
        return _tessarn.take_objects(np.ascontiguousarray(values), rows, np.nan, threads)
    if values.dtype == np.float64:
        return _tessarn.take_doubles(values, rows, threads)
    if len(rows) and rows.min() < 0:
        return take(values, rows, allow_fill=True)
    return values.take(rows)


def repeated_take(values, rows, counts, threads=0):
    """values at rows, each counts times: a report's queried row once for each of its rows."""
    if values.dtype == object:
        return _tessarn.repeat_objects(np.ascontiguousarray(values), rows, counts, threads)
    if values.dtype == np.float64:
        return _tessarn.repeat_doubles(values, rows, counts, threads)
    return np.repeat(values.take(rows), counts)


def answer_frame(frame, names, amounts, answers, by=(), keep=(), threads=0):
    """The extension's answer (each report's queried row and row count, then
    each row's listed row or -1 and difference) as the report program's csv;
    its columns are built on up to threads threads (0: as many as their size takes)."""
    report_rows, row_counts, rows, difference = answers
    columns = {}
    for column in by:
        columns[column] = repeated_take(frame[column].to_numpy(), report_rows, row_counts, threads)
    columns["query"] = repeated_take(names, report_rows, row_counts, threads)
    columns["query_amount"] = repeated_take(amounts, report_rows, row_counts, threads)
    columns["name"] = filled_take(names, rows, threads)
    columns["amount"] = filled_take(amounts, rows, threads)
    columns["difference"] = difference
    for column in keep:
        columns["query_" + str(column)] = repeated_take(frame[column].to_numpy(), report_rows,
                                                        row_counts, threads)
    for column in keep:
        columns[column] = filled_take(frame[column].to_numpy(), rows, threads)
    return pd.DataFrame(columns, copy=False)
