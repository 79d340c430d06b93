#!/usr/bin/env python3
"""tessarn-report on one thread and on several: files large enough to be cut
into pieces, with quotes, line breaks inside quoted fields, CRLF, empty lines
and faulty rows at the start, in the middle and at the end, must give the
same status, standard output and standard error for every -j.

Usage: report_threads_test.py TESSARN_REPORT
"""
import os
import random
import subprocess
import sys
import tempfile
import unittest

PROGRAM = None
THREADS = ["1", "3", "8", "16"]


def rows(count, seed, name=lambda i, rng: f"S{i:07d}"):
    rng = random.Random(seed)
    return [f"{name(i, rng)},{rng.randrange(10001) / 10}" for i in range(count)]


def quoted_name(i, rng):
    """Names that need quotes: delimiters, doubled quotes, line breaks."""
    kind = i % 7
    if kind == 0:
        return f'"Q{i}, with a comma"'
    if kind == 1:
        return f'"Q{i} ""quoted"""'
    if kind == 2:
        return f'"Q{i}\nsecond line"'
    if kind == 3:
        return f'"Q{i}\r\ncrlf inside"'
    if kind == 4:
        return f'"Q{i}\rlone cr inside"'
    return f"P{i % 5000}"  # repeated names: a warning with line numbers


