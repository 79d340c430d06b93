/*
 * Turns the command line into an Options record, or into the text of a usage error, where an empty
 * string means success. parse_options walks the arguments once, gathers operands and hands each
 * option to read_long or read_short, which find its row in one shared table and settle its value;
 * take then prints help or the version, or passes the option on to take_option, which stores it.
 * The range is kept as text until the walk ends, since a later option may change the decimal
 * separator it is read with. Checks that compare several options run last, followed by the
 * defaults of the csv output.
 */
#include "options.h"

#include <charconv>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <getopt.h> // only for the record of an option: the parser is our own
#include <optional>
#include <string_view>
#include <vector>

#ifndef TESSARN_VERSION
// The fallback when the build defines no version; take joins it to the program's name through
// printf, so a definition must be a string literal.
#define TESSARN_VERSION "unknown"
#endif

// The text take prints for --help. It states defaults, accepted values and exit codes by hand, so
// a change to the option table or to a parser below needs the same change here.
const char usage[] = R"(Usage: tessarn-report [options] FILE NAME...
       tessarn-report [options] --names-from NAMES FILE [NAME...]
       tessarn-report [options] --all FILE

Registers every station of FILE, a CSV file with a name and an amount of rain
on each row, and prints the report for each NAME: the station itself, then the
stations whose amount lies within the range of its own, the lower ones nearest
first, then the higher ones nearest first (with -k, the K stations nearest in
amount, nearest first). FILE - reads standard input.
Options may come before or after FILE and the NAMEs; every argument after --
is FILE or a NAME, so a NAME that begins with '-', as a grid cell such as
-142.5_-59.5 does, goes after it:
  tessarn-report -r 2 -- examples/grid.csv -142.5_-59.5

Amounts are compared as the decimals the file writes: 1.5 and 1.4 differ by
exactly 0.1. (When an amount or the range needs more than 15 digits, from its
highest digit to the most decimals any of them has, they compare as doubles.)

