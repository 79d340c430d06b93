// A station file's names as 32-bit offsets into its text, written over the
// name references themselves: handed so to the registry, they take half the
// bytes a station that the references would hold at the registration's peak.
#pragma once

#include "station_file.h"

#include <cstdint>

// Turns file.names into offsets from file.text.data() in place, on up to
// `threads` threads, and gives the pages of the array's other half back;
// null (nothing changed) when the text is too large for 32-bit offsets.
// file.names must not be read until names_from_offsets.
const uint32_t *names_to_offsets(StationFile &file, unsigned threads);

// Turns the offsets back into file.names.
void names_from_offsets(StationFile &file);
