#include "plot.h"

#include "report.h"
#include "station_file.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>

namespace {

// The Freedman-Diaconis width, 2 IQR / n^(1/3), or 0 when the quartiles meet.
double freedman_diaconis_width(std::span<const double> amounts, double factor)
{
    std::vector<double> sorted(amounts.begin(), amounts.end());
    const size_t n = sorted.size();
    const auto quartile = [&](size_t index) {
        std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(index),
                         sorted.end());
        return sorted[index];
    };
    const double q1 = quartile(n / 4), q3 = quartile(3 * n / 4);
    return 2 * (q3 * factor - q1 * factor) / std::cbrt(static_cast<double>(n));
}

// The bins' width for amounts whose span, times the histogram's factor, it is.
double bin_width(std::span<const double> amounts, const Histogram &h, double span)
{
    const double factor = h.factor;
    const double sturges = span / (std::ceil(std::log2(static_cast<double>(amounts.size()))) + 1);
    const double fd = freedman_diaconis_width(amounts, factor); // inf past the largest double
    const double width = fd > 0 ? std::min(fd, sturges) : sturges;
    return std::max(width, span / static_cast<double>(max_bins));
}

struct Extent {
    double lowest, highest;
};

// Bins of whole steps of the file, the first one centred on the lowest amount.
void bin_in_units(Histogram &h, Extent amounts, double width)
{
    const double step = 1 / std::pow(10.0, h.scale.places);
    h.in_units = true;
    h.first_unit = h.scale.units(amounts.lowest);
    // Both ends count, so equal amounts still span one unit.
    const int64_t span = h.scale.units(amounts.highest) - h.first_unit + 1;
    const auto most = static_cast<int64_t>(max_bins);
    // The 1e-9 keeps a quotient such as 3.0000000000000004, a rounding error above a whole number,
    // from becoming 4 units. The last term is span / max_bins rounded up, which caps the number of
    // bins. Amounts from 1.0 to 2.0 at one place span 11 units; a width of 0.25 becomes 3 units
    // per bin.
    h.units_per_bin = std::max<int64_t>(
        {1, static_cast<int64_t>(std::ceil(width / step - 1e-9)), (span + most - 1) / most});
    // Rounded up, so the last bin may reach past the highest amount: 11 units at 3 per bin make 4
    // bins.
    h.counts.assign(static_cast<size_t>((span + h.units_per_bin - 1) / h.units_per_bin), 0);
    // Half a step below the first unit, so that edges fall between the amounts a file of this
    // scale can hold and none lies on an edge: 0.95 for a lowest amount of 1.0.
    h.first_edge = (static_cast<double>(h.first_unit) - 0.5) * step;
    h.width = static_cast<double>(h.units_per_bin) * step;
}

} // namespace

Histogram histogram_of(std::span<const double> amounts, const DecimalScale &scale)
{
    Histogram h;
    h.scale = scale;
    if (amounts.empty()) {
        h.first_edge = -0.5;
        h.counts.assign(1, 0);
        return h;
    }
    const auto [low, high] = std::minmax_element(amounts.begin(), amounts.end());
    h.factor = std::max(std::fabs(*low), std::fabs(*high)) > DBL_MAX / 4 ? 0.25 : 1;
    const double span = *high * h.factor - *low * h.factor;
    if (scale.exact())
        bin_in_units(h, Extent{*low, *high}, span > 0 ? bin_width(amounts, h, span) : 0);
    else if (std::isnormal(span / static_cast<double>(max_bins))) {
        const double bins = std::ceil(span / bin_width(amounts, h, span));
        h.counts.assign(static_cast<size_t>(std::clamp(bins, 1.0, double(max_bins))), 0);
        h.first_edge = *low * h.factor;
        h.width = span / static_cast<double>(h.counts.size());
    } else {
        // One bin around the lowest amount, wide enough to be a span in
        // doubles: the amounts are too close to tell apart.
        h.width = std::max(1.0, std::fabs(*low) * 1e-6);
        h.first_edge = *low - h.width / 2;
        h.counts.assign(1, 0);
    }
    for (const double amount : amounts)
        h.counts[bin_of(h, amount)]++;
    return h;
}

size_t bin_of(const Histogram &h, double amount)
{
    // The highest amount ends the last bin rather than opening another.
    const auto last = static_cast<int64_t>(h.counts.size()) - 1;
    if (h.in_units) // a registered amount is never below the first unit: a floor division
        return static_cast<size_t>(
            std::clamp<int64_t>((h.scale.units(amount) - h.first_unit) / h.units_per_bin, 0, last));
    const double index = std::floor((amount * h.factor - h.first_edge) / h.width);
    return index > 0 ? static_cast<size_t>(std::min(index, static_cast<double>(last))) : 0;
}

