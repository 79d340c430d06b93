// The picture of a run's reports: a panel for each reported name, up to a
// limit that keeps the picture one a person can scroll through, written in
// place of its file once the reports are done.
#pragma once

#include "options.h"
#include "plot.h"
#include "replaced_file.h"
#include "report.h"
#include "station_file.h"

#include <cstddef>
#include <string>
#include <vector>

struct ReportsPlot {
    Histogram histogram;
    std::vector<Panel> panels;
    size_t reports = 0; // drawn or not
    ReplacedFile file;
    PlotTitles titles; // but the amounts', which the file gives at the end
    // In groups: the bins of the group whose reports are drawn, and its title.
    std::shared_ptr<const Histogram> group_histogram;
    std::string group;
};

constexpr size_t most_panels = 50;

// Creates the picture's new file and bins every station of file; "" or the
// reason it cannot, which is also that options.plot is an input of the run.
std::string start_plot(ReportsPlot &plot, const StationFile &file, const Options &options);

// Adds the panel of station, a node the name table holds; its band is the
// range, or the span of the K nearest.
void draw_report(ReportsPlot &plot, bst_node *station, const Rule &rule, const Options &options);

// Makes the next panels the reports of a group, binned alone; amounts are
// binned only while panels remain to be drawn.
void start_group(ReportsPlot &plot, std::span<const double> amounts, const DecimalScale &scale,
                 const std::string &title);

// Writes the picture in place of its file; "" or the system's reason.
std::string finish_plot(ReportsPlot &plot, const StationFile &file);
