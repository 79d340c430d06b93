// tessarn-report: the registry's similarity reports on a station file.
//
// Every row of the file is registered in file order, then each named station
// is reported. Nothing reaches standard output unless the file, the names and
// the options are all sound; only names streamed from standard input are
// reported one by one as they come.
#include "every_station.h"
#include "groups.h"
#include "missing_name.h"
#include "name_offsets.h"
#include "options.h"
#include "output.h"
#include "parallel_load.h"
#include "report.h"
#include "report_plot.h"
#include "station_file.h"

#include <tessarn/bst.h>
#include <tessarn/hashtable.h>
#include <tessarn/rain.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <unordered_map>
#include <vector>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {

const char program[] = "tessarn-report";

// Exit statuses.
constexpr int every_name_reported = 0, some_name_unknown = 1, usage_or_data_error = 2,
              plot_not_written = 3;

void complain(const std::string &message)
{
    standard_output().flush();
    std::fprintf(stderr, "%s: %s\n", program, message.c_str());
}

// The status after --help or --version, which fails when standard output
// refused any part of the text, whether on a write or at the flush.
int printed_status()
{
    if (std::fflush(stdout) == 0 && !std::ferror(stdout))
        return every_name_reported;
    const int reason = errno != 0 ? errno : EIO;
    std::fprintf(stderr, "%s: cannot write to standard output: %s\n", program,
                 std::strerror(reason));
    return usage_or_data_error;
}

int usage_error(const std::string &message)
{
    complain(message + "\nTry 'tessarn-report --help' for more information.");
    return usage_or_data_error;
}

// A file's name as messages show it, control bytes escaped.
std::string display_name(const std::string &path)
{
    return path == "-" ? "standard input" : escaped(path);
}

// The room for the text's next read: about twice its own, within what a text
// holds (doubling near that wraps a 32-bit size_t).
size_t grown_room(const FileText &text, size_t step)
{
    const size_t most = most_text_bytes();
    return text.room > (most - step) / 2 ? most : 2 * text.room + step;
}

// Reads a whole file, or standard input for "-"; returns the system's reason
// when it cannot.
std::string read_file(const std::string &path, FileText &text, unsigned threads = 1)
{
    const int fd = path == "-" ? STDIN_FILENO : open(path.c_str(), O_RDONLY);
    if (fd < 0)
        return std::strerror(errno);
    struct stat status {};
    // A regular file's size plus room for the read that finds its end, so the
    // text is never copied into a larger buffer.
    constexpr size_t step = 1 << 16;
    if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
        static_cast<uintmax_t>(status.st_size) < most_text_bytes() - step)
        if (make_room(text, static_cast<size_t>(status.st_size) + step)) // else as it comes
            (void)read_at_once(fd, text, static_cast<size_t>(status.st_size), threads);
    std::string reason;
    for (;;) {
        // Read straight into the text's spare room: no copy through a buffer.
        if (text.size == most_text_bytes() ||
            (text.room - text.size < step && !make_room(text, grown_room(text, step)))) {
            reason = "too large to hold in memory";
            break;
        }
        const ssize_t got = read(fd, text.data() + text.size, text.room - text.size);
        set_size(text, text.size + (got > 0 ? static_cast<size_t>(got) : 0));
        if (got == 0)
            break;
        if (got < 0 && errno != EINTR) {
            reason = std::strerror(errno);
            break;
        }
    }
    if (fd != STDIN_FILENO)
        close(fd);
    return reason;
}

// A names file, one name a line: LF, CRLF or a lone CR ends a line, empty
// lines are dropped, a UTF-8 byte-order mark at the start is skipped.
struct NamesReader {
    std::string_view text;
    size_t line = 1;
    std::string fault; // after a NUL byte: its line and what it means
};

