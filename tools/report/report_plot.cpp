/*
 * Builds one picture from a run's reports, with ReportsPlot carrying the state between calls.
 * start_plot opens the replacement file and bins the whole file's amounts, draw_report appends a
 * panel per station until the limit, and finish_plot renders the panels and commits the file. In a
 * grouped run, start_group comes before its group's draw_report calls, which take their bins and
 * title from what it leaves in plot.
 */
#include "report_plot.h"

#include <tessarn/bst.h>

#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Whether path is the station file or the names file (standard input for
// "-"), already read but not to be replaced by the picture drawn from them.
bool is_an_input(const std::string &path, const Options &options)
{
    struct stat plot_status {};
    // A path that cannot be examined, such as a picture not yet made, matches no input.
    if (stat(path.c_str(), &plot_status) != 0)
        return false;
    for (const std::string *input : {&options.file, &options.names_from}) {
        struct stat status {};
        const int found = *input == "-"     ? fstat(STDIN_FILENO, &status)
                          : !input->empty() ? stat(input->c_str(), &status)
                                            : -1;
        // Device and inode together identify a file, so a link or another spelling of an input's
        // path is caught too.
        if (found == 0 && status.st_dev == plot_status.st_dev &&
            status.st_ino == plot_status.st_ino)
            return true;
    }
    return false;
}

} // namespace

std::string start_plot(ReportsPlot &plot, const StationFile &file, const Options &options)
{
    // Checked before open_replacement, so a refused path gets no new file.
    if (is_an_input(options.plot, options))
        return "it is an input file of this run";
    if (std::string reason = open_replacement(plot.file, options.plot); !reason.empty())
        return reason;
    plot.histogram = histogram_of(file.amounts, file.scale);
    plot.titles.counts = options.plot_count_label;
    plot.titles.decimal = options.load.decimal;
    return "";
}

void draw_report(ReportsPlot &plot, bst_node *station, const Rule &rule, const Options &options)
{
    // Counts reports past the limit too; start_group reads this count to decide whether binning is
    // still worthwhile.
    if (plot.reports++ >= most_panels)
        return;
    const double at = station->item.amount, range = options.range.value;
    const std::string range_text =
        "range " + std::string(range >= 0 ? "\xC2\xB1" : "") + plot_number(range, plot.titles);
    const Histogram &histogram = plot.group_histogram ? *plot.group_histogram : plot.histogram;
    Panel panel = open_panel(histogram, station->item.name, at, at - range, at + range, range_text);
    panel.histogram = plot.group_histogram;
    panel.group = plot.group;
    if (!options.nearest)
        walk_report(station, rule,
                    [&](const Neighbour &n) { add_listed(panel, histogram, n.amount); });
    else {
        // The band starts at the station and widens with each neighbour: 2.0 with neighbours 1.5
        // and 2.25 spans 1.5 to 2.25.
        panel.band_low = panel.band_high = at;
        panel.band_label =
            options.nearest_text + " nearest" + (options.range_given ? ", " + range_text : "");
        walk_nearest(station, rule, *options.nearest, options.range_given, [&](const Neighbour &n) {
            add_listed(panel, histogram, n.amount);
            panel.band_low = std::min(panel.band_low, n.amount);
            panel.band_high = std::max(panel.band_high, n.amount);
        });
    }
    plot.panels.push_back(std::move(panel));
}

void start_group(ReportsPlot &plot, std::span<const double> amounts, const DecimalScale &scale,
                 const std::string &title)
{
    // Panels already drawn share ownership of their group's bins, so dropping this pointer leaves
    // them intact.
    plot.group_histogram = nullptr;
    if (plot.reports < most_panels)
        plot.group_histogram = std::make_shared<const Histogram>(histogram_of(amounts, scale));
    plot.group = title;
}

std::string finish_plot(ReportsPlot &plot, const StationFile &file)
{
    plot.titles.amounts = file.amount_title;
    return commit_replacement(plot.file, plot_svg(plot.histogram, plot.panels, plot.titles));
}
