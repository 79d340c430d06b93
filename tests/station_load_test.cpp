// The station loader's one-pass reading of plain rows against the general
// reading of every row: the same stations, lines, scale, skipped rows and
// errors on texts that mix plain rows with every kind of row the one-pass
// reading leaves alone, which it must stop at untouched.
#include "csv.h"
#include "name_offsets.h"
#include "parallel_load.h"
#include "station_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// The defaults describe a comma-separated text with a header, the name in column 1 and the amount
// in column 2. Cases fill the members by position, so one that changes a late member has to spell
// out those before it, as the case with -999 as a missing value does.
struct Case {
    const char *what;
    std::string text;
    size_t plain; // the rows after the header that the one-pass reading takes first
    char delimiter = ',', decimal = '.';
    bool header = true;
    // Columns are given by their number counted from 1, or by their header, as the cases with "s"
    // and "a" do.
    const char *name = "1", *amount = "2";
    std::vector<std::string> missing = {"NA"};
};

// Both readings of a case take their options from here, so plain_rows is the only setting in which
// two compared loads differ.
LoadOptions options_of(const Case &c, bool plain_rows, bool skip_invalid)
{
    LoadOptions options;
    options.delimiter = c.delimiter;
    options.decimal = c.decimal;
    options.header = c.header;
    options.name_column = c.name;
    options.amount_column = c.amount;
    options.missing = c.missing;
    options.plain_rows = plain_rows;
    options.skip_invalid = skip_invalid;
    return options;
}

// Everything a load gives, names as the C strings they are.
struct Loaded {
    bool ok = false;
    std::vector<std::string> names;
    std::vector<size_t> name_places; // where each name starts in the text
    std::vector<double> amounts;
    std::vector<bool> negative;
    std::vector<size_t> lines, skipped;
    size_t skipped_missing = 0;
    int places = 0, digits = 0;
    size_t error_line = 0;
    std::string error;
    // With --by and --keep: each row's group key and kept texts, and each
    // group's places and digits in the order of first rows.
    std::vector<std::string> group_of_row, kept;
    std::vector<std::pair<int, int>> group_scales;
};

Loaded loaded(const std::string &text, const LoadOptions &options, unsigned threads)
{
    StationFile file;
    EXPECT_TRUE(assign(file.text, text));
    csv::Error error{};
    Loaded out;
    out.ok = threads > 1 ? load_stations_in_parallel(file, options, error, threads)
                         : load_stations(file, options, error);
    for (size_t i = 0; i < file.names.size(); i++) {
        out.names.emplace_back(file.names[i]);
        out.name_places.push_back(static_cast<size_t>(file.names[i] - file.text.data()));
        out.amounts.push_back(file.amounts[i]);
        out.negative.push_back(std::signbit(file.amounts[i]));
        out.lines.push_back(file.lines[i]);
    }
    out.skipped = file.skipped_lines;
    out.skipped_missing = file.skipped_missing;
    out.places = file.scale.places;
    out.digits = file.scale.digits;
    out.error_line = error.line;
    out.error = error.message;
    for (const uint32_t group : file.groups.of_row)
        out.group_of_row.push_back(file.groups.keys[group]);
    for (const size_t start : file.kept.starts)
        out.kept.emplace_back(file.kept.text.c_str() + start);
    for (const DecimalScale &scale : file.groups.scales)
        out.group_scales.emplace_back(scale.places, scale.digits);
    return out;
}