// The next name, or false at the end or after a NUL byte, which sets fault.
bool next_name(NamesReader &r, std::string &name)
{
    if (r.line == 1 && r.text.substr(0, 3) == "\xEF\xBB\xBF")
        r.text.remove_prefix(3);
    for (;;) {
        if (r.text.empty())
            return false;
        const size_t end = std::min(r.text.find_first_of("\r\n"), r.text.size());
        const std::string_view line = r.text.substr(0, end);
        const size_t line_end = end < r.text.size() && r.text[end] == '\r' &&
                                        end + 1 < r.text.size() && r.text[end + 1] == '\n'
                                    ? 2
                                    : 1;
        r.text.remove_prefix(std::min(r.text.size(), end + line_end));
        const size_t number = r.line++;
        if (line.find('\0') != std::string_view::npos) {
            r.fault = std::to_string(number) +
                      ": a NUL byte in a name (is the file UTF-16? save it as UTF-8)";
            return false;
        }
        if (!line.empty()) {
            name.assign(line);
            return true;
        }
    }
}

// Every name of a names file, or false after filling fault.
bool names_of(std::string_view text, std::vector<std::string> &names, std::string &fault)
{
    NamesReader reader{text, 1, ""};
    for (std::string name; next_name(reader, name);)
        names.push_back(name);
    fault = reader.fault;
    return fault.empty();
}

std::string list_of_lines(const std::vector<size_t> &lines, size_t most)
{
    std::string text;
    for (size_t i = 0; i < lines.size() && i < most; i++)
        text += (i ? ", " : "") + std::to_string(lines[i]);
    return lines.size() > most ? text + ", ..." : text;
}

std::string rows(size_t count)
{
    return std::to_string(count) + (count == 1 ? " row" : " rows");
}

void report_skipped_rows(const StationFile &file, const std::string &shown)
{
    const size_t skipped = file.skipped_lines.size();
    const size_t missing = file.skipped_missing, unusable = skipped - missing;
    std::string why;
    if (missing > 0)
        why = std::to_string(missing) + " with a missing amount";
    if (unusable > 0)
        why += (why.empty() ? "" : ", ") + std::to_string(unusable) + " unusable";
    complain(shown + ": skipped " + rows(skipped) + " (" + why + "), on " +
             (skipped == 1 ? "line " : "lines ") + list_of_lines(file.skipped_lines, 10));
}

