"""What the module's tests share: the report program, the examples, and the
program's csv read back as a DataFrame to compare with the module's answers."""

import os
import pathlib
import subprocess

import numpy as np
import pandas as pd
import pytest

REPORT = os.environ.get("TESSARN_REPORT")
EXAMPLES = pathlib.Path(__file__).resolve().parents[2] / "examples"


@pytest.fixture(scope="session")
def report_program():
    if not REPORT:
        pytest.fail("TESSARN_REPORT must name the tessarn-report program (ctest sets it)")
    return REPORT


def report_supports(program, option):
    """Whether the program's --help lists option."""
    return option in subprocess.run([program, "--help"], capture_output=True, text=True).stdout


def program_csv(program, arguments):
    """tessarn-report -f csv with arguments, read back as similar answers:
    numbers as the doubles their texts read as, an empty field missing."""
    run = subprocess.run([program, "-f", "csv", "-q", "--output-delimiter", ",", "--output-decimal", ".",
                          *arguments], capture_output=True)
    assert run.returncode in (0, 1), run.stderr.decode()
    from io import BytesIO

    answer = pd.read_csv(BytesIO(run.stdout), dtype=str, keep_default_na=False)
    for column in answer.columns:
        answer[column] = answer[column].replace("", np.nan)
    for column in ("query_amount", "amount", "difference"):
        answer[column] = [float(text) for text in answer[column].fillna("nan")]
    return answer


def as_texts(frame):
    """frame with every column but the numeric ones as text, for comparison
    with the program's csv, whose columns are all read as text."""
    frame = frame.copy()
    for column in frame.columns:
        if column not in ("query_amount", "amount", "difference"):
            frame[column] = [None if pd.isna(v) else str(v) for v in frame[column]]
            frame[column] = frame[column].astype(object)
    return frame.reset_index(drop=True)


def assert_same_answers(module_answer, program_answer):
    pd.testing.assert_frame_equal(as_texts(module_answer), as_texts(program_answer),
                                  check_dtype=False)
