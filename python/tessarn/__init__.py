"""Weather stations by rainfall, from pandas.

The library's registry is one per process: these functions load it and ask it,
each under one lock, with the GIL released while the library works. A call
that fails leaves the loaded stations as they were.

Amounts are compared as the decimals their shortest texts write (``repr``),
as ``tessarn-report`` compares the decimals a file writes: 1.5 and 1.4 differ
by exactly 0.1. Answers are DataFrames with the columns of ``tessarn-report -f
csv``; their ``query`` and ``name`` columns hold the frame's own ``str``
objects (dtype object), and a report that lists nobody has one row whose
``name``, ``amount`` and ``difference`` are missing.
"""

import collections
import numbers

import numpy as np

from . import _frames
from . import _tessarn

__all__ = ["Neighbour", "load", "near", "nearest", "query", "similar"]

Neighbour = collections.namedtuple("Neighbour", "name amount difference")
Neighbour.__doc__ = "A listed station: its name, its amount, and its amount minus the queried one's."

DEFAULT_RANGE = 5.0


def _threads(threads):
    """threads for the extension: 0 when None, for one thread each 2^18 stations
    (as tessarn-report takes one for each 8 MiB of a file), up to every core."""
    if threads is None:
        return 0
    if not isinstance(threads, numbers.Integral) or isinstance(threads, bool):
        raise TypeError(f"threads must be an int, not {type(threads).__name__}")
    if threads < 1:
        raise ValueError("threads must be at least 1")
    return int(threads)


def _skip_invalid(missing):
    if missing not in ("error", "skip"):
        raise ValueError(f'missing must be "error" or "skip", not {missing!r}')
    return missing == "skip"


def _number(value, what):
    if not isinstance(value, numbers.Real) or isinstance(value, bool):
        raise TypeError(f"{what} must be a number, not {type(value).__name__}")
    return float(value)


def _ask(range, k):
    """(range, nearest, limited) for the extension: a range report of range
    (5 when None), or the k nearest, limited by the range when one is given."""
    if k is None:
        return _number(DEFAULT_RANGE if range is None else range, "range"), -1, False
    if not isinstance(k, numbers.Integral) or isinstance(k, bool):
        raise TypeError(f"k must be an int, not {type(k).__name__}")
    if k < 0:
        raise ValueError("k must be at least 0")
    if range is None:
        return 0.0, int(k), False
    return _number(range, "range"), int(k), True


def load(names, amounts, *, threads=None, missing="error"):
    """Replaces the registry by the stations names[i] with amounts[i], in order.

    The names are copied. A name on several rows is registered on each; its
    last row is the one asked for, the others are listed as neighbours.
    ValueError names the row of a missing or empty name, a name holding NUL,
    or a missing or non-finite amount, unless missing="skip" leaves such rows
    out; TypeError for names that are not str or amounts that are not numbers.
    threads: the threads that register the stations; None takes one for each
    2^18 stations, up to every core the process may use. Returns the number
    of stations registered."""
    skip = _skip_invalid(missing)
    names = _frames.names_array(names)
    amounts = _frames.amounts_array(amounts)
    return _tessarn.load(names, amounts, _threads(threads), skip)


def near(name, range=DEFAULT_RANGE):
    """The loaded stations within range of name's amount: the lower ones
    nearest first, then the higher ones, as a list of Neighbour.
    KeyError when name is not loaded."""
    range, nearest_count, limited = _ask(range, None)
    return [Neighbour(*listed) for listed in _tessarn.neighbours(name, range, nearest_count, limited)]


def nearest(name, k, *, range=None):
    """The k loaded stations nearest in amount to name's, nearest first (the
    lower first at equal distance), within range when one is given.
    KeyError when name is not loaded."""
    range, nearest_count, limited = _ask(range, k)
    return [Neighbour(*listed) for listed in _tessarn.neighbours(name, range, nearest_count, limited)]


def query(queries, *, range=None, k=None):
    """The reports of the queried names against the loaded stations, as a
    DataFrame of similar's columns; a name not loaded gets no row."""
    import pandas as pd

    range, nearest_count, limited = _ask(range, k)
    queries = _frames.query_list(queries)
    query_names, query_amounts, names, amounts, difference = _tessarn.query(
        queries, range, nearest_count, limited)
    return pd.DataFrame({"query": np.array(query_names, dtype=object), "query_amount": query_amounts,
                         "name": np.array(names, dtype=object), "amount": amounts,
                         "difference": difference})


def _check_roles(frame, roles):
    """KeyError for a column frame lacks, ValueError for a column given two roles."""
    chosen = {}
    for role, columns in roles.items():
        for column in columns:
            if column not in frame.columns:
                raise KeyError(column)
            if column in chosen:
                raise ValueError(f"{chosen[column]} and {role} choose the same column, {column!r}")
            chosen[column] = role


def similar(frame, *, name, amount, queries=None, range=None, k=None, by=None, keep=None,
            threads=None, missing="error"):
    """The reports of tessarn-report -f csv on frame's columns name and amount.

    queries=None reports every name once, from its last row, in the order of
    the names' first rows (--all); otherwise each queried name in turn, and a
    name the frame lacks gets no row. range (5 by default) or k (--nearest;
    limited by range when both are given) as the program's options. by: a
    column or columns whose values group the rows (--by): each group is
    registered on its own, with its rows in frame order, every queried name is
    reported within each group holding it, groups in the order of their first
    rows, amounts compared by the decimals of the group's own amounts, and the
    result starts with the group's columns. keep: columns of the
    listed station's row added after difference, each first as query_COLUMN
    from the queried station's row, then as COLUMN from the listed one's (--keep).

    The registry is replaced: afterwards it holds frame's stations (with by,
    its last group's). threads as load's, for the registration, the reports and
    the answer's columns. Errors as load's, before anything is replaced."""
    by = _frames.column_list(by)
    keep = _frames.column_list(keep)
    _check_roles(frame, {"name": [name], "amount": [amount], "by": by, "keep": keep})
    range, nearest_count, limited = _ask(range, k)
    skip = _skip_invalid(missing)
    names = _frames.names_array(frame[name])
    amounts = _frames.amounts_array(frame[amount])
    codes, group_count = _frames.group_codes(frame, by) if by else (None, 1)
    threads = _threads(threads)
    answers = _tessarn.similar(names, amounts, codes, group_count, _frames.query_list(queries),
                               range, nearest_count, limited, threads, skip)
    return _frames.answer_frame(frame, names, amounts, answers, by, keep, threads)
