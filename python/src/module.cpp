// _tessarn: the registry's operations for Python. Each call checks its
// arguments with the GIL held, then releases it and takes the registry's lock
// for the library's work; nothing is changed before every check has passed.
#include "answers.h"
#include "candidates.h"
#include "chunks.h"
#include "group_codes.h"
#include "object_take.h"
#include "registry.h"
#include "stations.h"

#include <tessarn/hashtable.h>
#include <tessarn/rain.h>

#include <pybind11/stl.h>

#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using Amounts = py::array_t<double, py::array::c_style | py::array::forcecast>;
using Codes = py::array_t<int64_t, py::array::c_style | py::array::forcecast>;

// A vector handed to numpy without a copy: the array owns it.
template <typename T> py::array_t<T> to_array(std::vector<T> &&values)
{
    auto *owned = new std::vector<T>(std::move(values));
    py::capsule release(owned, [](void *p) { delete static_cast<std::vector<T> *>(p); });
    return py::array_t<T>(static_cast<py::ssize_t>(owned->size()), owned->data(), release);
}

// The asked names as texts; a name holding NUL can name no station and is dropped.
std::vector<std::string> read_queries(const py::list &queries)
{
    std::vector<std::string> texts;
    texts.reserve(queries.size());
    for (const py::handle query : queries) {
        if (!PyUnicode_Check(query.ptr()))
            throw py::type_error("a queried name must be str, not " +
                                 std::string(Py_TYPE(query.ptr())->tp_name));
        std::string text = query.cast<std::string>();
        if (text.find('\0') == std::string::npos)
            texts.push_back(std::move(text));
    }
    return texts;
}

std::vector<const char *> pointers_to(const std::vector<std::string> &texts)
{
    std::vector<const char *> pointers;
    pointers.reserve(texts.size());
    for (const std::string &text : texts)
        pointers.push_back(text.c_str());
    return pointers;
}

Ask ask_of(double range, int64_t nearest, bool limited)
{
    if (!std::isfinite(range))
        throw py::value_error("the range must be a finite number");
    Ask ask{range_decimal(range), std::nullopt, limited};
    if (nearest >= 0)
        ask.nearest = static_cast<size_t>(nearest);
    return ask;
}

// The threads that register a group of stations, one of group_count: one
// below 2^20 stations when there are several, as the report program registers
// its groups, since the bulk call's threads start and wait on each other anew
// for every group (10,000 stations on 2 threads: 3.8 ms a group, 0.3 on one).
unsigned registering_threads(size_t stations, size_t group_count, unsigned threads)
{
    return group_count > 1 && stations < (size_t{1} << 20) ? 1 : threads;
}

// For each group, the stations its reports can list, when so few names are
// asked that registering those alone pays: a pass over the set's names
// compares each with every query. None for a single group, which the registry keeps.
std::vector<std::optional<std::vector<uint32_t>>>
candidates_of(const StationSet &set, const Groups &groups, const std::vector<const char *> *queries,
              const Ask &ask, unsigned threads)
{
    constexpr size_t most_queries = 64;
    if (!queries || queries->size() > most_queries || groups.starts.size() < 3)
        return {};
    return report_candidates(set, groups, stations_named(set, *queries, threads), ask, threads);
}

// The scale of each group's amounts, on up to threads threads.
std::vector<DecimalScale> scales_of(const StationSet &set, const Groups &groups, unsigned threads)
{
    std::vector<DecimalScale> scales(groups.starts.size() - 1);
    for_chunks(scales.size(), chunk_count(scales.size(), threads, 8),
               [&](size_t begin, size_t end, unsigned) {
                   for (size_t g = begin; g < end; g++)
                       scales[g] = scale_of(set, {groups.stations.data() + groups.starts[g],
                                                  groups.starts[g + 1] - groups.starts[g]});
               });
    return scales;
}

// Room for the rows of all groups when done of them gave those answers so
// far, a quarter more, when there is less: growing by doubling, a year's
// millions of rows would be copied, and fresh pages faulted in, twice over.
void make_room(Answers &answers, size_t done, size_t groups)
{
    const size_t rows = answers.station.size();
    if (done >= groups || rows > SIZE_MAX / 2 / groups)
        return;
    const size_t expected = rows / done * groups / 4 * 5;
    if (answers.station.capacity() < expected - expected / 5) {
        answers.station.reserve(expected);
        answers.difference.reserve(expected);
    }
}

