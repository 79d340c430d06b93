// tessarn-report as a process: a table of station files and arguments, each
// with the exit status, the exact standard output and what standard error
// must say. In arguments and expected texts, "@" stands for the folder that
// holds the case's files.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// It has to stand outside the unnamed namespace below: inside, it would name another variable,
// with internal linkage, that nothing defines. run hands it to posix_spawn, so tessarn-report sees
// the same environment as the test itself.
extern char **environ;

namespace {

// What one run of tessarn-report left behind. run fills it after the process has ended, so both
// texts are complete, and the tests compare it without touching the process or its output files
// again.
struct Outcome {
    // The exit status from 0 to 255 when the process ended by itself, 128 plus the signal's number
    // when a signal ended it, and -1 when it could not be started. A crash by signal 11 therefore
    // reads as 139 and cannot pass for one of the expected statuses 0, 1 and 2.
    int status;
    // out stays empty when the caller sent standard output to a path of its own. err is read back
    // from the folder in either case, or says that the program could not be started.
    std::string out, err;
};

// Returns a file's bytes as they are: binary mode asks for no translation of line ends, so a
// comparison sees exactly what the program wrote. A file that cannot be opened gives the same
// empty string as an empty file.
std::string read_text(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    // Copying from an empty file sets the failbit of text, since no character was inserted, but
    // str() still returns the empty string.
    text << in.rdbuf();
    return text.str();
}

// Replaces the file's whole content, or creates the file. The length comes from the string and not
// from a terminator, so the NUL bytes that some cases put into their files arrive there too.
void write_text(const std::string &path, const std::string &text)
{
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file. The content is therefore in place before the program under test opens it; a stream
    // still open could hold the last part in its buffer.
    std::ofstream(path, std::ios::binary) << text;
}

// Runs tessarn-report with args, standard input read from stdin_path and
// standard output written to stdout_path (by default a file in dir).
Outcome run(const std::vector<std::string> &args, const std::string &dir,
            const std::string &stdin_path, const std::string &stdout_path = "")
{
    // TESSARN_REPORT comes from the build and must be a string literal holding the program's path,
    // since it is joined to another literal further down. It takes the place of argv[0], so args
    // begins with the first real argument.
    std::vector<std::string> argv_text = {TESSARN_REPORT};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    // posix_spawn takes pointers to writable characters, and these point into the strings of
    // argv_text. They are collected once argv_text is complete, because a further insertion could
    // move its strings and leave the pointers dangling. The loop goes by reference, since a
    // pointer into a copy would die with the copy.
    std::vector<char *> argv;
    for (std::string &a : argv_text)
        argv.push_back(a.data());
    // The array has to end with a null pointer, as its length is not passed along.
    argv.push_back(nullptr);
    // A path given by the caller wins, as /dev/full does in the test of a full disk. Otherwise the
    // output lands in the case's folder, where it is read back and later removed with the rest.
    const std::string out = stdout_path.empty() ? dir + "/stdout" : stdout_path;
    // Standard error has a file of its own, so the order in which its lines and those of standard
    // output were written is not kept, and no test can depend on it.
    const std::string err = dir + "/stderr";
    posix_spawn_file_actions_t actions;
    // The actions are carried out in the child before tessarn-report starts, so the test's own
    // descriptors 0, 1 and 2 stay as they are. With files in place of pipes the child cannot stall
    // on a full pipe, however much it writes, and the test can simply wait for its end before it
    // reads.
    posix_spawn_file_actions_init(&actions);
    // Opened without O_CREAT, so the file must exist by now: the tests write it first, with empty
    // text when there is nothing to read. If the open failed, the program would not run at all.
    posix_spawn_file_actions_addopen(&actions, 0, stdin_path.c_str(), O_RDONLY, 0);
    // O_TRUNC matters when one folder serves several runs, as for --help and --version: without it
    // the end of a longer earlier output would remain behind a shorter new one.
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    // posix_spawn takes argv[0] as a path and does not search PATH. It returns an error number
    // instead of setting errno, and a nonzero one means that there is no child to wait for, hence
    // the early return below before pid is used.
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    // The list is needed until the spawn call has returned, and it is released on both ways out,
    // the failed start included.
    posix_spawn_file_actions_destroy(&actions);
    // The message goes into err, so a test that prints standard error with a wrong status shows
    // it. A system may also report a program it cannot execute through the child's exit status
    // 127, which no table expects.
    if (spawned != 0)
        return Outcome{-1, "", "cannot start " TESSARN_REPORT};
    int status = 0;
    // Waits for the end of the process, after which it writes nothing more to the two files, so
    // they can be read. It also collects the child, which would otherwise stay behind as a zombie,
    // one for each case.
    waitpid(pid, &status, 0);
    // A path chosen by the caller is not read back: /dev/full yields zero bytes without end when
    // read, so reading it would not finish. For a process that aborted, signal 6, the status
    // becomes 134.
    return Outcome{WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status),
                   stdout_path.empty() ? read_text(out) : "", read_text(err)};
}

// Puts the case's folder in place of '@'. The tables are built before any of the folders exists,
// so they name it by this sign, and taking text by value leaves the table's own string unchanged.
// Every '@' is replaced, so a case cannot expect one literally. The content of its files and its
// standard input do not pass through here and may hold it.
std::string with_dir(std::string text, const std::string &dir)
{
    // The search goes on behind the inserted text, so an '@' within dir itself is not replaced
    // again, which would never end. For "@/a @/b" and the folder /tmp/d, the first hit is at 0,
    // the text becomes "/tmp/d/a @/b", the search resumes at 6 and finds the second one at 9.
    for (size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at + dir.size()))
        text.replace(at, 1, dir);
    return text;
}

// Marks the one text of Case::err_says that is the whole of standard error.
const std::string whole_text = "\x1F";

// Marks an expected text as the whole of standard error, where an unmarked one need only occur in
// it. The mark travels inside the string, so err_says stays a plain list of strings, and the test
// takes it off again before comparing. It takes effect when the marked text is the sole entry of
// err_says.
std::string exactly(const std::string &err)
{
    return whole_text + err;
}

// One run of tessarn-report and what it must give. The tables fill it by position, so a field that
// is moved changes the meaning of their entries: files, arguments and standard input go in, then
// status, output and error texts come out. An empty string or {} stands for nothing given or
// nothing expected.
struct Case {
    // Shown through PrintTo when a case fails; the test's name carries just the index, as this
    // text has blanks and punctuation.
    const char *what;
    // Plain names without a folder part, since the test creates no subfolders. "stdin", "stdout"
    // and "stderr" are taken: the test keeps its own files under these names in the same folder.
    // Content with a NUL byte needs std::string with an explicit length, as a bare literal would
    // end at the NUL.
    std::map<std::string, std::string> files; // name in the case's folder -> content
    // Without the program's name, in the order of the command line. '@' is replaced before the
    // run, so "@/demo.csv" becomes the demo.csv of this case's folder, and "@" alone the folder
    // itself, as in the case of a directory.
    std::vector<std::string> args;
    // Written to a file that becomes standard input. When it is empty, the program meets the end
    // of input at once and does not wait for a terminal.
    std::string stdin_text;
    // The tables use three values: 0 when all the names were reported, 1 when a name is unknown
    // while the known ones are still reported, and 2 for a usage or data error, with nothing on
    // standard output.
    int status;
    std::string out;                   // exact
    std::vector<std::string> err_says; // each must occur; none means stderr is empty
};

// googletest finds this function by the type of its first argument, so it has to stay in the
// namespace of Case. Without it a failing case would be shown as the raw bytes of the struct.
void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.what;
}

// Holds no state: it ties the parameter type to the test below. Five tables are instantiated for
// it under names of their own, so a further table needs no further test body.
class ReportProgram : public testing::TestWithParam<Case> {};

// Runs one case in a folder of its own, so cases do not see each other's files and may run at the
// same time. The steps depend on one another: the folder's name is needed to expand '@', the files
// and standard input must be written before the run, and the folder goes after the last
// comparison. The checks are EXPECT and not ASSERT, which would leave the function at the first
// failure and skip the removal.
TEST_P(ReportProgram, ExitsPrintsAndComplainsAsExpected)
{
    const Case &c = GetParam();
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal. It is filled anew for each case, and dir takes a copy of the result.
    char pattern[] = "/tmp/tessarn-report-test.XXXXXX";
    const std::string dir = mkdtemp(pattern);
    // The content is written as it stands, so an '@' in a station file stays one. Each case
    // creates the files it names, which is why a table entry can be read and changed without
    // looking at the others.
    for (const auto &[name, content] : c.files)
        write_text(dir + "/" + name, content);
    write_text(dir + "/stdin", c.stdin_text);
    // The table's arguments are const and still hold '@', so the expanded ones are collected in a
    // new list.
    std::vector<std::string> args;
    for (const std::string &a : c.args)
        args.push_back(with_dir(a, dir));

    const Outcome result = run(args, dir, dir + "/stdin");
    // Standard error is added to the message, because it is where the program gives the reason for
    // a status that was not expected.
    EXPECT_EQ(result.status, c.status) << result.err;
    // The output is compared whole, so a missing or added line fails the case as well as a wrong
    // one. With status 2 the expected text is empty: a bad row after good ones must not leave part
    // of a report behind.
    EXPECT_EQ(result.out, with_dir(c.out, dir));
    // An empty list asks for silence, so a case with status 0 and {} also shows that no warning
    // was printed. A case that provokes a warning has to name it.
    if (c.err_says.empty()) {
        EXPECT_EQ(result.err, "");
    }
    // Two ways to compare: a single marked entry must equal standard error, and any other list is
    // sought in it text by text. A marked entry beside others is not recognised here; it would be
    // sought with its mark still on.
    const bool whole = c.err_says.size() == 1 && c.err_says[0].starts_with(whole_text);
    if (whole) {
        // substr drops the mark, which belongs to the table and not to the program's message.
        EXPECT_EQ(result.err, with_dir(c.err_says[0].substr(whole_text.size()), dir));
    }
    // In the whole case an empty list makes the loop do nothing. The conditional yields a
    // temporary vector, in the other case a copy of err_says, and the range-for keeps it alive
    // until the loop ends. The texts are sought independently, so their order in the table does
    // not matter, and further text around them is allowed.
    for (const std::string &says : whole ? std::vector<std::string>{} : c.err_says)
        EXPECT_NE(result.err.find(with_dir(says, dir)), std::string::npos)
            << "standard error:\n"
            << result.err << "does not say: " << with_dir(says, dir);
    // Removes the inputs and the captured outputs together. It runs for a failing case too, so
    // what the program wrote has to be read from the failure's message and not from the folder.
    std::system(("rm -rf '" + dir + "'").c_str());
}