// The stations too, read before an error as well, unless `stations` is false
// (a load on several threads drops them when it fails).
void expect_same(const Loaded &fast, const Loaded &general, const std::string &what,
                 bool stations = true)
{
    EXPECT_EQ(fast.ok, general.ok) << what;
    EXPECT_EQ(fast.error_line, general.error_line) << what;
    EXPECT_EQ(fast.error, general.error) << what;
    if (!stations)
        return;
    EXPECT_EQ(fast.names, general.names) << what;
    EXPECT_EQ(fast.name_places, general.name_places) << what;
    EXPECT_EQ(fast.amounts, general.amounts) << what;
    EXPECT_EQ(fast.negative, general.negative) << what;
    EXPECT_EQ(fast.lines, general.lines) << what;
    EXPECT_EQ(fast.skipped, general.skipped) << what;
    EXPECT_EQ(fast.skipped_missing, general.skipped_missing) << what;
    EXPECT_EQ(fast.group_of_row, general.group_of_row) << what;
    EXPECT_EQ(fast.kept, general.kept) << what;
    EXPECT_EQ(fast.group_scales, general.group_scales) << what;
    EXPECT_EQ(fast.places, general.places) << what;
    EXPECT_EQ(fast.digits, general.digits) << what;
}

// The one-pass reading from the row after the header stops where the general
// reader stands after c.plain rows, on its line, with the rest of the text
// as it was.
void expect_stop(const Case &c)
{
    const LoadOptions options = options_of(c, true, false);
    StationFile fast, general;
    // Two copies of the same text, so that nothing one reader writes into its own can change what
    // the other one reads.
    ASSERT_TRUE(assign(fast.text, c.text) && assign(general.text, c.text));
    csv::Reader fast_reader{}, general_reader{};
    Layout layout{};
    csv::Error error{};
    bool done = false;
    // The one-pass reading has no start of its own: start_load first places the reader after the
    // header and fills the layout that take_plain_rows needs. Both calls fill the same layout,
    // which is sound because text and options are equal.
    ASSERT_TRUE(start_load(fast, options, fast_reader, layout, error, done) && !done) << c.what;
    ASSERT_TRUE(start_load(general, options, general_reader, layout, error, done)) << c.what;
    // A row takes at least one byte of text, so the length of the text is an upper bound for the
    // number of rows.
    fast.names.reserve(c.text.size()); // as load_stations sizes them
    fast.amounts.reserve(c.text.size());
    EXPECT_EQ(take_plain_rows(fast, options, layout, fast_reader), c.plain) << c.what;
    csv::Row row;
    // The general reader is moved on by exactly the expected number of rows, which gives the place
    // to compare with. With c.plain at 0 it stays right after the header.
    for (size_t k = 0; k < c.plain; k++)
        ASSERT_EQ(csv::next_row(general_reader, layout.keep, row, error), csv::Read::row) << c.what;
    // For "s,a\nAB,1\nCD\nEF,3\n" with one plain row, the header takes 4 bytes and the row 5, so
    // both readers have to stand at 9, before "CD".
    const auto at = static_cast<size_t>(fast_reader.next - fast.text.data());
    EXPECT_EQ(at, static_cast<size_t>(general_reader.next - general.text.data())) << c.what;
    EXPECT_EQ(fast_reader.line, general_reader.line) << c.what;
    // Only the text from the stop onwards has to be unchanged. The bytes before it belong to rows
    // already taken and are not compared.
    EXPECT_EQ(std::string(fast.text.view().substr(at)), c.text.substr(at)) << c.what;
}

// A string built from a literal alone would end at its first NUL, so the two halves are joined
// around one.
std::string nul(const char *before, const char *after)
{
    return std::string(before) + '\0' + after;
}

