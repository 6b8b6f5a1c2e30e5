// SPDX-License-Identifier: GPL-3.0-or-later
// The verdict a script acts on: --summary=FILE (one JSON document at the
// end of the run, summary_json.h), --intervals=FILE (a CSV row per interval
// and address as each interval ends, interval_csv.h), the trend and the
// comparison with --baseline=FILE in --stats, and the --fail-if
// thresholds, one line each that holds and the exit status they call for.
//
// The word log feeds it the pulses and results it measures; it keeps the
// figures per interval (intervals.h) and reads the rest from bus_stats at
// the end.
#include "platform/machine/outside_core.h"
#ifndef QARNBUS_PLATFORM_HOST_OUTPUTS_VERDICT_OUTPUTS_H
#define QARNBUS_PLATFORM_HOST_OUTPUTS_VERDICT_OUTPUTS_H

#include <cstdint>
#include <string>
#include <vector>

#include "platform/host/health/health.h"

// The exit status of a run in which a --fail-if threshold holds: none of
// the program's own (0, 1, 2, 3, 255), which win over it.
inline constexpr int kThresholdHeldStatus = 4;

// Who ran what, for the summary's head.
struct RunIdentity {
    std::string file;    // the capture's file, or "" for standard input
    std::string source;  // "vcd", "sigrok session file", "input format csv", "device fx2lafw"
    std::string line;    // --line's name, or "" for the first
    std::vector<std::string> command;  // as typed
    std::string date;                  // the run's start, UTC, ISO 8601
};

// The decoder's counts as the end-of-capture line gives them.
struct CaptureTotals {
    uint64_t words = 0, flagged = 0, syncs = 0, resets = 0;
};

struct VerdictOptions {
    const char* summary = nullptr;    // --summary=FILE ("-": standard output)
    const char* intervals = nullptr;  // --intervals=FILE
    uint64_t interval_ns = 0;         // --interval, 0: the default
    bool stats = false;               // --stats: the trend and the baseline's table too
    std::vector<Threshold> thresholds;
    const BusFigures* baseline = nullptr;  // --baseline's figures, read before
    std::string baseline_name;
    RunIdentity identity;
    CaptureTotals (*totals)() = nullptr;  // set by the part that counts them
};

// Reads an earlier run's summary as the figures of a baseline.  False,
// with what is wrong, when it is none (or the program is built without
// nlohmann-json).
bool verdict_baseline_read(const std::string& text, BusFigures* figures, std::string* error);

// Whether any of them is asked for (the report, which draws the trend,
// opens them too).
bool verdict_wanted(const VerdictOptions& options);
// Creates the files and starts keeping the intervals.  False after a
// message when a file cannot be created.
bool verdict_open(const VerdictOptions& options);
bool verdict_is_open();
void verdict_pulse(const Pulse& pulse);
void verdict_result(const ResultHealth& result);
// No pulse or result still to come begins before `ns`.
void verdict_until(uint64_t ns);
void verdict_flush();
// At the end, while bus_stats still holds the figures: the trend and the
// baseline in --stats, a line for each threshold that holds, the summary
// written; the files closed.  False after a message when a write failed.
bool verdict_close();
// Forgets the intervals and the baseline, once the report has drawn them.
void verdict_forget();
// Whether a threshold held in the run just closed.
bool verdict_thresholds_held();
// The state of a fresh process.
void verdict_reset();

// The lines added to --stats, without "qarnbus: ": the trend's and the
// baseline's, each within 71 columns.
std::vector<std::string> verdict_stats_lines(const std::vector<TrendFigures>& trends,
                                             const BusFigures& now, const BusFigures* baseline,
                                             const std::string& baseline_name, uint64_t interval_ns,
                                             double end_s);

#endif