// The same stations, in the same order and with the same amounts, as demo_stations in the
// registry's own tests, here as a file. Many cases use it, so a changed row changes their expected
// texts. The gaps to Station_B are 0.83 for Station_A, 10.17 for Station_C, 29.9 for Station_J and
// 1838.77 for Station_Z.
const std::string demo = "name,amount\nStation_J,120.23\nStation_B,150.13\nStation_Z,1988.9\n"
                         "Station_A,149.3\nStation_C,160.3\n";
// What Station_B gives when no --range is passed, so it also pins the default of 5: Station_A at
// 0.83 is in, Station_C at 10.17 is out. Cases join further expected lines to it, so it has to end
// in a newline.
const std::string demo_report = "Station_B: amount of rain 150.13\nSimilar stations (range: 5)\n"
                                "    Station_A: amount of rain 149.3\n";
const std::string fixtures = TESSARN_REPORT_FIXTURES;

INSTANTIATE_TEST_SUITE_P(
    Reports, ReportProgram,
    testing::Values(
        Case{"the demonstration's stations give the demonstration's lines",
             {{"demo.csv", demo}},
             {"@/demo.csv", "Station_B"},
             "",
             0,
             demo_report,
             {}},
        Case{
            "a spreadsheet export: byte-order mark, CRLF, quotes, a quoted line break, "
            "no final newline",
            {},
            {"--skip-invalid", "--range", "2", fixtures + "/spreadsheet.csv", "Bala",
             "O\"Neill Point"},
            "",
            0,
            "Bala: amount of rain 13\nSimilar stations (range: 2)\n"
            "    Hay-on-Wye, Powys: amount of rain 12.5\n    O\"Neill Point: amount of rain 14.25\n"
            "O\"Neill Point: amount of rain 14.25\nSimilar stations (range: 2)\n"
            "    Bala: amount of rain 13\n    Hay-on-Wye, Powys: amount of rain 12.5\n",
            {"spreadsheet.csv: skipped 1 row (1 unusable), on line 6"}},
        Case{"columns chosen by header text, a row of empty fields skipped when asked",
             {},
             {"--skip-invalid", "--name-column", "Station", "--amount-column", "Rain (mm)",
              "--range", "30", fixtures + "/spreadsheet.csv", "Tregaron"},
             "",
             0,
             "Tregaron: amount of rain 40\nSimilar stations (range: 30)\n"
             "    O\"Neill Point: amount of rain 14.25\n    Bala: amount of rain 13\n"
             "    Hay-on-Wye, Powys: amount of rain 12.5\n",
             {"spreadsheet.csv: skipped 1 row (1 unusable), on line 6"}},
        Case{"R's write.csv: NA is a data error on its line",
             {},
             {"--name-column", "station", "--amount-column", "rain", fixtures + "/r_write_csv.csv",
              "Aber"},
             "",
             2,
             "",
             {fixtures + "/r_write_csv.csv:3: the amount is NA (missing)"}},
        Case{"R's write.csv with --skip-invalid: the NA row is skipped and said so",
             {},
             {"--skip-invalid", "--name-column", "station", "--amount-column", "3", "--range", "1",
              fixtures + "/r_write_csv.csv", "Dol"},
             "",
             0,
             "Dol: amount of rain 10\nSimilar stations (range: 1)\n"
             "    Aber: amount of rain 10.5\n    Cwm: amount of rain 11\n",
             {"r_write_csv.csv: skipped 1 row (1 with a missing amount), on line 3"}},
        Case{"--no-header, columns by number, semicolons, a negative range",
             {{"s.csv", "7.5;North\n8;South\n"}},
             {"--no-header", "--delimiter", ";", "--name-column", "2", "--amount-column", "1",
              "--range", "-1", "@/s.csv", "South"},
             "",
             0,
             "South: amount of rain 8\nSimilar stations (range: -1)\n",
             {}},
        Case{"tab-separated, spelt tab or \\t; the range in scientific notation",
             {{"t.tsv", "name\train\nA\t1\nB\t2.5\n"}},
             {"--delimiter", "\\t", "--range=1.5e0", "@/t.tsv", "A"},
             "",
             0,
             "A: amount of rain 1\nSimilar stations (range: 1.5)\n    B: amount of rain 2.5\n",
             {}},
        Case{"amounts of more digits than a double holds: the range compared as doubles",
             {{"b.csv", "name,rain\nQ,1e16\nN,-1\n"}},
             {"-r", "1e16", "@/b.csv", "Q"},
             "",
             0,
             "Q: amount of rain 1e+16\nSimilar stations (range: 1e+16)\n"
             "    N: amount of rain -1\n",
             {}},
        Case{"csv format: quoted as needed, shortest amounts, differences as the decimals are",
             {{"q.csv", "name,rain\n\"Hay, \"\"Wye\"\"\",0.1\nB,0.3\nC,-0.2\n"}},
             {"--format", "csv", "--range", "1", "@/q.csv", "B", "Hay, \"Wye\""},
             "",
             0,
             "query,query_amount,name,amount,difference\nB,0.3,\"Hay, \"\"Wye\"\"\",0.1,-0.2\n"
             "B,0.3,C,-0.2,-0.5\n\"Hay, \"\"Wye\"\"\",0.1,C,-0.2,-0.3\n"
             "\"Hay, \"\"Wye\"\"\",0.1,B,0.3,0.2\n",
             {}},
        Case{"stations from standard input, more names from a file",
             {{"names.txt", "Station_A\r\n\nStation_Z\n"}},
             {"--names-from", "@/names.txt", "-", "Station_B"},
             demo,
             0,
             demo_report + "Station_A: amount of rain 149.3\nSimilar stations (range: 5)\n"
                           "    Station_B: amount of rain 150.13\n"
                           "Station_Z: amount of rain 1988.9\nSimilar stations (range: 5)\n",
             {}},
        Case{"names from standard input: each answer ends in an empty line",
             {{"demo.csv", demo}},
             {"--names-from", "-", "@/demo.csv"},
             "Station_B\n",
             0,
             demo_report + "\n",
             {}},
        Case{"--all: every station in file order",
             {{"two.csv", "name,rain\nB,2\nA,1\n"}},
             {"--range", "0", "--all", "@/two.csv"},
             "",
             0,
             "B: amount of rain 2\nSimilar stations (range: 0)\n"
             "A: amount of rain 1\nSimilar stations (range: 0)\n",
             {}},
        Case{"--all: each name once, from its newest row, in the order of first rows",
             {{"r.csv", "name,rain\nB,2\nA,1\nB,7\nC,4\n"}},
             {"-q", "--range", "0", "--all", "@/r.csv"},
             "",
             0,
             "B: amount of rain 7\nSimilar stations (range: 0)\n"
             "A: amount of rain 1\nSimilar stations (range: 0)\n"
             "C: amount of rain 4\nSimilar stations (range: 0)\n",
             {}},
        Case{"an unknown name: status 1, the registry's message, the others reported",
             {{"demo.csv", demo}},
             {"@/demo.csv", "Nowhere", "Station_B", "--format", "text"},
             "",
             1,
             demo_report,
             {"No such station: Nowhere\n"}},
        Case{"an unknown name's control bytes are escaped",
             {{"demo.csv", demo}},
             {"@/demo.csv", "X\x1b[2J\x07\tY", "Station_B"},
             "",
             1,
             demo_report,
             {"No such station: X\\x1B[2J\\x07\\tY\n"}},
        Case{"an unknown name's control bytes are escaped in a stream too",
             {{"demo.csv", demo}},
             {"--names-from", "-", "@/demo.csv"},
             "X\x1b[2J\x07\tY\rStation_B\r",
             1,
             "No such station: X\x1b[2J\x07\tY\n\n" + demo_report + "\n",
             {"No such station: X\\x1B[2J\\x07\\tY\n"}},
        Case{"an unknown name in csv format",
             {{"demo.csv", demo}},
             {"--format", "csv", "@/demo.csv", "Nowhere"},
             "",
             1,
             "query,query_amount,name,amount,difference\n",
             {"No such station: Nowhere\n"}},
        Case{"a repeated name: the newer row is the station, the older one a neighbour",
             {{"r.csv", "name,rain\nA,1\nB,5\nA,2\n"}},
             {"@/r.csv", "A"},
             "",
             0,
             "A: amount of rain 2\nSimilar stations (range: 5)\n    A: amount of rain 1\n"
             "    B: amount of rain 5\n",
             {"@/r.csv: warning: 1 name occurs on more than one row", "\"A\" on lines 2, 4"}},
        Case{"the nearest: text names the count, lines in the report's format",
             {{"demo.csv", demo}},
             {"-k", "2", "@/demo.csv", "Station_B"},
             "",
             0,
             "Station_B: amount of rain 150.13\nNearest stations (count: 2)\n"
             "    Station_A: amount of rain 149.3\n    Station_C: amount of rain 160.3\n",
             {}},
        Case{"the nearest within a range: at most K, the header names both",
             {{"demo.csv", demo}},
             {"--nearest", "3", "--range", "10.17", "@/demo.csv", "Station_B"},
             "",
             0,
             "Station_B: amount of rain 150.13\nNearest stations (count: 3, range: 10.17)\n"
             "    Station_A: amount of rain 149.3\n    Station_C: amount of rain 160.3\n",
             {}},
        Case{"the nearest as the decimals are: equal distances of 0.1, the lower one first",
             {{"d.csv", "name,rain\nC,1.6\nB,1.5\nA,1.4\nE,1.5\n"}},
             {"-f", "csv", "-k", "3", "@/d.csv", "B"},
             "",
             0,
             "query,query_amount,name,amount,difference\nB,1.5,E,1.5,0\nB,1.5,A,1.4,-0.1\n"
             "B,1.5,C,1.6,0.1\n",
             {}},
        Case{"the nearest with a 17-digit amount: binary distances, within the range",
             {{"d.csv", "name,rain\nA,1.4\nD,1.45\nB,1.5\nC,1.6\nL,12345678901234567\n"}},
             {"-f", "csv", "-k", "9", "-r", "0.1", "@/d.csv", "B"},
             "",
             0,
             "query,query_amount,name,amount,difference\nB,1.5,D,1.45,-0.050000000000000044\n",
             {}},
        Case{"csv: a query that lists nobody keeps one row; an unknown name has none",
             {{"demo.csv", demo}},
             {"-f", "csv", "-r", "1", "@/demo.csv", "Station_Z", "Nowhere", "Station_B"},
             "",
             1,
             "query,query_amount,name,amount,difference\nStation_Z,1988.9,,,\n"
             "Station_B,150.13,Station_A,149.3,-0.83\n",
             {"No such station: Nowhere\n"}},
        Case{"csv in the file's locale: semicolons, decimal commas, quoted where needed",
             {{"s.csv", "name;rain\n\"Hay; Wye\";12,5\nBala;13\n"}},
             {"-f", "csv", "-d", ";", "--decimal", ",", "-r", "1", "@/s.csv", "Bala"},
             "",
             0,
             "query;query_amount;name;amount;difference\nBala;13;\"Hay; Wye\";12,5;-0,5\n",
             {}},
        Case{"--quiet silences the repeated-name warning",
             {{"r.csv", "name,rain\nA,1\nA,2\n"}},
             {"--quiet", "--range", "0", "@/r.csv", "A"},
             "",
             0,
             "A: amount of rain 2\nSimilar stations (range: 0)\n",
             {}}),
    [](const testing::TestParamInfo<Case> &info) { return "case" + std::to_string(info.index); });

