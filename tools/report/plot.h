// A picture of the reports: one SVG document with a panel per reported name,
// stacked, each a histogram of every station's amount with the queried amount,
// the band the report covers and the listed stations' share of each bin. Its
// size is bounded by the number of bins, never by the number of stations.
#pragma once

#include "decimal.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

// Bins of equal width; bin i holds the amounts from first_edge + i * width,
// inclusive, up to the next edge.
struct Histogram {
    double first_edge = 0, width = 1;
    std::vector<size_t> counts;
    // With exact decimals a bin is a whole number of the file's steps and
    // amounts are binned by their units, so no amount falls on an edge.
    bool in_units = false;
    // Otherwise edges and widths are of the amounts times `factor`: 1, or 1/2
    // when the largest amount minus the smallest would pass the largest
    // double (halving is exact), so no difference the drawing takes overflows.
    double factor = 1;
    DecimalScale scale;
    int64_t first_unit = 0, units_per_bin = 1;
};

// The bins for amounts: the narrower of the Freedman-Diaconis and the Sturges
// widths (numpy's "auto"), rounded up to a whole number of the file's steps
// (10^-places) when scale is exact, so few distinct amounts get a bin each;
// never more than max_bins.
Histogram histogram_of(std::span<const double> amounts, const DecimalScale &scale);

constexpr size_t max_bins = 120;

size_t bin_of(const Histogram &histogram, double amount);

// One reported name. The band is the span the report covers, drawn clipped to
// the histogram; band_low > band_high draws none.
struct Panel {
    std::string name;
    double amount;
    double band_low, band_high;
    std::string band_label;            // "range ±5": what the band is
    size_t listed = 0;                 // the stations the report lists
    std::vector<size_t> listed_counts; // of them, in each bin
    // A report in a group: the group's own bins (null: the picture's) and
    // its columns and values, which open the panel's title.
    std::shared_ptr<const Histogram> histogram = nullptr;
    std::string group = "";
};

Panel open_panel(const Histogram &histogram, const std::string &name, double amount,
                 double band_low, double band_high, const std::string &band_label);
void add_listed(Panel &panel, const Histogram &histogram, double amount);

// The amount axis's title: the header's name of the column (or "column N");
// the count axis's ("stations"); the decimal separator of the numbers drawn.
struct PlotTitles {
    std::string amounts;
    std::string counts = "stations";
    char decimal = '.';
};

// A number as the picture writes it, with the titles' decimal separator.
std::string plot_number(double value, const PlotTitles &titles);

// The whole SVG document. Names are escaped as XML requires; control bytes
// are shown escaped and bytes that are not UTF-8 become U+FFFD.
std::string plot_svg(const Histogram &histogram, const std::vector<Panel> &panels,
                     const PlotTitles &titles);
