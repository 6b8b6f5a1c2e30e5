// SPDX-License-Identifier: GPL-3.0-or-later
// The report's sections on the trend and the baseline, and the trend's line for the timeline.
#include "platform/host/health/verdict_report.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>

namespace {

// The attribute has the compiler check the arguments against the format string. GCC refuses a
// trailing attribute on a definition, so this declaration stands apart from the body.
std::string format(const char* f, ...) __attribute__((format(printf, 1, 2)));

std::string format(const char* f, ...)
{
    // vsnprintf cuts the text at 255 characters and still ends it with a null, so a caller's piece
    // has to fit in that.
    char text[256];
    va_list args;
    va_start(args, f);
    std::vsnprintf(text, sizeof text, f, args);
    va_end(args);
    return text;
}

std::string escaped(const std::string& text)
{
    // Each source character is read once, so the ampersand that begins an added entity is not
    // escaped a second time.
    std::string out;
    for (char c : text) {
        switch (c) {
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '&':
            out += "&amp;";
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

// "then → now" and the change under it; marked where it changed.
std::string change_cell(double then, double now, bool count)
{
    double change = now - then;
    // A count has changed when it differs at all. Widths are printed to 0.1 us, so a difference
    // under half that step is no change: 0.04 would otherwise show as +0.0 us.
    bool changed = count ? change != 0 : std::fabs(change) >= 0.05;
    std::string values =
        count ? format("%.0f &rarr; %.0f", then, now) : format("%.1f &rarr; %.1f", then, now);
    std::string delta = !changed ? "no change"
                        : count  ? format("%+.0f", change)
                                 : format("%+.1f us", change);
    return format("<td%s>", changed ? " class=\"changed\"" : "") + values + "<br><small>" + delta +
           "</small></td>";
}

}  // namespace

std::string verdict_trend_section(const std::vector<TrendFigures>& trends, double end_s,
                                  uint64_t interval_ns)
{
    if (trends.empty())
        return "";
    std::string out =
        "<h2>Trend</h2>\n<p>A least-squares line through each address's p0.1, "
        "median and p99.9 per interval of " +
        format("%g", static_cast<double>(interval_ns) / 1e9) +
        " s (an interval's figure with 10 pulses or more); where its slope is at "
        "least three times its standard error, moves the line by 1 us or more "
        "and points at a bound, the time the line meets it. A linear forecast "
        "over the capture, no more; the panels above draw the lines dashed.</p>\n";
    // Trends that point at no bound are counted, not listed. When none points at one, rows stays
    // empty and the table is left out with its heading.
    size_t steady = 0;
    std::string rows;
    for (const TrendFigures& t : trends) {
        if (!t.points_at_bound) {
            steady++;
            continue;
        }
        rows += format(
            "<tr><td class=\"name\">%s</td><td>%s</td><td>%s</td><td>%+.1f &plusmn; %.1f</td>"
            "<td>%.1f</td><td>%s %g</td><td class=\"reason%s\">%s</td></tr>\n",
            escaped(t.row).c_str(), class_word(t.bit), t.figure.c_str(), t.slope_us_per_hour,
            t.slope_error_us_per_hour, t.end_value_us, t.upper ? "upper" : "lower", t.bound_us,
            t.crossed ? " changed" : "", escaped(trend_text(t, end_s)).c_str());
    }
    if (!rows.empty())
        out +=
            "<table class=\"trend\">\n<tr><th>addr</th><th>class</th><th>figure</th>"
            "<th>slope, us/h</th><th>at the end, us</th><th>bound, us</th><th>forecast</th>"
            "</tr>\n" +
            rows + "</table>\n";
    out += format("<p>%zu other figures point at no bound.</p>\n", steady);
    return out;
}

std::string verdict_baseline_section(const BusFigures& now, const BusFigures& baseline,
                                     const std::string& name)
{
    // baseline_changes takes the earlier run first, the reverse of this function's parameters.
    // Both have the same type, so a swap would compile and turn the arrows and signs around.
    BaselineChanges changes = baseline_changes(baseline, now);
    std::string out = "<h2>Against the baseline</h2>\n<p>The summary " + escaped(name) +
                      " of an earlier run, aligned by address and class: each figure then "
                      "&rarr; now, and the change.</p>\n";
    // The columns in page order. The header and the cells both follow this array, so they stay in
    // step; the two margins of a class are not shown.
    static constexpr const char* kShown[] = {"n",   "p0.1", "median",  "p99.9",
                                             "min", "max",  "outside", "misread"};
    out += "<table class=\"baseline\">\n<tr><th>addr</th><th>class</th>";
    for (const char* figure : kShown)
        out += std::string("<th>") + figure + "</th>";
    out += "</tr>\n";
    for (size_t i = 0; i < changes.figures.size();) {
        const FigureChange& first = changes.figures[i];
        out += "<tr><td class=\"name\">" + escaped(first.row) + "</td><td>" +
               class_word(first.bit) + "</td>";
        // One table row takes the neighbouring entries with the same row and bit, from i up to
        // end, so a class's figures must come together in changes.figures. The first entry matches
        // itself, so end passes i and the outer loop moves on.
        size_t end = i;
        while (end < changes.figures.size() && changes.figures[end].row == first.row &&
               changes.figures[end].bit == first.bit)
            end++;
        // Goes column by column and searches the group for each, so the cells follow kShown
        // whatever the order within the group. A figure absent from the group adds no cell.
        for (const char* figure : kShown)
            for (size_t k = i; k < end; k++)
                if (changes.figures[k].figure == figure) {
                    bool count = changes.figures[k].figure == "n" ||
                                 changes.figures[k].figure == "outside" ||
                                 changes.figures[k].figure == "misread";
                    out += change_cell(changes.figures[k].then, changes.figures[k].now, count);
                }
        out += "</tr>\n";
        i = end;
    }
    out += "</table>\n";
    auto list = [](const std::vector<std::string>& names) {
        std::string text;
        for (const std::string& n : names)
            text += (text.empty() ? "" : ", ") + escaped(n);
        return text.empty() ? std::string("none") : text;
    };
    out += "<p>Appeared: " + list(changes.appeared) + ". Vanished: " + list(changes.vanished) +
           ".</p>\n";
    return out;
}

bool verdict_trend_line(const std::vector<TrendFigures>& trends, const std::string& row, int bit,
                        const std::string& figure, TrendLine* line)
{
    // The first match wins, and a trend with fewer than kTrendMinPoints intervals is passed over.
    // On false, *line is left as it was.
    for (const TrendFigures& t : trends) {
        if (t.row != row || t.bit != bit || t.figure != figure || t.intervals < kTrendMinPoints)
            continue;
        double per_s = t.slope_us_per_hour / 3600;
        // The line is anchored at its value at end_s and followed back by the slope: with 36 us/h,
        // or 0.01 us/s, and 290 us at 100 s, the value at 0 s is 289 us. The result's trend
        // pointer leads into trends, so that vector must outlive it unchanged.
        auto at = [&](double s) { return t.end_value_us + per_s * (s - t.end_s); };
        *line = {t.first_s, at(t.first_s), t.last_s, at(t.last_s), &t};
        return true;
    }
    return false;
}