// Every bad input: status 2, nothing on standard output, the file and line named.
INSTANTIATE_TEST_SUITE_P(
    BadInput, ReportProgram,
    testing::Values(
        Case{"an empty amount",
             {{"b.csv", "name,rain\nA,1\nB,\n"}},
             {"@/b.csv", "A"},
             "",
             2,
             "",
             {"tessarn-report: @/b.csv:3: the amount is empty"}},
        Case{"an amount that is not a number",
             {{"b.csv", "name,rain\nA,abc\n"}},
             {"@/b.csv", "A"},
             "",
             2,
             "",
             {"@/b.csv:2: the amount \"abc\" is not a number"}},
        Case{"a decimal comma",
             {{"b.csv", "name;rain\nA;1,5\n"}},
             {"--delimiter", ";", "@/b.csv", "A"},
             "",
             2,
             "",
             {"@/b.csv:2: the amount \"1,5\" is not a number (a decimal comma? pass --decimal ,)"}},
        Case{"NA",
             {{"b.csv", "name,rain\nA,NA\n"}},
             {"@/b.csv", "A"},
             "",
             2,
             "",
             {"@/b.csv:2: the amount is NA (missing)"}},
        Case{"nan",
             {{"b.csv", "name,rain\nA,nan\n"}},
             {"@/b.csv", "A"},
             "",
             2,
             "",
             {"@/b.csv:2: the amount \"nan\" is not a finite number"}},
        Case{"infinite",
             {{"b.csv", "name,rain\nA,1\nB,-inf\n"}},
             {"@/b.csv", "A"},
             "",
             2,
             "",
             {"@/b.csv:3: the amount \"-inf\" is not a finite number"}},
        Case{"an amount followed by other text",
             {{"b.csv", "name,rain\nA,12mm\n"}},
             {"@/b.csv", "A"},
             "",
             2,
             "",
             {"@/b.csv:2: the amount \"12mm\" is not a number"}},
        Case{"a row with fewer fields than the header",
             {{"b.csv", "name,rain\nA,1\nB\n"}},
             {"@/b.csv", "A"},
             "",
             2,
             "",
             {"@/b.csv:3: the row has 1 field, the header 2\n"}},
        Case{"an unterminated quote, named at the line where its row starts",
             {{"b.csv", "name,rain\nA,1\n\"B,2\nC,3\n"}},
             {"@/b.csv", "A"},
             "",
             2,
             "",
             {"@/b.csv:3: a quoted field is not closed"}},
        Case{"text after a closing quote",
             {{"b.csv", "name,rain\n\"A\"x,1\n"}},
             {"@/b.csv", "A"},
             "",
             2,
             "",
             {"@/b.csv:2: text follows the closing quote of a field"}},
        Case{"a NUL byte, as in a UTF-16 file",
             {{"b.csv", std::string("n\0a\0m\0e\0\n\0", 10)}},
             {"@/b.csv", "A"},
             "",
             2,
             "",
             {"@/b.csv:1: a NUL byte in a field (is the file UTF-16?"}},
        Case{"a header without the named column",
             {{"b.csv", "name,rain\nA,1\n"}},
             {"--amount-column", "rain_mm", "@/b.csv", "A"},
             "",
             2,
             "",
             {"@/b.csv:1: the header has no column \"rain_mm\""}},
        Case{"a missing file, with the system's reason",
             {},
             {"@/missing.csv", "A"},
             "",
             2,
             "",
             {"tessarn-report: @/missing.csv: No such file or directory"}},
        Case{"a missing file whose name holds control bytes, shown escaped",
             {},
             {"@/m\x1b[2Jissing\n.csv", "A"},
             "",
             2,
             "",
             {"tessarn-report: @/m\\x1B[2Jissing\\n.csv: No such file or directory\n"}},
        Case{"a directory", {}, {"@", "A"}, "", 2, "", {"tessarn-report: @: Is a directory"}},
        Case{"a missing names file",
             {{"demo.csv", demo}},
             {"--names-from", "@/none.txt", "@/demo.csv", "A"},
             "",
             2,
             "",
             {"@/none.txt: No such file or directory"}},
        Case{"a bad row after good ones prints nothing",
             {{"b.csv", demo + "Station_Q,x\n"}},
             {"@/b.csv", "Station_B"},
             "",
             2,
             "",
             {"@/b.csv:7:"}}),
    [](const testing::TestParamInfo<Case> &info) { return "case" + std::to_string(info.index); });

