// SPDX-License-Identifier: GPL-3.0-or-later
// The --report page written from the health figures: who and what, the
// verdicts, the figures, SVG histograms and per-address panels, the sync
// losses by cause and the monitor's reading windows.
#include "platform/host/health/health_report.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "platform/host/health/association.h"
#include "platform/host/health/bus_stats.h"
#include "platform/host/health/intervals.h"
#include "platform/host/health/verdict_figures.h"
#include "platform/host/health/verdict_report.h"
#include "platform/host/input/input.h"

namespace {

// One colour a judged address, in the order the verdict lists them; the
// others are not drawn apart.
constexpr const char* kColours[] = {"#1f77b4", "#d62728", "#2ca02c", "#9467bd",
                                    "#ff7f0e", "#8c564b", "#e377c2", "#17becf"};
// Palette::colour checks an owner's place against this count before it reads kColours. With eight
// entries, the ninth address of the list falls back to kOthersColour, so a colour may be added
// above without a change elsewhere.
constexpr size_t kColourCount = sizeof kColours / sizeof kColours[0];
constexpr const char* kOthersColour = "#999999";

// The whole document gathers in this one string, and the writers below append to it, so the order
// in which they are called is the order of the page. It is shared state: write_health_report
// clears it before and after, and two reports cannot be written at the same time.
std::string& page()
{
    static std::string text;
    return text;
}

// The attribute makes the compiler check the arguments against the format as it does for printf. A
// literal percent sign must therefore be written twice, also in the style sheet. Nothing is
// escaped here: text that comes from outside goes through escaped() first.
void put(const char* format, ...) __attribute__((format(printf, 1, 2)));

void put(const char* format, ...)
{
    va_list args, again;
    va_start(args, format);
    // The first vsnprintf uses up args, so a second pass over the same arguments needs its own
    // copy, taken before that call.
    va_copy(again, args);
    char text[512];
    int length = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // The length returned leaves out the closing null: 511 characters still fit in the buffer,
    // while 512 would be cut and take the other branch.
    if (length < static_cast<int>(sizeof text)) {
        page().append(text, static_cast<size_t>(length));
    } else {
        size_t at = page().size();
        // Text too long for the buffer, such as the style sheet, is formatted a second time
        // straight into the page. vsnprintf also writes a closing null, so the string grows by one
        // character more than the text and is cut back by one afterwards.
        page().resize(at + static_cast<size_t>(length) + 1);
        std::vsnprintf(page().data() + at, static_cast<size_t>(length) + 1, format, again);
        page().resize(at + static_cast<size_t>(length));
    }
    va_end(again);
}

// Text in HTML: the command line and the file's name may hold anything.
std::string escaped(const std::string& text)
{
    // Each character is replaced on its own, so the ampersand of a replacement is not replaced
    // again: a<b becomes a&lt;b. Calling this twice on one text would spoil it, as the second call
    // turns &lt; into &amp;lt;. The double quote is covered because results are also put inside
    // attributes such as href and aria-label.
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// A whole number of pixels, by hand: a plot has thousands.
void put_pixels(double v)
{
    // Rounds to the nearest whole number and collects the digits from the last to the first, then
    // writes them backwards: -12.6 becomes -13, the sign goes out at once, the digits are held as
    // 3, 1 and written as 13. The loop runs its body before its test so that 0 still gives one
    // digit.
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

// The %llu of the formats needs exactly unsigned long long, while uint64_t is unsigned long on
// some platforms. The cast keeps the format check quiet on both.
unsigned long long ull(uint64_t v)
{
    return static_cast<unsigned long long>(v);
}

// The judged addresses, each with its colour.
struct Palette {
    // An owner's index here picks its colour, so the order must not change while a page is being
    // written: the histogram, the legend and the panels each ask for the colour anew and have to
    // agree.
    std::vector<int16_t> owners;
    const char* colour(int16_t owner) const
    {
        auto at = std::find(owners.begin(), owners.end(), owner);
        return at == owners.end() || static_cast<size_t>(at - owners.begin()) >= kColourCount
                   ? kOthersColour
                   : kColours[static_cast<size_t>(at - owners.begin())];
    }
};

// Takes the owners in the order of the rows. Negative owners stand for no single address (the sync
// row, for one) and are left out, so colour() answers grey for them.
Palette palette_of(const std::vector<HealthRow>& rows)
{
    Palette p;
    for (const HealthRow& r : rows)
        if (r.owner >= 0)
            p.owners.push_back(r.owner);
    return p;
}

// These are the class names that the style sheet of write_head colours (td.failing, td.marginal,
// td.ok), so a name changed in one place must be changed in the other. No style rule exists for
// none, which leaves such a cell plain.
const char* verdict_class(Verdict v)
{
    switch (v) {
    case Verdict::kFailing:
        return "failing";
    case Verdict::kMarginal:
        return "marginal";
    case Verdict::kOk:
        return "ok";
    default:
        return "none";
    }
}

void write_head()
{
    // All styling is inline, so the page needs no second file. The widest plots are 1100 pixels
    // and the body is held to 1150, which leaves room for their margins. The string is a printf
    // format, hence the doubled percent sign of the footer's font size.
    put("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\"/>\n"
        "<title>qarnbus: bus health</title>\n<style>\n"
        "body { font-family: sans-serif; margin: 1.5em; color: #222; max-width: 1150px; }\n"
        "table { border-collapse: collapse; margin: 0.5em 0 1em; }\n"
        "th, td { border: 1px solid #bbb; padding: 2px 8px; text-align: right; }\n"
        "th { background: #eee; }\n"
        "table.header th, table.header td { text-align: left; }\n"
        "td.name, td.reason { text-align: left; font-family: monospace; }\n"
        "td.failing { background: #f8c8c8; font-weight: bold; }\n"
        "td.marginal { background: #fde7b0; font-weight: bold; }\n"
        "td.ok { background: #d8f0d8; }\n"
        "td.changed { font-weight: bold; }\n"
        "svg { display: inline-block; margin: 0.3em 0.6em 1.2em 0; vertical-align: top; }\n"
        "svg text { font-size: 12px; font-family: sans-serif; }\n"
        ".legend span { display: inline-block; margin-right: 1.2em; }\n"
        ".swatch { display: inline-block; width: 1em; height: 0.8em; margin-right: 0.3em; }\n"
        "footer { margin-top: 2em; color: #555; font-size: 90%%; }\n"
        "</style>\n</head>\n<body>\n");
}

// "'D3', named by --line=D3", "'line', the first of 8 one-bit variables".
std::string line_text(const LineChoice& choice)
{
    // The cases go from the least known to the most: no line shown at all, then one the user
    // named, then one picked out of several, then the single candidate. The name is tested before
    // the count because a line named by the user was not picked by default, however many others
    // there were.
    if (choice.shown.empty())
        return "none (the capture ended before its header did)";
    std::string text = "'" + choice.shown + "', ";
    if (!choice.name.empty())
        return text + "named by --line=" + choice.name;
    if (choice.candidates > 1)
        return text + "the first of " + std::to_string(choice.candidates) +
               " one-bit variables (--line=NAME picks another)";
    return text + "the only one-bit variable";
}

std::string seconds_text(uint64_t ns)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.6f s", ns / 1e9);
    return text;
}

void write_header(const ReportRun& run, const BusSummary& s)
{
    // May be null, in which case the source and line rows stay in the table with empty cells.
    const CaptureSource* source = line_replay_source();
    std::time_t now = std::time(nullptr);
    char date[40] = "";
    std::tm utc;
    // If the time cannot be converted, date keeps its empty string and the cell is blank.
    if (gmtime_r(&now, &utc))
        std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S UTC", &utc);
    // UINT64_MAX means that the capture's end has not been reached. The span then runs to the last
    // instant in the summary and says that it is still going, so that a page written in the middle
    // of a run is not taken for a complete one.
    uint64_t end = bus_capture_end_reached();
    std::string span = end == UINT64_MAX ? "0 s to " + seconds_text(s.last_ns) + " (still going)"
                                         : "0 s to " + seconds_text(end);
    const std::pair<const char*, std::string> rows[] = {
        {"capture", run.capture},
        {"source", source ? source->describe() : ""},
        {"line", source ? line_text(source->line_taken()) : ""},
        {"command", run.command},
        {"program", std::string("qarnbus ") + QARNBUS_VERSION},
        {"written", date},
        {"capture span", span + " (its first to its last sample)"},
    };
    put("<h1>qarnbus: bus health</h1>\n<table class=\"header\">\n");
    // The values, among them the command line and the capture's name, are escaped here in one
    // place, so the entries above hold plain text. The names are literals of this function and go
    // out as they are.
    for (const auto& [name, value] : rows)
        put("<tr><th>%s</th><td>%s</td></tr>\n", name, escaped(value).c_str());
    put("</table>\n");
}

void write_verdict(const std::vector<HealthRow>& rows, const BusSummary& s)
{
    put("<h2>Verdict</h2>\n<table class=\"verdict\">\n<tr><th>transmitter</th><th>verdict</th>"
        "<th>reason</th><th>words</th></tr>\n");
    // Rows without a verdict are passed over, so the table may end up with its heading alone. This
    // flag then brings the sentence that says why.
    bool any = false;
    for (const HealthRow& r : rows) {
        if (r.verdict == Verdict::kNone)
            continue;
        any = true;
        put("<tr><td class=\"name\">%s</td><td class=\"%s\">%s</td><td class=\"reason\">%s</td>"
            "<td>%llu</td></tr>\n",
            owner_text(r.owner).c_str(), verdict_class(r.verdict), verdict_name(r.verdict),
            escaped(r.reason).c_str(), ull(r.words));
    }
    put("</table>\n");
    if (!any)
        put("<p>No address has %llu words: none is judged.</p>\n", ull(kRowMinWords));
    // The limits come from the shared constants, but the wording and the order of the rules are
    // typed out here. Whoever changes how a verdict is reached has to change this paragraph as
    // well, or the page explains rules that no longer apply.
    put("<p>The rules, the first that holds: <b>FAILING</b>, a pulse outside its class that no "
        "glitch touched, a word flagged although every exact width of it was in class, or "
        "glitches the monitor saw on %g %% of the pulses or more; <b>MARGINAL</b>, a p0.1 or "
        "p99.9 margin under %g us, a glitch the monitor saw, or glitches of any kind on %g %% "
        "or more; <b>OK</b> otherwise. An address is judged once it has %llu words.</p>\n",
        kGlitchSharePercent, kMarginalMarginUs, kGlitchSharePercent, ull(kRowMinWords));
    for (const HealthRow& r : rows)
        if (r.owner == kOwnerFew)
            put("<p>The row <code>few</code> sums %u addresses of under %llu words each, %llu "
                "words in all: addresses no transmitter sent, as a garbled address word makes "
                "them.</p>\n",
                r.addresses, ull(kRowMinWords), ull(r.words));
    // The number read as bits is not counted anywhere in the summary as used here but is what
    // remains of all pulses: 1000 pulses with 3 spikes read, 2 missed and 1 long pulse give 994.
    // The subtraction is unsigned, so it relies on the three counts being separate parts of the
    // total.
    put("<p>%llu pulses: %llu read as bits, %llu spikes read, %llu missed, %llu long pulses; "
        "%llu glitches in all. %llu words, %llu with warnings, %llu flagged although every "
        "exact width was in class; %llu syncs, %llu lost; resets: %llu no pulse, %llu long "
        "pulse.",
        ull(s.pulses), ull(s.pulses - s.spikes_read - s.missed - s.long_pulses), ull(s.spikes_read),
        ull(s.missed), ull(s.long_pulses), ull(s.spikes), ull(s.words), ull(s.warned_words),
        ull(s.flagged_clean), ull(s.syncs), ull(s.sync_losses_total), ull(s.resets_no_pulse),
        ull(s.resets_long_pulse));
    // UINT64_MAX stands for no known end of traffic, and the sentence is then left out.
    if (s.traffic_end_ns != UINT64_MAX)
        put(" The traffic ended at %.6f s: the idle line after it is no fault.",
            s.traffic_end_ns / 1e9);
    put("</p>\n");
}

// The cell a verdict names is marked in its colour; no other is.
void write_table(const std::vector<HealthRow>& rows)
{
    put("<h2>Exact widths and margins</h2>\n<p>The pulses the monitor read as each bit (0: 0, "
        "too short, volatile 0; 1: 1, volatile 1, too long), spikes apart, per transmitter; "
        "widths in us. The margin of the median is to the nearer bound, that of p0.1 to the "
        "lower bound and that of p99.9 to the upper bound of the class (0: %llu to %llu us, "
        "1: %llu to %llu us), negative past it. <i>outside</i>: exact widths outside the class; "
        "<i>misread</i>: read in another class than their exact width's.</p>\n"
        "<table class=\"figures\">\n<tr><th>row</th><th>bit</th><th>n</th><th>min</th>"
        "<th>p0.1</th><th>median</th><th>p99.9</th><th>max</th><th>margin of the median</th>"
        "<th>margin to the lower bound</th><th>margin to the upper bound</th><th>outside</th>"
        "<th>misread</th></tr>\n",
        ull(kZeroShortestUs), ull(kZeroLongestUs + 1), ull(kOneShortestUs), ull(kOneLongestUs + 1));
    // Writes one cell, with the class mark if it is not null. It appends directly and does not
    // escape, which suits the figures it is given; a text from outside would have to be escaped by
    // the caller.
    auto cell = [](const std::string& text, const char* mark) {
        page() += mark ? std::string("<td class=\"") + mark + "\">" : std::string("<td>");
        page() += text;
        page() += "</td>";
    };
    for (const HealthRow& h : rows) {
        for (const ClassRow& r : h.classes) {
            if (r.n == 0)
                continue;
            // A mark needs two matches: the row's bit must be the one the verdict was reached on,
            // and, in marked(), the column must show the figure named as the reason. For a FAILING
            // row with reason_bit 1 and kOutside, only the outside cell of its line for bit 1 is
            // coloured.
            const char* mark = h.reason_bit == r.bit && h.verdict != Verdict::kOk
                                   ? verdict_class(h.verdict)
                                   : nullptr;
            // kLowMargin and kHighMargin are each used for two cells, the percentile and the
            // margin worked out from it, so both are coloured together.
            auto marked = [&](ReasonFigure f) { return h.reason_figure == f ? mark : nullptr; };
            page() += "<tr><td class=\"name\">" + owner_text(h.owner) + "</td>";
            cell(std::to_string(r.bit), nullptr);
            cell(std::to_string(r.n), nullptr);
            cell(micros_text(r.min_ns), nullptr);
            cell(decimal_text(r.p001_us), marked(ReasonFigure::kLowMargin));
            cell(decimal_text(r.median_us), nullptr);
            cell(decimal_text(r.p999_us), marked(ReasonFigure::kHighMargin));
            cell(micros_text(r.max_ns), nullptr);
            cell(decimal_text(r.median_margin_us), nullptr);
            cell(decimal_text(r.low_margin_us), marked(ReasonFigure::kLowMargin));
            cell(decimal_text(r.high_margin_us), marked(ReasonFigure::kHighMargin));
            cell(std::to_string(r.outside), marked(ReasonFigure::kOutside));
            cell(std::to_string(r.misread), nullptr);
            page() += "</tr>\n";
        }
    }
    put("</table>\n");

    put("<h2>Words and glitches</h2>\n<p>Words (for the sync row, syncs), those with "
        "warnings, and those flagged although every exact width of the word was in class: the "
        "monitor's reading, not the line, made the warning. Glitches, pulses or high gaps "
        "under %g us: spikes read as bits, spikes the monitor missed, spikes that split a pulse "
        "in two, and gaps inside a pulse that no poll saw (the monitor read one pulse).</p>\n"
        "<table class=\"words\">\n<tr><th>row</th><th>words</th><th>with warnings</th>"
        "<th>flagged, every width in class</th><th>spikes read</th><th>spikes missed</th>"
        "<th>splits</th><th>merged gaps</th></tr>\n",
        kGlitchLimitNs / 1e3);
    for (const HealthRow& h : rows) {
        const char* mark = h.verdict != Verdict::kOk ? verdict_class(h.verdict) : nullptr;
        auto marked = [&](ReasonFigure f) { return h.reason_figure == f ? mark : nullptr; };
        page() += "<tr><td class=\"name\">" + owner_text(h.owner) + "</td>";
        cell(std::to_string(h.words), nullptr);
        cell(std::to_string(h.warned), nullptr);
        cell(std::to_string(h.flagged_clean), marked(ReasonFigure::kFlagged));
        // For a verdict reached on glitches, reason_bit holds the index of the spike kind and not
        // a bit, which is why it is compared with k. The order of h.spikes must match the last
        // four column headings written above.
        for (int k = 0; k < kSpikeKinds; k++)
            cell(std::to_string(h.spikes[k]),
                 h.reason_bit == k ? marked(ReasonFigure::kGlitches) : nullptr);
        page() += "</tr>\n";
    }
    put("</table>\n");
}

// ---- Plots ----

struct Axis {
    // Maps data to pixels along a straight line. pixel_from may be larger than pixel_to: the y
    // axis of a panel starts at the bottom and ends at the top, because SVG counts y downwards.
    // The two data ends must differ, as at() divides by their distance. Values outside the range
    // are not clipped and land outside the plot.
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
    // The raw step is rounded up to the next of the allowed ones, so there are about as many ticks
    // as asked for or fewer. A span of 100 with 12 ticks gives a raw step of 8.33 and a power of
    // 1; 1, 2 and 5 are all too small, so the step is 10. The span must be above zero for the
    // logarithm.
    double raw = span / ticks;
    double power = std::pow(10, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 5.0})
        if (m * power >= raw)
            return m * power;
    return 10 * power;
}

void line_at(double x1, double y1, double x2, double y2, const char* stroke)
{
    put("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"%s\"/>", x1, y1, x2, y2,
        stroke);
}

// The x axis with its ticks and its title under them.
void x_axis(const Axis& x, double y, int ticks, const char* title)
{
    line_at(x.pixel_from, y, x.pixel_to, y, "#888");
    double step = tick_step(x.to - x.from, ticks);
    // Starts at the first multiple of the step that is not below the axis's start. Adding 0.0
    // turns a negative zero, which ceil gives for values between -1 and 0, into a plain one, as %g
    // would print it as -0. The small allowance at the end keeps the last tick when repeated
    // addition has carried v slightly past the end.
    for (double v = std::ceil(x.from / step) * step + 0.0; v <= x.to + step / 1e6; v += step) {
        line_at(x.at(v), y, x.at(v), y + 4, "#888");
        put("<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\">%g</text>\n", x.at(v), y + 17,
            v + 0.0);
    }
    put("<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\">%s</text>\n",
        (x.pixel_from + x.pixel_to) / 2, y + 33, title);
}

// The y axis's title, turned along it.
void y_title(double x, double top, double bottom, const char* title)
{
    put("<text transform=\"translate(%.1f,%.1f) rotate(-90)\" text-anchor=\"middle\">%s</text>\n",
        x, (top + bottom) / 2, title);
}

// Shared by the plots that run over the full width, so that their axes line up one below the
// other. Between the left edge of 70 and the right one at 1080 there are 1010 pixels for data. The
// left margin holds the tick labels and the turned title.
constexpr double kPlotWidth = 1100, kPlotLeft = 70, kPlotRight = 20, kPlotTop = 20;

// The exact widths of a bit's pulses in 1 us bins, log counts, an outline
// per judged address, the others together in grey.
void write_histogram(int bit, const std::vector<HealthRow>& rows, const Palette& palette)
{
    struct Series {
        const char* colour;
        std::vector<uint32_t> bins;
    };
    std::vector<Series> series;
    Series others = {kOthersColour, std::vector<uint32_t>(kWidthBins)};
    bool any_other = false;
    for (const HealthRow& h : rows) {
        const ClassRow& r = h.classes[bit];
        if (r.n == 0)
            continue;
        // The same test as in write_over_time: an address gets an outline here when it may get
        // panels there, and in the same colour. What fails it is summed bin by bin into the grey
        // series.
        if (h.verdict != Verdict::kNone && h.owner >= 0) {
            series.push_back(
                {palette.colour(h.owner), std::vector<uint32_t>(r.bins, r.bins + kWidthBins)});
            continue;
        }
        any_other = true;
        for (int b = 0; b < kWidthBins; b++)
            others.bins[b] += r.bins[b];
    }
    // SVG paints in document order, so the grey outline goes first and lies under the coloured
    // ones.
    if (any_other)
        series.insert(series.begin(), std::move(others));
    // Finds the filled range and the highest count over all series. With no filled bin, highest
    // stays at -1 and the plot is left out. most starts at 1 so that the logarithm of the scale
    // below is never zero.
    int lowest = kWidthBins, highest = -1;
    uint32_t most = 1;
    for (const Series& one : series)
        for (int b = 0; b < kWidthBins; b++)
            if (one.bins[b]) {
                lowest = std::min(lowest, b);
                highest = std::max(highest, b);
                most = std::max(most, one.bins[b]);
            }
    if (highest < 0)
        return;
    ClassBounds bounds = class_bounds(bit);
    // The axis takes in both the data and the class bounds, so a bound is in view even when the
    // pulses lie far from it, with 5 us to spare on each side. A bin covers 1 us, so the data ends
    // at highest + 1. The axis is then held between 0 and the last bin.
    double from = std::min<double>(lowest, bounds.low) - 5;
    double to = std::max<double>(highest + 1, bounds.high) + 5;
    const double height = 240, bottom = kPlotTop + height;
    Axis x = {std::max(0.0, from), std::min<double>(kWidthBins, to), kPlotLeft,
              kPlotWidth - kPlotRight};
    // The scale uses count + 1, so that a single pulse still rises above the base line, which
    // log10(1) would not do. With a highest count of 99 there are 2 decades, and a bin of 9 pulses
    // is drawn at log10(10) / 2, half of the 240 pixels.
    double decades = std::ceil(std::log10(most + 1.0));
    auto y_of = [&](uint32_t count) {
        return bottom - (count ? std::log10(count + 1.0) / decades * height : 0);
    };
    put("<h3>Pulses read as %d</h3>\n", bit);
    put("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" "
        "role=\"img\" aria-label=\"histogram of the exact widths of the pulses read as %d\">\n",
        kPlotWidth, bottom + 45, bit);
    // The class's range is cut to the axis before it is shaded, or the rectangle would run out of
    // the plot where the axis has been held to the bins.
    put("<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"#eef7ee\"/>\n",
        x.at(std::max(bounds.low, x.from)), kPlotTop,
        x.at(std::min(bounds.high, x.to)) - x.at(std::max(bounds.low, x.from)), height);
    for (int d = 0; d <= decades; d++) {
        double y = bottom - d / decades * height;
        line_at(kPlotLeft, y, x.pixel_to, y, "#ddd");
        put("<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"end\">%g</text>\n", kPlotLeft - 5, y + 4,
            std::pow(10, d));
    }
    y_title(18, kPlotTop, bottom, "pulses per 1 us bin (log)");
    for (const Series& one : series) {
        put("<polyline fill=\"none\" stroke=\"%s\" stroke-width=\"1.5\" points=\"", one.colour);
        // Draws the outline as steps and writes points only where the height changes: one at the
        // old height and one at the new, both at the bin's left edge. Counts of 0, 0, 3, 3, 0 need
        // two points at bin 2 and two at bin 4, besides the first and the last. Long level
        // stretches thus cost nothing in the page's size.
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
    // A bound beyond the axis, which can happen where the axis was held to the last bin, is left
    // out and not drawn in the margin. The line starts 4 pixels below its label so that the two do
    // not touch.
    for (double b : {bounds.low, bounds.high}) {
        if (b < x.from || b > x.to)
            continue;
        put("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#c00\" "
            "stroke-dasharray=\"6,3\" stroke-width=\"1.5\"/>",
            x.at(b), kPlotTop + 12, x.at(b), bottom);
        put("<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\" fill=\"#c00\">%g us</text>\n",
            x.at(b), kPlotTop + 8, b);
    }
    x_axis(x, bottom, 12, "exact width, us");
    put("</svg>\n");
}

// Stands once above both histograms and serves the panels further down as well. The grey entry
// appears only if the caller found a row that is drawn in grey.
void write_legend(const Palette& palette, bool others)
{
    put("<p class=\"legend\">");
    for (int16_t a : palette.owners)
        put("<span><span class=\"swatch\" style=\"background:%s\"></span>%s</span>",
            palette.colour(a), owner_text(a).c_str());
    if (others)
        put("<span><span class=\"swatch\" style=\"background:%s\"></span>sync, unattributed and "
            "the few</span>",
            kOthersColour);
    put("</p>\n");
}

// Half the size of the full plots: two panels of 540 pixels, one for each bit, fit side by side
// within the page's 1150. The drawing area is 468 pixels wide.
constexpr double kPanelWidth = 540, kPanelHeight = 170, kPanelLeft = 60, kPanelRight = 12;

// The trend of the row's class (intervals.h), for its panel: each
// figure's least-squares line dashed over its points, and where one points
// at a bound, when it meets it.
std::vector<TrendFigures>& report_trends()
{
    // State shared by the writers: write_health_report fills it before the panels are drawn,
    // write_trend_lines reads it, and it is emptied when the page is done. It is empty when no
    // intervals were kept.
    static std::vector<TrendFigures> trends;
    return trends;
}

// Draws into the SVG that write_panel has open and must be given that panel's own axes. The
// median's line is heavier and has longer dashes than those of the two percentiles. A figure for
// which verdict_trend_line has no line is passed over.
void write_trend_lines(const HealthRow& row, int bit, const Axis& x, const Axis& y)
{
    std::string said;  // what the lines that point at a bound forecast, on the title's line
    for (const char* figure : {"median", "p0.1", "p99.9"}) {
        TrendLine line;
        if (!verdict_trend_line(report_trends(), owner_text(row.owner), bit, figure, &line))
            continue;
        bool median = std::strcmp(figure, "median") == 0;
        put("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#222\" "
            "stroke-width=\"%s\" stroke-dasharray=\"%s\"><title>%s trend: %+.1f us/h</title>"
            "</line>\n",
            x.at(line.t0_s), y.at(line.y0_us), x.at(line.t1_s), y.at(line.y1_us),
            median ? "1.5" : "1", median ? "7,3" : "2,3", figure, line.trend->slope_us_per_hour);
        const TrendFigures& t = *line.trend;
        // The dashed line is drawn for each trend found, but only one that heads for a bound gets
        // the circle and a place in the forecast.
        if (!t.points_at_bound)
            continue;
        // A crossing may lie well after the capture's end, or before its start. The circle is
        // drawn only inside the panel's time range, while the text below still gives the time.
        if (t.crossing_s >= x.from && t.crossing_s <= x.to)
            put("<circle cx=\"%.1f\" cy=\"%.1f\" r=\"4\" fill=\"none\" stroke=\"#c00\" "
                "stroke-width=\"1.5\"/>\n",
                x.at(t.crossing_s), y.at(t.bound_us));
        // Three cases, tested in this order: crossed no later than the trend's first point, so it
        // was past the bound from the start; crossed later, within the data; and not crossed yet,
        // a forecast. Testing crossed alone first would give a meeting time to a figure that had
        // been outside all along.
        std::string when = t.crossed && t.crossing_s <= t.first_s ? "past it"
                           : t.crossed ? "met it at " + clock_text(t.crossing_s)
                                       : "meets it at " + clock_text(t.crossing_s);
        said += (said.empty() ? "" : ", ") + std::string(figure) + " " + when;
    }
    if (!said.empty())
        put("<text x=\"%.1f\" y=\"14\" text-anchor=\"end\" fill=\"#c00\">%s</text>\n", x.pixel_to,
            said.c_str());
}

// One address's widths over the capture: per interval the median and the
// p0.1 to p99.9 band of each bit, with the class bounds; a stretch of
// intervals without its pulses breaks the lines.
// p0.1, the median and p99.9 of a histogram in one pass, the rank's place
// inside its bin taken as even (sparse_percentile's).
struct Spread {
    double low, median, high;
};

// Goes through the bins once, which must be in ascending order, and keeps the count below the
// current one. With 3 pulses in bin 100 and 1 in bin 101 the ranks are 0.004, 2 and 3.996: the
// median is 100 + 2/3, and p99.9 is 101 + 0.996. The histogram must not be empty, which
// write_panel checks before the call.
Spread spread_of(const SparseHistogram& h)
{
    uint64_t n = 0;
    for (const auto& e : h)
        n += e.second;
    const double ranks[3] = {0.001 * n, 0.5 * n, 0.999 * n};
    double out[3] = {0, 0, 0};
    size_t k = 0;
    double below = 0;
    for (const auto& [bin, count] : h) {
        // A loop and not a test, because one bin may hold several of the ranks: when all pulses
        // share a bin, all three are found there.
        while (k < 3 && below + count >= ranks[k]) {
            out[k] = bin + (ranks[k] - below) / count;
            k++;
        }
        below += count;
    }
    // A rank that no bin reached, as rounding might cause, takes the upper edge of the last bin.
    for (; k < 3; k++)
        out[k] = h.back().first + 1;
    return {out[0], out[1], out[2]};
}

// Makes up to two SVGs for one address, one per bit, in two passes: the first works out each
// interval's spread and the range of the y axis, the second draws, since no point can be placed
// before the range is known. A bit without pulses in any interval gets no panel.
void write_panel(const HealthRow& row, const char* colour, const std::vector<TimelineInterval>& t,
                 double interval_s)
{
    for (int bit = 0; bit < 2; bit++) {
        // Each interval's spread, where the address sent pulses read so.
        std::vector<Spread> spreads(t.size());
        // Tells an interval without pulses from one with a spread: the entry in spreads is zero
        // there and must not be drawn.
        std::vector<bool> held(t.size());
        // The range starts from the class bounds and only widens, so both bounds are always in
        // view, and the panel of a steady address is not blown up to show mere noise.
        double lowest = class_bounds(bit).low, highest = class_bounds(bit).high;
        bool any = false;
        for (size_t i = 0; i < t.size(); i++) {
            for (const TimelineCell& c : t[i].cells) {
                if (c.address != row.owner || c.widths[bit].empty())
                    continue;
                spreads[i] = spread_of(c.widths[bit]);
                held[i] = any = true;
                lowest = std::min(lowest, spreads[i].low);
                highest = std::max(highest, spreads[i].high);
            }
        }
        if (!any)
            continue;
        ClassBounds bounds = class_bounds(bit);
        double bottom = kPlotTop + kPanelHeight;
        Axis x = {0, t.size() * interval_s, kPanelLeft, kPanelWidth - kPanelRight};
        // Leaves 8 us above and below. The pixels run from the bottom to the top, so that wider
        // pulses are drawn higher.
        Axis y = {lowest - 8, highest + 8, bottom, kPlotTop};
        put("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" "
            "role=\"img\" aria-label=\"%s: the widths of the pulses read as %d over the "
            "capture\">\n",
            kPanelWidth, bottom + 45, owner_text(row.owner).c_str(), bit);
        put("<text x=\"%.1f\" y=\"14\" font-weight=\"bold\">%s, read as %d (%s)</text>\n",
            kPanelLeft, owner_text(row.owner).c_str(), bit, verdict_name(row.verdict));
        put("<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"#eef7ee\"/>\n",
            kPanelLeft, y.at(bounds.high), x.pixel_to - kPanelLeft,
            y.at(bounds.low) - y.at(bounds.high));
        double step = tick_step(y.to - y.from, 5);
        for (double v = std::ceil(y.from / step) * step + 0.0; v <= y.to; v += step) {
            line_at(kPanelLeft, y.at(v), x.pixel_to, y.at(v), "#ddd");
            put("<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"end\">%g</text>\n", kPanelLeft - 4,
                y.at(v) + 4, v + 0.0);
        }
        y_title(14, kPlotTop, bottom, "exact width, us");
        for (double b : {bounds.low, bounds.high})
            put("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#c00\" "
                "stroke-dasharray=\"6,3\" stroke-width=\"1.2\"/>\n",
                kPanelLeft, y.at(b), x.pixel_to, y.at(b));
        // Runs of neighbouring intervals that hold pulses, each drawn apart.
        struct Point {
            double left, right, low, median, high;
        };
        // Starts with one empty run. A gap opens another only if the last one holds points, so a
        // long gap adds no more than one. Intervals held as 0, 1, 1, 0, 0, 1, 0 give runs of 2 and
        // 1 points and an empty one at the end, which the drawing loop passes over.
        std::vector<std::vector<Point>> runs(1);
        for (size_t i = 0; i < t.size(); i++) {
            if (!held[i]) {
                if (!runs.back().empty())
                    runs.emplace_back();
                continue;
            }
            // Each interval becomes a level stretch from its start to its end, not a single point,
            // so a run of one interval is still visible.
            runs.back().push_back({x.at(i * interval_s), x.at((i + 1) * interval_s),
                                   y.at(spreads[i].low), y.at(spreads[i].median),
                                   y.at(spreads[i].high)});
        }
        for (const std::vector<Point>& run : runs) {
            if (run.empty())
                continue;
            // The band is one closed outline: along the upper edge from left to right, then back
            // along the lower edge from right to left. Going the same way twice would make the
            // shape cross itself.
            put("<polygon fill=\"%s\" fill-opacity=\"0.25\" stroke=\"none\" points=\"", colour);
            for (const Point& p : run) {
                put_point(p.left, p.high);
                put_point(p.right, p.high);
            }
            for (auto p = run.rbegin(); p != run.rend(); ++p) {
                put_point(p->right, p->low);
                put_point(p->left, p->low);
            }
            put("\"/>\n<polyline fill=\"none\" stroke-width=\"2\" stroke=\"%s\" points=\"", colour);
            for (const Point& p : run) {
                put_point(p.left, p.median);
                put_point(p.right, p.median);
            }
            put("\"/>\n");
        }
        // Comes after the band and the median line so that the trends lie on top of them, and
        // before the SVG is closed.
        write_trend_lines(row, bit, x, y);
        x_axis(x, bottom, 6, "capture time, s");
        put("</svg>\n");
    }
}

// Per interval, in three strips one above the other: the words with
// warnings, the glitches, and the sync losses with the resets; a bar per
// interval, at least a few pixels high where not zero.
void write_faults(const std::vector<TimelineInterval>& t, double interval_s)
{
    struct Strip {
        const char* title;
        const char* colour;
        uint32_t (*count)(const TimelineInterval&);
    };
    const Strip strips[] = {
        {"words with warnings", "#d62728", [](const TimelineInterval& i) { return i.warned; }},
        {"glitches", "#ff7f0e", [](const TimelineInterval& i) { return i.spikes; }},
        {"sync losses and resets", "#555555",
         [](const TimelineInterval& i) { return i.sync_losses + i.resets; }},
    };
    // The three strips and the axis share this layout: a strip begins every 90 pixels, at 30, 120
    // and 210, and the last one ends at 270, which is bottom_all - gap, where the axis goes. A
    // fourth strip needs the threes here and in the loop changed too.
    const double strip = 60, gap = 30, least = 3;
    double bottom_all = gap + 3 * (strip + gap);
    Axis x = {0, t.size() * interval_s, kPlotLeft, kPlotWidth - kPlotRight};
    double slot = (x.pixel_to - x.pixel_from) / std::max<size_t>(t.size(), 1);
    // One pixel is left free between bars while there is room. With 100 intervals a slot is 10.1
    // pixels and a bar 9; with 1000 the slot is 1.01 and the bar is held at 2, so neighbours
    // overlap but none vanishes.
    double bar = std::max(2.0, std::floor(slot) - 1);
    put("<h3>Faults per interval of %g s</h3>\n", interval_s);
    put("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" role=\"img\" "
        "aria-label=\"faults per interval\">\n",
        kPlotWidth, bottom_all + 30);
    for (size_t k = 0; k < 3; k++) {
        const Strip& st = strips[k];
        double top = gap + k * (strip + gap), bottom = top + strip;
        uint32_t most = 0;
        for (const TimelineInterval& i : t)
            most = std::max(most, st.count(i));
        put("<text x=\"%.1f\" y=\"%.1f\" fill=\"%s\">%s, count per interval</text>\n", x.pixel_from,
            top - 5, st.colour, st.title);
        put("<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"end\">%u</text>"
            "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"end\">0</text>\n",
            x.pixel_from - 5, top + 10, most, x.pixel_from - 5, bottom);
        line_at(x.pixel_from, bottom, x.pixel_to, bottom, "#888");
        line_at(x.pixel_from, top, x.pixel_to, top, "#eee");
        for (size_t i = 0; i < t.size(); i++) {
            uint32_t count = st.count(t[i]);
            if (count == 0)
                continue;
            // Each strip is scaled to its own highest count, so heights cannot be compared between
            // strips. With a highest count of 200, a single fault would round to 0 pixels and is
            // raised to 3. The division is sound because most is at least count, which is not zero
            // here.
            double h = std::max(least, std::round(count * strip / most));
            page() += "<rect x=\"";
            put_pixels(std::floor(x.at(i * interval_s)));
            page() += "\" y=\"";
            put_pixels(bottom - h);
            page() += "\" width=\"";
            put_pixels(bar);
            page() += "\" height=\"";
            put_pixels(h);
            page() += "\" fill=\"";
            page() += st.colour;
            page() += "\"/>";
        }
        put("\n");
    }
    x_axis(x, bottom_all - gap, 12, "capture time, s");
    put("</svg>\n");
}

void write_over_time(const std::vector<HealthRow>& rows, const Palette& palette)
{
    const std::vector<TimelineInterval>& t = bus_stats_timeline();
    // Without intervals the whole section is left out, its heading and the fault strips included.
    if (t.empty())
        return;
    double interval_s = bus_stats_interval_ns() / 1e9;
    put("<h2>Over the capture</h2>\n<p>For each judged address, per interval of %g s, the median "
        "(line) and the p0.1 to p99.9 band of the exact widths of its pulses read as 0 and as "
        "1, with the class bounds dashed; the lines break where it sent nothing.</p>\n",
        interval_s);
    for (const HealthRow& r : rows)
        if (r.verdict != Verdict::kNone && r.owner >= 0)
            write_panel(r, palette.colour(r.owner), t, interval_s);
    write_faults(t, interval_s);
}

void write_losses(const BusSummary& s, const ReportRun& run)
{
    put("<h2>Sync losses</h2>\n");
    if (s.sync_losses_total == 0)
        put("<p>No sync was lost.</p>\n");
    else
        put("<p>%llu in all, by cause; the first %zu of each are listed.</p>\n",
            ull(s.sync_losses_total), kSyncLossesListed);
    // Holds a limited number of losses for each cause, while the counts in the headings come from
    // the summary's totals. A heading may therefore name more losses than its table has rows.
    std::vector<SyncLossSeen> listed = bus_stats_sync_losses();
    for (int cause = 1; cause < kSyncLossCauses; cause++) {
        SyncLoss c = static_cast<SyncLoss>(cause);
        // The end of traffic has a cause of its own but is no fault, so it gets no table and is
        // told in the closing paragraph instead. Causes that did not occur are passed over too.
        if (c == SyncLoss::kEndOfTraffic || s.sync_losses[cause] == 0)
            continue;
        put("<h3>%s: %llu</h3>\n<table class=\"losses\">\n<tr><th>time, s</th>"
            "<th>row in --words</th><th>address</th><th>what</th>%s</tr>\n",
            sync_loss_name(c), ull(s.sync_losses[cause]), run.clip_link ? "<th>clip</th>" : "");
        for (const SyncLossSeen& l : listed) {
            if (l.cause != c)
                continue;
            put("<tr><td>%.6f</td><td>%llu</td><td class=\"name\">%s</td>"
                "<td class=\"reason\">%s</td>",
                l.ns / 1e9, ull(l.row), owner_text(l.address).c_str(),
                sync_loss_text(l.cause, l.glitch_ns).c_str());
            // The column exists only when the run can link clips, and the heading above makes the
            // same test, so that the cells stay in line. A loss without a clip gets an empty cell.
            if (run.clip_link) {
                std::string link = run.clip_link(l.row);
                std::string cell =
                    link.empty() ? ""
                                 : "<a href=\"" + escaped(link) + "\">" + escaped(link) + "</a>";
                put("<td>%s</td>", cell.c_str());
            }
            put("</tr>\n");
        }
        put("</table>\n");
    }
    if (s.traffic_end_ns != UINT64_MAX)
        put("<p>The traffic ended at %.6f s; the decoder's no-pulse reset on the idle line after "
            "it is the end of traffic, not counted as a fault.</p>\n",
            s.traffic_end_ns / 1e9);
}

// The unit of the delay plots' axis, by the window: ms, else us.
double delay_unit(uint64_t window_ns)
{
    // The window is the sum of the time before and after an edge. From 2 ms on the axis is in ms,
    // below that in us; the value returned is the number of ns in the unit, which write_delay_plot
    // also compares to choose the unit's name.
    return window_ns >= 2000000 ? 1e6 : 1e3;
}

// A channel's faults near its edges by their delay from the nearest one,
// in kDelayBins over the window.
void write_delay_plot(const std::string& channel, const std::vector<Association>& rows,
                      uint64_t before, uint64_t after)
{
    constexpr int kDelayBins = 100;
    constexpr double kHeight = 90, kTop = 28;
    std::vector<uint32_t> bins(kDelayBins, 0);
    double span = static_cast<double>(before + after);
    uint64_t near = 0;
    for (const Association& a : rows) {
        if (a.channel != channel)
            continue;
        // A channel has a row for each kind of fault, and the plot adds them all up, both the
        // total in its title and the bins.
        near += a.near;
        for (int64_t d : a.delays) {
            // The window's start is moved to 0 and its length to 1. With 1 ms before and 3 ms
            // after, a delay of 0 falls at 0.25, in bin 25. A delay of exactly 3 ms would give bin
            // 100, so the index is held to 99.
            double at = (static_cast<double>(d) + static_cast<double>(before)) / span;
            bins[static_cast<size_t>(
                std::min(kDelayBins - 1, std::max(0, static_cast<int>(at * kDelayBins))))]++;
        }
    }
    uint32_t most = std::max<uint32_t>(1, *std::max_element(bins.begin(), bins.end()));
    double unit = delay_unit(before + after);
    Axis x = {-static_cast<double>(before) / unit, static_cast<double>(after) / unit, kPlotLeft,
              kPlotWidth - kPlotRight};
    double bottom = kTop + kHeight;
    put("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" role=\"img\" "
        "aria-label=\"faults against the delay from an edge of %s\">\n",
        kPlotWidth, bottom + 40, escaped(channel).c_str());
    put("<text x=\"%.1f\" y=\"%.1f\">%s: %llu faults near an edge, count per %g %s</text>\n",
        x.pixel_from, kTop - 10, escaped(channel).c_str(), ull(near), span / unit / kDelayBins,
        unit == 1e6 ? "ms" : "us");
    put("<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"end\">%u</text>"
        "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"end\">0</text>\n",
        x.pixel_from - 5, kTop + 10, most, x.pixel_from - 5, bottom);
    double slot = (x.pixel_to - x.pixel_from) / kDelayBins;
    for (int i = 0; i < kDelayBins; i++) {
        uint32_t count = bins[static_cast<size_t>(i)];
        if (count == 0)
            continue;
        double h = std::max(3.0, std::round(count * kHeight / most));
        put("<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"#d62728\"/>",
            x.pixel_from + i * slot, bottom - h, std::max(1.0, slot - 1), h);
    }
    // Marks the edge itself, drawn after the bars so that they do not hide it.
    line_at(x.at(0), kTop, x.at(0), bottom, "#555");
    x_axis(x, bottom, 10,
           unit == 1e6 ? "delay from the nearest edge, ms (after the edge &gt; 0)"
                       : "delay from the nearest edge, us (after the edge &gt; 0)");
    put("</svg>\n");
}

void write_against()
{
    // The section appears only when the association has been worked out. The two early returns
    // further down keep its heading and explanation and say why no table follows.
    if (!association_ready())
        return;
    uint64_t before = 0, after = 0;
    association_window(&before, &after);
    std::vector<Association> rows = association_results();
    put("<h2 id=\"against\">Faults against other channels</h2>\n<p>Each fault (a cause with its consequences, "
        "at the pulse that caused it) held against the edges of other channels of the capture: "
        "the faults from %g ms before an edge to %g ms after it, against how many would fall "
        "there by chance, the share of the capture's time such windows cover; associated when "
        "p &lt; %g with %llu faults or more near an edge. The delay is from the nearest edge "
        "to the fault, positive after the edge.</p>\n",
        before / 1e6, after / 1e6, kAssociatedP, ull(kAssociatedMin));
    if (association_channels().empty()) {
        put("<p>No channel to hold them against.</p>\n");
        return;
    }
    if (rows.empty()) {
        put("<p>No faults.</p>\n");
        return;
    }
    put("<table class=\"against\">\n<tr><th>channel</th><th>kind</th><th>near an edge</th>"
        "<th>faults</th><th>chance</th><th>ratio</th><th>p-value</th><th>delay, median</th>"
        "<th>10th to 90th percentile</th><th>associated</th></tr>\n");
    for (const Association& a : rows) {
        put("<tr><td class=\"name\">%s</td><td>%s</td><td>%llu</td><td>%llu</td>"
            "<td>%.1f %%</td><td>%.1f</td><td>%.3g</td>",
            escaped(a.channel).c_str(), fault_kind_name(a.kind), ull(a.near), ull(a.events),
            a.chance * 100, std::isfinite(a.ratio) ? a.ratio : 0.0, std::pow(10.0, a.log10_p));
        // The delay figures mean something only if at least one fault fell near an edge. The two
        // empty cells keep the last column in its place.
        if (a.near)
            put("<td>%+.1f us</td><td>%+.1f to %+.1f us</td>", a.median_ns / 1e3, a.p10_ns / 1e3,
                a.p90_ns / 1e3);
        else
            put("<td></td><td></td>");
        put("<td%s>%s</td></tr>\n", a.associated ? " class=\"failing\"" : "",
            a.associated ? "yes" : "no");
    }
    put("</table>\n");
    std::vector<std::string> drawn;
    for (const Association& a : rows) {
        // The rows name a channel once for each kind, so those already drawn are remembered. Plots
        // stop after four channels to keep the page short; the table above still lists the others.
        if (std::find(drawn.begin(), drawn.end(), a.channel) != drawn.end() || drawn.size() == 4)
            continue;
        drawn.push_back(a.channel);
        write_delay_plot(a.channel, rows, before, after);
    }
}

void write_clips(const ReportRun& run)
{
    if (run.clips_index.empty())
        return;
    put("<h2 id=\"clips\">Clips</h2>\n<p>A short VCD of each fault with a GTKWave save file beside it, to "
        "open in GTKWave or PulseView, listed in <a href=\"%s\">%s</a>; the sync losses above "
        "link theirs.</p>\n",
        escaped(run.clips_index).c_str(), escaped(run.clips_index).c_str());
}

// How the monitor's reading compares with the exact widths of this page.
void write_footer()
{
    put("<footer>\n<p>The widths on this page are exact, from the capture's edges. The monitor "
        "reads a width by polling: its loop waiting for a pulse's end makes a pass every %llu "
        "us, so it reads a width as one of two readings %llu us apart, from 7 us short to 1 us "
        "long. The exact widths read as each class:",
        ull(kPollPassUs), ull(kPollPassUs));
    // In order of width, from the shortest pulse to the longest, so that the sentence reads as one
    // scale and neighbouring windows, which may overlap, stand side by side.
    const BitResult classes[] = {WARN_TOO_SHORT, BIT_ZERO,      WARN_VOLATILE_0, WARN_VOLATILE_1,
                                 BIT_ONE,        WARN_TOO_LONG, RESET_LONG_PULSE};
    const char* sep = " ";
    for (BitResult c : classes) {
        ReadingWindow w = reading_window(c);
        // A zero in to_us means that the window has no upper end, and one in from_us that it
        // starts at nothing. Without these two cases the text would give a bound of 0 us.
        if (w.to_us == 0)
            put("%s%s from %llu us", sep, class_name(c), ull(w.from_us));
        else if (w.from_us == 0)
            put("%s%s under %llu us", sep, class_name(c), ull(w.to_us));
        else
            put("%s%s from %llu to %llu us", sep, class_name(c), ull(w.from_us), ull(w.to_us));
        sep = "; ";
    }
    put(". Where two windows overlap, for %llu us, a width is read as either, by where the "
        "polls fall.</p>\n<p>Written by qarnbus %s.</p>\n</footer>\n",
        ull(kPollPassUs), QARNBUS_VERSION);
}

}  // namespace

// Takes the figures once at the start and hands the same rows, summary and palette to the
// sections, so those agree with one another. The page is built in memory and written in one piece
// at the end. The stream stays open: closing it is left to the caller.
void write_health_report(std::FILE* out, const ReportRun& run)
{
    page().clear();
    BusSummary s = bus_stats_summary();
    std::vector<HealthRow> rows = bus_stats_health();
    Palette palette = palette_of(rows);
    // Must come before write_over_time, whose panels draw these trends. The trend section below
    // uses the same list, so the lines and the text show the same figures.
    report_trends() =
        intervals_keeping() ? intervals_trends(intervals_end_s()) : std::vector<TrendFigures>{};
    write_head();
    write_header(run, s);
    write_verdict(rows, s);
    write_table(rows);
    put("<h2>Histograms of the exact widths</h2>\n<p>1 us bins, counts on a log scale; the "
        "class's bounds dashed, its range shaded.</p>\n");
    bool others = std::any_of(rows.begin(), rows.end(), [](const HealthRow& r) {
        return r.verdict == Verdict::kNone || r.owner < 0;
    });
    write_legend(palette, others);
    write_histogram(0, rows, palette);
    write_histogram(1, rows, palette);
    write_over_time(rows, palette);
    // This section and the baseline's arrive as finished HTML and are appended directly. Passed to
    // put() as a format, any percent sign in them would be read as a conversion.
    if (intervals_keeping())
        page() += verdict_trend_section(report_trends(), intervals_end_s(), intervals_length_ns());
    if (const BusFigures* baseline = verdict_baseline())
        page() +=
            verdict_baseline_section(verdict_figures_now(), *baseline, verdict_baseline_name());
    write_losses(s, run);
    write_against();
    write_clips(run);
    write_footer();
    put("</body>\n</html>\n");
    std::fwrite(page().data(), 1, page().size(), out);
    // The string is static and would otherwise keep the memory of the whole page for the rest of
    // the run. clear() alone leaves the capacity in place.
    page().clear();
    page().shrink_to_fit();
    report_trends().clear();
}
