#include "options.h"

#include <charconv>
#include <cstdio>
#include <getopt.h>
#include <optional>
#include <string_view>

#ifndef TESSARN_VERSION
#define TESSARN_VERSION "unknown"
#endif

const char usage[] = R"(Usage: tessarn-report [options] FILE NAME...
       tessarn-report [options] --names-from NAMES FILE [NAME...]
       tessarn-report [options] --all FILE

Registers every station of FILE, a CSV file with a name and an amount of rain
on each row, and prints the report for each NAME: the station itself, then the
stations whose amount lies within the range of its own, the lower ones nearest
first, then the higher ones nearest first. FILE - reads standard input.

Amounts are compared as the decimals the file writes: 1.5 and 1.4 differ by
exactly 0.1. (When an amount or the range needs more than 15 digits, from its
highest digit to the most decimals any of them has, they compare as doubles.)

Options:
  -n, --name-column COL    the column of the names: a header's text or a
                           number counted from 1 (default 1)
  -a, --amount-column COL  the column of the amounts (default 2)
      --no-header          the first row is a station, not a header
  -d, --delimiter C        the field delimiter: , (default), ; or tab (also \t)
      --decimal C          the decimal separator of the amounts and the range:
                           . (default) or , (not with --delimiter ,)
      --decimal-comma      the same as --decimal ,
      --na TEXT            TEXT marks a missing amount, as an empty field and NA
                           do; may be given many times (-9999, M, T)
  -r, --range R            the range of a report (default 5), a finite number;
                           a negative one lists no neighbours
  -k, --nearest K          the K stations nearest in amount instead, nearest
                           first (the lower one first at equal distance); with
                           --range, at most K, all within the range
      --names-from NAMES   reports also the names in NAMES, one a line (- for
                           standard input: each report is written as soon as
                           its name is read)
      --all                reports every station of FILE, in file order
  -f, --format FORMAT      text (default): the report lines; csv: the header
                           query,query_amount,name,amount,difference and one
                           row for each listed station, or one with empty
                           name, amount and difference when it lists none;
                           json: one JSON object a line for each report
      --output-delimiter C the delimiter of csv output: , ; or tab (default:
                           FILE's, quoting fields that hold it)
      --output-decimal C   the decimal separator of csv output: . or ,
                           (default: FILE's; . when the delimiter is ,)
      --skip-invalid       skip rows without a usable station (a missing or
                           bad amount, an empty name, a wrong number of
                           fields) instead of failing, and say which
  -q, --quiet              no warning about names that occur on several rows
  -h, --help               print this help and exit
      --version            print the version and exit

Examples:
  tessarn-report -n name -a rain_mm -k 5 stations.csv Heathrow
      the five stations nearest in amount to Heathrow's
  tessarn-report -n name -a rain_mm -k 3 -r 10 -f json stations.csv Hurn
      at most three, all within 10 of Hurn's amount, as JSON
  tessarn-report -d ';' --decimal , -f csv day.csv Bala
      csv answered as the file is written: 12,5;13 (R's write.csv2)
  tessarn-report -d ';' --decimal , -f csv --output-delimiter , day.csv Bala
      the same answered with commas and decimal points

Exit status: 0 when every name was reported, 1 when some name is not in FILE
(each one gets "No such station: NAME" on standard error), 2 for a usage or
data error, with nothing printed on standard output.
)";

namespace {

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
    output_decimal
};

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
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, version},
    {nullptr, 0, nullptr, 0},
};

bool parse_delimiter(std::string_view text, char &delimiter)
{
    if (text == "," || text == ";" || text == "\t" || text == "tab" || text == "\\t") {
        delimiter = text.size() == 1 && text != "\t" ? text[0] : '\t';
        return true;
    }
    return false;
}

bool parse_separator(std::string_view text, char &decimal)
{
    if (text != "." && text != ",")
        return false;
    decimal = text[0];
    return true;
}

// A count of stations: digits alone, without a sign, that fit in a size_t.
bool parse_count(std::string_view text, std::optional<size_t> &count)
{
    size_t value = 0;
    const auto [end, status] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || text[0] == '-' || status != std::errc() || end != text.data() + text.size())
        return false;
    count = value;
    return true;
}

bool parse_format(std::string_view text, Format &format)
{
    for (const auto &[name, value] :
         {std::pair{"text", Format::text}, std::pair{"csv", Format::csv},
          std::pair{"json", Format::json}})
        if (text == name) {
            format = value;
            return true;
        }
    return false;
}

// The option getopt_long could not take, as the user wrote it: a long one is
// the argument just passed, a short one the character it reports.
std::string rejected_option(char **argv, bool long_option)
{
    if (!long_option)
        return std::string("-") + static_cast<char>(optopt);
    const std::string written = argv[optind - 1];
    return written.substr(0, written.find('='));
}