// Files as users have them: rows that disagree with the header, locales,
// missing-value markers, line ends, column names, and the options that serve them.
INSTANTIATE_TEST_SUITE_P(
    FilesAsUsersHaveThem, ReportProgram,
    testing::Values(
        Case{"an unquoted decimal comma makes a row longer than the header",
             {{"b.csv", "name,rain\nA,1,5\nB,2,25\nC,3\n"}},
             {"@/b.csv", "A"},
             "",
             2,
             "",
             {"@/b.csv:2: the row has 3 fields, the header 2 (an unquoted decimal comma? see "
              "--decimal)\n"}},
        Case{"a row too long for other reasons gets no decimal-comma hint",
             {{"b.csv", "name,rain\nA,1\nB,wet,dry\n"}},
             {"@/b.csv", "A"},
             "",
             2,
             "",
             {"@/b.csv:3: the row has 3 fields, the header 2\n"}},
        Case{"nor when a decimal comma explains one extra field of two",
             {{"b.csv", "name,rain\nA,1\nB,1,5,x\n"}},
             {"@/b.csv", "A"},
             "",
             2,
             "",
             {"@/b.csv:3: the row has 4 fields, the header 2\n"}},
        Case{"two columns of decimal commas explain two extra fields",
             {{"b.csv", "name,rain,temp\nA,1,5\nB,1,5,12,3\n"}},
             {"@/b.csv", "A"},
             "",
             2,
             "",
             {"@/b.csv:3: the row has 5 fields, the header 3 (an unquoted decimal comma? see "
              "--decimal)\n"}},
        Case{"nor when only the field after the amount holds digits",
             {{"b.csv", "name,rain,note\nA,1,x\nB,,5,x\n"}},
             {"@/b.csv", "A"},
             "",
             2,
             "",
             {"@/b.csv:3: the row has 4 fields, the header 3\n"}},
        Case{"the hint for an amount column before others, with an exponent",
             {{"b.csv", "rain,name\n1,A\n-2,5e1,B\n"}},
             {"-n", "name", "-a", "rain", "@/b.csv", "A"},
             "",
             2,
             "",
             {"@/b.csv:3: the row has 3 fields, the header 2 (an unquoted decimal comma? see "
              "--decimal)\n"}},
        Case{"without a header, rows must agree with the first row; skipped when asked",
             {{"b.csv", "A,1\nB,2,5\n;\n"}},
             {"--no-header", "--skip-invalid", "-r", "1", "@/b.csv", "A"},
             "",
             0,
             "A: amount of rain 1\nSimilar stations (range: 1)\n",
             {"@/b.csv: skipped 2 rows (2 unusable), on lines 2, 3\n"}},
        Case{"an empty name",
             {{"b.csv", "name,rain\nA,1\n\"\",2\n"}},
             {"@/b.csv", "A"},
             "",
             2,
             "",
             {"@/b.csv:3: the name is empty\n"}},
        Case{"a row of empty fields counts as a row; only empty lines are skipped",
             {{"c.csv", "name,rain\n\nA,1\n,\n\"\",\"\"\n"}},
             {"--skip-invalid", "@/c.csv", "A"},
             "",
             0,
             "A: amount of rain 1\nSimilar stations (range: 5)\n",
             {"@/c.csv: skipped 2 rows (2 unusable), on lines 4, 5\n"}},
        Case{"a decimal comma in a semicolon export, the range too",
             {{"eu.csv", "Station;Niederschlag\nA;12,5\nB;-0,3\nC;1,2e1\nD;13\n"}},
             {"-d", ";", "--decimal", ",", "-r", "0,5", "@/eu.csv", "A"},
             "",
             0,
             "A: amount of rain 12.5\nSimilar stations (range: 0.5)\n"
             "    C: amount of rain 12\n    D: amount of rain 13\n",
             {}},
        Case{"--decimal-comma with tabs, answered in kind; with the comma delimiter it is refused",
             {{"t.tsv", "name\train\nA\t0,25\nB\t0,5\n"}},
             {"--decimal-comma", "-d", "tab", "-f", "csv", "-r", "0,25", "@/t.tsv", "A"},
             "",
             0,
             "query\tquery_amount\tname\tamount\tdifference\nA\t0,25\tB\t0,5\t0,25\n",
             {}},
        Case{"a thousands separator is an error with a hint true for it",
             {{"b.csv", "name,rain\nA,\"1,234.5\"\n"}},
             {"@/b.csv", "A"},
             "",
             2,
             "",
             {"@/b.csv:2: the amount \"1,234.5\" is not a number (thousands separators are not "
              "read; the decimal separator is '.')"}},
        Case{"a decimal point under --decimal ,",
             {{"b.csv", "name;rain\nA;1.5\n"}},
             {"-d", ";", "--decimal-comma", "@/b.csv", "A"},
             "",
             2,
             "",
             {"@/b.csv:2: the amount \"1.5\" is not a number (the decimal separator is ',', as "
              "--decimal says)"}},
        Case{"a header of one field holding ';' hints at --delimiter",
             {{"b.csv", "name;rain\nA;1\n"}},
             {"@/b.csv", "A"},
             "",
             2,
             "",
             {"@/b.csv:1: the header has 1 field, no column 2 (its one field holds ';': pass "
              "--delimiter ';')"}},
        Case{"a named column missing from a tab-separated file read as CSV",
             {{"b.csv", "name\train\nA\t1\n"}},
             {"-a", "rain", "@/b.csv", "A"},
             "",
             2,
             "",
             {"@/b.csv:1: the header has no column \"rain\"; its columns are \"name\\train\" (its "
              "one field holds '\\t': pass --delimiter tab)"}},
        Case{"--na markers beside empty and NA; the skipped rows say which were missing",
             {{"m.csv", "name,rain\nA,1\nB,-9999\nC, M \nD,NA\nE,\nF,x\nG,2\n"}},
             {"--na", "-9999", "--na", "M", "--skip-invalid", "-r", "1", "@/m.csv", "A"},
             "",
             0,
             "A: amount of rain 1\nSimilar stations (range: 1)\n    G: amount of rain 2\n",
             {"@/m.csv: skipped 5 rows (4 with a missing amount, 1 unusable), on lines 3, 4, 5, "
              "6, 7\n"}},
        Case{"a --na marker is a data error without --skip-invalid",
             {{"m.csv", "name,rain\nA,1\nB,-9999\n"}},
             {"--na", "-9999", "@/m.csv", "A"},
             "",
             2,
             "",
             {"@/m.csv:3: the amount is -9999 (missing)\n"}},
        Case{"a column matched after trimming blanks, when just one matches",
             {{"h.csv", "id, Name , Rain (mm)\n1,A,1\n2,B,2\n"}},
             {"-n", "Name", "-a", "Rain (mm)", "-r", "1", "@/h.csv", "A"},
             "",
             0,
             "A: amount of rain 1\nSimilar stations (range: 1)\n    B: amount of rain 2\n",
             {}},
        Case{"blanks and tabs around an amount are trimmed; an amount of blanks is missing",
             {{"w.csv", "name;rain\nA; \t1 \t\nB;2\t\nC; \t \n"}},
             {"-d", ";", "--skip-invalid", "-r", "1", "@/w.csv", "A"},
             "",
             0,
             "A: amount of rain 1\nSimilar stations (range: 1)\n    B: amount of rain 2\n",
             {"@/w.csv: skipped 1 row (1 with a missing amount), on line 4\n"}},
        Case{"two columns that match after trimming are no match; the message lists both",
             {{"h.csv", "rain ,name, rain\n1,A,2\n"}},
             {"-n", "name", "-a", "rain", "@/h.csv", "A"},
             "",
             2,
             "",
             {"@/h.csv:1: the header has 2 columns \"rain\" once blanks are trimmed: \"rain \" "
              "(column 1), \" rain\" (column 3); give one's exact text or its number\n"}},
        Case{"two columns of the same exact text: naming it is an error that names both",
             {{"h.csv", "name,name,rain\nA,X,1\n"}},
             {"-n", "name", "-a", "rain", "@/h.csv", "A"},
             "",
             2,
             "",
             {exactly("tessarn-report: @/h.csv:1: the header has two columns \"name\": column 1 "
                      "and column 2; give one's number\n")}},
        Case{"two columns of the same exact text: a column number still picks one",
             {{"h.csv", "name,name,rain\nA,X,1\nB,Y,2\n"}},
             {"-n", "2", "-a", "rain", "-r", "1", "@/h.csv", "X"},
             "",
             0,
             "X: amount of rain 1\nSimilar stations (range: 1)\n    Y: amount of rain 2\n",
             {}},
        Case{"a missing column's message lists the first twenty columns and counts the rest",
             {{"h.csv", "c1,c2,c3,c4,c5,c6,c7,c8,c9,c10,c11,c12,c13,c14,c15,c16,c17,c18,c19,c20,"
                        "c21,c22,c23\n"}},
             {"-a", "rain", "@/h.csv", "A"},
             "",
             2,
             "",
             {exactly("tessarn-report: @/h.csv:1: the header has no column \"rain\"; its columns "
                      "are \"c1\", \"c2\", \"c3\", \"c4\", \"c5\", \"c6\", \"c7\", \"c8\", "
                      "\"c9\", \"c10\", \"c11\", \"c12\", \"c13\", \"c14\", \"c15\", \"c16\", "
                      "\"c17\", \"c18\", \"c19\", \"c20\" and 3 more\n")}},
        Case{"the header's exact text wins over trimming",
             {{"h.csv", "name, rain, rain \nA,1,2\nB,3,4\n"}},
             {"-a", " rain ", "-r", "9", "@/h.csv", "A"},
             "",
             0,
             "A: amount of rain 2\nSimilar stations (range: 9)\n    B: amount of rain 4\n",
             {}},
        Case{"a header column named as a number is chosen by name; other numbers count columns",
             {{"y.csv", "name,2020,2\nA,1,5\nB,3,7\n"}},
             {"-a", "2020", "-r", "9", "@/y.csv", "A"},
             "",
             0,
             "A: amount of rain 1\nSimilar stations (range: 9)\n    B: amount of rain 3\n",
             {}},
        Case{"a number that is also a header's exact text: the text wins",
             {{"y.csv", "name,2020,2\nA,1,5\nB,3,7\n"}},
             {"-a", "2", "-r", "9", "@/y.csv", "A"},
             "",
             0,
             "A: amount of rain 5\nSimilar stations (range: 9)\n    B: amount of rain 7\n",
             {}},
        Case{"the default columns are the first and the second, whatever the header calls them",
             {{"p.csv", "0,1,2\nA,1.5,9\nB,2,8\n"}},
             {"@/p.csv", "A"},
             "",
             0,
             "A: amount of rain 1.5\nSimilar stations (range: 5)\n    B: amount of rain 2\n",
             {}},
        Case{"a number that is no header's text counts columns",
             {{"y.csv", "name,2020,x\nA,1,5\nB,3,7\n"}},
             {"-a", "3", "-r", "9", "@/y.csv", "A"},
             "",
             0,
             "A: amount of rain 5\nSimilar stations (range: 9)\n    B: amount of rain 7\n",
             {}},
        Case{"old exports end lines with a lone CR",
             {{"cr.csv", "name,rain\rA,1\rB,2\r"}},
             {"-r", "1", "@/cr.csv", "A"},
             "",
             0,
             "A: amount of rain 1\nSimilar stations (range: 1)\n    B: amount of rain 2\n",
             {}},
        Case{"a NUL byte is named at the line where its row starts",
             {{"b.csv", std::string("name,rain\nA,\"1\n\0\"\n", 18)}},
             {"@/b.csv", "A"},
             "",
             2,
             "",
             {"@/b.csv:2: a NUL byte in a field"}},
        Case{"a control byte in a message is escaped, never raw",
             {{"b.csv", "name,rain\nA,\"1\r2\x01\"\n"}},
             {"@/b.csv", "A"},
             "",
             2,
             "",
             {"@/b.csv:2: the amount \"1\\r2\\x01\" is not a number\n"}},
        Case{"an underflowing amount reads as 0; the report still works",
             {{"u.csv", "name,rain\nA,1e-400\nB,0\n"}},
             {"-r", "0", "@/u.csv", "A"},
             "",
             0,
             "A: amount of rain 0\nSimilar stations (range: 0)\n    B: amount of rain 0\n",
             {}},
        Case{"an overflowing amount is out of range",
             {{"b.csv", "name,rain\nA,1e400\n"}},
             {"@/b.csv", "A"},
             "",
             2,
             "",
             {"@/b.csv:2: the amount \"1e400\" is out of range\n"}},
        Case{"a count of nearest beyond any registry's size lists every station, on any target",
             {{"demo.csv", demo}},
             {"-k", "4294967296", "@/demo.csv", "Station_B", "--names-from", "-"},
             "Station_J\n",
             0,
             "Station_B: amount of rain 150.13\nNearest stations (count: 4294967296)\n"
             "    Station_A: amount of rain 149.3\n    Station_C: amount of rain 160.3\n"
             "    Station_J: amount of rain 120.23\n    Station_Z: amount of rain 1988.9\n\n"
             "Station_J: amount of rain 120.23\nNearest stations (count: 4294967296)\n"
             "    Station_A: amount of rain 149.3\n    Station_B: amount of rain 150.13\n"
             "    Station_C: amount of rain 160.3\n    Station_Z: amount of rain 1988.9\n\n",
             {}},
        Case{"a count of nearest beyond any integer type, written as given without its zeros",
             {{"demo.csv", demo}},
             {"-k", "000999999999999999999999999", "-f", "json", "@/demo.csv", "Station_Z"},
             "",
             0,
             "{\"query\":\"Station_Z\",\"amount\":1988.9,\"nearest\":999999999999999999999999,"
             "\"neighbours\":[{\"name\":\"Station_C\",\"amount\":160.3,\"difference\":-1828.6},"
             "{\"name\":\"Station_B\",\"amount\":150.13,\"difference\":-1838.77},"
             "{\"name\":\"Station_A\",\"amount\":149.3,\"difference\":-1839.6},"
             "{\"name\":\"Station_J\",\"amount\":120.23,\"difference\":-1868.67}]}\n",
             {}},
        Case{"an absent name: up to three names it may stand for, best first; none for a stranger",
             {{"s.csv", "name,rain\nSeattle Tacoma,1\nSeatle,2\nBoise,3\nboise,4\nSEATTLE,5\n"
                        "Seattle,6\nSeatle,7\nBo,8\n"}},
             {"-r", "0", "@/s.csv", "Seattl", "Bose", "Sea", "B", "Xyz", "Seattle"},
             "",
             1,
             "Seattle: amount of rain 6\nSimilar stations (range: 0)\n",
             {exactly("tessarn-report: @/s.csv: warning: 1 name occurs on more than one row; a "
                      "report starts from the last such row, the others are listed as neighbours: "
                      "\"Seatle\" on lines 3, 8\n"
                      "No such station: Seattl (did you mean \"SEATTLE\", \"Seattle\" or "
                      "\"Seatle\"?)\n"
                      "No such station: Bose (did you mean \"Boise\" or \"boise\"?)\n"
                      "No such station: Sea (did you mean \"Seattle Tacoma\", \"Seatle\" or "
                      "\"SEATTLE\"?)\n"
                      "No such station: B\n"
                      "No such station: Xyz\n")}},
        Case{"an absent name whose row was skipped is named as skipped, with its line and reason",
             {{"s.csv", "name,rain\nA,1\nB,NA\nC,x\nD\nB,-\n"}},
             {"--skip-invalid", "-j", "2", "@/s.csv", "B", "C", "D", "A"},
             "",
             1,
             "A: amount of rain 1\nSimilar stations (range: 5)\n",
             {exactly("tessarn-report: @/s.csv: skipped 4 rows (1 with a missing amount, 3 "
                      "unusable), on lines 3, 4, 5, 6\n"
                      "No such station: B (its row, line 6, was skipped: the amount \"-\" is not a "
                      "number)\n"
                      "No such station: C (its row, line 4, was skipped: the amount \"x\" is not a "
                      "number)\n"
                      "No such station: D (its row, line 5, was skipped: the row has 1 field, the "
                      "header 2)\n")}},
        Case{"R's write.csv2: a quoted header joined by ';' hints at --delimiter",
             {{"q.csv", "\"city\";\"inches\"\n\"A\";1\n"}},
             {"@/q.csv", "A"},
             "",
             2,
             "",
             {exactly("tessarn-report: @/q.csv:1: text follows the closing quote of a field (a "
                      "quoted field followed by ';': pass --delimiter ';')\n")}},
        Case{"a quoted header joined by tabs hints at --delimiter tab",
             {{"q.tsv", "\"city\"\t\"inches\"\n\"A\"\t1\n"}},
             {"@/q.tsv", "A"},
             "",
             2,
             "",
             {exactly("tessarn-report: @/q.tsv:1: text follows the closing quote of a field (a "
                      "quoted field followed by '\\t': pass --delimiter tab)\n")}},
        Case{"a short word the file repeats where an amount belongs hints at --na",
             {{"t.csv", "name,rain\nA,1\nB,T\nC,2\nD,T\n"}},
             {"@/t.csv", "A"},
             "",
             2,
             "",
             {exactly("tessarn-report: @/t.csv:3: the amount \"T\" is not a number (a mark of a "
                      "missing amount? pass --na T)\n")}},
        Case{"a mark the shell would expand is quoted in the hint",
             {{"t.csv", "name;rain\nA;1\nB;*\nC;*\n"}},
             {"-d", ";", "@/t.csv", "A"},
             "",
             2,
             "",
             {exactly("tessarn-report: @/t.csv:3: the amount \"*\" is not a number (a mark of a "
                      "missing amount? pass --na '*')\n")}},
        Case{"a word the file holds once as a field gets no --na hint",
             {{"t.csv", "name,rain\nA,1\nB,T\nC,Tx\n"}},
             {"@/t.csv", "A"},
             "",
             2,
             "",
             {exactly("tessarn-report: @/t.csv:3: the amount \"T\" is not a number\n")}},
        Case{"a word too long for a mark gets no --na hint",
             {{"t.csv", "name,rain\nA,1\nB,trace\nC,trace\n"}},
             {"@/t.csv", "A"},
             "",
             2,
             "",
             {exactly("tessarn-report: @/t.csv:3: the amount \"trace\" is not a number\n")}},
        Case{"--count: each name's line and how many its report lists, in text",
             {{"demo.csv", demo}},
             {"-c", "@/demo.csv", "Station_B", "Station_Z", "Nowhere", "Station_C"},
             "",
             1,
             "Station_B: amount of rain 150.13\nSimilar stations (range: 5): 1\n"
             "Station_Z: amount of rain 1988.9\nSimilar stations (range: 5): 0\n"
             "Station_C: amount of rain 160.3\nSimilar stations (range: 5): 0\n",
             {exactly("No such station: Nowhere\n")}},
        Case{
            "--count with -k and a range, in csv",
            {{"demo.csv", demo}},
            {"--count", "-k", "3", "-r", "11", "-f", "csv", "@/demo.csv", "Station_B", "Station_J"},
            "",
            0,
            "query,query_amount,count\nStation_B,150.13,2\nStation_J,120.23,0\n",
            {}},
        Case{"--count with -k beyond the stations, in json",
             {{"demo.csv", demo}},
             {"-c", "-k", "99", "-f", "json", "@/demo.csv", "Station_B", "Nowhere"},
             "",
             1,
             "{\"query\":\"Station_B\",\"amount\":150.13,\"nearest\":99,\"count\":4}\n"
             "{\"query\":\"Nowhere\",\"error\":\"No such station\"}\n",
             {"No such station: Nowhere\n"}},
        Case{"--count of a range that lists nobody, in the file's locale",
             {{"day.csv", "name;rain\nA;1,5\nB;2\nC;1,5\n"}},
             {"-c", "-d", ";", "--decimal", ",", "-r", "-1", "-f", "csv", "--names-from", "-",
              "@/day.csv"},
             "C\nA\n",
             0,
             "query;query_amount;count\nC;1,5;0\n\nA;1,5;0\n\n",
             {}},
        Case{"a long file, most names repeated: the warning names its column of dates for --by",
             {{"l.csv", "name,rain,Obs Date\nA,1,x\nB,2,x\nA,3,y\nB,4,y\nC,4,y\n"}},
             {"-r", "-1", "@/l.csv", "C"},
             "",
             0,
             "C: amount of rain 4\nSimilar stations (range: -1)\n",
             {exactly(
                 "tessarn-report: @/l.csv: warning: 2 names occur on more than one row; a report "
                 "starts from the last such row, the others are listed as neighbours: \"A\" "
                 "on lines 2, 4; \"B\" on lines 3, 5; most names repeat, as in a file "
                 "of several dates: for a report per date, pass --by 'Obs Date'\n")}},
        Case{"a long file without a column named for dates: --by COLUMN",
             {{"l.csv", "name,rain\nA,1\nB,2\nA,3\nB,4\n"}},
             {"-r", "-1", "@/l.csv", "A"},
             "",
             0,
             "A: amount of rain 3\nSimilar stations (range: -1)\n",
             {exactly(
                 "tessarn-report: @/l.csv: warning: 2 names occur on more than one row; a report "
                 "starts from the last such row, the others are listed as neighbours: \"A\" "
                 "on lines 2, 4; \"B\" on lines 3, 5; most names repeat, as in a file "
                 "of several dates: for a report per date, pass --by COLUMN, the column of the "
                 "dates\n")}},
        Case{"a few names repeated: no word of dates",
             {{"l.csv", "date,name,rain\nx,A,1\nx,B,2\ny,A,3\ny,C,4\ny,D,5\n"}},
             {"-n", "name", "-a", "rain", "-r", "-1", "@/l.csv", "A"},
             "",
             0,
             "A: amount of rain 3\nSimilar stations (range: -1)\n",
             {exactly("tessarn-report: @/l.csv: warning: 1 name occurs on more than one row; a "
                      "report starts from the last such row, the others are listed as neighbours: "
                      "\"A\" on lines 2, 4\n")}},
        Case{"text has six significant digits, as the help says",
             {{"d.csv", "name,rain\nA,1234.567\nB,1234.5671\n"}},
             {"-r", "1000000", "@/d.csv", "A"},
             "",
             0,
             "A: amount of rain 1234.57\nSimilar stations (range: 1e+06)\n"
             "    B: amount of rain 1234.57\n",
             {}},
        Case{"csv has every digit",
             {{"d.csv", "name,rain\nA,1234.567\nB,1234.5671\n"}},
             {"-r", "1000000", "-f", "csv", "@/d.csv", "A"},
             "",
             0,
             "query,query_amount,name,amount,difference\nA,1234.567,B,1234.5671,0.0001\n",
             {}},
        Case{"a file without stations is a data error, said once",
             {{"h.csv", "name,rain\n"}},
             {"@/h.csv", "A", "B"},
             "",
             2,
             "",
             {exactly("tessarn-report: @/h.csv: no stations\n")}},
        Case{
            "a file whose rows are all skipped has no stations either",
            {{"h.csv", "name,rain\nA,NA\n"}},
            {"--skip-invalid", "--names-from", "-", "@/h.csv"},
            "A\n",
            2,
            "",
            {exactly("tessarn-report: @/h.csv: skipped 1 row (1 with a missing amount), on line 2\n"
                     "tessarn-report: @/h.csv: no stations\n")}},
        Case{"names from a file with a byte-order mark and lone CRs",
             {{"demo.csv", demo}, {"names.txt", "\xEF\xBB\xBFStation_B\r\rStation_A\r"}},
             {"--names-from", "@/names.txt", "--range", "0", "@/demo.csv"},
             "",
             0,
             "Station_B: amount of rain 150.13\nSimilar stations (range: 0)\n"
             "Station_A: amount of rain 149.3\nSimilar stations (range: 0)\n",
             {}},
        Case{"a NUL byte in the names is an error with the UTF-16 hint",
             {{"demo.csv", demo}, {"names.txt", std::string("Station_B\nSta\0tion_A\n", 21)}},
             {"--names-from", "@/names.txt", "@/demo.csv"},
             "",
             2,
             "",
             {"@/names.txt:2: a NUL byte in a name (is the file UTF-16?"}},
        Case{"json: one object a line, an unknown name as an error object",
             {{"j.csv", "name,rain\n\"Q\"\"uote\\\",1.5\nB,1.4\nC,9\n"}},
             {"--format=json", "-r", "0.1", "@/j.csv", "Q\"uote\\", "Nowhere"},
             "",
             1,
             "{\"query\":\"Q\\\"uote\\\\\",\"amount\":1.5,\"range\":0.1,\"neighbours\":[{\"name\":"
             "\"B\",\"amount\":1.4,\"difference\":-0.1}]}\n"
             "{\"query\":\"Nowhere\",\"error\":\"No such station\"}\n",
             {"No such station: Nowhere\n"}},
        Case{"json: bytes that are not UTF-8 become U+FFFD, with one warning",
             {{"j.csv", "name,rain\nA,1\n\xFF"
                        "B,2\n\xC3\xA9t\xE9,3\n"}},
             {"-f", "json", "-r", "9", "@/j.csv", "A"},
             "",
             0,
             "{\"query\":\"A\",\"amount\":1,\"range\":9,\"neighbours\":[{\"name\":\"\xEF\xBF\xBD"
             "B\",\"amount\":2,\"difference\":1},{\"name\":\"\xC3\xA9t\xEF\xBF\xBD\",\"amount\":3,"
             "\"difference\":2}]}\n",
             {"@/j.csv:3: warning: a name is not UTF-8"}},
        Case{"names that begin with '-' after --, options before and after FILE",
             {{"g.csv", "cell,rain\n-142.5_-59.5,1\n-1_2,1.5\n--,9\n"}},
             {"-r", "0.5", "@/g.csv", "-q", "--", "-142.5_-59.5", "--"},
             "",
             0,
             "-142.5_-59.5: amount of rain 1\nSimilar stations (range: 0.5)\n"
             "    -1_2: amount of rain 1.5\n--: amount of rain 9\nSimilar stations (range: 0.5)\n",
             {}},
        Case{"FILE - after --",
             {},
             {"-r", "1", "--", "-", "-1"},
             "name,rain\n-1,1\n+1,2\n",
             0,
             "-1: amount of rain 1\nSimilar stations (range: 1)\n    +1: amount of rain 2\n",
             {}},
        Case{"under --decimal , the range may be written with a point",
             {{"eu.csv", "name;rain\nA;1\nB;1,5\nC;1,75\n"}},
             {"-d", ";", "--decimal", ",", "-r", "0.5", "@/eu.csv", "A"},
             "",
             0,
             "A: amount of rain 1\nSimilar stations (range: 0.5)\n    B: amount of rain 1.5\n",
             {}},
        Case{"short options clustered, and --opt=value",
             {{"r.csv", "name,rain\nA,1\nA,2\nB,3\n"}},
             {"-qr1", "--amount-column=2", "@/r.csv", "A"},
             "",
             0,
             "A: amount of rain 2\nSimilar stations (range: 1)\n    A: amount of rain 1\n"
             "    B: amount of rain 3\n",
             {}}),
    [](const testing::TestParamInfo<Case> &info) { return "case" + std::to_string(info.index); });