Options:
  -n, --name-column COL    the column of the names: a header's text or a
                           number counted from 1 (default: column 1); a
                           number is a header's text when a column is named
                           exactly so
  -a, --amount-column COL  the column of the amounts (default: column 2);
                           given several times, or as a span (5-369, or 5-
                           up to the last), each amount column of a wide
                           file is a group, titled amount_column
      --by COL             a report in each group of rows whose COL holds the
                           same text (may be given many times): each group is
                           registered alone and answers as its rows alone
                           would; text writes "--- COL=VALUE" before a
                           group's reports, csv the group columns first, json
                           "group":{"COL":"VALUE"}
      --keep COL           csv and json add COL's text from the query's row
                           and each listed station's row (csv: query_COL and
                           COL after difference; json: "kept":{"COL":...});
                           may be given many times
      --no-header          the first row is a station, not a header
  -d, --delimiter C        the field delimiter: , (default), ; or tab (also \t)
      --decimal C          the decimal separator of the amounts and the range:
                           . (default) or , (not with --delimiter ,)
      --decimal-comma      the same as --decimal ,
      --na TEXT            TEXT marks a missing amount, as an empty field and NA
                           do; may be given many times (-9999, M, T)
  -r, --range R            the range of a report (default 5), a finite number;
                           a negative one lists no neighbours; under
                           --decimal , it may be written 0,5 or 0.5
  -k, --nearest K          the K stations nearest in amount instead, nearest
                           first (the lower one first at equal distance); a K
                           beyond the file's stations lists them all; with
                           --range, at most K, all within the range
      --names-from NAMES   reports also the names in NAMES, one a line (- for
                           standard input: each report is written as soon as
                           its name is read, and in text and csv ends in an
                           empty line; an unknown name is answered too)
      --all                reports each name of FILE once, from its last row,
                           in the order of the names' first rows
  -f, --format FORMAT      text (default): the report lines, amounts with six
                           significant digits (1234.567 as 1234.57, 1000000
                           as 1e+06); csv: the header
                           query,query_amount,name,amount,difference and one
                           row for each listed station, or one with empty
                           name, amount and difference when it lists none;
                           json: one JSON object a line for each report;
                           csv and json write every digit of an amount
      --output-delimiter C the delimiter of csv output: , ; or tab (default:
                           FILE's, quoting fields that hold it)
      --output-decimal C   the decimal separator of csv output: . or ,
                           (default: FILE's; . when the delimiter is ,)
      --skip-invalid       skip rows without a usable station (a missing or
                           bad amount, an empty name, a wrong number of
                           fields) instead of failing, and say which
      --plot FILE.svg      also draws the reports in FILE.svg, a panel for each
                           of the first 50 names: a histogram of every
                           station's amount, with the name's amount, the span
                           its report covers and the stations it lists marked,
                           its numbers in FILE's decimal separator
      --plot-count-label TEXT  the title of the plot's count axis (default:
                           stations): days, cells...
  -c, --count              for each NAME, its line and the number of stations
                           its report lists, not the stations: text ends the
                           report's second line with ": N", csv has the header
                           query,query_amount,count and json "count":N
  -q, --quiet              no warning about names that occur on several rows
  -j, --threads N          load FILE on N threads (default: one for each 8 MiB
                           of FILE, rounded, up to every core this process may
                           use);
                           the output is the same for any N
  -h, --help               print this help and exit
      --version            print the version and exit

Examples, run from tessarn's source folder, which holds examples/:
  tessarn-report -n name -a rain_mm -k 5 examples/stations.csv Heathrow
      the five stations nearest in amount to Heathrow's
  tessarn-report -n name -a rain_mm -k 3 -r 10 -f json examples/stations.csv \
      Hurn
      at most three, all within 10 of Hurn's amount, as JSON
  tessarn-report -d ';' --decimal , -f csv examples/day.csv Bala
      csv as the file is written, as R's write.csv2 writes it:
      Bala;12,5;Capel Curig;13;0,5
  tessarn-report -d ';' --decimal , -f csv --output-delimiter , \
      examples/day.csv Bala
      the same answered with commas and decimal points
  tessarn-report -n name -a rain_mm --by date examples/daily.csv Heathrow
      Heathrow's report on each day of a file of one row a station and day
  tessarn-report -n name -a 5- -f csv --keep station_id \
      examples/daily_wide.csv Hurn
      the same from a file of a column a day, as csv with the stations' IDs
  tessarn-report -n name -a rain_mm -r 25 --plot hurn.svg \
      examples/stations.csv Hurn
      the report, and a picture of it in hurn.svg

Exit status: 0 when every name was reported, 1 when some name is not in FILE
(each one gets "No such station: NAME" on standard error) or the registry runs
out of memory ("out of memory: WHAT", and nothing on standard output), 2 for a
usage or data error (a FILE too large for memory, or without stations, among
them), with nothing printed on standard output, 3 when FILE.svg cannot be
written or is FILE or NAMES (before the reports: nothing is printed; after
them: the reports stand and no half-written FILE.svg is left).
)";

namespace {

// Values for the options that have no short letter. They start at 256, above what an unsigned char
// holds, so short_option, which compares a row's value with one byte, can never pick one of them
// from a cluster.
enum LongOnly {
    no_header = 256,
    decimal,
    decimal_comma,
    na,
    names_from,
    all,
    skip_invalid,
    version,
    output_delimiter,
    output_decimal,
    plot,
    by,
    keep,
    plot_count_label,
};

// One row an option: long name, whether it takes a value, and the letter or LongOnly number that
// take_option switches on. Both lookups stop at the row with a null name, so that row must stay
// last. The order of the rows is the order in which an ambiguous abbreviation lists its
// candidates.
const option long_options[] = {
    {"name-column", required_argument, nullptr, 'n'},
    {"amount-column", required_argument, nullptr, 'a'},
    {"no-header", no_argument, nullptr, no_header},
    {"delimiter", required_argument, nullptr, 'd'},
    {"decimal", required_argument, nullptr, decimal},
    {"decimal-comma", no_argument, nullptr, decimal_comma},
    {"na", required_argument, nullptr, na},
    {"range", required_argument, nullptr, 'r'},
    {"nearest", required_argument, nullptr, 'k'},
    {"output-delimiter", required_argument, nullptr, output_delimiter},
    {"output-decimal", required_argument, nullptr, output_decimal},
    {"names-from", required_argument, nullptr, names_from},
    {"all", no_argument, nullptr, all},
    {"format", required_argument, nullptr, 'f'},
    {"skip-invalid", no_argument, nullptr, skip_invalid},
    {"quiet", no_argument, nullptr, 'q'},
    {"count", no_argument, nullptr, 'c'},
    {"threads", required_argument, nullptr, 'j'},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, version},
    {"plot", required_argument, nullptr, plot},
    {"plot-count-label", required_argument, nullptr, plot_count_label},
    {"by", required_argument, nullptr, by},
    {"keep", required_argument, nullptr, keep},
    {nullptr, 0, nullptr, 0},
};