const std::vector<Case> &cases()
{
    static const std::vector<Case> table = {
        {"LF", "s,a\nAB,1.5\nCD,-2\nEF,0\n", 3},
        {"CRLF", "s,a\r\nAB,1.5\r\nCD,2\r\n", 2},
        {"lone CR", "s,a\rAB,1.5\rCD,2\rEF,3", 3},
        {"no final line end", "s,a\nAB,1.5\nCD,2", 2},
        {"mixed line ends", "s,a\nA,1\r\nB,2\rC,3\nD,4\r\rE,5", 4},
        {"quoted name", "s,a\nAB,1\n\"CD\",2\nEF,3\n", 3},
        {"quoted amount", "s,a\nAB,1\nCD,\"2\"\nEF,3\n", 3},
        {"quoted names and amounts", "s,a\n\"AB\",\"1.5\"\r\n\"C D\",-2\r\"E\",\"0\"", 3},
        {"quoted row names first",
         "\"\",\"s\",\"a\"\n"
         "\"1\",\"AB\",143.4\n\"2\",\"CD\",0\r\n\"3\",\"EF\",NA\n\"4\",\"GH\",1\n",
         2, ',', '.', true, "s", "a"},
        {"quoted empty field", "s,a,b\nAB,1,\"\"\n\"\",2,\"\"\nEF,3,x\n", 1},
        {"quoted empty amount", "s,a\n\"AB\",1\n\"CD\",\"\"\nEF,3\n", 1},
        {"quote doubled inside", "s,a\n\"AB\",1\n\"C\"\"D\",2\nEF,3\n", 1},
        {"quote doubled first", "s,a\n\"AB\",1\n\"\"\"CD\",2\nEF,3\n", 1},
        {"quote doubled last", "s,a\n\"AB\",1\n\"CD\"\"\",2\nEF,3\n", 1},
        {"quote doubled alone", "s,a\n\"AB\",1\n\"\"\"\",2\nEF,3\n", 1},
        {"LF inside quotes", "s,a\n\"AB\",1\n\"C\nD\",2\nEF,3\n", 1},
        {"CR inside quotes", "s,a\n\"AB\",1\nCD,\"2\r\"\nEF,3\n", 1},
        {"CRLF inside quotes", "s,a\n\"AB\",1\n\"CD\r\n\",2\nEF,3\n", 1},
        {"delimiter inside quotes", "s,a\n\"A,B\",1\n\",CD,\",2\n\",\",3\n\",,\",\"4\"\n", 4},
        {"line end and delimiter inside quotes",
         "s,b,a\nAB,x,1\n\"C\n,D\",2\n\"E\r,F\",3\nGH,y,4\n", 1, ',', '.', true, "1", "3"},
        {"delimiter inside quotes, too few fields", "s,a\n\"A,B\",1\n\"C,D\"\nEF,3\n", 1},
        {"semicolons inside quotes", "s;a\n\"A;B\";\"1,5\"\n\"C\";2\n", 2, ';', ','},
        {"text after the closing quote", "s,a\n\"AB\",1\n\"CD\"x,2\nEF,3\n", 1},
        {"blank after the closing quote", "s,a\n\"AB\",1\n\"CD\" ,2\nEF,3\n", 1},
        {"text after a closing quote at a line's end", "s,a\n\"AB\",1\nCD,\"2\"x\nEF,3\n", 1},
        {"text after a closing quote at the end", "s,a\n\"AB\",1\nCD,\"2\"x", 1},
        {"unclosed quote at the end", "s,a\n\"AB\",1\nCD,\"2", 1},
        {"unclosed quote of a name at the end", "s,a\n\"AB\",1\n\"CD", 1},
        {"a quote alone at the end", "s,a\n\"AB\",1\n\"", 1},
        {"NUL inside quotes", nul("s,a\n\"AB\",1\n\"C", "D\",2\nEF,3\n"), 1},
        {"NUL after a closing quote", nul("s,a\n\"AB\",1\n\"CD\"", ",2\nEF,3\n"), 1},
        {"NUL after a closing quote at a line's end", nul("s,a\n\"AB\",1\nCD,\"2\"", "\nEF,3\n"),
         1},
        {"quoted other field", "s,a,b\nAB,1,x\nCD,2,\"x,\ny\"\nEF,3,z\n", 1},
        {"quote inside a field", "s,a\nA\"B,1\nCD,2\n", 2},
        {"NUL in a name", nul("s,a\nAB,1\nC", "D,2\nEF,3\n"), 1},
        {"NUL in an amount", nul("s,a\nAB,1\nCD,2", "\nEF,3\n"), 1},
        {"NUL at a line's end", nul("s,a\nAB,1\nCD,2", "\r\nEF,3\n"), 1},
        {"too few fields", "s,a\nAB,1\nCD\nEF,3\n", 1},
        {"too many fields", "s,a\nAB,1\nCD,2,\nEF,3\n", 1},
        {"decimal comma split", "s,a\nAB,1\nCD,2,5\nEF,3\n", 1},
        {"empty name", "s,a\nAB,1\n,2\nEF,3\n", 1},
        {"blank before the amount", "s,a\nAB,1\nCD, 2\nEF,3\n", 1},
        {"blank after the amount", "s,a\nAB,1\nCD,2 \nEF,3\n", 1},
        {"tab before the amount", "s,a\nAB,1\nCD,\t2\nEF,3\n", 1},
        {"blanks in a name", "s,a\nA B\t,1\n C,2\n", 2},
        {"empty amount", "s,a\nAB,1\nCD,\nEF,3\n", 1},
        {"NA", "s,a\nAB,1\nCD,NA\nEF,3\n", 1},
        {"a number missing",
         "s,a\nAB,1\nCD,-999\nEF,-999.5\n",
         1,
         ',',
         '.',
         true,
         "1",
         "2",
         {"NA", "-999"}},
        {"empty line", "s,a\nAB,1\n\nCD,2\n\r\nEF,3\n", 1},
        {"exponent", "s,a\nAB,1\nCD,1e3\nEF,3\n", 1},
        {"64 characters",
         "s,a\nAB,1234567890123456\nCD,0." + std::string(62, '1') + "\nEF,0." +
             std::string(63, '1') + "\nGH,3\n",
         2},
        {"not a number", "s,a\nAB,1\nCD,x\nEF,.\nGH,-\nIJ,1..2\n", 1},
        {"not finite", "s,a\nAB,1\nCD,inf\nEF,nan\n", 1},
        {"signs and zeros", "s,a\nA,+1.50\nB,-0\nC,-0.000\nD,007.250\nE,.5\nF,5.\n", 6},
        {"decimal comma", "s;a\nAB;1,5\nCD;2.5\nEF;3\n", 1, ';', ','},
        {"tab delimiter", "s\ta\nAB\t1.5\nCD\t2\n", 2, '\t'},
        {"control byte in a name",
         "s,a\nA\x01"
         "B,1\nC\x0B,2\n",
         2},
        {"control bytes inside quotes",
         "s,a,b\n\"A\x01"
         "B\",1,x\n\"C\x0B\",\"2\",\"\x0C\"\nD,3,\"\x02\"\n",
         3},
        {"UTF-8 name", "s,a\nM\xC3\xBCnchen,1\n\xE2\x82\xAC,2\n", 2},
        {"fields of 8 and 16 bytes",
         "s,a\nABCDEFGH,1.234567\nABCDEFGHIJKLMNOP,12345.67\nABCDEFG,1234567.\n", 3},
        {"amount first, name last", "a,s\n1,AB\r\n2,CD\r3,EF", 3, ',', '.', true, "2", "1"},
        {"no header", "AB,1\nCD,2\n\"EF\",3\n", 2, ',', '.', false},
        {"no header, quoted", "\"AB\",1\n\"CD\",2\n\"E\"\"F\",3\n", 1, ',', '.', false},
        {"wide rows", "a,b,s,c,d\n1,2,AB,3,4\n1,2,CD,3\n1,2,EF,3,4\n", 1, ',', '.', true, "s", "c"},
    };
    return table;
}