// Equal amounts, -0 and 0 among them, compared as decimals (one place) and,
// with 17 digits, as doubles.
const std::string zero_ranges_exact = "name,rain\nA,1\nB,1\nD,-0\nE,0\nC,1.5\n";
// Written out, 1e16 has 17 digits, past the 15 up to which amounts compare as decimals, so this
// file goes by doubles, N and M included. Each station has exactly one partner of equal amount: Q
// and R, N and M. A range of -0 must list that partner, since -0 equals 0, and a range of -1e-300
// must list nobody, leaving one csv row with empty fields for each query.
const std::string zero_ranges_binary = "name,rain\nQ,1e16\nR,1e16\nN,-0\nM,0\n";

// Amounts compare as the decimals the file writes, whatever binary makes of
// them; beyond 15 digits they compare as doubles, as the registry does.
INSTANTIATE_TEST_SUITE_P(
    DecimalRule, ReportProgram,
    testing::Values(
        Case{"1.4, 1.5, 1.6 at 0.1: both neighbours, though 1.5 - 1.4 > 0.1 in binary",
             {{"d.csv", "name,rain\nA,1.4\nB,1.5\nC,1.6\nD,1.7\n"}},
             {"-f", "csv", "-r", "0.1", "@/d.csv", "B"},
             "",
             0,
             "query,query_amount,name,amount,difference\nB,1.5,A,1.4,-0.1\nB,1.5,C,1.6,0.1\n",
             {}},
        Case{"0.2 and 0.3 at 0.1, from either side",
             {{"d.csv", "name,rain\nA,0.2\nB,0.3\n"}},
             {"-f", "csv", "-r", "0.1", "@/d.csv", "A", "B"},
             "",
             0,
             "query,query_amount,name,amount,difference\nA,0.2,B,0.3,0.1\nB,0.3,A,0.2,-0.1\n",
             {}},
        Case{"steps of 1e-7, the range just below and at a step",
             {{"d.csv", "name,rain\nA,3e-7\nB,4e-7\nC,5.0e-7\nD,0.0000002\n"}},
             {"-f", "csv", "-r", "1e-7", "@/d.csv", "B"},
             "",
             0,
             "query,query_amount,name,amount,difference\nB,4e-07,A,3e-07,-0.0000001\n"
             "B,4e-07,C,5e-07,0.0000001\n",
             {}},
        Case{"amounts near 10^9 with two decimals",
             {{"d.csv",
               "name,rain\nA,999999999.97\nB,999999999.98\nC,999999999.99\nD,1000000000\n"}},
             {"-f", "csv", "-r", "0.01", "@/d.csv", "B", "C"},
             "",
             0,
             "query,query_amount,name,amount,difference\n"
             "B,999999999.98,A,999999999.97,-0.01\nB,999999999.98,C,999999999.99,0.01\n"
             "C,999999999.99,B,999999999.98,-0.01\nC,999999999.99,D,1e+09,0.01\n",
             {}},
        Case{"a range that is not a whole number of steps ends the walk between them",
             {{"d.csv", "name,rain\nA,1.4\nB,1.5\nC,1.65\n"}},
             {"-r", "0.14", "@/d.csv", "B"},
             "",
             0,
             "B: amount of rain 1.5\nSimilar stations (range: 0.14)\n    A: amount of rain 1.4\n",
             {}},
        Case{"amounts of a million digits and more, each digit at its true place",
             {{"d.csv", "name,rain\nA,0." + std::string(1000010, '0') + "1e1000015\nB,1" +
                            std::string(1000005, '0') + "e-1000003\nC,10001\nD,101\n"}},
             {"-f", "csv", "-r", "1", "@/d.csv", "A", "B"},
             "",
             0,
             "query,query_amount,name,amount,difference\nA,10000,C,10001,1\nB,100,D,101,1\n",
             {}},
        Case{"an exponent past any double: out of range, said so",
             {{"d.csv", "name,rain\nA,1\nB,1e99999999999999999999999\n"}},
             {"@/d.csv", "A"},
             "",
             2,
             "",
             {"@/d.csv:3: the amount \"1e99999999999999999999999\" is out of range\n"}},
        Case{"a 17-digit amount: the binary rule of the registry",
             {{"d.csv", "name,rain\nA,1.4\nD,1.45\nB,1.5\nC,1.6\nL,12345678901234567\n"}},
             {"-f", "csv", "-r", "0.1", "@/d.csv", "B"},
             "",
             0,
             "query,query_amount,name,amount,difference\nB,1.5,D,1.45,-0.050000000000000044\n",
             {}},
        Case{"a run of equal amounts, 0 and -0 alternating, each line with its own sign",
             {{"z.csv", "name,rain\nQ,0\nA,0\nB,-0\nC,0\nD,-0.0\nE,0.1\nF,0.10\n"}},
             {"-r", "0.1", "@/z.csv", "Q"},
             "",
             0,
             "Q: amount of rain 0\nSimilar stations (range: 0.1)\n    A: amount of rain 0\n"
             "    B: amount of rain -0\n    C: amount of rain 0\n    D: amount of rain -0\n"
             "    E: amount of rain 0.1\n    F: amount of rain 0.1\n",
             {}},
        // A range below zero lists nobody and skips the walk; -0 is no such range.
        Case{"decimals: a range of -0 lists equal amounts, -0 and 0 among them",
             {{"e.csv", zero_ranges_exact}},
             {"--all", "-r", "-0", "@/e.csv"},
             "",
             0,
             "A: amount of rain 1\nSimilar stations (range: -0)\n    B: amount of rain 1\n"
             "B: amount of rain 1\nSimilar stations (range: -0)\n    A: amount of rain 1\n"
             "D: amount of rain -0\nSimilar stations (range: -0)\n    E: amount of rain 0\n"
             "E: amount of rain 0\nSimilar stations (range: -0)\n    D: amount of rain -0\n"
             "C: amount of rain 1.5\nSimilar stations (range: -0)\n",
             {}},
        Case{"decimals: a range one unit below zero lists nobody, each query keeping its row",
             {{"e.csv", zero_ranges_exact}},
             {"--all", "-f", "csv", "-r", "-0.01", "@/e.csv"},
             "",
             0,
             "query,query_amount,name,amount,difference\nA,1,,,\nB,1,,,\nD,-0,,,\nE,0,,,\n"
             "C,1.5,,,\n",
             {}},
        Case{"doubles: a range of -0 lists equal amounts, -0 and 0 among them",
             {{"b.csv", zero_ranges_binary}},
             {"--all", "-r", "-0", "@/b.csv"},
             "",
             0,
             "Q: amount of rain 1e+16\nSimilar stations (range: -0)\n    R: amount of rain 1e+16\n"
             "R: amount of rain 1e+16\nSimilar stations (range: -0)\n    Q: amount of rain 1e+16\n"
             "N: amount of rain -0\nSimilar stations (range: -0)\n    M: amount of rain 0\n"
             "M: amount of rain 0\nSimilar stations (range: -0)\n    N: amount of rain -0\n",
             {}},
        Case{"doubles: a range just below zero lists nobody, each query keeping its row",
             {{"b.csv", zero_ranges_binary}},
             {"--all", "-f", "csv", "-r", "-1e-300", "@/b.csv"},
             "",
             0,
             "query,query_amount,name,amount,difference\nQ,1e+16,,,\nR,1e+16,,,\nN,-0,,,\n"
             "M,0,,,\n",
             {}}),
    [](const testing::TestParamInfo<Case> &info) { return "case" + std::to_string(info.index); });