// Leaves delimiter untouched when it returns false, as parse_separator and parse_format do with
// their results.
bool parse_delimiter(std::string_view text, char &delimiter)
{
    // The last spelling is two characters, a backslash and a t, which is what a shell passes on
    // for a quoted \t.
    if (text == "," || text == ";" || text == "\t" || text == "tab" || text == "\\t") {
        // A single character other than a tab stands for itself; the tab and its two spelt-out
        // forms all become the tab character.
        delimiter = text.size() == 1 && text != "\t" ? text[0] : '\t';
        return true;
    }
    return false;
}

// Compares the whole text, so "" and ".," are refused before the first character is read.
bool parse_separator(std::string_view text, char &decimal)
{
    if (text != "." && text != ",")
        return false;
    decimal = text[0];
    return true;
}

// A count of stations: digits alone, without a sign. One beyond what a size_t
// holds is more than any registry holds, so it lists every station on every
// target; the text keeps the count as written, for the report to repeat.
bool parse_count(std::string_view text, std::optional<size_t> &count, std::string &written)
{
    // from_chars stops quietly at the first character that is no digit, so 5x would be read as 5;
    // with this check first, the place where it stopped need not be looked at.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos)
        return false;
    // from_chars leaves value alone when the number is out of range, so a huge count would
    // otherwise come out as this 0 and list nothing.
    size_t value = 0;
    const auto [end, status] = std::from_chars(text.data(), text.data() + text.size(), value);
    count = status == std::errc::result_out_of_range ? SIZE_MAX : value;
    // Drops leading zeros but keeps one digit: 007 gives index 2 and is written 7, while 000 finds
    // no other digit, gets npos, and is cut to index 2, which leaves 0.
    const size_t first = std::min(text.find_first_not_of('0'), text.size() - 1);
    written = text.substr(first);
    return true;
}

bool parse_format(std::string_view text, Format &format)
{
    // The names are matched whole and with their case, so CSV or js is refused. A new format needs
    // a pair here as well as a value in Format.
    for (const auto &[name, value] :
         {std::pair{"text", Format::text}, std::pair{"csv", Format::csv},
          std::pair{"json", Format::json}})
        if (text == name) {
            format = value;
            return true;
        }
    return false;
}

// A thread count: a whole number from 1.
bool parse_threads(std::string_view text, unsigned &threads)
{
    // The end is kept to be compared with where reading stopped: 4x is read as 4 but stops one
    // character early and is refused.
    const char *end = text.data() + text.size();
    // Writes threads before the checks that follow, so after 0 or 4x the caller's value is already
    // changed; take_option then returns an error, and the options are not to be used.
    const std::from_chars_result read = std::from_chars(text.data(), end, threads);
    return read.ec == std::errc() && read.ptr == end && threads >= 1;
}

// Text the user wrote, as a message shows it: quoted, control bytes escaped.
std::string shown(std::string_view text)
{
    // Spelt out: g++ 12 warns falsely (-Wrestrict) about "'" + std::string.
    std::string quoted(1, '\'');
    // The quotes are added after escaping, so they stay outside whatever escaped makes of the
    // text.
    quoted.append(escaped(text)).push_back('\'');
    return quoted;
}