// Rows whose names and amounts take every length up to 17, so that every
// field starts and ends at every place in a word, with every line end.
Case alignments()
{
    Case c{"every alignment", "s,a\n", 0};
    const char *ends[] = {"\n", "\r\n", "\r"};
    for (size_t name = 1; name <= 17; name++)
        for (size_t amount = 1; amount <= 9; amount++) {
            // An odd amount ends in ".5" and an even one is whole: 1 gives ".5", 2 gives "7", 3
            // gives "77.5". The first row is "B,.5\r". Rows start with a letter, so a lone CR is
            // never joined with a following LF into one line end.
            c.text += std::string(name, static_cast<char>('A' + amount)) + ',' +
                      std::string(amount - 1, '7') + (amount % 2 ? ".5" : "") +
                      ends[(name + amount) % 3];
            c.plain++;
        }
    return c;
}

// Rows of 32 or 48 bytes, so that every row starts at the same place in a
// word, each with a quoted name and amount of 8 or 16 bytes inside their
// quotes or with them, moved to every place by the first field's length.
Case quoted_alignments()
{
    Case c{"quoted fields at every alignment", "p,s,a,f\n", 0, ',', '.', true, "s", "a"};
    const char *ends[] = {"\n", "\r\n", "\r"};
    const std::string amounts[] = {"123456", "1234.567", "12345.6789012", "12345678.1234567"};
    for (size_t pad = 0; pad < 16; pad++)
        for (const size_t name : {6, 7, 8, 9, 14, 15, 16, 17})
            for (size_t a = 0; a < std::size(amounts); a++) {
                const char *end = ends[(pad + name + a) % 3];
                // The amount is quoted when pad + a is even and bare otherwise, so both forms
                // follow a quoted name.
                std::string row = std::string(pad, 'x') + ",\"" +
                                  std::string(name, static_cast<char>('A' + pad)) + "\"," +
                                  ((pad + a) % 2 ? amounts[a] : '"' + amounts[a] + '"') + ',';
                // The line end is counted in before the last field is filled up. With pad 0, name
                // 6 and the first amount the row has 19 bytes and its LF makes 20, so 12 fill
                // bytes bring it to 32. A row that already fits gets none and keeps an empty last
                // field.
                const size_t whole = row.size() + std::strlen(end);
                row.append((whole + 15) / 16 * 16 - whole, 'f').append(end);
                c.text += row;
                c.plain++;
            }
    return c;
}

