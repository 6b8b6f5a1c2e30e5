// SPDX-License-Identifier: GPL-3.0-or-later
// The figures a verdict is drawn from, as plain values: the bus's totals
// and, per row (an address, the sync, the unattributed pulses, the summed
// few), its counts and the figures of each class.  The run's own come from
// bus_stats (verdict_figures_now); a baseline's from an earlier run's
// summary.  Thresholds (thresholds.h) and the comparison with a baseline
// (baseline_changes) read these alone, whichever run they come from.
#include "platform/machine/outside_core.h"
#ifndef QARNBUS_PLATFORM_HOST_HEALTH_VERDICT_FIGURES_H
#define QARNBUS_PLATFORM_HOST_HEALTH_VERDICT_FIGURES_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/host/health/bus_stats.h"

// A verdict by its name, case ignored ("marginal"); kNone for any other
// text.  Verdicts compare in their order: none, OK, MARGINAL, FAILING.
Verdict verdict_from_name(const std::string& name);

// A class's figures: the pulses read as a 0 (class 0) or a 1 (class 1),
// their exact widths in us.
struct ClassFigures {
    uint64_t n = 0;  // 0: the row has no pulse of this class
    double min_us = 0, p001_us = 0, median_us = 0, p999_us = 0, max_us = 0;
    double low_margin_us = 0;   // p0.1 above the class's lower bound
    double high_margin_us = 0;  // p99.9 below its upper bound
    uint64_t outside = 0;       // exact widths outside the class
    uint64_t misread = 0;       // read in another class than the exact width's
};

struct RowFigures {
    std::string name;      // "0x21", "sync", "unattributed", "few"
    bool address = false;  // the row of one address ("any" means these)
    uint64_t pulses = 0, words = 0, flagged = 0, flagged_clean = 0, spikes = 0;
    ClassFigures classes[2];
    Verdict verdict = Verdict::kNone;
    std::string reason;  // the verdict's, in words; empty when OK
};

struct BusFigures {
    uint64_t pulses = 0, missed = 0, spikes = 0, unattributed = 0;
    uint64_t words = 0, flagged = 0, syncs = 0, resets = 0, sync_losses = 0;
    // The sync losses by cause: "idle", "out_of_class", "missing_stop",
    // "no_pulse", "spike_read", "spike_split", each with its count.
    std::vector<std::pair<std::string, uint64_t>> sync_loss_causes;
    std::vector<RowFigures> rows;  // addresses ascending, then the others

    const RowFigures* row(const std::string& name) const;
};

// "zero", "one".
const char* class_word(int bit);

// The figures of a class by name, as thresholds and the baseline name
// them: "n", "min", "p0.1", "median", "p99.9", "max", "low_margin",
// "high_margin", "outside", "misread".  False for another name.
bool class_figure(const ClassFigures& c, const std::string& figure, double* value);
// The names above, in that order, and whether each is a width in us.
struct ClassFigureName {
    const char* name;
    bool width;
};
extern const ClassFigureName kClassFigureNames[10];

// One figure of a class that differs from the baseline's.
struct FigureChange {
    std::string row;
    int bit;
    std::string figure;
    double then, now;
};

// What changed between a baseline and this run, aligned by row and class:
// every class figure of the rows both have (all of them, changed or not,
// so that a threshold can name any), and the address rows that appeared
// and vanished.
struct BaselineChanges {
    std::vector<FigureChange> figures;
    std::vector<std::string> appeared, vanished;
};
BaselineChanges baseline_changes(const BusFigures& then, const BusFigures& now);

// The run's figures so far, from bus_stats.
BusFigures verdict_figures_now();

// The baseline's figures, for whoever shows them (the report): set by the
// part that read them; null while none is.
void verdict_baseline_set(const BusFigures* baseline, const std::string& name = "");
const BusFigures* verdict_baseline();
const std::string& verdict_baseline_name();

#endif