// Said after an unknown option, which may be a name the user meant to report.
const char dash_hint[] = "\nA NAME that begins with '-' goes after '--': "
                         "tessarn-report [options] -- FILE NAME...";

// Joins the choices for a message: three of them read "a, b or c", two "a or b", and one stands
// alone.
std::string one_of(const std::vector<std::string> &choices)
{
    std::string text;
    for (size_t i = 0; i < choices.size(); i++)
        text += (i == 0 ? "" : i + 1 == choices.size() ? " or " : ", ") + choices[i];
    return text;
}

// The long option that an argument --name or --name=value stands for: the
// option of exactly that name, else the only one it begins; nullptr after
// filling problem.
const option *long_option(std::string_view argument, std::string &problem)
{
    // The first equals sign ends the name, so a value may hold more of them: --na=a=b gives the
    // name na and the value a=b.
    const size_t equals = argument.find('=');
    // The name lies between the two dashes and the equals sign. For --range=5 the sign is at 7, so
    // 5 characters from index 2 are taken; without a sign, npos takes the rest.
    const std::string_view name =
        argument.substr(2, equals == std::string_view::npos ? equals : equals - 2);
    // What a message shows: the argument without its value, except when the name is empty, as in
    // --=5, where the whole argument says more than two dashes.
    const std::string_view written = name.empty() ? argument : argument.substr(0, equals);
    const option *found = nullptr;
    std::vector<std::string> candidates;
    // The walk cannot stop at the first option the name begins, as a later row may match exactly
    // or make the name ambiguous.
    for (const option *o = long_options; o->name != nullptr; o++) {
        // An exact name wins at once over longer ones that start with it: without this, --decimal
        // would be ambiguous with --decimal-comma, and --plot with --plot-count-label.
        if (name == o->name)
            return o;
        // An empty name begins every option, so it is kept out here and ends up as unknown instead
        // of ambiguous with the whole table.
        if (!name.empty() && std::string_view(o->name).starts_with(name)) {
            found = o;
            candidates.push_back(std::string("--") + o->name);
        }
    }
    // For example --r can only be --range, while --output-de fits both --output-delimiter and
    // --output-decimal and is refused. Adding an option can therefore make an abbreviation that
    // worked before ambiguous.
    if (candidates.size() == 1)
        return found;
    if (candidates.empty())
        problem = "unknown option " + shown(written) + dash_hint;
    else
        problem = "option " + shown(written) + " is ambiguous; it could be " + one_of(candidates);
    return nullptr;
}

// The option of a short letter, or nullptr.
const option *short_option(char letter)
{
    // The letter is widened as an unsigned char, so a byte above 127 does not turn negative on
    // targets where char is signed.
    for (const option *o = long_options; o->name != nullptr; o++)
        if (o->val == static_cast<unsigned char>(letter))
            return o;
    return nullptr;
}

// An unknown letter of a cluster of short options: a printable one is named
// with the argument it came in; any other byte, or a dash, is shown inside
// the argument.
std::string unknown_letter(std::string_view argument, size_t at)
{
    // The caller has found no option for this letter, so at is within the argument and at least 1.
    const char letter = argument[at];
    // Bytes above 127 are caught on every target: they are negative and below the space where char
    // is signed, and above the tilde where it is not.
    if (letter <= ' ' || letter > '~' || letter == '-')
        return "unknown option " + shown(argument) + dash_hint;
    // With -q5 the message names '-5' in '-q5'; with -x alone the argument is the same as the
    // option, so the second part is left out.
    return "unknown option " + shown(std::string("-") + letter) +
           (argument.size() > 2 ? " in " + shown(argument) : "") + dash_hint;
}