// Takes one option getopt_long returned; "" or the usage error's message.
std::string take_option(int option, const char *value, Options &options,
                        std::optional<std::string> &range_text)
{
    switch (option) {
    case 'n':
        options.load.name_column = value;
        break;
    case 'a':
        options.load.amount_column = value;
        break;
    case no_header:
        options.load.header = false;
        break;
    case 'd':
        if (!parse_delimiter(value, options.load.delimiter))
            return std::string("the delimiter must be , or ; or tab, not '") + value + "'";
        break;
    case decimal:
        if (!parse_separator(value, options.load.decimal))
            return std::string("the decimal separator must be . or , not '") + value + "'";
        break;
    case decimal_comma:
        options.load.decimal = ',';
        break;
    case na:
        options.load.missing.emplace_back(trimmed(value));
        break;
    case 'r':
        range_text = value;
        break;
    case 'k':
        if (!parse_count(value, options.nearest))
            return std::string("the count of --nearest must be a whole number from 0, not '") +
                   value + "'";
        break;
    case output_delimiter:
        if (!parse_delimiter(value, options.output_delimiter))
            return std::string("the output delimiter must be , or ; or tab, not '") + value + "'";
        break;
    case output_decimal:
        if (!parse_separator(value, options.output_decimal))
            return std::string("the output decimal separator must be . or , not '") + value + "'";
        break;
    case names_from:
        options.names_from = value;
        break;
    case all:
        options.all = true;
        break;
    case 'f':
        if (!parse_format(value, options.format))
            return std::string("the format must be text, csv or json, not '") + value + "'";
        break;
    case skip_invalid:
        options.load.skip_invalid = true;
        break;
    case 'q':
        options.quiet = true;
        break;
    default:
        return "unknown option";
    }
    return "";
}

// The range, read with the decimal separator that the options chose.
std::string read_range(const std::string &text, Options &options)
{
    switch (parse_decimal(text, options.load.decimal, options.range)) {
    case NumberFault::none:
        return "";
    case NumberFault::not_finite:
    case NumberFault::out_of_range:
        return "the range must be a finite number, not '" + text + "'";
    default:
        return "the range '" + text + "' is not a number" +
               (options.load.decimal == '.' && text.find(',') != std::string::npos
                    ? " (the decimal separator is '.'; see --decimal)"
                    : "");
    }
}

// The checks that need every option and operand.
std::string check_combination(const Options &options)
{
    if (options.load.decimal == ',' && options.load.delimiter == ',')
        return "a decimal comma needs another delimiter than ',' (--delimiter ';' or tab)";
    for (const std::string *column : {&options.load.name_column, &options.load.amount_column})
        if (std::string fault = column_fault(*column, options.load.header); !fault.empty())
            return fault;
    if (options.output_decimal == ',' &&
        (options.output_delimiter ? options.output_delimiter : options.load.delimiter) == ',')
        return "a decimal comma in the output needs another delimiter than ',' "
               "(--output-delimiter ';' or tab)";
    if (options.file == "-" && options.names_from == "-")
        return "standard input cannot hold both the stations and the names";
    if (options.all && (!options.names.empty() || !options.names_from.empty()))
        return "--all reports every station: give it no names";
    if (!options.all && options.names.empty() && options.names_from.empty())
        return "no station to report: give a NAME, --names-from NAMES, or --all";
    return "";
}

// CSV output in the input's locale unless told otherwise; a comma delimiter
// alone gets a decimal point, which needs no quoting.
void choose_output_locale(Options &options)
{
    if (options.output_delimiter == 0)
        options.output_delimiter = options.load.delimiter;
    if (options.output_decimal == 0)
        options.output_decimal = options.output_delimiter == ',' ? '.' : options.load.decimal;
}

} // namespace

std::string parse_options(int argc, char **argv, Options &options, bool &exit_now)
{
    std::optional<std::string> range_text;
    opterr = 0; // the messages are ours, with the hint to --help
    for (int option;
         (option = getopt_long(argc, argv, ":n:a:d:r:k:f:qh", long_options, nullptr)) != -1;) {
        if (option == 'h' || option == version) {
            if (option == 'h')
                std::fputs(usage, stdout);
            else
                std::printf("tessarn-report %s\n", TESSARN_VERSION);
            exit_now = true;
            return "";
        }
        // A value can be missing only from the last argument.
        if (option == ':')
            return "option " +
                   rejected_option(argv, std::string_view(argv[optind - 1]).starts_with("--")) +
                   " needs a value";
        if (option == '?')
            return "unknown option " + rejected_option(argv, optopt == 0);
        if (std::string problem = take_option(option, optarg, options, range_text);
            !problem.empty())
            return problem;
    }
    if (optind >= argc)
        return "no station file given";
    options.file = argv[optind];
    options.names.assign(argv + optind + 1, argv + argc);
    if (range_text)
        if (std::string problem = read_range(*range_text, options); !problem.empty())
            return problem;
    options.range_given = range_text.has_value();
    std::string problem = check_combination(options);
    choose_output_locale(options);
    return problem;
}
