"""Calls from several threads at once: each takes the registry's lock, so every
answer is one registry's whole answer, whatever the other threads do."""

import threading

import numpy as np
import pandas as pd
import tessarn


def frame_of(seed, rows=800):
    generator = np.random.default_rng(seed)
    names = [f"s{seed}_{i}" for i in range(rows)] + ["probe"]
    amounts = np.round(generator.integers(0, 2000, rows + 1) / 10, 1)
    return pd.DataFrame({"name": names, "mm": amounts})


def run_in_threads(work, count):
    failures = []

    def guarded(index):
        try:
            work(index)
        except BaseException as failure:  # handed to the main thread
            failures.append(failure)

    threads = [threading.Thread(target=guarded, args=(i,)) for i in range(count)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    if failures:
        raise failures[0]


def test_similar_from_several_threads_answers_each_its_own_frame():
    frames = [frame_of(seed) for seed in range(6)]
    expected = [tessarn.similar(f, name="name", amount="mm", range=0.3) for f in frames]

    def work(index):
        for _ in range(4):
            answer = tessarn.similar(frames[index], name="name", amount="mm", range=0.3,
                                     threads=2)
            pd.testing.assert_frame_equal(answer, expected[index])

    run_in_threads(work, len(frames))


def test_near_beside_loads_sees_one_whole_registry():
    frames = [frame_of(seed, rows=500) for seed in range(4)]
    answers = []
    for frame in frames:
        tessarn.load(frame["name"], frame["mm"])
        answers.append(tessarn.near("probe", 1.0))
    seen = []

    def work(index):
        for _ in range(30):
            if index % 2:
                frame = frames[index // 2]
                tessarn.load(frame["name"], frame["mm"])
            else:
                seen.append(tessarn.near("probe", 1.0))

    run_in_threads(work, 8)
    assert seen and all(answer in answers for answer in seen)


def test_queries_from_several_threads_on_one_registry():
    frame = frame_of(9)
    tessarn.load(frame["name"], frame["mm"])
    names = list(frame["name"][::97])
    expected = {name: (tessarn.near(name, 0.2), tessarn.nearest(name, 5)) for name in names}
    expected_query = tessarn.query(names, k=3)

    def work(index):
        for name in names[index::4]:
            assert (tessarn.near(name, 0.2), tessarn.nearest(name, 5)) == expected[name]
        pd.testing.assert_frame_equal(tessarn.query(names, k=3), expected_query)

    run_in_threads(work, 4)
