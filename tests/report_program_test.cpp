// tessarn-report as a process: a table of station files and arguments, each
// with the exit status, the exact standard output and what standard error
// must say. In arguments and expected texts, "@" stands for the folder that
// holds the case's files.
#include <gtest/gtest.h>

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

extern char **environ;

namespace {

struct Outcome {
    int status;
    std::string out, err;
};

std::string read_text(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_text(const std::string &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// Runs tessarn-report with args, standard input read from stdin_path.
Outcome run(const std::vector<std::string> &args, const std::string &dir,
            const std::string &stdin_path)
{
    std::vector<std::string> argv_text = {TESSARN_REPORT};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &a : argv_text)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string out = dir + "/stdout", err = dir + "/stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, stdin_path.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return Outcome{-1, "", "cannot start " TESSARN_REPORT};
    int status = 0;
    waitpid(pid, &status, 0);
    return Outcome{WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), read_text(out),
                   read_text(err)};
}

std::string with_dir(std::string text, const std::string &dir)
{
    for (size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at + dir.size()))
        text.replace(at, 1, dir);
    return text;
}

struct Case {
    const char *what;
    std::map<std::string, std::string> files; // name in the case's folder -> content
    std::vector<std::string> args;
    std::string stdin_text;
    int status;
    std::string out;                   // exact
    std::vector<std::string> err_says; // each must occur; none means stderr is empty
};

void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.what;
}

class ReportProgram : public testing::TestWithParam<Case> {};

TEST_P(ReportProgram, ExitsPrintsAndComplainsAsExpected)
{
    const Case &c = GetParam();
    char pattern[] = "/tmp/tessarn-report-test.XXXXXX";
    const std::string dir = mkdtemp(pattern);
    for (const auto &[name, content] : c.files)
        write_text(dir + "/" + name, content);
    write_text(dir + "/stdin", c.stdin_text);
    std::vector<std::string> args;
    for (const std::string &a : c.args)
        args.push_back(with_dir(a, dir));

    const Outcome result = run(args, dir, dir + "/stdin");
    EXPECT_EQ(result.status, c.status) << result.err;
    EXPECT_EQ(result.out, with_dir(c.out, dir));
    if (c.err_says.empty()) {
        EXPECT_EQ(result.err, "");
    }
    for (const std::string &says : c.err_says)
        EXPECT_NE(result.err.find(with_dir(says, dir)), std::string::npos)
            << "standard error:\n"
            << result.err << "does not say: " << with_dir(says, dir);
    std::system(("rm -rf '" + dir + "'").c_str());
}