TEST(PlainRows, StopAtTheFirstOtherRowUntouched)
{
    for (const Case &c : cases())
        expect_stop(c);
    expect_stop(alignments());
    expect_stop(quoted_alignments());
}

// Each text is loaded four times, by either reading with skipping off and on. All run on one
// thread, so the stations read before an error are compared as well.
TEST(PlainRows, LoadAsTheGeneralReadingDoes)
{
    std::vector<Case> all = cases();
    all.push_back(alignments());
    all.push_back(quoted_alignments());
    for (const Case &c : all)
        for (const bool skip : {false, true})
            expect_same(loaded(c.text, options_of(c, true, skip), 1),
                        loaded(c.text, options_of(c, false, skip), 1),
                        std::string(c.what) + (skip ? ", skipping" : ""));
}

// A file large enough for pieces on several threads, each read in one pass
// from its own start, with odd rows, quoted names and CRLFs spread over it.
TEST(PlainRows, LoadInPiecesAsTheGeneralReadingDoes)
{
    // A fixed seed, and plain remainders instead of a library distribution, give the same text on
    // every run and platform.
    std::mt19937 random(11);
    std::string text = "station,amount\n";
    // The row number makes each name unique, so a row lost or read twice where two pieces meet
    // shows up in the names.
    for (size_t row = 0; text.size() < 400'000; row++) {
        // Of 50 kinds, 1, 2, 4 and 5 (NA, a blank before the amount, an empty line, a doubled
        // quote) are of the sorts that stop the one-pass reading in the cases above. Kinds 0, 3
        // and 6 vary quotes and line ends within plain rows, and the other 43 are bare rows.
        const unsigned kind = random() % 50;
        const std::string name = "ST" + std::to_string(row);
        if (kind == 0)
            text.append("\"").append(name).append("\"");
        else if (kind == 5)
            text.append("\"").append(name).append("\"\"x\"");
        else if (kind == 6)
            text.append("\"S,").append(name).append("\"");
        else
            text += name;
        text += kind == 2 ? ", " : ",";
        if (kind == 1)
            text += "NA";
        else
            text.append(std::to_string(random() % 10000))
                .append(".")
                .append(std::to_string(random() % 10));
        text += kind == 3 ? "\r\n" : kind == 4 ? "\n\n" : "\n";
    }
    // The count of plain rows is not used here, since this test compares whole loads only.
    Case c{"pieces", text, 0};
    // The general reading on one thread is the measure, so line numbers found in a later piece
    // have to count from the start of the whole text. Without skipping, only the result, error
    // line and message are compared.
    for (const bool skip : {false, true})
        expect_same(loaded(text, options_of(c, true, skip), 4),
                    loaded(text, options_of(c, false, skip), 1),
                    skip ? "pieces, skipping" : "pieces", skip);
}