// Command lines that are wrong in themselves. f.csv is not created for them, and the expected
// message is about the option and not about a missing file, so the arguments have to be checked
// before the file is opened. The limit on threads is built from UINT_MAX, so the expected text
// follows the width of the target's unsigned int. A minus sign is no error as such: other tables
// pass a range of -1, while -1 as a column or as a count of nearest is refused here.
INSTANTIATE_TEST_SUITE_P(
    Usage, ReportProgram,
    testing::Values(
        Case{
            "no file", {}, {}, "", 2, "", {"no station file given", "Try 'tessarn-report --help'"}},
        Case{"a bad delimiter",
             {},
             {"--delimiter", "|", "f.csv"},
             "",
             2,
             "",
             {"the delimiter must be , or ; or tab"}},
        Case{"a range that is not a number",
             {},
             {"--range", "5,0", "f.csv"},
             "",
             2,
             "",
             {"the range '5,0' is not a number"}},
        Case{"a bad format",
             {},
             {"--format", "xml", "f.csv"},
             "",
             2,
             "",
             {"the format must be text, csv or json, not 'xml'"}},
        Case{"column 0",
             {},
             {"--name-column", "0", "f.csv"},
             "",
             2,
             "",
             {"a column is a header's text or a number from 1"}},
        Case{"a named column without a header",
             {},
             {"--no-header", "--name-column", "name", "f.csv"},
             "",
             2,
             "",
             {"needs a header"}},
        Case{"no name: a usage error, not every station",
             {},
             {"f.csv"},
             "",
             2,
             "",
             {"no station to report: give a NAME, --names-from NAMES, or --all"}},
        Case{"--all with names", {}, {"--all", "f.csv", "A"}, "", 2, "", {"give it no names"}},
        Case{"a decimal comma with the comma delimiter",
             {},
             {"--decimal", ",", "f.csv", "A"},
             "",
             2,
             "",
             {"a decimal comma needs another delimiter than ','"}},
        Case{"a range of nan",
             {},
             {"-r", "nan", "f.csv", "A"},
             "",
             2,
             "",
             {"the range must be a finite number, not 'nan'"}},
        Case{"an infinite range",
             {},
             {"--range=-inf", "f.csv", "A"},
             "",
             2,
             "",
             {"the range must be a finite number, not '-inf'"}},
        Case{"a negative column number",
             {},
             {"-n", "-1", "f.csv", "A"},
             "",
             2,
             "",
             {"a column is a header's text or a number from 1, not '-1'"}},
        Case{"a negative count of nearest",
             {},
             {"-k", "-1", "f.csv", "A"},
             "",
             2,
             "",
             {"the count of --nearest must be a whole number from 0, not '-1'"}},
        Case{"a count of nearest that is not a whole number",
             {},
             {"--nearest=2.5", "f.csv", "A"},
             "",
             2,
             "",
             {"the count of --nearest must be a whole number from 0, not '2.5'"}},
        Case{"a thread count of 0 says which counts there are",
             {},
             {"-j", "0", "f.csv", "A"},
             "",
             2,
             "",
             {"the number of threads must be a whole number from 1 to " + std::to_string(UINT_MAX) +
              ", not '0'"}},
        Case{"a thread count beyond the largest",
             {},
             {"--threads=99999999999999", "f.csv", "A"},
             "",
             2,
             "",
             {"the number of threads must be a whole number from 1 to " + std::to_string(UINT_MAX) +
              ", not '99999999999999'"}},
        Case{"an empty names file name is no file, not none",
             {},
             {"--names-from=", "f.csv", "A"},
             "",
             2,
             "",
             {"--names-from needs a file name (- for standard input)"}},
        Case{"a decimal comma in the output with the comma delimiter",
             {},
             {"--output-decimal", ",", "f.csv", "A"},
             "",
             2,
             "",
             {"a decimal comma in the output needs another delimiter than ','"}},
        Case{"a bad output delimiter",
             {},
             {"--output-delimiter", "|", "f.csv", "A"},
             "",
             2,
             "",
             {"the output delimiter must be , or ; or tab, not '|'"}},
        Case{"standard input twice",
             {},
             {"--names-from", "-", "-"},
             "",
             2,
             "",
             {"standard input cannot hold both"}}),
    [](const testing::TestParamInfo<Case> &info) { return "case" + std::to_string(info.index); });

