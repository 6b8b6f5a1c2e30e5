// SPDX-License-Identifier: GPL-3.0-or-later
// The summary, the interval rows, the trend and baseline lines, and the thresholds checked at the
// end.
#include "platform/host/outputs/verdict_outputs.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "platform/host/console/console.h"
#include "platform/host/health/health.h"
#include "platform/host/input/input.h"
#include "platform/host/outputs/interval_csv.h"
#include "platform/machine/pc_at.h"
#ifdef QARNBUS_HAVE_JSON
#include "platform/host/outputs/summary_json.h"
#endif

namespace {

// Turns the figures of a run into a script's answer: interval rows while the capture runs, then
// trend and baseline lines, threshold messages and the JSON summary at its end. One global state
// holds the two files, a copy of the options and the baseline; the intervals themselves live
// behind the intervals_* calls, to which pulses and results are passed straight on. verdict_open
// must come first and starts from a reset. verdict_close then finishes the intervals, reports, and
// clears the state except whether a threshold held. verdict_forget comes after that, once the
// report no longer needs the intervals.
struct VerdictState {
    bool open = false;
    VerdictOptions options;
    BusFigures baseline;
    LogFile summary, intervals;
    bool held = false;
};

VerdictState verdict;

// The callback given to intervals_open, which is registered even without --intervals because the
// trend needs the intervals too; hence the test for a file. The flush after each batch lets a
// reader follow the rows during the run.
void write_interval_rows(const std::vector<IntervalRow>& rows)
{
    if (!verdict.intervals.file)
        return;
    std::fputs(interval_csv_rows(rows).c_str(), verdict.intervals.file);
    log_file_flush(verdict.intervals);
}

std::string format_line(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Text past 159 characters is cut by vsnprintf, never overrun, so a row with a long tail loses its
// end.
std::string format_line(const char* format, ...)
{
    char text[160];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

// %g drops trailing zeros: 60000000000 ns gives "60 s", 1500000000 ns gives "1.5 s".
std::string interval_text(uint64_t ns)
{
    return format_line("%g s", static_cast<double>(ns) / 1e9);
}

void trend_lines(std::vector<std::string>& lines, const std::vector<TrendFigures>& trends,
                 uint64_t interval_ns, double end_s)
{
    // The trend with the most intervals decides: one address seen long enough is sufficient to
    // print the table, and an empty list counts as 0.
    uint64_t most = 0;
    for (const TrendFigures& t : trends)
        most = std::max(most, t.intervals);
    if (most < kTrendMinPoints) {
        lines.push_back("trend: none, the capture has fewer than " +
                        std::to_string(kTrendMinPoints) + " intervals of " +
                        interval_text(interval_ns));
        return;
    }
    lines.push_back("trend over intervals of " + interval_text(interval_ns) +
                    ", a linear forecast over the capture:");
    size_t steady = 0;
    bool header = false;
    for (const TrendFigures& t : trends) {
        // A line that heads for no bound gets no row and is only counted for the closing line.
        if (!t.points_at_bound) {
            steady++;
            continue;
        }
        // Written with the first row that needs it, so a table without rows has no header; the
        // flag also picks the closing line's wording below.
        if (!header) {
            lines.push_back("addr bit figure    us/h at end bound  the line meets it");
            header = true;
        }
        // The order of the cases matters: a crossing at or before the trend's first point has no
        // useful clock time, and one already crossed must not be measured as time after the end.
        // With end_s 3600 and an uncrossed crossing_s of 7200, the text is the clock time followed
        // by the duration of 3600 s "after the end".
        std::string when = clock_text(t.crossing_s);
        if (t.crossed && t.crossing_s <= t.first_s)
            when = "from the start";
        else if (t.crossed)
            when += ", crossed";
        else if (t.crossing_s - end_s > kFarForecastS)
            when = "over 1000 h after the end";
        else
            when += ", " + duration_text(t.crossing_s - end_s) + " after the end";
        lines.push_back(format_line("%-4s %3d %-6s %+7.1f %6.1f %5.0f  %s", t.row.c_str(), t.bit,
                                    t.figure.c_str(), t.slope_us_per_hour, t.end_value_us,
                                    t.bound_us, when.c_str()));
    }
    lines.push_back(header
                        ? std::to_string(steady) + " other figures point at no bound"
                        : "no figure points at its bound (" + std::to_string(steady) + " figures)");
}

// A change in 8 columns, signed, "0" or "0.0" for none (never "-0.0").
std::string change_text(double change, int decimals)
{
    // Rounds before choosing the format, since printf would keep the sign of a tiny change: -0.04
    // with one decimal becomes -0.4, rounds to -0 and is written as "0.0". The scale fits 0 or 1
    // decimals, the two the caller uses.
    double scale = decimals ? 10 : 1;
    double rounded = std::round(change * scale) / scale;
    if (rounded == 0)
        return format_line("%8.*f", decimals, 0.0);
    return format_line("%+8.*f", decimals, rounded);
}

void baseline_lines(std::vector<std::string>& lines, const BusFigures& now,
                    const BusFigures& baseline, const std::string& name)
{
    BaselineChanges changes = baseline_changes(baseline, now);
    lines.push_back("against the baseline " + name + ", the change from it:");
    lines.push_back("row  bit     p0.1   median    p99.9      min      max  outside  misread");
    static constexpr const char* kShown[] = {"p0.1", "median",  "p99.9",  "min",
                                             "max",  "outside", "misread"};
    // Figures of one row and bit form a run of neighbours and make one line; the step at the
    // bottom of the loop moves i past the run. This relies on baseline_changes keeping them
    // together, as a split run would give two lines.
    for (size_t i = 0; i < changes.figures.size();) {
        const FigureChange& first = changes.figures[i];
        // In five columns, as --stats names its rows.
        std::string row = first.row == "unattributed" ? "unatt" : first.row;
        std::string line = format_line("%-5s%3d", row.c_str(), first.bit);
        // Columns follow kShown, whatever order the figures have within their run. Eight columns
        // of row and bit plus seven times a blank and 8 give the 71 columns --stats allows.
        for (const char* figure : kShown) {
            for (size_t k = i; k < changes.figures.size() && changes.figures[k].row == first.row &&
                               changes.figures[k].bit == first.bit;
                 k++) {
                const FigureChange& c = changes.figures[k];
                if (c.figure != figure)
                    continue;
                // These two are numbers of pulses, so their change is shown whole; the others are
                // widths with one decimal.
                bool count = c.figure == "outside" || c.figure == "misread";
                // Piece by piece: GCC 12's -Wrestrict misreads a literal plus
                // a string at -O3, and a Release build with warnings as
                // errors fails.
                line += ' ';
                line += change_text(c.now - c.then, count ? 0 : 1);
            }
        }
        lines.push_back(line);
        while (i < changes.figures.size() && changes.figures[i].row == first.row &&
               changes.figures[i].bit == first.bit)
            i++;
    }
    auto names = [](const std::vector<std::string>& list) {
        std::string text;
        for (const std::string& n : list)
            text += (text.empty() ? "" : " ") + n;
        return text.empty() ? std::string("none") : text;
    };
    lines.push_back("appeared: " + names(changes.appeared) +
                    "; vanished: " + names(changes.vanished));
}

uint64_t capture_end_ns()
{
    // Until the capture's end is reached the second value is UINT64_MAX, as the word log's tests
    // of it show, and the machine's clock is taken; afterwards the clock may have run past the
    // end, which then limits it.
    return std::min(pc_at.now_ns, bus_capture_end_reached());
}

}  // namespace

// Uses nothing of the global state, so it can be called with any figures; a null baseline leaves
// the trend's lines alone.
std::vector<std::string> verdict_stats_lines(const std::vector<TrendFigures>& trends,
                                             const BusFigures& now, const BusFigures* baseline,
                                             const std::string& baseline_name, uint64_t interval_ns,
                                             double end_s)
{
    std::vector<std::string> lines;
    trend_lines(lines, trends, interval_ns, end_s);
    if (baseline)
        baseline_lines(lines, now, *baseline, baseline_name);
    return lines;
}

bool verdict_wanted(const VerdictOptions& o)
{
    // An interval length alone asks for nothing: it only shapes what the other options produce.
    return o.summary || o.intervals || !o.thresholds.empty() || o.baseline || o.stats;
}

bool verdict_open(const VerdictOptions& options)
{
    verdict_reset();
    // The summary is written only in verdict_close, but creating it here makes a bad path fail
    // before the capture is processed. On failure both are closed and `open` stays false, so a
    // later verdict_close does nothing.
    if (!log_file_create(verdict.summary, "--summary", options.summary) ||
        !log_file_create(verdict.intervals, "--intervals", options.intervals)) {
        log_file_close(verdict.summary);
        log_file_close(verdict.intervals);
        return false;
    }
    verdict.options = options;
    if (options.baseline) {
        // The figures are copied and the copied options pointed at the copy, so the caller's need
        // not outlive this call.
        verdict.baseline = *options.baseline;
        verdict.options.baseline = &verdict.baseline;
        verdict_baseline_set(&verdict.baseline, options.baseline_name);
    }
    if (verdict.intervals.file) {
        std::fputs(kIntervalCsvHeader, verdict.intervals.file);
        log_file_flush(verdict.intervals);
    }
    intervals_open(options.interval_ns, write_interval_rows);
    verdict.open = true;
    return true;
}

bool verdict_is_open()
{
    return verdict.open;
}

// Does not test whether the verdict is open; the word log does so before each call.
void verdict_pulse(const Pulse& pulse)
{
    intervals_pulse(pulse);
}

void verdict_result(const ResultHealth& result)
{
    intervals_result(result);
}

void verdict_until(uint64_t ns)
{
    intervals_until(ns);
}

void verdict_flush()
{
    log_file_flush(verdict.intervals);
}

bool verdict_close()
{
    // The word log closes unconditionally, also before it opens, so closing what is not open
    // counts as success and leaves the last run's `held` alone.
    if (!verdict.open)
        return true;
    const VerdictOptions& o = verdict.options;
    uint64_t end_ns = capture_end_ns();
    // Must precede the trends, which are to include the last interval, and the closing of the
    // intervals file, to which any remaining rows go.
    intervals_finish(end_ns);
    std::vector<TrendFigures> trends = intervals_trends(static_cast<double>(end_ns) / 1e9);
    BusFigures now = verdict_figures_now();
    if (o.stats)
        for (const std::string& line :
             verdict_stats_lines(trends, now, o.baseline, o.baseline_name, intervals_length_ns(),
                                 static_cast<double>(end_ns) / 1e9))
            host_message("%s", line.c_str());
    std::vector<ThresholdResult> results;
    // Every threshold is checked and reported even after one holds, since the summary takes all
    // the results. `r` is valid only until the next push_back.
    for (const Threshold& t : o.thresholds) {
        results.push_back(threshold_check(t, now, trends, o.baseline));
        const ThresholdResult& r = results.back();
        if (r.held)
            host_message("--fail-if='%s' holds: %s", t.text.c_str(), r.broken_by.c_str());
        else if (!r.note.empty())
            host_message("--fail-if='%s': %s", t.text.c_str(), r.note.c_str());
        verdict.held = verdict.held || r.held;
    }
#ifdef QARNBUS_HAVE_JSON
    if (verdict.summary.file) {
        BusSummary s = bus_stats_summary();
        const CaptureSource* source = line_replay_source();
        // The document points at locals and at the options, so its text must be made before the
        // state is cleared below.
        SummaryDocument doc{&o.identity,
                            o.totals ? o.totals() : CaptureTotals{},
                            s.first_ns,
                            s.last_ns,
                            end_ns,
                            source ? source->describe() : "",
                            source ? source->samplerate_hz() : 0,
                            source ? source->line_shown() : "",
                            &now,
                            intervals_length_ns(),
                            &trends,
                            o.baseline,
                            o.baseline_name,
                            &o.thresholds,
                            &results};
        std::fputs(summary_json_text(doc).c_str(), verdict.summary.file);
    }
#endif
    bool kept = log_file_close(verdict.summary);
    // The call stands before `&&` so that this file is closed even when the summary failed.
    kept = log_file_close(verdict.intervals) && kept;
    bool held = verdict.held;
    // Ends the use of `o`, which refers into this state. Only `held` is carried over, for the exit
    // status asked for after the close.
    verdict = VerdictState{};
    verdict.held = held;
    return kept;
}

void verdict_forget()
{
    // Leaves `held` untouched, unlike verdict_reset, because the exit status is still to be read.
    intervals_close();
    verdict_baseline_set(nullptr);
}

bool verdict_baseline_read(const std::string& text, BusFigures* figures, std::string* error)
{
#ifdef QARNBUS_HAVE_JSON
    return summary_json_read(text, figures, error);
#else
    (void)text;
    (void)figures;
    *error = "qarnbus is built without nlohmann-json";
    return false;
#endif
}

bool verdict_thresholds_held()
{
    return verdict.held;
}

void verdict_reset()
{
    intervals_close();
    verdict_baseline_set(nullptr);
    verdict = VerdictState{};
}