// Registers the stations (the whole set, or each group in turn) and answers
// each group's queries; the registry then holds the set, its last group
// registered.
Answers load_and_answer(StationSet set, const std::optional<Codes> &codes, size_t group_count,
                        const std::vector<std::string> *queries, const Ask &ask, unsigned threads)
{
    read_decimals(set, threads_for(set.size(), threads));
    Groups groups;
    if (codes) {
        groups = group_stations(set, {codes->data(), static_cast<size_t>(codes->size())},
                                group_count, threads_for(set.size(), threads));
        put_in_group_order(set, groups, threads_for(set.size(), threads));
    } else {
        groups.stations.resize(set.size());
        for (size_t i = 0; i < set.size(); i++)
            groups.stations[i] = static_cast<uint32_t>(i);
        groups.starts = {0, set.size()};
    }
    const std::vector<const char *> query_texts =
        queries ? pointers_to(*queries) : std::vector<const char *>{};
    std::vector<char> seen(queries ? 0 : set.size(), 0);
    const std::vector<std::optional<std::vector<uint32_t>>> candidates = candidates_of(
        set, groups, queries ? &query_texts : nullptr, ask, threads_for(set.size(), threads));
    const std::vector<DecimalScale> scales =
        scales_of(set, groups, threads_for(set.size(), threads));
    Answers answers;
    Registry &the = registry();
    const std::lock_guard<std::mutex> lock(the.lock);
    // The stations take the old ones' place before any is registered, so
    // that whatever fails from here on, the registry refers to living texts.
    initStation();
    the.stations = std::move(set);
    the.loaded = true;
    StationSet &loaded = the.stations;
    for (size_t g = 0; g + 1 < groups.starts.size(); g++) {
        const std::span<const uint32_t> listed(groups.stations.data() + groups.starts[g],
                                               groups.starts[g + 1] - groups.starts[g]);
        if (listed.empty())
            continue;
        const unsigned group_threads = threads_for(listed.size(), threads);
        const bool some = g < candidates.size() && candidates[g];
        register_stations(
            loaded, some ? std::span<const uint32_t>(*candidates[g]) : listed,
            registering_threads(listed.size(), groups.starts.size() - 1, group_threads));
        loaded.scale = scales[g];
        answer_group(loaded, listed, rule_for(loaded.scale, ask.range), ask,
                     queries ? &query_texts : nullptr, seen, group_threads, answers);
        make_room(answers, g + 1, groups.starts.size() - 1);
    }
    for (int64_t &query : answers.query)
        query = loaded.rows[static_cast<size_t>(query)];
    std::vector<int64_t> &listed = answers.station;
    for_chunks(listed.size(),
               chunk_count(listed.size(), threads_for(listed.size(), threads), 1 << 16),
               [&](size_t begin, size_t end, unsigned) {
                   for (size_t i = begin; i < end; i++)
                       listed[i] = listed[i] < 0 ? -1 : loaded.rows[static_cast<size_t>(listed[i])];
               });
    return answers;
}

py::tuple similar(const py::array &names, const Amounts &amounts, const std::optional<Codes> &codes,
                  size_t group_count, const std::optional<py::list> &queries, double range,
                  int64_t nearest, bool limited, unsigned threads, bool skip_invalid)
{
    const Ask ask = ask_of(range, nearest, limited);
    if (codes && codes->size() != names.size())
        throw py::value_error("one group code a row");
    if (codes)
        for (py::ssize_t i = 0; i < codes->size(); i++)
            if (codes->data()[i] < 0 || static_cast<size_t>(codes->data()[i]) >= group_count)
                throw py::value_error("a group code out of range");
    StationSet set = read_stations(names, amounts, skip_invalid,
                                   threads_for(static_cast<size_t>(names.size()), threads));
    std::optional<std::vector<std::string>> query_texts;
    if (queries)
        query_texts = read_queries(*queries);
    Answers answers;
    {
        const py::gil_scoped_release release;
        answers = load_and_answer(std::move(set), codes, group_count,
                                  query_texts ? &*query_texts : nullptr, ask, threads);
    }
    return py::make_tuple(to_array(std::move(answers.query)), to_array(std::move(answers.rows)),
                          to_array(std::move(answers.station)),
                          to_array(std::move(answers.difference)));
}

size_t load(const py::array &names, const Amounts &amounts, unsigned threads, bool skip_invalid)
{
    threads = threads_for(static_cast<size_t>(names.size()), threads);
    StationSet set = read_stations(names, amounts, skip_invalid, threads);
    const py::gil_scoped_release release;
    read_decimals(set, threads);
    std::vector<uint32_t> listed(set.size());
    for (size_t i = 0; i < set.size(); i++)
        listed[i] = static_cast<uint32_t>(i);
    set.scale = scale_of(set, listed);
    Registry &the = registry();
    const std::lock_guard<std::mutex> lock(the.lock);
    initStation(); // before the old stations' texts go
    the.stations = std::move(set);
    the.loaded = true;
    register_stations(the.stations, listed, threads);
    return the.stations.size();
}

// Answers against the loaded stations, copied out under the lock: another
// thread may replace them as soon as it is released.
struct Copied {
    std::vector<std::string> query, name;
    std::vector<double> query_amount, amount, difference;
    bool listed_any_query = false;
};