const std::string demo = "name,amount\nStation_J,120.23\nStation_B,150.13\nStation_Z,1988.9\n"
                         "Station_A,149.3\nStation_C,160.3\n";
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
            {"--range", "2", fixtures + "/spreadsheet.csv", "Bala", "O\"Neill Point"},
            "",
            0,
            "Bala: amount of rain 13\nSimilar stations (range: 2)\n"
            "    Hay-on-Wye, Powys: amount of rain 12.5\n    O\"Neill Point: amount of rain 14.25\n"
            "O\"Neill Point: amount of rain 14.25\nSimilar stations (range: 2)\n"
            "    Bala: amount of rain 13\n    Hay-on-Wye, Powys: amount of rain 12.5\n",
            {}},
        Case{"columns chosen by header text, rows of empty fields skipped",
             {},
             {"--name-column", "Station", "--amount-column", "Rain (mm)", "--range", "30",
              fixtures + "/spreadsheet.csv", "Tregaron"},
             "",
             0,
             "Tregaron: amount of rain 40\nSimilar stations (range: 30)\n"
             "    O\"Neill Point: amount of rain 14.25\n    Bala: amount of rain 13\n"
             "    Hay-on-Wye, Powys: amount of rain 12.5\n",
             {}},
        Case{"R's write.csv: NA is a data error on its line",
             {},
             {"--name-column", "station", "--amount-column", "rain", fixtures + "/r_write_csv.csv"},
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
             {"r_write_csv.csv: skipped 1 row without a usable amount, on line 3"}},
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
        Case{"csv format: quoted as needed, shortest numbers, signed differences",
             {{"q.csv", "name,rain\n\"Hay, \"\"Wye\"\"\",0.1\nB,0.3\nC,-0.2\n"}},
             {"--format", "csv", "--range", "1", "@/q.csv", "B", "Hay, \"Wye\""},
             "",
             0,
             "query,name,amount,difference\nB,\"Hay, \"\"Wye\"\"\",0.1,-0.19999999999999998\n"
             "B,C,-0.2,-0.5\n\"Hay, \"\"Wye\"\"\",C,-0.2,-0.30000000000000004\n"
             "\"Hay, \"\"Wye\"\"\",B,0.3,0.19999999999999998\n",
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
        Case{"names from standard input",
             {{"demo.csv", demo}},
             {"--names-from", "-", "@/demo.csv"},
             "Station_B\n",
             0,
             demo_report,
             {}},
        Case{"without names, every station in file order",
             {{"two.csv", "name,rain\nB,2\nA,1\n"}},
             {"--range", "0", "@/two.csv"},
             "",
             0,
             "B: amount of rain 2\nSimilar stations (range: 0)\n"
             "A: amount of rain 1\nSimilar stations (range: 0)\n",
             {}},
        Case{"an unknown name: status 1, the registry's message, the others reported",
             {{"demo.csv", demo}},
             {"@/demo.csv", "Nowhere", "Station_B", "--format", "text"},
             "",
             1,
             demo_report,
             {"No such station: Nowhere\n"}},
        Case{"an unknown name in csv format",
             {{"demo.csv", demo}},
             {"--format", "csv", "@/demo.csv", "Nowhere"},
             "",
             1,
             "query,name,amount,difference\n",
             {"No such station: Nowhere\n"}},
        Case{"a repeated name: the newer row is the station, the older one a neighbour",
             {{"r.csv", "name,rain\nA,1\nB,5\nA,2\n"}},
             {"@/r.csv", "A"},
             "",
             0,
             "A: amount of rain 2\nSimilar stations (range: 5)\n    A: amount of rain 1\n"
             "    B: amount of rain 5\n",
             {"@/r.csv: warning: 1 name occurs on more than one row", "\"A\" on lines 2, 4"}},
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
             {"@/b.csv"},
             "",
             2,
             "",
             {"@/b.csv:2: the amount \"abc\" is not a number"}},
        Case{"a decimal comma",
             {{"b.csv", "name;rain\nA;1,5\n"}},
             {"--delimiter", ";", "@/b.csv"},
             "",
             2,
             "",
             {"@/b.csv:2: the amount \"1,5\" is not a number (the decimal separator is '.')"}},
        Case{"NA",
             {{"b.csv", "name,rain\nA,NA\n"}},
             {"@/b.csv"},
             "",
             2,
             "",
             {"@/b.csv:2: the amount is NA (missing)"}},
        Case{"nan",
             {{"b.csv", "name,rain\nA,nan\n"}},
             {"@/b.csv"},
             "",
             2,
             "",
             {"@/b.csv:2: the amount \"nan\" is not a finite number"}},
        Case{"infinite",
             {{"b.csv", "name,rain\nA,1\nB,-inf\n"}},
             {"@/b.csv"},
             "",
             2,
             "",
             {"@/b.csv:3: the amount \"-inf\" is not a finite number"}},
        Case{"an amount followed by other text",
             {{"b.csv", "name,rain\nA,12mm\n"}},
             {"@/b.csv"},
             "",
             2,
             "",
             {"@/b.csv:2: the amount \"12mm\" is not a number"}},
        Case{"a row without the chosen column",
             {{"b.csv", "name,rain\nA,1\nB\n"}},
             {"@/b.csv"},
             "",
             2,
             "",
             {"@/b.csv:3: the row has 1 field, no column 2"}},
        Case{"an unterminated quote, named at the line where its row starts",
             {{"b.csv", "name,rain\nA,1\n\"B,2\nC,3\n"}},
             {"@/b.csv"},
             "",
             2,
             "",
             {"@/b.csv:3: a quoted field is not closed"}},
        Case{"text after a closing quote",
             {{"b.csv", "name,rain\n\"A\"x,1\n"}},
             {"@/b.csv"},
             "",
             2,
             "",
             {"@/b.csv:2: text follows the closing quote of a field"}},
        Case{"a NUL byte, as in a UTF-16 file",
             {{"b.csv", std::string("n\0a\0m\0e\0\n\0", 10)}},
             {"@/b.csv"},
             "",
             2,
             "",
             {"@/b.csv:1: a NUL byte in a field (is the file UTF-16?"}},
        Case{"a header without the named column",
             {{"b.csv", "name,rain\nA,1\n"}},
             {"--amount-column", "rain_mm", "@/b.csv"},
             "",
             2,
             "",
             {"@/b.csv:1: the header has no column \"rain_mm\""}},
        Case{"a missing file, with the system's reason",
             {},
             {"@/missing.csv"},
             "",
             2,
             "",
             {"tessarn-report: @/missing.csv: No such file or directory"}},
        Case{"a directory", {}, {"@"}, "", 2, "", {"tessarn-report: @: Is a directory"}},
        Case{"a missing names file",
             {{"demo.csv", demo}},
             {"--names-from", "@/none.txt", "@/demo.csv"},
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

INSTANTIATE_TEST_SUITE_P(
    Usage, ReportProgram,
    testing::Values(
        Case{
            "no file", {}, {}, "", 2, "", {"no station file given", "Try 'tessarn-report --help'"}},
        Case{"an unknown option",
             {},
             {"--colour", "x", "f.csv"},
             "",
             2,
             "",
             {"unknown option --colour"}},
        Case{"an option without its value",
             {},
             {"f.csv", "--range"},
             "",
             2,
             "",
             {"option --range needs a value"}},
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
             {"--format", "json", "f.csv"},
             "",
             2,
             "",
             {"the format must be text or csv"}},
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
        Case{"standard input twice",
             {},
             {"--names-from", "-", "-"},
             "",
             2,
             "",
             {"standard input cannot hold both"}}),
    [](const testing::TestParamInfo<Case> &info) { return "case" + std::to_string(info.index); });

TEST(ReportProgramHelp, GoesToStandardOutputWithStatusZero)
{
    char pattern[] = "/tmp/tessarn-report-test.XXXXXX";
    const std::string dir = mkdtemp(pattern);
    write_text(dir + "/stdin", "");
    const Outcome help = run({"--help"}, dir, dir + "/stdin");
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("Usage: tessarn-report [options] FILE [NAME...]\n", 0), 0u);
    EXPECT_EQ(help.err, "");
    const Outcome version = run({"--version"}, dir, dir + "/stdin");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("tessarn-report ", 0), 0u);
    std::system(("rm -rf '" + dir + "'").c_str());
}

} // namespace
