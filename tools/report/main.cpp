// tessarn-report: the registry's similarity reports on a station file.
//
// Every row of the file is registered in file order, then each named station
// is reported through the registry. Nothing reaches standard output unless the
// file, the names and the options are all sound.
#include "csv.h"
#include "station_file.h"

#include <tessarn/hashtable.h>
#include <tessarn/rain.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#ifndef TESSARN_VERSION
#define TESSARN_VERSION "unknown"
#endif

namespace {

const char program[] = "tessarn-report";

// Exit statuses.
constexpr int every_name_reported = 0, some_name_unknown = 1, usage_or_data_error = 2;

const char usage[] = R"(Usage: tessarn-report [options] FILE [NAME...]

Registers every station of FILE, a CSV file with a name and an amount of rain
on each row, and prints the report for each NAME: the station itself, then the
stations whose amount lies within the range of its own, the lower ones nearest
first, then the higher ones nearest first. Without any NAME, every station of
the file is reported, in file order. FILE - reads standard input.

Options:
  --name-column COL     the column of the names: a header's text or a number
                        counted from 1 (default 1)
  --amount-column COL   the column of the amounts (default 2)
  --no-header           the first row is a station, not a header
  --delimiter C         the field delimiter: , (default), ; or tab (also \t)
  --range R             the range of a report (default 5); a negative one lists
                        no neighbours
  --names-from FILE     reports also the names in FILE, one a line (- for
                        standard input, when the station file is not -)
  --format text|csv     text (default): the registry's report lines; csv: the
                        header query,name,amount,difference and one row for
                        each listed station
  --skip-invalid        skip rows without a usable amount instead of failing,
                        and say which lines were skipped
  --quiet               no warning about names that occur on several rows
  -h, --help            print this help and exit
  --version             print the version and exit

Exit status: 0 when every name was reported, 1 when some name is not in FILE
(each one gets "No such station: NAME" on standard error), 2 for a usage or
data error, with nothing printed on standard output.
)";

struct Options {
    LoadOptions load;
    std::string file;
    std::vector<std::string> names;
    std::string names_from; // empty when there is none
    double range = 5;
    bool csv_format = false;
    bool quiet = false;
};

void complain(const std::string &message)
{
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s\n", program, message.c_str());
}

int usage_error(const std::string &message)
{
    complain(message + "\nTry 'tessarn-report --help' for more information.");
    return usage_or_data_error;
}

std::string display_name(const std::string &path)
{
    return path == "-" ? "standard input" : path;
}

bool parse_delimiter(std::string_view text, char &delimiter)
{
    if (text == "," || text == ";" || text == "\t" || text == "tab" || text == "\\t") {
        delimiter = text.size() == 1 && text != "\t" ? text[0] : '\t';
        return true;
    }
    return false;
}

// Reads the options into options, or returns the usage error's message.
std::string parse_options(int argc, char **argv, Options &options, bool &exit_now)
{
    std::vector<std::string> operands;
    bool options_done = false;
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        if (options_done || arg == "-" || arg.empty() || arg[0] != '-') {
            operands.push_back(arg);
            continue;
        }
        if (arg == "--") {
            options_done = true;
            continue;
        }
        if (arg == "-h" || arg == "--help") {
            std::fputs(usage, stdout);
            exit_now = true;
            return "";
        }
        if (arg == "--version") {
            std::printf("%s %s\n", program, TESSARN_VERSION);
            exit_now = true;
            return "";
        }
        if (arg == "--no-header") {
            options.load.header = false;
        } else if (arg == "--skip-invalid") {
            options.load.skip_invalid = true;
        } else if (arg == "--quiet") {
            options.quiet = true;
        } else {
            // An option with a value: "--option value" or "--option=value".
            std::string value;
            const size_t equals = arg.find('=');
            if (equals != std::string::npos) {
                value = arg.substr(equals + 1);
                arg.resize(equals);
            } else if (i + 1 < argc) {
                value = argv[++i];
            } else {
                return "option " + arg + " needs a value";
            }
            if (arg == "--name-column") {
                options.load.name_column = value;
            } else if (arg == "--amount-column") {
                options.load.amount_column = value;
            } else if (arg == "--delimiter") {
                if (!parse_delimiter(value, options.load.delimiter))
                    return "the delimiter must be , or ; or tab, not '" + value + "'";
            } else if (arg == "--range") {
                const std::optional<double> range = parse_number(value);
                if (!range)
                    return "the range '" + value + "' is not a number";
                options.range = *range;
            } else if (arg == "--names-from") {
                options.names_from = value;
            } else if (arg == "--format") {
                if (value != "text" && value != "csv")
                    return "the format must be text or csv, not '" + value + "'";
                options.csv_format = value == "csv";
            } else {
                return "unknown option " + arg;
            }
        }
    }
    if (operands.empty())
        return "no station file given";
    options.file = operands[0];
    options.names.assign(operands.begin() + 1, operands.end());
    for (const std::string *column : {&options.load.name_column, &options.load.amount_column})
        if (std::string fault = column_fault(*column, options.load.header); !fault.empty())
            return fault;
    if (options.file == "-" && options.names_from == "-")
        return "standard input cannot hold both the stations and the names";
    return "";
}

