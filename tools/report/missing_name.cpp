#include "missing_name.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

char lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool same_letter(char a, char b)
{
    return lower(a) == lower(b);
}

// The edit distance of a and b when it is at most `most` (2 at most), else
// most + 1: a Levenshtein table of the diagonals within most of the middle,
// given up as soon as a row holds nothing within most, which most names of a
// file reach in the first letters.
size_t distance_within(std::string_view a, std::string_view b, size_t most)
{
    const size_t far = most + 1;
    if ((a.size() > b.size() ? a.size() - b.size() : b.size() - a.size()) > most)
        return far;
    constexpr size_t band = 5; // the diagonals -2..2
    const auto at = [&](size_t i, size_t j) { return j + most - i; };
    std::array<size_t, band> previous{}, current{};
    previous.fill(far);
    for (size_t j = 0; j <= most; j++)
        previous[at(0, j)] = j;
    for (size_t i = 1; i <= a.size(); i++) {
        size_t lowest = far;
        current.fill(far);
        for (size_t j = i > most ? i - most : 0; j <= std::min(b.size(), i + most); j++) {
            size_t cost = i; // j == 0: the first i letters of a removed
            if (j > 0) {
                cost = previous[at(i - 1, j - 1)] + !same_letter(a[i - 1], b[j - 1]);
                if (j + most > i) // (i, j - 1) lies in the band
                    cost = std::min(cost, current[at(i, j - 1)] + 1);
                if (j < i + most) // (i - 1, j) lies in the band
                    cost = std::min(cost, previous[at(i - 1, j)] + 1);
            }
            current[at(i, j)] = std::min(cost, far);
            lowest = std::min(lowest, current[at(i, j)]);
        }
        if (lowest > most)
            return far;
        previous = current;
    }
    return previous[at(a.size(), b.size())];
}

bool contains(std::string_view text, std::string_view part)
{
    return std::search(text.begin(), text.end(), part.begin(), part.end(), same_letter) !=
           text.end();
}

// How closely a file's name matches the one asked for: 0 for the same but
// for case, 1 or 2 for that many letters' difference, 3 for containing it,
// 4 for no match.
size_t closeness(std::string_view candidate, std::string_view name)
{
    constexpr size_t no_match = 4;
    const size_t most = name.size() >= 6 ? 2 : name.size() >= 3 ? 1 : 0;
    if (const size_t distance = distance_within(candidate, name, most); distance <= most)
        return distance == 0 ? 0 : distance;
    return name.size() >= 3 && candidate.size() > name.size() && contains(candidate, name)
               ? 3
               : no_match;
}

} // namespace

std::vector<std::string_view> likely_names(const StationFile &file, std::string_view name)
{
    constexpr size_t most = 3, no_match = 4;
    std::vector<std::pair<size_t, std::string_view>> best; // (closeness, name), best first
    for (const char *const candidate_text : file.names) {
        const std::string_view candidate(candidate_text);
        const size_t score = closeness(candidate, name);
        if (score == no_match || (best.size() == most && score >= best.back().first) ||
            candidate == name)
            continue;
        if (std::any_of(best.begin(), best.end(),
                        [&](const auto &taken) { return taken.second == candidate; }))
            continue;
        const auto place = std::upper_bound(
            best.begin(), best.end(), score,
            [](size_t s, const std::pair<size_t, std::string_view> &b) { return s < b.first; });
        best.insert(place, {score, candidate});
        if (best.size() > most)
            best.pop_back();
    }
    std::vector<std::string_view> names;
    names.reserve(best.size());
    for (const auto &[score, candidate] : best)
        names.push_back(candidate);
    return names;
}

std::string missing_note(MissingNames &names, const std::string &name)
{
    const StationFile &file = names.file;
    if (!names.indexed) {
        for (size_t i = 0; i < file.skipped_rows.size(); i++)
            if (!file.skipped_rows[i].first.empty())
                names.skipped[file.skipped_rows[i].first] = i;
        names.indexed = true;
    }
    if (const auto found = names.skipped.find(name); found != names.skipped.end())
        return " (its row, line " + std::to_string(file.skipped_lines[found->second]) +
               ", was skipped: " + file.skipped_rows[found->second].second + ")";
    const std::vector<std::string_view> likely = likely_names(file, name);
    std::string note;
    for (size_t i = 0; i < likely.size(); i++)
        note += (i == 0                   ? ""
                 : i + 1 == likely.size() ? " or "
                                          : ", ") +
                std::string("\"") + escaped(likely[i]) + "\"";
    return note.empty() ? "" : " (did you mean " + note + "?)";
}