// A file that repeats most of its names is likely one of several
// dates (a long file): the way to a report per date, naming the header's
// column of dates when it has one.
std::string by_date_hint(const StationFile &file, size_t repeated_names, size_t distinct_names)
{
    if (repeated_names <= distinct_names / 2)
        return "";
    const std::string &date = file.date_title;
    const bool plain =
        !date.empty() && date.find_first_not_of("abcdefghijklmnopqrstuvwxyz"
                                                "ABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                                "0123456789_.-") == std::string::npos;
    const std::string column = date.empty() ? "COLUMN" : plain ? date : "'" + escaped(date) + "'";
    return "; most names repeat, as in a file of several dates: for a report per date, pass --by " +
           column + (date.empty() ? ", the column of the dates" : "");
}

// One warning line naming a few of the names that occur on several rows.
void warn_about_repeated_names(const StationFile &file, const std::string &shown)
{
    std::unordered_map<std::string_view, std::vector<size_t>> rows_of;
    std::vector<std::string_view> repeated;
    for (size_t i = 0; i < file.names.size(); i++) {
        std::vector<size_t> &lines = rows_of[file.names[i]];
        lines.push_back(file.lines[i]);
        if (lines.size() == 2)
            repeated.push_back(file.names[i]);
    }
    std::string examples;
    for (size_t i = 0; i < repeated.size() && i < 3; i++)
        examples += (i ? "; \"" : "\"") + escaped(repeated[i]) + "\" on lines " +
                    list_of_lines(rows_of[repeated[i]], 4);
    if (repeated.size() > 3)
        examples += "; and " + std::to_string(repeated.size() - 3) + " more";
    complain(shown + ": warning: " + std::to_string(repeated.size()) +
             (repeated.size() == 1 ? " name occurs" : " names occur") +
             " on more than one row; a report starts from the last such row, the others are "
             "listed as neighbours: " +
             examples + by_date_hint(file, repeated.size(), rows_of.size()));
}

// One warning at the first name that is not UTF-8, when an output that
// writes U+FFFD for such bytes is asked for.
void warn_about_non_utf8(const StationFile &file, const Options &options, const std::string &shown)
{
    const bool json = options.format == Format::json, plot = !options.plot.empty();
    const size_t index = json || plot ? first_non_utf8(file.names) : file.names.size();
    if (index < file.names.size())
        complain(shown + ":" + std::to_string(file.lines[index]) +
                 ": warning: a name is not UTF-8; " +
                 (json && plot ? "JSON and the plot write"
                  : json       ? "JSON writes"
                               : "the plot writes") +
                 " each byte that is not as U+FFFD");
}

// What the loaded file is worth saying on standard error, after registering it.
void warn_about(const StationFile &file, const Options &options, const std::string &shown)
{
    if (!file.skipped_lines.empty())
        report_skipped_rows(file, shown);
    if (!options.quiet && static_cast<size_t>(ht_size()) < file.names.size())
        warn_about_repeated_names(file, shown);
    warn_about_non_utf8(file, options, shown);
}

// A message about the plot, after its file's name with control bytes escaped.
void complain_about_plot(const Options &options, const std::string &message)
{
    complain(display_name(options.plot) + ": " + message);
}

// The plot with its file created, before any report is written, so a plot that
// cannot be written stops the run while nothing has been printed; null after
// saying why it cannot.
std::unique_ptr<ReportsPlot> open_plot(const StationFile &file, const Options &options)
{
    auto plot = std::make_unique<ReportsPlot>();
    if (const std::string reason = start_plot(*plot, file, options); !reason.empty()) {
        complain_about_plot(options, "cannot write the plot: " + reason);
        return nullptr;
    }
    return plot;
}

// Writes the picture, saying when it leaves reports out; false after saying
// why it cannot.
bool close_plot(ReportsPlot &plot, const StationFile &file, const Options &options)
{
    if (plot.reports > most_panels)
        complain_about_plot(options, "the plot shows the first " + std::to_string(most_panels) +
                                         " of " + std::to_string(plot.reports) + " reports");
    if (const std::string reason = finish_plot(plot, file); !reason.empty()) {
        complain_about_plot(options, "cannot write the plot: " + reason);
        return false;
    }
    return true;
}

// Reports a registered station, and draws it when there is a plot.
void report(Reports &reports, bst_node *station, ReportsPlot *plot)
{
    write_report(reports, station);
    if (plot)
        draw_report(*plot, station, reports.rule, reports.options);
}

// Reports one name, and draws it when there is a plot; false when it is not
// registered, after saying so with what is known of it.
bool report(Reports &reports, const std::string &name, ReportsPlot *plot, MissingNames &missing)
{
    if (bst_node *station = ht_search(name.c_str())) {
        report(reports, station, plot);
        return true;
    }
    write_unknown(reports, name);
    standard_output().flush();
    std::fprintf(stderr, "No such station: %s%s\n", escaped(name).c_str(),
                 missing_note(missing, name).c_str());
    return false;
}

// Reports every station of the file, each name once (--all).
void report_every_station(Reports &reports, const StationFile &file, ReportsPlot *plot)
{
    const std::vector<bst_node *> stations = every_station(file.names);
    const bool walks = reports.options.nearest || !lists_nobody(reports.rule);
    for (size_t i = 0; i < stations.size(); i++) {
        fetch_ahead(stations, i, walks);
        report(reports, stations[i], plot);
    }
}

// Reports the names of the complete lines in text.
void report_names(NamesReader &reader, std::string_view text, Reports &reports, ReportsPlot *plot,
                  MissingNames &missing, int &status)
{
    reader.text = text;
    for (std::string name; next_name(reader, name);) {
        if (!report(reports, name, plot, missing))
            status = some_name_unknown;
        standard_output().flush(); // the reader waits for it
    }
}

// Reports each name of standard input as soon as its line end arrives, LF,
// CR or CRLF: a CR is answered at once, without waiting to see whether an LF
// follows, and an LF that then comes first is the rest of that line end.
// False after a NUL byte or a read error, which it has reported.
bool report_streamed_names(Reports &reports, ReportsPlot *plot, MissingNames &missing, int &status)
{
    NamesReader reader{"", 1, ""};
    std::string lines;     // complete lines, then the start of one whose end has not come
    bool after_cr = false; // the last read ended in a CR, which ended a line
    std::vector<char> buffer(1 << 16);
    for (;;) {
        const ssize_t got = read(STDIN_FILENO, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            complain(std::string("standard input: ") + std::strerror(errno));
            return false;
        }
        if (got == 0)
            break;
        std::string_view chunk(buffer.data(), static_cast<size_t>(got));
        if (after_cr && chunk.front() == '\n')
            chunk.remove_prefix(1);
        after_cr = false;
        const size_t last_end = chunk.find_last_of("\r\n");
        if (last_end == std::string_view::npos) {
            lines.append(chunk);
            continue;
        }
        lines.append(chunk.substr(0, last_end + 1));
        after_cr = last_end + 1 == chunk.size() && chunk[last_end] == '\r';
        report_names(reader, lines, reports, plot, missing, status);
        if (!reader.fault.empty())
            break;
        lines.assign(chunk.substr(last_end + 1));
    }
    if (reader.fault.empty())
        report_names(reader, lines, reports, plot, missing, status); // a last line without its end
    if (!reader.fault.empty())
        complain("standard input:" + reader.fault);
    return reader.fault.empty();
}

// The cells of a wide file skipped by skip_invalid, said once.
void report_skipped_cells(const StationFile &file, const std::string &shown)
{
    const size_t skipped = file.wide.skipped, missing = file.wide.skipped_missing;
    complain(shown + ": skipped " + std::to_string(skipped) +
             (skipped == 1 ? " amount" : " amounts") + " (" + std::to_string(missing) +
             " missing, " + std::to_string(skipped - missing) +
             " unusable): each leaves its station out of its column's group");
}

// The first group whose rows repeat a name, and how many do.
struct RepeatedNames {
    size_t groups = 0;
    std::string example;
};

// Notes whether the registered group repeats a name; the first that does
// gives the warning's example.
void note_repeated_names(const StationFile &file, const Group &group,
                         const std::vector<std::string> &titles, RepeatedNames &repeated)
{
    if (static_cast<size_t>(ht_size()) >= group.names.size() || repeated.groups++ > 0)
        return;
    std::unordered_map<std::string_view, std::vector<size_t>> rows_of;
    for (size_t i = 0; i < group.names.size(); i++)
        rows_of[group.names[i]].push_back(file.lines[group.rows[i]]);
    for (const char *name : group.names)
        if (const std::vector<size_t> &lines = rows_of[name]; lines.size() > 1) {
            std::string line = group_line(titles, group);
            line.pop_back();
            std::string &example = repeated.example;
            example.assign(1, '"').append(escaped(name)).append("\" on lines ");
            example.append(list_of_lines(lines, 4)).append(" (").append(line.substr(4)).append(")");
            return;
        }
}

void warn_about_repeated_names(const RepeatedNames &repeated, const std::string &shown)
{
    complain(shown + ": warning: " + std::to_string(repeated.groups) +
             (repeated.groups == 1 ? " group has" : " groups have") +
             " a name on more than one row; a report starts from the last such row, the others "
             "are listed as neighbours: " +
             repeated.example);
}

// Reports the names (or every station) in each group that holds them, the
// groups in the order of their first rows; a name in no group is unknown.
int report_in_groups(const StationFile &file, const Options &options,
                     const std::vector<std::string> &names, unsigned threads,
                     const std::string &shown)
{
    if (!file.skipped_lines.empty())
        report_skipped_rows(file, shown);
    if (file.wide.skipped > 0)
        report_skipped_cells(file, shown);
    warn_about_non_utf8(file, options, shown);
    std::unique_ptr<ReportsPlot> plot;
    if (!options.plot.empty() && !(plot = open_plot(file, options)))
        return plot_not_written;
    const GroupRows grouped = group_rows(file, threads);
    const std::vector<std::string> titles = group_titles(file);
    Output &out = standard_output();
    out.text(format_header(options, {titles, file.kept_titles}));
    std::vector<char> found(names.size(), 0);
    RepeatedNames repeated;
    Group group;
    for (size_t g = 0; g < group_count(file); g++) {
        register_group(file, grouped, g, options, threads, group);
        note_repeated_names(file, group, titles, repeated);
        const Rule rule = rule_for(group.scale, options.range);
        Reports reports = reports_for(rule, options, out);
        reports.extras = &group.extras;
        std::vector<bst_node *> stations;
        if (options.all)
            stations = every_station(group.names);
        for (size_t i = 0; i < names.size(); i++)
            if (bst_node *station = ht_search(names[i].c_str())) {
                stations.push_back(station);
                found[i] = 1;
            }
        if (stations.empty())
            continue;
        const std::string line = group_line(titles, group);
        if (options.format == Format::text)
            out.text(line);
        if (plot)
            start_group(*plot, group.amounts, group.scale, line.substr(4, line.size() - 5));
        const bool walks = options.nearest || !lists_nobody(rule);
        for (size_t k = 0; k < stations.size(); k++) {
            fetch_ahead(stations, k, walks);
            report(reports, stations[k], plot.get());
        }
    }
    if (repeated.groups > 0 && !options.quiet)
        warn_about_repeated_names(repeated, shown);
    int status = every_name_reported;
    Reports reports = reports_for(rule_for(file.scale, options.range), options, out);
    MissingNames missing{file};
    for (size_t i = 0; i < names.size(); i++)
        if (!found[i]) {
            write_unknown(reports, names[i]);
            out.flush();
            std::fprintf(stderr, "No such station: %s%s\n", escaped(names[i]).c_str(),
                         missing_note(missing, names[i]).c_str());
            status = some_name_unknown;
        }
    if (!out.flush()) {
        complain(std::string("cannot write the reports: ") + std::strerror(out.error()));
        return usage_or_data_error;
    }
    if (plot && !close_plot(*plot, file, options))
        return plot_not_written;
    return status;
}

// Whether the file's names are read after registering them, whichever names
// are asked: by --all, --keep, the plot and JSON's check of their bytes.
bool names_read_after(const StationFile &file, const Options &options)
{
    return options.all || !file.kept_titles.empty() || !options.plot.empty() ||
           options.format == Format::json;
}

// The names asked for, given before their reports.
struct AskedNames {
    const std::vector<std::string> &names;
    bool streamed; // and more from standard input
};

// Whether a name asked may be missing from the registry: its note reads the
// file's names for those it may stand for. Many names are not looked up twice.
bool may_be_missing(const AskedNames &asked)
{
    constexpr size_t looked_up_at_most = 64;
    return asked.streamed || asked.names.size() > looked_up_at_most ||
           std::any_of(asked.names.begin(), asked.names.end(),
                       [](const std::string &name) { return !ht_search(name.c_str()); });
}

// Registers the file's stations, their names as offsets into the file's
// text: at millions of stations the references would take 8 bytes a station
// of the registration's peak, the offsets take 4. The references come back
// when something reads them: a name asked is missing, or names repeat.
void register_stations(StationFile &file, const Options &options, const AskedNames &asked,
                       unsigned threads)
{
    const uint32_t *offsets =
        names_read_after(file, options) ? nullptr : names_to_offsets(file, threads);
    if (!offsets) {
        addStationsInParallel(file.names.data(), file.amounts.data(), file.names.size(), threads);
        return;
    }
    addStationsFromText(file.text.data(), offsets, file.amounts.data(), file.names.size(), threads);
    if (static_cast<size_t>(ht_size()) < file.names.size() || may_be_missing(asked))
        names_from_offsets(file);
}

// Large temporaries come from the heap and stay with the process: the loader
// frees arrays that the registry then reuses, and handing them back to the
// system only to fault them in again costs more than the rest of the load.
void keep_freed_memory()
{
#ifdef __GLIBC__
    mallopt(M_MMAP_THRESHOLD, 256 << 20);
    mallopt(M_TRIM_THRESHOLD, 512 << 20);
    mallopt(M_TOP_PAD, 16 << 20);
    mallopt(M_ARENA_MAX, 1); // the loader's threads too: their freed arrays can be given back
#endif
}

// The loader's temporaries (the file's text, each piece's arrays) handed back
// to the system, so that the registry's arrays do not find the peak raised.
void give_back_freed_memory()
{
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

int run(const Options &options)
{
    keep_freed_memory();
    const unsigned cores = options.threads ? options.threads : usable_cores();
    StationFile file;
    const std::string shown = display_name(options.file);
    if (const std::string reason = read_file(options.file, file.text, cores); !reason.empty()) {
        complain(shown + ": " + reason);
        return usage_or_data_error;
    }
    const unsigned threads =
        options.threads ? options.threads : threads_worth(file.text.size, cores);
    csv::Error error;
    if (!load_stations_in_parallel(file, options.load, error, threads)) {
        complain(shown + (error.line ? ":" + std::to_string(error.line) : "") + ": " +
                 error.message + // the file's text in it is escaped where it is quoted
                 missing_mark_hint(file, options.load, error));
        return usage_or_data_error;
    }
    keep_names_alone(file, threads);
    give_back_freed_memory();
    if (file.names.empty()) { // a data error: no report could answer any name
        if (!file.skipped_lines.empty())
            report_skipped_rows(file, shown);
        complain(shown + ": no stations");
        return usage_or_data_error;
    }
    std::vector<std::string> names = options.names;
    // In groups every name is asked of every group in turn: names from
    // standard input are read to its end first.
    const bool names_streamed = options.names_from == "-" && !in_groups(file);
    if (!options.names_from.empty() && !names_streamed) {
        FileText text;
        std::string fault;
        const std::string names_shown = display_name(options.names_from);
        if (const std::string reason = read_file(options.names_from, text); !reason.empty()) {
            complain(names_shown + ": " + reason);
            return usage_or_data_error;
        }
        if (!names_of(text.view(), names, fault)) {
            complain(names_shown + ":" + fault);
            return usage_or_data_error;
        }
    }

    if (in_groups(file))
        return report_in_groups(file, options, names, threads, shown);
    initStation();
    register_stations(file, options, {names, names_streamed}, threads);
    warn_about(file, options, shown);
    const Rule rule = rule_for(file.scale, options.range);
    std::unique_ptr<ReportsPlot> plot;
    if (!options.plot.empty() && !(plot = open_plot(file, options)))
        return plot_not_written;
    standard_output().text(format_header(options, {{}, file.kept_titles}));
    int status = every_name_reported;
    Reports reports = reports_for(rule, options, standard_output());
    const ReportExtras kept = kept_extras(file);
    if (!file.kept_titles.empty())
        reports.extras = &kept;
    if (names_streamed) { // a program asks: it reads the header first, then answer after answer
        reports.answers_end = true;
        standard_output().flush();
    }
    if (options.all)
        report_every_station(reports, file, plot.get());
    MissingNames missing{file};
    for (const std::string &name : names)
        if (!report(reports, name, plot.get(), missing)) // every name is reported, known or not
            status = some_name_unknown;                  // cppcheck-suppress useStlAlgorithm
    if (names_streamed && !report_streamed_names(reports, plot.get(), missing, status))
        return usage_or_data_error;
    if (!standard_output().flush()) {
        complain(std::string("cannot write the reports: ") +
                 std::strerror(standard_output().error()));
        return usage_or_data_error;
    }
    if (plot && !close_plot(*plot, file, options))
        return plot_not_written;
    return status;
}

} // namespace

int main(int argc, char **argv)
{
    Options options;
    bool exit_now = false;
    const std::string problem = parse_options(argc, argv, options, exit_now);
    if (exit_now)
        return printed_status();
    if (!problem.empty())
        return usage_error(problem);
    // A file too large for the memory or the threads it needs is a data error,
    // said rather than aborted on; the file's name is made beforehand, as no
    // memory may be left for it.
    const std::string shown = display_name(options.file);
    try {
        return run(options);
    } catch (const std::bad_alloc &) {
        std::fprintf(stderr, "%s: %s: out of memory\n", program, shown.c_str());
    } catch (const std::system_error &thread_error) {
        std::fprintf(stderr, "%s: %s: cannot start a thread: %s\n", program, shown.c_str(),
                     thread_error.what());
    }
    return usage_or_data_error;
}