class ReportThreads(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp()

    def tearDown(self):
        subprocess.run(["rm", "-rf", self.dir], check=True)

    def run_all(self, text, args, expect_status=None, expect_in_err=None):
        """Runs every thread count on text; returns the one-thread outcome."""
        path = os.path.join(self.dir, "stations.csv")
        with open(path, "wb") as f:
            f.write(text.encode("utf-8", "surrogateescape") if isinstance(text, str) else text)
        outcomes = {}
        for j in THREADS:
            done = subprocess.run([PROGRAM, "-j", j, *args(path)], capture_output=True)
            outcomes[j] = (done.returncode, done.stdout, done.stderr.replace(path.encode(), b"@"))
        one = outcomes["1"]
        for j in THREADS[1:]:
            self.assertEqual(outcomes[j][0], one[0], f"-j {j}: status")
            self.assertEqual(outcomes[j][2], one[2], f"-j {j}: standard error")
            self.assertTrue(outcomes[j][1] == one[1], f"-j {j}: standard output differs")
        if expect_status is not None:
            self.assertEqual(one[0], expect_status, one[2])
        if expect_in_err is not None:
            self.assertIn(expect_in_err.encode(), one[2])
        return one

    def test_plain_rows_with_repeated_names(self):
        body = rows(40000, 1, lambda i, rng: f"S{rng.randrange(30000)}")
        out = self.run_all("name,rain\n" + "\n".join(body) + "\n",
                           lambda p: [p, "S17", "S29999", "nobody"], expect_status=1,
                           expect_in_err="names occur on more than one row")[1]
        self.assertIn(b"S17: amount of rain", out)

    def assert_all_listed(self, body):
        """--all lists each name of body once, at its newest row, in first-row order."""
        newest, first_rows = {}, []
        for row in body:
            name, amount = row.split(",")
            if name not in newest:
                first_rows.append(name)
            newest[name] = float(amount)
        expected = "".join(f"{name}: amount of rain {newest[name]:g}\nSimilar stations (range: -1)\n"
                           for name in first_rows)
        out = self.run_all("name,rain\n" + "\n".join(body) + "\n",
                           lambda p: [p, "-q", "--all", "-r", "-1"], expect_status=0)[1]
        self.assertTrue(out.decode() == expected, "--all: not each name once at its newest row")

    def test_all_lists_each_name_once_at_its_newest_row_in_first_row_order(self):
        self.assert_all_listed(rows(40000, 8, lambda i, rng: f"S{rng.randrange(30000)}"))

    def test_every_name_stays_whole_after_the_rest_of_a_large_file_is_let_go(self):
        # Megabytes of text whose names, of 1 to 40 bytes, move down by
        # different amounts when the rest of the text is given back.
        self.assert_all_listed(rows(400000, 11, lambda i, rng: f"N{i}" + "x" * rng.randrange(40)))

    def test_quotes_line_breaks_crlf_and_empty_lines(self):
        body = rows(30000, 2, quoted_name)
        text = "\ufeffname,rain\r\n" + "\r\n".join(
            r + ("\r\n" if i % 1000 == 0 else "") for i, r in enumerate(body)) + "\r\n"
        one = self.run_all(text, lambda p: [p, "--all", "-r", "0.3", "-f", "csv"],
                           expect_status=0)
        self.assertIn(b"second line", one[1])

    def test_rows_ended_by_lone_crs_among_line_feeds(self):
        # A piece then holds more rows than line feeds, more than its room
        # in the file's arrays.
        body = rows(40000, 9)
        text = "name,rain\n" + "".join(
            r + ("\n" if i % 50 == 0 else "\r") for i, r in enumerate(body))
        one = self.run_all(text, lambda p: [p, "--all", "-r", "0.2", "-f", "csv"],
                           expect_status=0)
        self.assertIn(b"S0039999", one[1])

    def test_a_quoted_field_longer_than_a_piece(self):
        head = rows(5000, 3)
        tail = rows(5000, 4, lambda i, rng: f"T{i}")
        long_name = '"L' + "x\n" * 150000 + '"'
        text = "name,rain\n" + "\n".join(head + [f"{long_name},1.5"] + tail) + "\n"
        self.run_all(text, lambda p: [p, "T4000", "-r", "0.5"], expect_status=0)

    def test_a_stray_quote_inside_a_plain_field(self):
        body = rows(40000, 5, lambda i, rng: f'S{i}"x' if i % 3 == 0 else f"S{i}")
        self.run_all("name,rain\n" + "\n".join(body) + "\n",
                     lambda p: [p, 'S300"x', "S301"], expect_status=0)

    def test_the_first_faulty_row_in_file_order_is_reported(self):
        faults = {
            "too many fields": "B{i},1.0,extra",
            "not a number": "B{i},wet",
            "an empty name": ",2.0",
            "a missing amount": "B{i},NA",
            "text after a closing quote": '"B{i}"x,1.0',
            "a NUL byte": "B{i}\0,1.0",
        }
        for what, row in faults.items():
            for at in (3, 17000, 39990):
                with self.subTest(what=what, at=at):
                    body = rows(40000, 6)
                    body[at] = row.format(i=at)
                    body[at + 5] = "C,1,2,3"  # a later fault must not be the one reported
                    line = at + 2
                    self.run_all("name,rain\n" + "\n".join(body) + "\n",
                                 lambda p: [p, "S0000001"], expect_status=2,
                                 expect_in_err=f"@:{line}:")

    def test_an_unclosed_quote_near_the_end(self):
        body = rows(40000, 7)
        body[39000] = '"unclosed,1.0'
        self.run_all("name,rain\n" + "\n".join(body) + "\n", lambda p: [p, "S0000001"],
                     expect_status=2, expect_in_err="@:39002: a quoted field is not closed")

    def test_skipped_rows_are_listed_in_file_order(self):
        body = rows(40000, 8)
        for at in (10, 15000, 15001, 30000, 39999):
            body[at] = f"B{at}," if at % 2 else f"B{at},x"
        self.run_all("name,rain\n" + "\n".join(body) + "\n",
                     lambda p: [p, "--skip-invalid", "S0000002"], expect_status=0,
                     expect_in_err="skipped 5 rows (2 with a missing amount, 3 unusable), on "
                                   "lines 12, 15002, 15003, 30002, 40001")

    def test_a_file_large_enough_to_be_read_in_parts(self):
        body = rows(450000, 10, quoted_name)
        one = self.run_all("name,rain\n" + "\n".join(body) + "\n",
                           lambda p: [p, "P17", "Q449993", "-r", "0.2"], expect_status=1,
                           expect_in_err="No such station: Q449993")
        self.assertIn(b"P17: amount of rain", one[1])
        path = os.path.join(self.dir, "stations.csv")
        for j in THREADS:
            with open(path, "rb") as stations:
                done = subprocess.run([PROGRAM, "-j", j, "-", "P17", "Q449993", "-r", "0.2"],
                                      stdin=stations, capture_output=True)
            self.assertEqual((done.returncode, done.stdout), one[:2], f"-j {j} from standard input")

    def test_no_header_and_a_non_utf8_name(self):
        body = rows(40000, 9)
        body[25000] = "B\xff\xfe,3.5"
        text = ("\n".join(body) + "\n").encode("latin-1")
        self.run_all(text, lambda p: [p, "--no-header", "-f", "json", "S0000003", b"B\xff\xfe"],
                     expect_status=0, expect_in_err="@:25001: warning: a name is not UTF-8")


if __name__ == "__main__":
    PROGRAM = sys.argv.pop(1)
    unittest.main()