// Takes one option with its value (nullptr for an option without one); "" or
// the usage error's message.
std::string take_option(int option, const char *value, Options &options,
                        std::optional<std::string> &range_text)
{
    // The callers have already matched value to the table, so a case whose row has
    // required_argument may use it without a null test. An option given again overwrites its
    // earlier value, except for those that add to a list.
    switch (option) {
    case 'n':
        options.load.name_column = value;
        options.load.name_column_given = true;
        break;
    case 'a':
        // The first -a replaces the default column and later ones leave it alone, while every one
        // of them is added to the list below.
        if (options.load.amount_columns.empty())
            options.load.amount_column = value;
        options.load.amount_columns.emplace_back(value);
        options.load.amount_column_given = true;
        break;
    case by:
        options.load.group_columns.emplace_back(value);
        break;
    case keep:
        options.load.kept_columns.emplace_back(value);
        break;
    case no_header:
        options.load.header = false;
        break;
    case 'd':
        if (!parse_delimiter(value, options.load.delimiter))
            return "the delimiter must be , or ; or tab, not " + shown(value);
        break;
    case decimal:
        if (!parse_separator(value, options.load.decimal))
            return "the decimal separator must be . or , not " + shown(value);
        break;
    // Sets the same field as --decimal, so whichever of the two comes last on the command line
    // holds.
    case decimal_comma:
        options.load.decimal = ',';
        break;
    case na:
        options.load.missing.emplace_back(trimmed(value));
        break;
    // Only stored here: in -r 0,5 --decimal , the separator comes after the range, so reading it
    // now would refuse a valid command.
    case 'r':
        range_text = value;
        break;
    case 'k':
        if (!parse_count(value, options.nearest, options.nearest_text))
            return "the count of --nearest must be a whole number from 0, not " + shown(value);
        break;
    // Until this option is given the field is 0, which choose_output_locale and check_combination
    // take to mean the input's delimiter.
    case output_delimiter:
        if (!parse_delimiter(value, options.output_delimiter))
            return "the output delimiter must be , or ; or tab, not " + shown(value);
        break;
    case output_decimal:
        if (!parse_separator(value, options.output_decimal))
            return "the output decimal separator must be . or , not " + shown(value);
        break;
    case names_from: // empty stands for no names file, so an empty value is no file name
        if (std::string_view(value).empty())
            return "--names-from needs a file name (- for standard input)";
        options.names_from = value;
        break;
    case all:
        options.all = true;
        break;
    case 'f':
        if (!parse_format(value, options.format))
            return "the format must be text, csv or json, not " + shown(value);
        break;
    case skip_invalid:
        options.load.skip_invalid = true;
        break;
    case 'q':
        options.quiet = true;
        break;
    case 'c':
        options.count = true;
        break;
    // Elsewhere a dash stands for a standard stream; here it is refused, as a drawing written
    // there would mix with the reports.
    case plot:
        if (std::string_view(value).empty() || std::string_view(value) == "-")
            return "--plot needs a file name (standard output holds the reports)";
        options.plot = value;
        break;
    case plot_count_label:
        if (std::string_view(value).empty())
            return "--plot-count-label needs a text (days, cells, stations)";
        options.plot_count_label = value;
        break;
    // from_chars takes no sign for an unsigned number, so -1 is refused instead of wrapping round
    // to a huge count.
    case 'j':
        if (!parse_threads(value, options.threads))
            return "the number of threads must be a whole number from 1 to " +
                   std::to_string(UINT_MAX) + ", not " + shown(value);
        break;
    // take answers help and version itself and the other rows of the table have a case above, so
    // this is reached only if a row is added without one.
    default:
        return "unknown option";
    }
    return "";
}

// The range, read with the decimal separator that the options chose; under
// --decimal , a point is read as well, since a command line that the user
// types holds no thousands separators.
std::string read_range(const std::string &text, Options &options)
{
    // The fault of the first reading decides: only text that is no number under the comma is tried
    // again with a point, so a number that is too large keeps its own message.
    NumberFault fault = parse_decimal(text, options.load.decimal, options.range);
    if (fault == NumberFault::not_a_number && options.load.decimal == ',')
        fault = parse_decimal(text, '.', options.range);
    switch (fault) {
    case NumberFault::none:
        return "";
    case NumberFault::not_finite:
    case NumberFault::out_of_range:
        return "the range must be a finite number, not " + shown(text);
    default:
        // The hint is for 0,5 typed while the separator is a point, the likeliest reason that such
        // a text fails.
        return "the range " + shown(text) + " is not a number" +
               (options.load.decimal == '.' && text.find(',') != std::string::npos
                    ? " (the decimal separator is '.'; see --decimal)"
                    : "");
    }
}

