// SPDX-License-Identifier: GPL-3.0-or-later
// Thresholds on the bus's health (--fail-if=EXPR): a small grammar, and
// whether a threshold holds over a run's figures, with the figure that
// broke it.
//
//   EXPR   = [ROW ":"] [CLASS "."] FIGURE [" changed"] OP VALUE
//   ROW    = "any" | "0x" HEX HEX | "sync" | "unattributed" | "few" | "bus"
//   CLASS  = "zero" | "one"
//   OP     = "<" | "<=" | ">" | ">=" | "=" | "!="
//   VALUE  = NUMBER [UNIT | "%"] | "ok" | "marginal" | "failing"
//   UNIT   = "ns" | "us" | "ms" | "s" | "us/h" | "min" | "h" | "d"
//
// The figures of a class (of both classes where CLASS is left out): n,
// min, p0.1, median, p99.9, max, margin (the lesser of the two below),
// low_margin (p0.1 above the lower bound), high_margin (p99.9 below the
// upper), outside, misread, the trend's slopes p0.1.slope, median.slope,
// p99.9.slope (us/h), and the time from the capture's end until the
// trend's line meets the bound it points at, p0.1.reaches,
// median.reaches, p99.9.reaches (0 once it has; none where it points at no
// bound).  The figures of a row: words, flagged, flagged_clean, spikes,
// pulses, verdict.  The figures of the bus alone: synclost, resets, syncs,
// missed, unattributed, appeared and vanished (against the baseline).
// Without ROW, a class figure or a verdict is "any"'s, every address row;
// a count is the whole bus's.  A width takes a unit, a slope us/h, a time
// s, min, h or d; a count out of a whole may be in % (flagged and
// flagged_clean of the words, outside and misread of the class's pulses,
// spikes, missed and unattributed of the pulses).  "changed" compares the
// difference from the baseline's figure, as a magnitude in the same unit.
// Blanks may stand between the parts.
#include "platform/machine/outside_core.h"
#ifndef QARNBUS_PLATFORM_HOST_HEALTH_THRESHOLDS_H
#define QARNBUS_PLATFORM_HOST_HEALTH_THRESHOLDS_H

#include <cstddef>
#include <string>
#include <vector>

#include "platform/host/health/trend.h"
#include "platform/host/health/verdict_figures.h"

enum class ThresholdOp { kLess, kLessEqual, kGreater, kGreaterEqual, kEqual, kNotEqual };

struct Threshold {
    std::string text;    // as given
    std::string row;     // "any", "0x33", "sync", "unattributed", "few", or "bus"
    int bit = -1;        // the class, or -1: both
    std::string figure;  // "p99.9", "margin", "median.slope", "flagged", "verdict", ...
    bool changed = false;
    ThresholdOp op = ThresholdOp::kGreater;
    double value = 0;  // in us, us/h, a count, a percentage, or a Verdict
    bool percent = false;
};

// Where a threshold was refused: the offset of the first wrong character
// in its text, and what was expected there.
struct ThresholdRefusal {
    size_t at = 0;
    std::string hint;
};

bool threshold_parse(const std::string& text, Threshold* threshold, ThresholdRefusal* refusal);

struct ThresholdResult {
    bool held = false;
    // The figure that broke it, the worst of them: "0x33 zero p99.9 316.4
    // us", with "(and 2 more)" after when others did too.
    std::string broken_by;
    std::string row;
    int bit = -1;
    double figure = 0;  // the worst figure, in the threshold's unit
    uint64_t broken = 0;
    // Why nothing was compared: "0x33 is not in this capture".
    std::string note;
};

// Whether `t` holds over `now`, with the trends of the run and the
// baseline's figures (null: none given).
ThresholdResult threshold_check(const Threshold& t, const BusFigures& now,
                                const std::vector<TrendFigures>& trends,
                                const BusFigures* baseline);

#endif