Panel open_panel(const Histogram &histogram, const std::string &name, double amount,
                 double band_low, double band_high, const std::string &band_label)
{
    Panel panel{name, amount, band_low, band_high, band_label, 0, {}};
    // One count per bin of the histogram: add_listed and add_panel index this vector with the
    // histogram's bin numbers.
    panel.listed_counts.assign(histogram.counts.size(), 0);
    return panel;
}

void add_listed(Panel &panel, const Histogram &histogram, double amount)
{
    panel.listed_counts[bin_of(histogram, amount)]++;
    panel.listed++;
}

namespace {

// text as XML character data, cut after most characters: markup characters
// as entities, control bytes shown as escapes (XML allows none of them), and
// every byte outside a UTF-8 sequence, as the noncharacters U+FFFE and U+FFFF,
// as U+FFFD.
std::string xml_text(const std::string &text, size_t most = SIZE_MAX)
{
    std::string out;
    size_t characters = 0;
    // Unsigned bytes, so that those from 0x80 up do not compare as below 0x20. The text ends at
    // its first NUL.
    for (const auto *p = reinterpret_cast<const unsigned char *>(text.c_str()); *p; characters++) {
        // Reached only while text remains, so a text of exactly `most` characters gets no
        // ellipsis. An escape or an entity counts as one character.
        if (characters == most)
            return out + "\xE2\x80\xA6"; // an ellipsis
        const size_t length = utf8_length(p);
        if (length == 0 || (length == 3 && p[0] == 0xEF && p[1] == 0xBF && p[2] >= 0xBE)) {
            out += "\xEF\xBF\xBD";
            // A stray byte is skipped alone, so a valid sequence right after it is still read; a
            // noncharacter is skipped whole.
            p += std::max<size_t>(length, 1);
        } else if (*p < 0x20 || *p == 0x7F)
            out += escaped(std::string_view(reinterpret_cast<const char *>(p++), 1));
        else if (*p == '&' || *p == '<' || *p == '>' || *p == '"' || *p == '\'') {
            const char c = static_cast<char>(*p++);
            out += c == '&'   ? "&amp;"
                   : c == '<' ? "&lt;"
                   : c == '>' ? "&gt;"
                   : c == '"' ? "&quot;"
                              : "&apos;";
        } else {
            out.append(reinterpret_cast<const char *>(p), length);
            p += length;
        }
    }
    return out;
}

std::string number(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

// The drawing's frame: a panel's plot area and the gaps around it.
constexpr double page_width = 820, left = 76, right = 24, legend_height = 30;
constexpr double panel_height = 250, plot_top = 34, plot_height = 150;
// 820 - 76 - 24 = 720 wide, with the baseline at 34 + 150 = 184. The 66 below it in each panel
// hold the tick labels and the axis title.
constexpr double plot_width = page_width - left - right, baseline = plot_top + plot_height;

// Tick values 1, 2 or 5 times a power of ten apart, about `about` of them over span.
double tick_step(double span, double about)
{
    // The span must be above 0 for the logarithm to be finite. A span of 100 with about 6 ticks
    // gives 16.7, which is 1.67 times 10, so the step is 20.
    const double raw = span / about;
    const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
    const double scaled = raw / magnitude;
    return (scaled < 1.5 ? 1 : scaled < 3 ? 2 : scaled < 7 ? 5 : 10) * magnitude;
}

// Drops the exponent's plus sign and leading zeros: 1e+08 as 1e8, 2e-05 as 2e-5.
std::string short_exponent(std::string text)
{
    const size_t e = text.find('e');
    if (e == std::string::npos)
        return text;
    size_t digits = e + 1 + (text[e + 1] == '-' || text[e + 1] == '+');
    const size_t zeros = std::min(text.find_first_not_of('0', digits), text.size() - 1) - digits;
    text.erase(digits, zeros);
    if (text[e + 1] == '+')
        text.erase(e + 1, 1);
    return text;
}

// A tick's label as short as its step allows: fixed-point while that takes
// at most eight digits, else scientific with the digits the step needs.
std::string tick_label(double value, double step, const PlotTitles &titles)
{
    const char decimal = titles.decimal;
    if (std::fabs(value) < step * 1e-6)
        value = 0;
    const int step_exponent = static_cast<int>(std::floor(std::log10(step) + 1e-9));
    const int exponent = static_cast<int>(std::floor(std::log10(std::max(std::fabs(value), step))));
    const int decimals = std::max(0, -step_exponent);
    char text[64];
    if (std::max(1, exponent + 1) + decimals <= 8)
        std::snprintf(text, sizeof text, "%.*f", decimals, value);
    else
        std::snprintf(text, sizeof text, "%.*g", std::clamp(exponent - step_exponent + 1, 1, 17),
                      value);
    std::string label = short_exponent(text);
    std::replace(label.begin(), label.end(), '.', decimal);
    return label;
}

// Ticks of whole stations on a linear count axis.
double count_tick_step(double top)
{
    // For a top of 2, tick_step gives 0.5, which would label half stations.
    return std::max(1.0, tick_step(top, 4));
}

// The count axis: linear, or logarithmic from half a station up to a power of
// ten when the tallest bin dwarfs the typical one, so a bin of one station
// still shows beside one that holds most of them.
struct CountAxis {
    bool log;
    double top;

    double height(size_t count) const
    {
        // Zero has no logarithm, and an empty bin has no height on either axis.
        if (count == 0)
            return 0;
        const double c = static_cast<double>(count);
        // On a logarithmic axis up to 1000, one station stands log10(2) / log10(2000) of 150,
        // about 13.7 high. Measured from 1 instead of 0.5 it would have no height.
        return plot_height * (log ? std::log10(c / 0.5) / std::log10(top / 0.5) : c / top);
    }
};

CountAxis count_axis(const std::vector<size_t> &counts)
{
    // Empty bins are left out, or a sparse histogram would have a median of 0 and turn logarithmic
    // too readily.
    std::vector<size_t> filled;
    std::copy_if(counts.begin(), counts.end(), std::back_inserter(filled),
                 [](size_t c) { return c > 0; });
    const size_t tallest = filled.empty() ? 0 : *std::max_element(filled.begin(), filled.end());
    size_t median = 0;
    if (!filled.empty()) {
        std::nth_element(filled.begin(),
                         filled.begin() + static_cast<std::ptrdiff_t>(filled.size() / 2),
                         filled.end());
        median = filled[filled.size() / 2];
    }
    const auto most = static_cast<double>(tallest);
    // A tallest bin of 900 beside a median of 12 gives a logarithmic axis up to 10000, as 1.2 *
    // 900 already exceeds 1000.
    if (tallest >= 50 && tallest > 10 * median)
        return CountAxis{true, std::pow(10.0, std::ceil(std::log10(1.2 * most)))};
    // Some room above the tallest bar, to a whole tick.
    const double step = count_tick_step(std::max(most, 1.0));
    // A tallest bin of 30 has a step of 10 and a top of 40. With no stations the top is still one
    // step, so height never divides by 0.
    return CountAxis{false, std::max(step, std::ceil(1.08 * most / step) * step)};
}

struct Page {
    const Histogram &histogram;
    CountAxis counts;
    double low, high; // the amount axis, times the histogram's factor

    // The position of an amount times the factor, kept to the plot area's
    // edges for amounts off the axis.
    double at(double scaled) const
    {
        const double share = (scaled - low) / (high - low);
        return left + (share > 0 ? std::min(share, 1.0) : 0.0) * plot_width;
    }
    double x(double amount) const { return at(amount * histogram.factor); }
};

void add_tick(std::string &svg, double x, double y, bool vertical, const std::string &label)
{
    // The group is moved to the tick's point, so the line and label are placed relative to it. The
    // label goes in without xml_text, so it has to be plain text such as a number.
    svg += "<g class=\"tick\" transform=\"translate(" + number(x) + "," + number(y) + ")\">";
    svg += vertical ? R"(<line x2="-5"/><text x="-8" dy="0.32em" text-anchor="end">)"
                    : R"(<line y2="5"/><text y="18" text-anchor="middle">)";
    svg += label + "</text></g>\n";
}

void add_axes(std::string &svg, const Page &page, const PlotTitles &titles)
{
    svg += "<g class=\"x-axis\">\n";
    const double step = tick_step(page.high - page.low, 6), factor = page.histogram.factor;
    // Counted in doubles, as low / step passes any integer type at 1e300;
    // at most about a dozen ticks.
    const double first = std::ceil(page.low / step);
    for (double k = 0; k < 20 && (first + k) * step <= page.high; k++) {
        const double at = (first + k) * step;
        if (std::isfinite(at / factor)) // the last may lie past the largest double
            add_tick(svg, page.at(at), baseline, false,
                     tick_label(at / factor, step / factor, titles));
    }
    svg += "</g>\n<g class=\"y-axis\">\n";
    const auto count_step =
        page.counts.log ? 0 : static_cast<size_t>(count_tick_step(page.counts.top));
    for (size_t c = page.counts.log ? 1 : 0; static_cast<double>(c) <= page.counts.top;
         c = page.counts.log ? c * 10 : c + count_step)
        add_tick(svg, left, baseline - page.counts.height(c), true, std::to_string(c));
    svg += "</g>\n<text class=\"axis-title\" x=\"" + number(left + plot_width / 2) + "\" y=\"" +
           number(baseline + 40) + "\" text-anchor=\"middle\">" + xml_text(titles.amounts, 60) +
           "</text>\n";
    svg += "<text class=\"axis-title\" transform=\"translate(18," +
           number(plot_top + plot_height / 2) + ") rotate(-90)\" text-anchor=\"middle\">" +
           xml_text(titles.counts, 40) + std::string(page.counts.log ? " (log scale)" : "") +
           "</text>\n";
}

// A bar over one bin: its index and the stations it holds.
struct Bar {
    size_t bin, count;
};

void add_bar(std::string &svg, const Page &page, Bar bar, const char *kind)
{
    if (bar.count == 0)
        return;
    const size_t i = bar.bin;
    const double from = page.histogram.first_edge + static_cast<double>(i) * page.histogram.width;
    const double x = page.at(from), height = page.counts.height(bar.count);
    svg += std::string("<rect class=\"") + kind + "\" x=\"" + number(x) + "\" y=\"" +
           number(baseline - height) + "\" width=\"" +
           number(page.at(from + page.histogram.width) - x) + "\" height=\"" + number(height) +
           "\"/>\n";
}

std::string listed_phrase(size_t listed)
{
    return listed == 0   ? "no station listed"
           : listed == 1 ? "1 station listed"
                         : std::to_string(listed) + " stations listed";
}

// Where the band is drawn: its edges' places, and its rectangle's, at least
// min_band wide about its middle, so a span narrower than a pixel (the K
// nearest on a dense file) still shows.
struct BandPlace {
    bool shown;
    double low_edge, high_edge, from, to;
};

constexpr double min_band = 2;

BandPlace band_place(const Page &page, const Panel &panel)
{
    const double factor = page.histogram.factor;
    const bool shown = panel.band_low <= panel.band_high && panel.band_high * factor >= page.low &&
                       panel.band_low * factor <= page.high;
    BandPlace place{shown, page.x(panel.band_low), page.x(panel.band_high), 0, 0};
    const double middle = (place.low_edge + place.high_edge) / 2;
    const double half = std::max(min_band, place.high_edge - place.low_edge) / 2;
    place.from = std::max(left, middle - half);
    place.to = std::min(left + plot_width, middle + half);
    return place;
}

// The band's edges as dashed lines, each marked above the plot area by a
// small triangle pointing at it.
void add_band_edges(std::string &svg, const BandPlace &band)
{
    for (const double edge : {band.low_edge, band.high_edge}) {
        svg += "<line class=\"band-edge\" x1=\"" + number(edge) + "\" x2=\"" + number(edge) +
               "\" y1=\"" + number(plot_top) + "\" y2=\"" + number(baseline) + "\"/>\n";
        svg += "<path class=\"band-mark\" d=\"M" + number(edge) + "," + number(plot_top) +
               " l-4,-7 h8 z\"/>\n";
    }
}

void add_panel(std::string &svg, const Page &page, const Panel &panel, size_t index,
               const PlotTitles &titles)
{
    svg += "<g class=\"panel\" transform=\"translate(0," +
           number(legend_height + static_cast<double>(index) * panel_height) + ")\">\n";
    svg += "<text class=\"title\" x=\"" + number(left) + "\" y=\"20\">" +
           (panel.group.empty() ? "" : xml_text(panel.group, 40) + ": ") +
           xml_text(panel.name, 48) + ": " + xml_text(titles.amounts, 16) + " " +
           plot_number(panel.amount, titles) + ", " + listed_phrase(panel.listed) + " (" +
           xml_text(panel.band_label) + ")</text>\n";
    svg += "<rect class=\"frame\" x=\"" + number(left) + "\" y=\"" + number(plot_top) +
           "\" width=\"" + number(plot_width) + "\" height=\"" + number(plot_height) + "\"/>\n";
    // The band behind the bars, which keep their colours, and its edges over them.
    const BandPlace band = band_place(page, panel);
    if (band.shown)
        svg += "<rect class=\"band\" x=\"" + number(band.from) + "\" y=\"" + number(plot_top) +
               "\" width=\"" + number(band.to - band.from) + "\" height=\"" + number(plot_height) +
               "\"/>\n";
    for (size_t i = 0; i < page.histogram.counts.size(); i++) {
        add_bar(svg, page, Bar{i, page.histogram.counts[i]}, "bar");
        add_bar(svg, page, Bar{i, panel.listed_counts[i]}, "listed");
    }
    if (band.shown)
        add_band_edges(svg, band);
    const double x = page.x(panel.amount);
    const bool label_left = x > left + plot_width - 90;
    svg += "<line class=\"query\" x1=\"" + number(x) + "\" x2=\"" + number(x) + "\" y1=\"" +
           number(plot_top - 4) + "\" y2=\"" + number(baseline) + "\"/>\n";
    svg += "<text class=\"query-label\" x=\"" + number(x + (label_left ? -4 : 4)) + "\" y=\"" +
           number(plot_top + 12) + "\" text-anchor=\"" + (label_left ? "end" : "start") + "\">" +
           plot_number(panel.amount, titles) + "</text>\n";
    add_axes(svg, page, titles);
    svg += "</g>\n";
}

const char style[] = R"(<style>
text { font-family: "DejaVu Sans", Verdana, Arial, sans-serif; font-size: 12px; fill: #222; }
.title { font-size: 14px; font-weight: bold; }
.frame { fill: none; stroke: #999; }
.band { fill: #fbe3b4; }
.band-edge { stroke: #d98c00; stroke-width: 1.5; stroke-dasharray: 4 3; }
.band-mark { fill: #d98c00; }
.bar { fill: #bdbdbd; stroke: #fff; stroke-width: 0.5; }
.listed { fill: #2a6fb0; stroke: #fff; stroke-width: 0.5; }
.query { stroke: #c0392b; stroke-width: 2; }
.query-label { fill: #c0392b; font-weight: bold; }
.tick line { stroke: #555; }
</style>
)";

void add_legend(std::string &svg)
{
    const struct {
        const char *kind, *text;
    } entries[] = {{"bar", "every station"},
                   {"listed", "the stations listed"},
                   {"band", "the span the report covers"},
                   {"query", "the queried station's amount"}};
    double x = left;
    for (const auto &entry : entries) {
        if (std::string_view(entry.kind) == "query")
            svg += "<line class=\"query\" x1=\"" + number(x + 5) + "\" x2=\"" + number(x + 5) +
                   "\" y1=\"8\" y2=\"22\"/>\n";
        else
            svg += "<rect class=\"" + std::string(entry.kind) + "\" x=\"" + number(x) +
                   "\" y=\"9\" width=\"12\" height=\"12\"/>\n";
        svg += "<text x=\"" + number(x + 17) + "\" y=\"19\">" + entry.text + "</text>\n";
        // The text's width is estimated at 7.2 a character, as only the viewer knows the font:
        // "every station" takes 17 + 93.6 + 16 = 126.6. By this estimate the four entries end near
        // 811 of the page's 820, so a longer text or a fifth entry needs a new layout.
        x += 17 + 7.2 * static_cast<double>(std::string_view(entry.text).size()) + 16;
    }
}

Page page_of(const Histogram &histogram)
{
    return Page{histogram, count_axis(histogram.counts), histogram.first_edge,
                histogram.first_edge +
                    static_cast<double>(histogram.counts.size()) * histogram.width};
}

} // namespace

std::string plot_svg(const Histogram &histogram, const std::vector<Panel> &panels,
                     const PlotTitles &titles)
{
    const Page page = page_of(histogram);
    const double height = legend_height + static_cast<double>(panels.size()) * panel_height;
    std::string svg = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
                      number(page_width) + "\" height=\"" + number(height) + "\" viewBox=\"0 0 " +
                      number(page_width) + " " + number(height) + "\">\n";
    svg += style;
    svg += "<rect width=\"100%\" height=\"100%\" fill=\"#fff\"/>\n";
    add_legend(svg);
    for (size_t i = 0; i < panels.size(); i++)
        add_panel(svg, panels[i].histogram ? page_of(*panels[i].histogram) : page, panels[i], i,
                  titles);
    return svg + "</svg>\n";
}

std::string plot_number(double value, const PlotTitles &titles)
{
    std::string text = shortest(value);
    std::replace(text.begin(), text.end(), '.', titles.decimal);
    return text;
}