// The checks that need every option and operand.
std::string check_combination(const Options &options)
{
    // The comma cannot both end a field and stand inside an amount: a row such as Bala,12,5 would
    // have three fields.
    if (options.load.decimal == ',' && options.load.delimiter == ',')
        return "a decimal comma needs another delimiter than ',' (--delimiter ';' or tab)";
    // Both fields hold a column even when the user gave none; whether a header is expected is
    // passed along, as it bears on what may name a column.
    for (const std::string *column : {&options.load.name_column, &options.load.amount_column})
        if (std::string fault = column_fault(*column, options.load.header); !fault.empty())
            return fault;
    // This runs before the output defaults are filled in, so a delimiter of 0 falls back to the
    // input's here. With no delimiter options, --output-decimal , is refused if the input's is a
    // comma; with -d ';' it passes.
    if (options.output_decimal == ',' &&
        (options.output_delimiter ? options.output_delimiter : options.load.delimiter) == ',')
        return "a decimal comma in the output needs another delimiter than ',' "
               "(--output-delimiter ';' or tab)";
    // One stream can be read once, so the stations and the names cannot both come from it.
    if (options.file == "-" && options.names_from == "-")
        return "standard input cannot hold both the stations and the names";
    if (options.all && (!options.names.empty() || !options.names_from.empty()))
        return "--all reports every station: give it no names";
    // An empty names_from means the option was not given, which holds because take_option refuses
    // an empty value for it.
    if (!options.all && options.names.empty() && options.names_from.empty())
        return "no station to report: give a NAME, --names-from NAMES, or --all";
    return "";
}

// CSV output in the input's locale unless told otherwise; a comma delimiter
// alone gets a decimal point, which needs no quoting.
void choose_output_locale(Options &options)
{
    // The delimiter must be settled first, since the choice of the decimal separator depends on
    // it.
    if (options.output_delimiter == 0)
        options.output_delimiter = options.load.delimiter;
    // With -d ';' --decimal , the output gets ; and a comma; adding --output-delimiter , turns the
    // separator into a point. A separator the user gave is not 0 and is left as it is.
    if (options.output_decimal == 0)
        options.output_decimal = options.output_delimiter == ',' ? '.' : options.load.decimal;
}

// Takes one option; after --help or --version, which print, sets exit_now.
std::string take(const option &taken, const char *value, Options &options,
                 std::optional<std::string> &range_text, bool &exit_now)
{
    // Help and version act as soon as they are met, so a mistake later on the command line goes
    // unreported, while one before them is returned first.
    if (taken.val == 'h' || taken.val == version) {
        if (taken.val == 'h')
            std::fputs(usage, stdout);
        else
            std::printf("tessarn-report %s\n", TESSARN_VERSION);
        // Ends both the loop over the arguments and the loop over a cluster's letters; the empty
        // string returned with it is no error.
        exit_now = true;
        return "";
    }
    return take_option(taken.val, value, options, range_text);
}

// The command line as far as it is read: argument `next` is the one to read.
struct Arguments {
    // The values are argv itself, so a pointer into an argument stays valid after next has moved
    // on.
    int count;
    char **values;
    int next;
};