// The options themselves: each command line and the whole of standard error
// it gets, so that no message loses a line or prints a raw control byte.
struct OptionCase {
    // Passed to the program as they stand: '@' is not expanded, and f.csv names no file that the
    // test makes, since these command lines must fail before a file is read.
    std::vector<std::string> args;
    // Control bytes are written here in the escaped form the message must show, such as \\x1B for
    // the single byte \x1b among the arguments.
    std::string says; // between "tessarn-report: " and the line that points to --help
};

// Shows a failing command line argument by argument. PrintToString puts quotes around each one and
// escapes control bytes, so an argument such as \x1b[2J does not act on the terminal that shows
// the test's log.
void PrintTo(const OptionCase &c, std::ostream *os)
{
    for (const std::string &a : c.args)
        *os << testing::PrintToString(a) << ' ';
}

// A suite apart from ReportProgram, because status, output and the frame of the message are the
// same for all its entries: the table gives the command line and the message, and the test
// supplies the rest.
class ReportOptions : public testing::TestWithParam<OptionCase> {};

// A usage error must end with status 2, print nothing on standard output and say exactly what is
// expected on standard error. The last comparison is for equality, so a second message, a lost
// line or an unescaped control byte fails it.
TEST_P(ReportOptions, AreUsageErrorsWithTheWholeMessage)
{
    const OptionCase &c = GetParam();
    char pattern[] = "/tmp/tessarn-report-test.XXXXXX";
    const std::string dir = mkdtemp(pattern);
    // The file has to be there for run to open, although these command lines fail before any input
    // is needed.
    write_text(dir + "/stdin", "");
    const Outcome result = run(c.args, dir, dir + "/stdin");
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    // The prefix and the last line are added here, so the table cannot vary them. An entry's text
    // comes without a final newline, because the literal after it begins with one.
    EXPECT_EQ(result.err, "tessarn-report: " + c.says +
                              "\nTry 'tessarn-report --help' for more information.\n");
    std::system(("rm -rf '" + dir + "'").c_str());
}

