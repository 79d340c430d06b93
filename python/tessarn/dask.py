"""similar() on a Dask DataFrame, group by group, across worker processes.

Each worker process has a registry of its own: the rows of each group are
brought into one partition (keeping their order) and each partition's groups
are answered there by tessarn.similar, on one thread. Run the workers with one
thread each: a process's registry answers one call at a time, so a worker's
other threads would only wait for its lock.
"""

import numpy as np

import tessarn
from . import _frames

# The columns that carry each row's place in the frame through the shuffle.
_PARTITION = "__tessarn_partition"
_POSITION = "__tessarn_position"


def _with_place(frame, partition_info=None):
    frame = frame.copy()
    frame[_PARTITION] = np.int64(partition_info["number"] if partition_info else 0)
    frame[_POSITION] = np.arange(len(frame), dtype=np.int64)
    return frame


def _similar_in_place(frame, options):
    """The partition's groups answered, its rows first put back in frame order."""
    order = np.lexsort((frame[_POSITION].to_numpy(), frame[_PARTITION].to_numpy()))
    frame = frame.iloc[order].drop(columns=[_PARTITION, _POSITION]).reset_index(drop=True)
    return tessarn.similar(frame, threads=1, **options)


def similar(frame, *, name, amount, by, queries=None, range=None, k=None, keep=None,
            missing="error"):
    """tessarn.similar(..., by=by) on a Dask DataFrame partitioned any way.

    Returns a Dask DataFrame whose computed rows are, group by group, those of
    tessarn.similar on the whole frame; the groups come in the order of the
    partitions they are shuffled to, and within each in the order of their
    first rows."""
    by = _frames.column_list(by)
    if not by:
        raise ValueError("by: the groups are what the workers share out")
    keep = _frames.column_list(keep)
    columns = list(dict.fromkeys([*by, name, amount, *keep]))
    for column in columns:
        if column not in frame.columns:
            raise KeyError(column)
    options = dict(name=name, amount=amount, by=by, queries=_frames.query_list(queries),
                   range=range, k=k, keep=keep, missing=missing)
    placed_meta = _with_place(frame._meta[columns])
    placed = frame[columns].map_partitions(_with_place, meta=placed_meta)
    grouped = placed.shuffle(by if len(by) > 1 else by[0])
    meta = tessarn.similar(frame._meta[columns], **options)
    return grouped.map_partitions(_similar_in_place, options, meta=meta)
