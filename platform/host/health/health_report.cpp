// SPDX-License-Identifier: GPL-3.0-or-later
// The --report page written from the health figures: summary, table, SVG histograms and timelines.
#include "platform/host/health/health_report.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <string>
#include <vector>

#include "platform/host/health/bus_stats.h"

namespace {

// One colour an address, in the order the table lists them.
constexpr const char* kColours[] = {"#1f77b4", "#d62728", "#2ca02c", "#9467bd",
                                    "#ff7f0e", "#8c564b", "#e377c2", "#17becf"};
constexpr size_t kColourCount = sizeof kColours / sizeof kColours[0];

std::string& page()
{
    static std::string text;
    return text;
}

void put(const char* format, ...) __attribute__((format(printf, 1, 2)));

void put(const char* format, ...)
{
    va_list args, again;
    va_start(args, format);
    va_copy(again, args);
    char text[512];
    int length = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (length < static_cast<int>(sizeof text)) {
        page().append(text, static_cast<size_t>(length));
    } else {
        size_t at = page().size();
        page().resize(at + static_cast<size_t>(length) + 1);
        std::vsnprintf(page().data() + at, static_cast<size_t>(length) + 1, format, again);
        page().resize(at + static_cast<size_t>(length));
    }
    va_end(again);
}

// A whole number of pixels, by hand: a plot has thousands.
void put_pixels(double v)
{
    long n = std::lround(v);
    if (n < 0) {
        page() += '-';
        n = -n;
    }
    char digits[24];
    size_t count = 0;
    do {
        digits[count++] = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n > 0 && count < sizeof digits);
    while (count > 0)
        page() += digits[--count];
}

// A point of a polyline, "x,y ".
void put_point(double x, double y)
{
    put_pixels(x);
    page() += ',';
    put_pixels(y);
    page() += ' ';
}

std::string address_text(int16_t address)
{
    return owner_text(address);
}

// The addresses with the most pulses, each with its colour, and the others
// together in grey: more colours could not be told apart.
constexpr size_t kNamedAddresses = kColourCount;
constexpr const char* kOthersColour = "#999999";

struct Palette {
    std::vector<int16_t> addresses;  // most pulses first
    bool others;                     // addresses beyond them
    const char* colour(int16_t address) const
    {
        auto at = std::find(addresses.begin(), addresses.end(), address);
        return at == addresses.end() ? kOthersColour
                                     : kColours[static_cast<size_t>(at - addresses.begin())];
    }
    bool named(int16_t address) const
    {
        return std::find(addresses.begin(), addresses.end(), address) != addresses.end();
    }
};

Palette palette_of(const std::vector<ClassRow>& rows)
{
    std::vector<std::pair<uint64_t, int16_t>> counts;
    for (const ClassRow& r : rows) {
        auto at = std::find_if(counts.begin(), counts.end(),
                               [&](const auto& c) { return c.second == r.address; });
        if (at == counts.end())
            counts.push_back({r.n, r.address});
        else
            at->first += r.n;
    }
    std::stable_sort(counts.begin(), counts.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    Palette p;
    for (size_t i = 0; i < counts.size() && i < kNamedAddresses; i++)
        p.addresses.push_back(counts[i].second);
    p.others = counts.size() > kNamedAddresses;
    return p;
}

unsigned long long ull(uint64_t v)
{
    return static_cast<unsigned long long>(v);
}

void write_head()
{
    put("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\"/>\n"
        "<title>qarnbus: bus health</title>\n<style>\n"
        "body { font-family: sans-serif; margin: 1.5em; color: #222; max-width: 1150px; }\n"
        "table { border-collapse: collapse; margin: 0.5em 0 1em; }\n"
        "th, td { border: 1px solid #bbb; padding: 2px 8px; text-align: right; }\n"
        "th { background: #eee; }\n"
        "td.address { text-align: left; font-family: monospace; }\n"
        "td.bad { background: #fdd; }\n"
        "svg { display: block; margin: 0.3em 0 1.2em; }\n"
        "svg text { font-size: 12px; font-family: sans-serif; }\n"
        ".legend span { display: inline-block; margin-right: 1.2em; }\n"
        ".swatch { display: inline-block; width: 1em; height: 0.8em; margin-right: 0.3em; }\n"
        "</style>\n</head>\n<body>\n");
}

void write_legend(const Palette& palette, bool timeline)
{
    put("<p class=\"legend\">");
    for (int16_t a : palette.addresses)
        put("<span><span class=\"swatch\" style=\"background:%s\"></span>address %s</span>",
            palette.colour(a), address_text(a).c_str());
    if (palette.others)
        put("<span><span class=\"swatch\" style=\"background:%s\"></span>the other addresses"
            "%s</span>",
            kOthersColour, timeline ? " (not drawn)" : "");
    put("</p>\n");
}

void write_summary(const BusSummary& s)
{
    put("<h1>qarnbus: bus health</h1>\n<h2>Summary</h2>\n<table class=\"summary\">\n");
    put("<tr><th>capture</th><td>%.6f s to %.6f s</td></tr>\n", s.first_ns / 1e9, s.last_ns / 1e9);
    put("<tr><th>pulses</th><td>%llu, %llu of them missed</td></tr>\n", ull(s.pulses),
        ull(s.missed));
    put("<tr><th>words</th><td>%llu, %llu with warnings</td></tr>\n", ull(s.words),
        ull(s.warned_words));
    put("<tr><th>syncs</th><td>%llu</td></tr>\n", ull(s.syncs));
    put("<tr><th>syncs lost</th><td>%llu</td></tr>\n", ull(s.sync_losses_total));
    put("<tr><th>pulses read while hunting for sync, outside any word</th><td>%llu (%.1f "
        "words)</td></tr>\n",
        ull(s.hunting_pulses), static_cast<double>(s.hunting_pulses) / 13);
    put("<tr><th>resets</th><td>%llu no pulse, %llu long pulse</td></tr>\n", ull(s.resets_no_pulse),
        ull(s.resets_long_pulse));
    put("</table>\n");
}

void write_table(const std::vector<ClassRow>& rows)
{
    put("<h2>Exact widths and margins</h2>\n<p>The pulses the decoder read as bits, per address "
        "and bit by the class of their exact width; widths in us. A margin is the distance to "
        "the nearest bound of the class (0: 100 to 301 us, 1: 400 to 701 us), negative outside "
        "it.</p>\n<table class=\"figures\">\n<tr><th>address</th><th>bit</th><th>n</th>"
        "<th>min</th><th>p0.1</th><th>median</th><th>p99.9</th><th>max</th>"
        "<th>margin median</th><th>margin p0.1</th><th>margin p99.9</th><th>outside</th>"
        "<th>misread</th></tr>\n");
    // The figures as --stats writes them; a cell by hand, as there are many.
    auto cell = [](const std::string& text, bool bad) {
        page() += bad ? "<td class=\"bad\">" : "<td>";
        page() += text;
        page() += "</td>";
    };
    for (const ClassRow& r : rows) {
        page() += "<tr><td class=\"address\">" + address_text(r.address) + "</td>";
        cell(std::to_string(r.bit), false);
        cell(std::to_string(r.n), false);
        cell(micros_text(r.min_ns), false);
        cell(decimal_text(r.p001_us), false);
        cell(decimal_text(r.median_us), false);
        cell(decimal_text(r.p999_us), false);
        cell(micros_text(r.max_ns), false);
        for (double m : {r.median_margin_us, r.low_margin_us, r.high_margin_us})
            cell(decimal_text(m), m < 5);
        cell(std::to_string(r.outside), r.outside > 0);
        cell(std::to_string(r.misread), r.misread > 0);
        page() += "</tr>\n";
    }
    put("</table>\n");
}

// ---- Plots ----

constexpr double kPlotWidth = 1100, kPlotLeft = 60, kPlotRight = 20, kPlotTop = 20;

struct Axis {
    double from, to;  // data
    double pixel_from, pixel_to;
    double at(double v) const
    {
        return pixel_from + (v - from) / (to - from) * (pixel_to - pixel_from);
    }
};

// A tick step of 1, 2 or 5 times a power of ten, about `ticks` over the span.
double tick_step(double span, int ticks)
{
    double raw = span / ticks;
    double power = std::pow(10, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 5.0})
        if (m * power >= raw)
            return m * power;
    return 10 * power;
}

void x_ticks(const Axis& x, double y, const char* unit)
{
    double step = tick_step(x.to - x.from, 12);
    for (double v = std::ceil(x.from / step) * step; v <= x.to; v += step) {
        put("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#888\"/>", x.at(v), y,
            x.at(v), y + 4);
        put("<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\">%g</text>\n", x.at(v), y + 17,
            v + 0.0);
    }
    put("<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"end\">%s</text>\n", x.pixel_to, y + 32, unit);
}

void bound_line_x(const Axis& x, double v, double top, double bottom)
{
    if (v < x.from || v > x.to)
        return;
    put("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#c00\" "
        "stroke-dasharray=\"6,3\" stroke-width=\"1.5\"/>",
        x.at(v), top, x.at(v), bottom);
    put("<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\" fill=\"#c00\">%g us</text>\n", x.at(v),
        top - 4, v);
}

// A histogram to draw: an address's bins, or the other addresses' summed.
struct Series {
    const char* colour;
    std::vector<uint32_t> bins;
};

std::vector<Series> series_of(int bit, const std::vector<ClassRow>& rows, const Palette& palette)
{
    std::vector<Series> series;
    Series others = {kOthersColour, std::vector<uint32_t>(kWidthBins)};
    for (const ClassRow& r : rows) {
        if (r.bit != bit)
            continue;
        if (palette.named(r.address)) {
            series.push_back(
                {palette.colour(r.address), std::vector<uint32_t>(r.bins, r.bins + kWidthBins)});
            continue;
        }
        for (int b = 0; b < kWidthBins; b++)
            others.bins[b] += r.bins[b];
    }
    if (palette.others)
        series.insert(series.begin(), std::move(others));
    return series;
}

// The exact widths of a bit's pulses in 1 us bins, log counts, an outline an
// address.
void write_histogram(int bit, const std::vector<ClassRow>& rows, const Palette& palette)
{
    std::vector<Series> series = series_of(bit, rows, palette);
    int lowest = kWidthBins, highest = -1;
    uint32_t most = 1;
    for (const Series& one : series) {
        for (int b = 0; b < kWidthBins; b++) {
            if (!one.bins[b])
                continue;
            lowest = std::min(lowest, b);
            highest = std::max(highest, b);
            most = std::max(most, one.bins[b]);
        }
    }
    if (highest < 0)
        return;
    ClassBounds bounds = class_bounds(bit);
    double from = std::min<double>(lowest, bounds.low) - 5;
    double to = std::max<double>(highest + 1, bounds.high) + 5;
    const double height = 260, bottom = kPlotTop + height;
    Axis x = {std::max(0.0, from), std::min<double>(kWidthBins, to), kPlotLeft,
              kPlotWidth - kPlotRight};
    double decades = std::ceil(std::log10(most + 1.0));
    auto y_of = [&](uint32_t count) {
        return bottom - (count ? std::log10(count + 1.0) / decades * height : 0);
    };
    put("<h3>Pulses read as %d</h3>\n", bit);
    put("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" "
        "role=\"img\" aria-label=\"histogram of the exact widths of the pulses read as %d\">\n",
        kPlotWidth, bottom + 40, bit);
    put("<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"#eef7ee\"/>\n",
        x.at(std::max(bounds.low, x.from)), kPlotTop,
        x.at(std::min(bounds.high, x.to)) - x.at(std::max(bounds.low, x.from)), height);
    for (int d = 0; d <= decades; d++) {
        double y = bottom - d / decades * height;
        put("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#ddd\"/>"
            "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"end\">%g</text>\n",
            kPlotLeft, y, x.pixel_to, y, kPlotLeft - 5, y + 4, std::pow(10, d));
    }
    for (const Series& one : series) {
        put("<polyline fill=\"none\" stroke=\"%s\" stroke-width=\"1.5\" points=\"", one.colour);
        double last_y = bottom;
        put_point(x.at(x.from), bottom);
        for (int b = static_cast<int>(x.from); b < x.to && b < kWidthBins; b++) {
            double y = y_of(one.bins[b]);
            if (y != last_y) {
                put_point(x.at(b), last_y);
                put_point(x.at(b), y);
            }
            last_y = y;
        }
        put_point(x.at(x.to), last_y);
        put("\"/>\n");
    }
    put("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#888\"/>\n", kPlotLeft,
        bottom, x.pixel_to, bottom);
    bound_line_x(x, bounds.low, kPlotTop + 12, bottom);
    bound_line_x(x, bounds.high, kPlotTop + 12, bottom);
    x_ticks(x, bottom, "exact width, us (count on a log scale)");
    put("</svg>\n");
}

// Per address, the median and p0.1 to p99.9 of a bit's widths in each
// interval, with the class bounds; and the words with warnings.
void write_timeline(int bit, const Palette& palette, const BusSummary& s)
{
    const std::vector<TimelineInterval>& t = bus_stats_timeline();
    double interval_s = bus_stats_interval_ns() / 1e9;
    if (t.empty())
        return;
    ClassBounds bounds = class_bounds(bit);
    double lowest = bounds.low, highest = bounds.high;
    bool any = false;
    for (const TimelineInterval& i : t)
        for (const TimelineCell& c : i.cells)
            if (!c.widths[bit].empty()) {
                any = true;
                lowest = std::min(lowest, sparse_percentile(c.widths[bit], 0.001));
                highest = std::max(highest, sparse_percentile(c.widths[bit], 0.999));
            }
    if (!any)
        return;
    const double height = 260, bottom = kPlotTop + height;
    Axis x = {s.first_ns / 1e9 < interval_s ? 0 : s.first_ns / 1e9, t.size() * interval_s,
              kPlotLeft, kPlotWidth - kPlotRight};
    x.from = 0;
    Axis y = {lowest - 10, highest + 10, bottom, kPlotTop};
    put("<h3>Pulses read as %d over the capture</h3>\n", bit);
    put("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" role=\"img\" "
        "aria-label=\"the widths of the pulses read as %d over the capture\">\n",
        kPlotWidth, bottom + 40, bit);
    put("<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"#eef7ee\"/>\n",
        kPlotLeft, y.at(bounds.high), x.pixel_to - kPlotLeft, y.at(bounds.low) - y.at(bounds.high));
    double step = tick_step(y.to - y.from, 8);
    // + 0.0: a tick at zero reads "0", not "-0".
    for (double v = std::ceil(y.from / step) * step + 0.0; v <= y.to; v += step)
        put("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#ddd\"/>"
            "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"end\">%g</text>\n",
            kPlotLeft, y.at(v), x.pixel_to, y.at(v), kPlotLeft - 5, y.at(v) + 4, v + 0.0);
    for (double b : {bounds.low, bounds.high}) {
        put("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#c00\" "
            "stroke-dasharray=\"6,3\" stroke-width=\"1.5\"/>",
            kPlotLeft, y.at(b), x.pixel_to, y.at(b));
        put("<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"end\" fill=\"#c00\">%g us</text>\n",
            x.pixel_to - 2, y.at(b) - 3, b);
    }
    for (int16_t a : palette.addresses) {
        // Each interval's figures drawn across it.
        struct Point {
            double left, right, low, median, high;
        };
        std::vector<Point> points;
        for (size_t i = 0; i < t.size(); i++)
            for (const TimelineCell& c : t[i].cells)
                if (c.address == a && !c.widths[bit].empty())
                    points.push_back({x.at(i * interval_s), x.at((i + 1) * interval_s),
                                      y.at(sparse_percentile(c.widths[bit], 0.001)),
                                      y.at(sparse_percentile(c.widths[bit], 0.5)),
                                      y.at(sparse_percentile(c.widths[bit], 0.999))});
        if (points.empty())
            continue;
        put("<polygon fill=\"%s\" fill-opacity=\"0.25\" stroke=\"none\" points=\"",
            palette.colour(a));
        for (const Point& p : points) {
            put_point(p.left, p.high);
            put_point(p.right, p.high);
        }
        for (auto p = points.rbegin(); p != points.rend(); ++p) {
            put_point(p->right, p->low);
            put_point(p->left, p->low);
        }
        put("\"/>\n<polyline fill=\"none\" stroke-width=\"2\" stroke=\"%s\" points=\"",
            palette.colour(a));
        for (const Point& p : points) {
            put_point(p.left, p.median);
            put_point(p.right, p.median);
        }
        put("\"/>\n");
    }
    put("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#888\"/>\n", kPlotLeft,
        bottom, x.pixel_to, bottom);
    x_ticks(x, bottom, "capture time, s (median line, p0.1 to p99.9 band; width in us)");
    put("</svg>\n");
}

void write_warnings(const Palette& palette)
{
    const std::vector<TimelineInterval>& t = bus_stats_timeline();
    if (t.empty())
        return;
    double interval_s = bus_stats_interval_ns() / 1e9;
    uint32_t most = 1;
    for (const TimelineInterval& i : t)
        most = std::max({most, i.warned, i.sync_losses + i.resets});
    const double height = 140, bottom = kPlotTop + height;
    Axis x = {0, t.size() * interval_s, kPlotLeft, kPlotWidth - kPlotRight};
    double per = height / most;
    double bar = std::max(1.0, (x.pixel_to - x.pixel_from) / t.size() / 2 - 1);
    put("<h3>Words with warnings, and sync losses and resets, per %g s</h3>\n", interval_s);
    put("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" role=\"img\" "
        "aria-label=\"warnings per interval\">\n",
        kPlotWidth, bottom + 40);
    put("<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"end\">%u</text>\n", kPlotLeft - 5, kPlotTop + 4,
        most);
    for (size_t i = 0; i < t.size(); i++) {
        double left = x.at(i * interval_s);
        double y = bottom;
        for (const TimelineCell& c : t[i].cells) {
            if (!c.warned)
                continue;
            put("<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"%s\"/>", left,
                y - c.warned * per, bar, c.warned * per, palette.colour(c.address));
            y -= c.warned * per;
        }
        uint32_t faults = t[i].sync_losses + t[i].resets;
        if (faults)
            put("<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"#555\"/>",
                left + bar, bottom - faults * per, bar, faults * per);
    }
    put("\n<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#888\"/>\n", kPlotLeft,
        bottom, x.pixel_to, bottom);
    x_ticks(x, bottom,
            "capture time, s (coloured: words with warnings by address; grey: sync "
            "losses and resets)");
    put("</svg>\n");
}

void write_losses(const BusSummary& s)
{
    put("<h2>Sync losses</h2>\n<table class=\"causes\">\n<tr><th>cause</th><th>count</th></tr>\n");
    for (int cause = 1; cause < kSyncLossCauses; cause++)
        put("<tr><td class=\"address\">%s</td><td>%llu</td></tr>\n",
            sync_loss_name(static_cast<SyncLoss>(cause)), ull(s.sync_losses[cause]));
    put("</table>\n");
    std::vector<SyncLossSeen> losses = bus_stats_sync_losses();
    if (losses.empty())
        return;
    put("<p>%s</p>\n<table class=\"losses\">\n<tr><th>time, s</th><th>row in --words</th>"
        "<th>address</th><th>cause</th></tr>\n",
        s.sync_losses_total > losses.size() ? "The first of them:" : "Each of them:");
    for (const SyncLossSeen& l : losses)
        put("<tr><td>%.6f</td><td>%llu</td><td class=\"address\">%s</td><td class=\"address\">%s"
            "</td></tr>\n",
            l.ns / 1e9, ull(l.row), address_text(l.address).c_str(),
            sync_loss_text(l.cause, l.glitch_ns).c_str());
    put("</table>\n");
}

}  // namespace

void write_health_report(std::FILE* out)
{
    page().clear();
    BusSummary s = bus_stats_summary();
    std::vector<ClassRow> rows = bus_stats_rows();
    Palette palette = palette_of(rows);
    write_head();
    write_summary(s);
    write_table(rows);
    put("<h2>Histograms of the exact widths</h2>\n<p>1 us bins, counts on a log scale; the "
        "class's bounds dashed, its range shaded.</p>\n");
    write_legend(palette, false);
    write_histogram(0, rows, palette);
    write_histogram(1, rows, palette);
    put("<h2>Over the capture</h2>\n<p>Per interval of %g s.</p>\n", bus_stats_interval_ns() / 1e9);
    write_legend(palette, true);
    write_timeline(0, palette, s);
    write_timeline(1, palette, s);
    write_warnings(palette);
    write_losses(s);
    put("<p>Written by qarnbus %s. The widths are measured exactly from the capture's edges; "
        "the monitor's own reading runs 0 to 4 us short of them.</p>\n</body>\n</html>\n",
        QARNBUS_VERSION);
    std::fwrite(page().data(), 1, page().size(), out);
    page().clear();
    page().shrink_to_fit();
}