// Row i of the answers: the listed station's name, amount and difference.
void copy_row(const StationSet &set, const Answers &answers, size_t i, Copied &copied)
{
    const int64_t station = answers.station[i];
    copied.name.emplace_back(station < 0 ? "" : set.names[static_cast<size_t>(station)]);
    copied.amount.push_back(station < 0 ? std::nan("") : set.amounts[static_cast<size_t>(station)]);
    copied.difference.push_back(answers.difference[i]);
}

Copied answer_loaded(const std::vector<std::string> &queries, const Ask &ask)
{
    Copied copied;
    Registry &the = registry();
    const std::lock_guard<std::mutex> lock(the.lock);
    if (!the.loaded)
        return copied;
    const StationSet &set = the.stations;
    const std::vector<const char *> texts = pointers_to(queries);
    std::vector<char> seen;
    Answers answers;
    answer_group(set, {}, rule_for(set.scale, ask.range), ask, &texts, seen, 1, answers);
    for (size_t report = 0, i = 0; report < answers.query.size(); report++) {
        const auto query = static_cast<size_t>(answers.query[report]);
        for (int64_t row = 0; row < answers.rows[report]; row++, i++) {
            copied.query.emplace_back(set.names[query]);
            copied.query_amount.push_back(set.amounts[query]);
            copy_row(set, answers, i, copied);
        }
    }
    copied.listed_any_query = !answers.query.empty();
    return copied;
}

py::tuple query(const py::list &queries, double range, int64_t nearest, bool limited)
{
    const Ask ask = ask_of(range, nearest, limited);
    const std::vector<std::string> texts = read_queries(queries);
    Copied copied;
    {
        const py::gil_scoped_release release;
        copied = answer_loaded(texts, ask);
    }
    py::list query_names, names;
    for (size_t i = 0; i < copied.query.size(); i++) {
        query_names.append(py::str(copied.query[i]));
        if (std::isnan(copied.amount[i]) && copied.name[i].empty())
            names.append(py::none());
        else
            names.append(py::str(copied.name[i]));
    }
    return py::make_tuple(query_names, to_array(std::move(copied.query_amount)), names,
                          to_array(std::move(copied.amount)),
                          to_array(std::move(copied.difference)));
}

// One report as a list of (name, amount, difference); KeyError for a name not loaded.
py::list neighbours(const py::str &name, double range, int64_t nearest, bool limited)
{
    const Ask ask = ask_of(range, nearest, limited);
    const std::vector<std::string> texts = read_queries(py::list(py::make_tuple(name)));
    Copied copied;
    if (!texts.empty()) {
        const py::gil_scoped_release release;
        copied = answer_loaded(texts, ask);
    }
    if (!copied.listed_any_query)
        throw py::key_error(name);
    py::list listed;
    for (size_t i = 0; i < copied.name.size(); i++)
        if (!std::isnan(copied.amount[i]) || !copied.name[i].empty())
            listed.append(
                py::make_tuple(py::str(copied.name[i]), copied.amount[i], copied.difference[i]));
    return listed;
}

// The places and digits read_decimals finds for each amount, for the tests.
py::tuple decimals_of(const Amounts &amounts)
{
    StationSet set;
    set.amounts.assign(amounts.data(), amounts.data() + amounts.size());
    set.names.resize(set.amounts.size());
    read_decimals(set, 1);
    return py::make_tuple(std::vector<int>(set.places.begin(), set.places.end()),
                          std::vector<int>(set.digits.begin(), set.digits.end()));
}

} // namespace

PYBIND11_MODULE(_tessarn, module)
{
    module.doc() = "The tessarn registry's operations; the package tessarn wraps them.";
    module.def("similar", &similar, py::arg("names"), py::arg("amounts"), py::arg("codes"),
               py::arg("group_count"), py::arg("queries"), py::arg("range"), py::arg("nearest"),
               py::arg("limited"), py::arg("threads"), py::arg("skip_invalid"));
    module.def("load", &load, py::arg("names"), py::arg("amounts"), py::arg("threads"),
               py::arg("skip_invalid"));
    module.def("query", &query, py::arg("queries"), py::arg("range"), py::arg("nearest"),
               py::arg("limited"));
    module.def("text_group_codes", &text_group_codes, py::arg("values"));
    module.def("take_objects", &take_objects, py::arg("values"), py::arg("rows"), py::arg("fill"),
               py::arg("threads") = 0);
    module.def("repeat_objects", &repeat_objects, py::arg("values"), py::arg("rows"),
               py::arg("counts"), py::arg("threads") = 0);
    module.def("take_doubles", &take_doubles, py::arg("values"), py::arg("rows"),
               py::arg("threads") = 0);
    module.def("repeat_doubles", &repeat_doubles, py::arg("values"), py::arg("rows"),
               py::arg("counts"), py::arg("threads") = 0);
    module.def("decimals_of", &decimals_of, py::arg("amounts"));
    module.def("neighbours", &neighbours, py::arg("name"), py::arg("range"), py::arg("nearest"),
               py::arg("limited"));
}
