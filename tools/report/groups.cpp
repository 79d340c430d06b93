#include "groups.h"

#include "csv.h"

#include <tessarn/rain.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <thread>

const char amount_column_title[] = "amount_column";

bool in_groups(const StationFile &file)
{
    return !file.group_titles.empty() || !file.wide_titles.empty();
}

size_t group_count(const StationFile &file)
{
    return file.wide_titles.empty() ? file.groups.keys.size() : file.wide_titles.size();
}

namespace {

// The cells a column after the other, blocks of rows on threads of their own.
void turn_cells(const StationFile &file, GroupRows &rows, unsigned threads)
{
    const size_t columns = file.wide_titles.size(), count = file.names.size();
    const std::vector<double> &cells = file.wide.cells;
    rows.columns.resize(columns * count);
    const size_t blocks = std::max<size_t>(1, std::min<size_t>(threads, count / 4096));
    const auto turn = [&](size_t block) {
        constexpr size_t step = 64; // rows a column takes at once: a few cache lines written
        for (size_t from = count * block / blocks, end = count * (block + 1) / blocks; from < end;
             from += step)
            for (size_t column = 0; column < columns; column++)
                for (size_t row = from; row < std::min(end, from + step); row++)
                    rows.columns[column * count + row] = cells[row * columns + column];
    };
    std::vector<std::jthread> workers;
    for (size_t block = 1; block < blocks; block++)
        workers.emplace_back(turn, block);
    turn(0);
}

} // namespace

GroupRows group_rows(const StationFile &file, unsigned threads)
{
    GroupRows rows;
    if (!file.wide_titles.empty()) {
        turn_cells(file, rows, threads);
        return rows;
    }
    // A counting sort by group keeps each group's rows in file order.
    const auto &of_row = file.groups.of_row;
    rows.starts.assign(file.groups.keys.size() + 1, 0);
    for (const uint32_t group : of_row)
        rows.starts[group + 1]++;
    for (size_t g = 1; g < rows.starts.size(); g++)
        rows.starts[g] += rows.starts[g - 1];
    // A file whose groups come one after the other, as a day's rows do in a
    // daily export, is in order already: its rows need no order array.
    if (std::is_sorted(of_row.begin(), of_row.end()))
        return rows;
    std::vector<size_t> next(rows.starts.begin(), rows.starts.end() - 1);
    rows.order.resize(of_row.size());
    for (size_t row = 0; row < of_row.size(); row++)
        rows.order[next[of_row[row]]++] = row;
    return rows;
}

std::vector<std::string> group_titles(const StationFile &file)
{
    if (!file.wide_titles.empty())
        return {amount_column_title};
    return file.group_titles;
}

namespace {

// The texts of group g's columns.
std::vector<std::string> values_of(const StationFile &file, size_t g)
{
    if (!file.wide_titles.empty())
        return {file.wide_titles[g]};
    std::vector<std::string> values;
    const std::string &key = file.groups.keys[g];
    for (size_t at = 0; at < key.size(); at = key.find('\0', at) + 1)
        values.emplace_back(key.c_str() + at);
    return values;
}

// The group's rows, names and amounts, in file order.
void gather(const StationFile &file, const GroupRows &rows, size_t g, Group &group)
{
    group.names.clear();
    group.amounts.clear();
    group.rows.clear();
    if (!file.wide_titles.empty()) {
        const double *column = rows.columns.data() + g * file.names.size();
        for (size_t row = 0; row < file.names.size(); row++) {
            const double amount = column[row];
            if (std::isnan(amount))
                continue; // a skipped cell: not in this column's group
            group.names.push_back(file.names[row]);
            group.amounts.push_back(amount);
            group.rows.push_back(row);
        }
        group.scale = file.wide.scales[g];
        return;
    }
    for (size_t k = rows.starts[g]; k < rows.starts[g + 1]; k++) {
        const size_t row = rows.order.empty() ? k : rows.order[k];
        group.names.push_back(file.names[row]);
        group.amounts.push_back(file.amounts[row]);
        group.rows.push_back(row);
    }
    group.scale = file.groups.scales[g];
}

std::string json_text(const std::string &text)
{
    return json_string(text.c_str());
}

void set_extras(const StationFile &file, const Options &options, Group &group)
{
    ReportExtras &extras = group.extras;
    const std::vector<std::string> titles = group_titles(file);
    extras.csv_group.clear();
    extras.json_group = "\"group\":{";
    for (size_t k = 0; k < titles.size(); k++) {
        extras.csv_group += csv::quoted(group.values[k].c_str(), options.output_delimiter) +
                            options.output_delimiter;
        if (k > 0)
            extras.json_group += ',';
        extras.json_group.append(json_text(titles[k])).append(":");
        extras.json_group.append(json_text(group.values[k]));
    }
    extras.json_group += "},";
    extras.kept = &file.kept;
    extras.kept_titles = &file.kept_titles;
    extras.kept_columns = file.kept_titles.size();
    extras.names = group.names;
    extras.rows = group.rows;
}

} // namespace

void register_group(const StationFile &file, const GroupRows &rows, size_t g,
                    const Options &options, unsigned threads, Group &group)
{
    gather(file, rows, g, group);
    group.values = values_of(file, g);
    set_extras(file, options, group);
    initStation();
    // A group below a million stations registers on one thread: the bulk
    // call's threads start and fault pages anew for every group, which cost
    // more than they save (365 days of 27,400 stations: twice the CPU on 15).
    const unsigned used = group.names.size() < (size_t{1} << 20) ? 1 : threads;
    addStationsInParallel(group.names.data(), group.amounts.data(), group.names.size(), used);
}

std::string group_line(const std::vector<std::string> &titles, const Group &group)
{
    std::string line = "--- ";
    for (size_t k = 0; k < titles.size(); k++) {
        if (k > 0)
            line += '\t';
        line.append(escaped(titles[k])).append("=").append(escaped(group.values[k]));
    }
    return line + "\n";
}

ReportExtras kept_extras(const StationFile &file)
{
    ReportExtras extras;
    extras.kept = &file.kept;
    extras.kept_titles = &file.kept_titles;
    extras.kept_columns = file.kept_titles.size();
    extras.names = {file.names.data(), file.names.size()};
    return extras;
}