// Starts with a newline, so it can be appended straight to a message and becomes its second line.
// In the table it follows the unknown options, where the argument may have been meant as a
// station's name, such as -142.5_-59.5; known options that are misused, and ambiguous ones, go
// without it.
const std::string dash_hint =
    "\nA NAME that begins with '-' goes after '--': tessarn-report [options] -- FILE NAME...";

// Pins how an option is read. A prefix stands for a long option when it fits just one: --qui is
// --quiet and --ran is --range, and the message gives the full name, while --name and --deci fit
// two and are refused with both. In a cluster the letters are taken one by one: in -qd the q is
// accepted and d lacks its value, in -qx the x is named, and -142.5_-59.5 already stops at -1. In
// -q\x1b[2J the message shows the whole argument, escaped, and not a single letter.
INSTANTIATE_TEST_SUITE_P(
    Table, ReportOptions,
    testing::Values(
        OptionCase{{"--quiet=yes", "f.csv", "A"}, "option '--quiet' takes no value"},
        OptionCase{{"--help=foo"}, "option '--help' takes no value"},
        OptionCase{{"--no-header=1", "f.csv", "A"}, "option '--no-header' takes no value"},
        OptionCase{{"--all=1", "f.csv"}, "option '--all' takes no value"},
        OptionCase{{"--skip-invalid=1", "f.csv", "A"}, "option '--skip-invalid' takes no value"},
        OptionCase{{"--version=1"}, "option '--version' takes no value"},
        OptionCase{{"--decimal-comma=", "f.csv", "A"}, "option '--decimal-comma' takes no value"},
        OptionCase{{"--qui=1", "f.csv", "A"}, "option '--quiet' takes no value"},
        OptionCase{{"--name", "x", "f.csv", "A"},
                   "option '--name' is ambiguous; it could be --name-column or --names-from"},
        OptionCase{{"--deci=,", "f.csv", "A"},
                   "option '--deci' is ambiguous; it could be --decimal or --decimal-comma"},
        OptionCase{{"f.csv", "-142.5_-59.5"}, "unknown option '-1' in '-142.5_-59.5'" + dash_hint},
        OptionCase{{"--colour", "x", "f.csv"}, "unknown option '--colour'" + dash_hint},
        OptionCase{{"--colour=red", "f.csv", "A"}, "unknown option '--colour'" + dash_hint},
        OptionCase{{"--=x", "f.csv", "A"}, "unknown option '--=x'" + dash_hint},
        OptionCase{{"-qx", "f.csv", "A"}, "unknown option '-x' in '-qx'" + dash_hint},
        OptionCase{{"-x"}, "unknown option '-x'" + dash_hint},
        OptionCase{{"-\x05", "f.csv", "A"}, "unknown option '-\\x05'" + dash_hint},
        OptionCase{{"-q\x1b[2J", "f.csv", "A"}, "unknown option '-q\\x1B[2J'" + dash_hint},
        OptionCase{{"--\a", "f.csv", "A"}, "unknown option '--\\x07'" + dash_hint},
        OptionCase{{"f.csv", "--range"}, "option '--range' needs a value"},
        OptionCase{{"f.csv", "--ran"}, "option '--range' needs a value"},
        OptionCase{{"f.csv", "A", "-r"}, "option '-r' needs a value"},
        OptionCase{{"f.csv", "A", "-qd"}, "option '-d' needs a value"},
        OptionCase{{"-d", "\x01", "f.csv", "A"},
                   "the delimiter must be , or ; or tab, not '\\x01'"},
        OptionCase{{"-f", "x\ny", "f.csv", "A"},
                   "the format must be text, csv or json, not 'x\\ny'"},
        OptionCase{{"-r", "1\t", "-r", "\b", "f.csv", "A"}, "the range '\\x08' is not a number"},
        OptionCase{{"-n", "\x7f", "--no-header", "f.csv", "A"},
                   "a column named '\\x7F' needs a header (drop --no-header)"}),
    [](const testing::TestParamInfo<OptionCase> &info) {
        // A test's name should keep to letters and digits, which the arguments do not, so the
        // position in the table serves instead. An entry put in front of others renumbers them,
        // and a filter by name then picks another case.
        return "case" + std::to_string(info.index);
    });

// Help that was asked for is a result and not an error, so it goes to standard output with status
// 0, unlike the usage errors above, which go to standard error with status 2.
TEST(ReportProgramHelp, GoesToStandardOutputWithStatusZero)
{
    char pattern[] = "/tmp/tessarn-report-test.XXXXXX";
    const std::string dir = mkdtemp(pattern);
    write_text(dir + "/stdin", "");
    // No station file and no name are given: --help, and --version below, must work without the
    // arguments that a report needs.
    const Outcome help = run({"--help"}, dir, dir + "/stdin");
    EXPECT_EQ(help.status, 0);
    // rfind with position 0 can match at the very start and nowhere else, so this tests for a
    // prefix without searching the rest. The text after the first line can change without touching
    // the test.
    EXPECT_EQ(help.out.rfind("Usage: tessarn-report [options] FILE NAME...\n", 0), 0u);
    EXPECT_EQ(help.err, "");
    // Uses the folder again: both output files are truncated and written anew. The first outcome
    // is not affected, as it holds its texts as strings.
    const Outcome version = run({"--version"}, dir, dir + "/stdin");
    EXPECT_EQ(version.status, 0);
    // Requires the program's name and a blank after it; what follows, the version itself, is left
    // open.
    EXPECT_EQ(version.out.rfind("tessarn-report ", 0), 0u);
    std::system(("rm -rf '" + dir + "'").c_str());
}

// A full disk is reported as such, whether the reports fill the writer's
// buffer many times over or are written only at the end.
TEST(ReportProgramWrite, AFullDiskIsAnError)
{
    // A write to /dev/full fails with "No space left on device", which gives a full disk without
    // filling one. Not all systems have the device, and there the test is reported as skipped and
    // not as passed.
    if (access("/dev/full", W_OK) != 0)
        GTEST_SKIP() << "no /dev/full here";
    char pattern[] = "/tmp/tessarn-report-test.XXXXXX";
    const std::string dir = mkdtemp(pattern);
    write_text(dir + "/stdin", "");
    // All 50000 stations get the same amount, so the report of S1 lists the other 49999, each at a
    // distance of 0. At 27 bytes a line or more that is over 1.3 million bytes, far more than an
    // output buffer usually holds.
    std::string many = "name,amount\n";
    for (int i = 0; i < 50000; i++)
        many.append("S").append(std::to_string(i)).append(",1.5\n");
    // The commands below name both files by their full path, because '@' is expanded for the
    // tables' cases and not here.
    write_text(dir + "/many.csv", many);
    write_text(dir + "/demo.csv", demo);
    // Three kinds of output: a text report of many thousand lines, one of three lines, and an
    // answer in json to a name read from standard input. All three must end with the same status
    // and the same message.
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{dir + "/many.csv", "S1"},
          {dir + "/demo.csv", "Station_B"},
          {"-f", "json", "--names-from", "-", dir + "/demo.csv"}}) {
        // The third run reads its query from here, while the first two take theirs from the
        // arguments. It replaces the empty file made above.
        write_text(dir + "/stdin", "Station_B\n");
        const Outcome result = run(args, dir, dir + "/stdin", "/dev/full");
        // 2 and not 1, although the names are known and the data is good: a report that could not
        // be delivered counts as a failure of the run. args[0] tells the runs apart in the
        // message.
        EXPECT_EQ(result.status, 2) << args[0];
        // Compared whole, so the message must come once, with the system's reason, however many
        // writes failed.
        EXPECT_EQ(result.err, "tessarn-report: cannot write the reports: No space left on device\n")
            << args[0];
    }
    // The help's text is larger than the stream's buffer: part of it fails
    // before the flush, which then has nothing left to fail on.
    for (const char *option : {"--help", "--version"}) {
        // The outcome's out is not looked at, since run leaves it empty for a path chosen by the
        // caller.
        const Outcome result = run({option}, dir, dir + "/stdin", "/dev/full");
        EXPECT_EQ(result.status, 2) << option;
        // The wording differs from that of the runs above, as no reports were asked for here.
        EXPECT_EQ(result.err, "tessarn-report: cannot write to standard output: No space left on "
                              "device\n")
            << option;
    }
    std::system(("rm -rf '" + dir + "'").c_str());
}

} // namespace