// Reads a whole file, or standard input for "-"; returns the system's reason
// when it cannot.
std::string read_file(const std::string &path, std::string &text)
{
    const int fd = path == "-" ? STDIN_FILENO : open(path.c_str(), O_RDONLY);
    if (fd < 0)
        return std::strerror(errno);
    struct stat status {};
    if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode))
        text.reserve(static_cast<size_t>(status.st_size));
    std::string reason;
    char buffer[1 << 16];
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got > 0) {
            text.append(buffer, static_cast<size_t>(got));
        } else if (got == 0) {
            break;
        } else if (errno != EINTR) {
            reason = std::strerror(errno);
            break;
        }
    }
    if (fd != STDIN_FILENO)
        close(fd);
    return reason;
}

// The names of a names file, one a line; a CR before the LF and empty lines
// are dropped.
std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty())
            lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

std::string list_of_lines(const std::vector<size_t> &lines, size_t most)
{
    std::string text;
    for (size_t i = 0; i < lines.size() && i < most; i++)
        text += (i ? ", " : "") + std::to_string(lines[i]);
    return lines.size() > most ? text + ", ..." : text;
}

// One warning line naming a few of the names that occur on several rows.
void warn_about_repeated_names(const StationFile &file, const std::string &shown)
{
    std::unordered_map<std::string_view, std::vector<size_t>> rows_of;
    std::vector<std::string_view> repeated;
    for (size_t i = 0; i < file.names.size(); i++) {
        std::vector<size_t> &rows = rows_of[file.names[i]];
        rows.push_back(file.lines[i]);
        if (rows.size() == 2)
            repeated.push_back(file.names[i]);
    }
    std::string examples;
    for (size_t i = 0; i < repeated.size() && i < 3; i++)
        examples += (i ? "; \"" : "\"") + std::string(repeated[i]) + "\" on lines " +
                    list_of_lines(rows_of[repeated[i]], 4);
    if (repeated.size() > 3)
        examples += "; and " + std::to_string(repeated.size() - 3) + " more";
    complain(shown + ": warning: " + std::to_string(repeated.size()) +
             (repeated.size() == 1 ? " name occurs" : " names occur") +
             " on more than one row; a report starts from the last such row, the others are "
             "listed as neighbours: " +
             examples);
}

// Every distinct name of the file, in the order of first appearance.
std::vector<std::string> every_name(const StationFile &file)
{
    std::unordered_set<std::string_view> seen;
    std::vector<std::string> names;
    for (const char *name : file.names)
        if (seen.insert(name).second)
            names.emplace_back(name);
    return names;
}

std::string shortest(double value)
{
    char buffer[64];
    const std::to_chars_result written = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, written.ptr);
}

struct CsvReport {
    std::string query; // already quoted
};

void write_csv_row(const near_station *station, void *context)
{
    const auto *csv_report = static_cast<const CsvReport *>(context);
    const std::string row = csv_report->query + ',' + csv::quoted(station->name, ',') + ',' +
                            shortest(station->amount) + ',' + shortest(station->difference) + '\n';
    std::fputs(row.c_str(), stdout);
}

// Reports one name; false when it is not registered.
bool report(const std::string &name, const Options &options, bool known_registered)
{
    if (!options.csv_format) {
        const bool registered = known_registered || ht_contains_key(name.c_str());
        nearStations(name.c_str(), options.range); // it answers an unknown name itself
        return registered;
    }
    CsvReport context{csv::quoted(name.c_str(), ',')};
    if (visitNearStations(name.c_str(), options.range, nullptr, write_csv_row, &context))
        return true;
    std::fflush(stdout);
    std::fprintf(stderr, "No such station: %s\n", name.c_str());
    return false;
}

int run(const Options &options)
{
    StationFile file;
    const std::string shown = display_name(options.file);
    if (const std::string reason = read_file(options.file, file.text); !reason.empty()) {
        complain(shown + ": " + reason);
        return usage_or_data_error;
    }
    csv::Error error;
    if (!load_stations(file, options.load, error)) {
        complain(shown + (error.line ? ":" + std::to_string(error.line) : "") + ": " +
                 error.message);
        return usage_or_data_error;
    }
    std::vector<std::string> names = options.names;
    if (!options.names_from.empty()) {
        std::string text;
        if (const std::string reason = read_file(options.names_from, text); !reason.empty()) {
            complain(display_name(options.names_from) + ": " + reason);
            return usage_or_data_error;
        }
        std::vector<std::string> more = lines_of(text);
        names.insert(names.end(), std::make_move_iterator(more.begin()),
                     std::make_move_iterator(more.end()));
    }

    initStation();
    addStations(file.names.data(), file.amounts.data(), file.names.size());
    if (const size_t skipped = file.skipped_lines.size(); skipped > 0)
        complain(shown + ": skipped " + std::to_string(skipped) +
                 (skipped == 1 ? " row" : " rows") + " without a usable amount, on " +
                 (skipped == 1 ? "line " : "lines ") + list_of_lines(file.skipped_lines, 10));
    if (!options.quiet && static_cast<size_t>(ht_size()) < file.names.size())
        warn_about_repeated_names(file, shown);

    const bool every_station = names.empty() && options.names_from.empty();
    if (every_station)
        names = every_name(file);
    if (options.csv_format)
        std::fputs("query,name,amount,difference\n", stdout);
    int status = every_name_reported;
    for (const std::string &name : names)
        if (!report(name, options, every_station))
            status = some_name_unknown;
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        complain(std::string("cannot write the reports: ") + std::strerror(errno));
        return usage_or_data_error;
    }
    return status;
}

} // namespace

int main(int argc, char **argv)
{
    Options options;
    bool exit_now = false;
    const std::string problem = parse_options(argc, argv, options, exit_now);
    if (exit_now)
        return std::fflush(stdout) == 0 ? every_name_reported : usage_or_data_error;
    if (!problem.empty())
        return usage_error(problem);
    return run(options);
}