// Reads --name, --name=value or --name value.
std::string read_long(Arguments &args, Options &options, std::optional<std::string> &range_text,
                      bool &exit_now)
{
    // Moving next on at once leaves it at the argument that may be the option's value.
    const std::string_view argument = args.values[args.next++];
    std::string problem;
    const option *taken = long_option(argument, problem);
    if (taken == nullptr)
        return problem;
    // Messages give the full name even when it was abbreviated: --quie=1 is answered with
    // '--quiet' takes no value.
    const std::string full_name = std::string("--") + taken->name;
    const size_t equals = argument.find('=');
    const char *value = nullptr;
    // An equals sign always gives a value, be it empty: --plot= passes "" on for take_option to
    // judge and does not reach for the next argument.
    if (equals != std::string_view::npos) {
        if (taken->has_arg == no_argument)
            return "option " + shown(full_name) + " takes no value";
        // The view covers a whole argv string, so the pointer past the equals sign is still ended
        // by that string's null.
        value = argument.data() + equals + 1;
    } else if (taken->has_arg == required_argument) {
        // The next argument is taken whatever it looks like, so --range -5 reads a negative range
        // and a -- in that place is a value, not the end of the options.
        if (args.next >= args.count)
            return "option " + shown(full_name) + " needs a value";
        value = args.values[args.next++];
    }
    return take(*taken, value, options, range_text, exit_now);
}

// Reads a cluster of short options, -q or -qr1 or -qr 1: a letter that takes
// a value takes the rest of the cluster, or else the next argument.
std::string read_short(Arguments &args, Options &options, std::optional<std::string> &range_text,
                       bool &exit_now)
{
    const std::string_view argument = args.values[args.next++];
    // Starts after the dash. Options earlier in the cluster have taken effect by the time a later
    // letter turns out to be unknown.
    for (size_t at = 1; at < argument.size() && !exit_now; at++) {
        const option *taken = short_option(argument[at]);
        if (taken == nullptr)
            return unknown_letter(argument, at);
        const char *value = nullptr;
        // In -qr1 the r takes 1; in -qr it takes the next argument. No equals sign is skipped
        // here, so -r=5 passes on =5 as the value.
        if (taken->has_arg == required_argument) {
            if (at + 1 < argument.size())
                value = argument.data() + at + 1;
            else if (args.next < args.count)
                value = args.values[args.next++];
            else
                return "option " + shown(std::string("-") + argument[at]) + " needs a value";
        }
        // A value has used up the cluster, so reading must stop there even without a problem, or
        // the 1 of -r1 would be looked up as an option.
        if (std::string problem = take(*taken, value, options, range_text, exit_now);
            !problem.empty() || value != nullptr)
            return problem;
    }
    return "";
}

} // namespace

// Options may come before, between and after the operands, as GNU programs
// take them; after "--" every argument is an operand, and "-" alone is one.
std::string parse_options(int argc, char **argv, Options &options, bool &exit_now)
{
    // Empty until -r is seen, which tells a range the user gave from the default one.
    std::optional<std::string> range_text;
    std::vector<std::string> operands;
    // Starts at 1, as argument 0 is the program's name.
    Arguments args{argc, argv, 1};
    while (args.next < argc && !exit_now) {
        const std::string_view argument = argv[args.next];
        std::string problem;
        // Tested before the long options, since -- also begins with two dashes and read_long would
        // call it unknown.
        if (argument == "--") {
            operands.insert(operands.end(), argv + args.next + 1, argv + argc);
            break;
        }
        // The length test takes in both the lone dash and an empty argument, and makes reading the
        // second character below valid.
        if (argument.size() < 2 || argument[0] != '-')
            operands.emplace_back(argv[args.next++]);
        else if (argument[1] == '-')
            problem = read_long(args, options, range_text, exit_now);
        else
            problem = read_short(args, options, range_text, exit_now);
        if (!problem.empty())
            return problem;
    }
    // Comes before the checks on operands, so that --help without a station file is no error.
    if (exit_now)
        return "";
    if (operands.empty())
        return "no station file given";
    // The first operand is the file wherever it stands among the options, even when the names come
    // from --names-from.
    options.file = operands[0];
    options.names.assign(operands.begin() + 1, operands.end());
    // The walk is over, so the decimal separator is final here.
    if (range_text)
        if (std::string problem = read_range(*range_text, options); !problem.empty())
            return problem;
    options.range_given = range_text.has_value();
    std::string problem = check_combination(options);
    // Run even when the check found a problem; the caller goes by the returned text, not by the
    // state of options.
    choose_output_locale(options);
    return problem;
}