// The --by and --keep columns read in one pass give each row the group and
// the kept texts the general reading gives, in pieces on several threads
// too: plain and simply quoted fields (holding the delimiter), a doubled
// quote that sends a row to the general reading, groups interleaved, a
// group column after the amount and one before the name.
TEST(PlainRows, GroupsAndKeptAsTheGeneralReadingDoes)
{
    std::mt19937 random(5);
    std::string text = "date,id,name,amount,region\n";
    for (size_t row = 0; text.size() < 400'000; row++) {
        const unsigned kind = random() % 40;
        const std::string day = "2012-01-" + std::to_string(1 + random() % 9);
        text += kind == 0 ? "\"" + day + ",x\"" : kind == 1 ? "\"" + day + "\"\"\"" : day;
        text += kind == 2 ? ",\"i" + std::to_string(row) + ",q\"" : ",i" + std::to_string(row);
        text += ",ST" + std::to_string(random() % 500) + ",";
        text +=
            kind == 3 ? "NA" : std::to_string(random() % 1000) + "." + std::to_string(row % 100);
        text += kind == 4 ? ",\"\"\n" : ",r" + std::to_string(random() % 3) + "\n";
    }
    Case c{"groups", text, 0, ',', '.', true, "name", "amount"};
    for (const bool skip : {false, true}) {
        LoadOptions plain = options_of(c, true, skip), general = options_of(c, false, skip);
        for (LoadOptions *options : {&plain, &general}) {
            options->group_columns = {"date", "region"};
            options->kept_columns = {"id"};
        }
        const Loaded fast = loaded(text, plain, 4);
        expect_same(fast, loaded(text, general, 1), skip ? "groups, skipping" : "groups", skip);
        EXPECT_EQ(fast.ok, skip); // a row of NA fails a load that skips nothing
        if (skip) {
            EXPECT_GT(fast.group_scales.size(), 20U);
        }
    }
}

// The names written over as offsets into the text, block by block on
// several threads, and back: each offset is its name's place, and the names
// come back as they were, for one block and for several.
TEST(NamesAlone, TurnIntoOffsetsAndBack)
{
    for (const size_t rows : {size_t{10}, size_t{300'000}}) {
        std::string text = "station,amount\n";
        for (size_t row = 0; row < rows; row++)
            text.append("S").append(std::to_string(row * 7919 % rows)).append(",1.5\n");
        StationFile file;
        ASSERT_TRUE(assign(file.text, text));
        csv::Error error{};
        ASSERT_TRUE(load_stations_in_parallel(file, LoadOptions{}, error, 4));
        keep_names_alone(file, 4);
        const std::vector<const char *> names(file.names.begin(), file.names.end());
        const uint32_t *offsets = names_to_offsets(file, 4);
        ASSERT_NE(offsets, nullptr);
        size_t misplaced = 0;
        for (size_t i = 0; i < rows; i++)
            misplaced += file.text.data() + offsets[i] != names[i];
        EXPECT_EQ(misplaced, 0u) << rows << " rows";
        names_from_offsets(file);
        EXPECT_TRUE(std::equal(names.begin(), names.end(), file.names.begin())) << rows << " rows";
    }
}

} // namespace
