// What is said of a name that the file holds no station of: the row that held
// it when that row was skipped, else up to three of the file's names that it
// may stand for. Worked out only when a name is missing, so a name that is
// found costs nothing more.
#pragma once

#include "station_file.h"

#include <string>
#include <string_view>
#include <unordered_map>

struct MissingNames {
    const StationFile &file;
    // Each skipped row's name to its last skipped row, made at the first miss.
    std::unordered_map<std::string_view, size_t> skipped{};
    bool indexed = false;
};

// The note after "No such station: NAME": " (its row, line 12, was skipped:
// the amount is NA)", " (did you mean "Seattle Tacoma"?)", or "".
std::string missing_note(MissingNames &names, const std::string &name);

// Up to three names of the file, each once, that name may stand for, best
// first: the same but for the case of its letters, then differing by one
// letter inserted, removed or changed, then by two (for names of six bytes or
// more; one for three to five), then containing it (for names of three bytes
// or more), ASCII letters compared regardless of case; among equals, the
// file's order.
std::vector<std::string_view> likely_names(const StationFile &file, std::string_view name);
