// SPDX-License-Identifier: GPL-3.0-or-later
// The figures of a verdict as plain values: from bus_stats, by name, and against a baseline's.
#include "platform/host/health/verdict_figures.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "platform/host/health/bus_stats.h"

// Turns the bus statistics into plain BusFigures, looks class figures up by name, and lists what
// differs between two such sets. verdict_figures_now takes the current figures from bus_stats;
// baseline_changes pairs them by row name and class with an earlier set. One baseline at a time is
// held in file-level state, copied in by verdict_baseline_set and lent out by verdict_baseline.
const ClassFigureName kClassFigureNames[10] = {
    {"n", false},       {"min", true},      {"p0.1", true},       {"median", true},
    {"p99.9", true},    {"max", true},      {"low_margin", true}, {"high_margin", true},
    {"outside", false}, {"misread", false},
};

Verdict verdict_from_name(const std::string& name)
{
    std::string upper = name;
    // toupper is undefined for a negative char, hence the cast. The name is raised to capitals
    // before the comparison, so it matches only what verdict_name spells in capitals; other text,
    // the empty string included, gives kNone.
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (Verdict v : {Verdict::kOk, Verdict::kMarginal, Verdict::kFailing})
        if (upper == verdict_name(v))
            return v;
    return Verdict::kNone;
}

const char* class_word(int bit)
{
    return bit ? "one" : "zero";
}

// The pointer leads into this object's rows, so it lasts only until they are changed or the object
// goes; null means no row has that name.
const RowFigures* BusFigures::row(const std::string& name) const
{
    for (const RowFigures& r : rows)
        if (r.name == name)
            return &r;
    return nullptr;
}

bool class_figure(const ClassFigures& c, const std::string& figure, double* value)
{
    // Entries must stand in the order of kClassFigureNames, as the index of the matching name
    // picks the value. An unknown name leaves *value untouched.
    const double values[] = {static_cast<double>(c.n),
                             c.min_us,
                             c.p001_us,
                             c.median_us,
                             c.p999_us,
                             c.max_us,
                             c.low_margin_us,
                             c.high_margin_us,
                             static_cast<double>(c.outside),
                             static_cast<double>(c.misread)};
    for (size_t i = 0; i < std::size(kClassFigureNames); i++) {
        if (figure == kClassFigureNames[i].name) {
            *value = values[i];
            return true;
        }
    }
    return false;
}

BaselineChanges baseline_changes(const BusFigures& then, const BusFigures& now)
{
    BaselineChanges changes;
    for (const RowFigures& row : now.rows) {
        const RowFigures* before = then.row(row.name);
        if (!before) {
            // A row that stands for no address is passed over without being reported as appeared.
            if (row.address)
                changes.appeared.push_back(row.name);
            continue;
        }
        for (int bit = 0; bit < 2; bit++) {
            const ClassFigures& a = before->classes[bit];
            const ClassFigures& b = row.classes[bit];
            // A class without pulses on either side has no widths to compare, and its defaults
            // would look like a change.
            if (a.n == 0 || b.n == 0)
                continue;
            for (const ClassFigureName& f : kClassFigureNames) {
                // Pairs are stored even when equal: n of 1200 then and 1300 now is listed, and so
                // is a median of 301 on both sides. The results of class_figure can be ignored, as
                // the names come from its own table.
                FigureChange change{row.name, bit, f.name, 0, 0};
                class_figure(a, f.name, &change.then);
                class_figure(b, f.name, &change.now);
                changes.figures.push_back(change);
            }
        }
    }
    // The loop above walks only the current rows, so addresses found in the baseline alone need
    // this second pass.
    for (const RowFigures& row : then.rows)
        if (row.address && !now.row(row.name))
            changes.vanished.push_back(row.name);
    return changes;
}

namespace {

BusFigures held_baseline;
std::string held_baseline_name;
// Tells a held baseline whose figures are all zero from none at all.
bool baseline_held = false;

// A width in us to the nanosecond, as a summary keeps it: a baseline read
// back compares equal with the run that wrote it.
double to_ns(double us)
{
    // For example, 316.40049 becomes 316400.49, rounds to 316400 and returns as 316.4.
    return std::round(us * 1000) / 1000;
}

ClassFigures class_figures(const ClassRow& c)
{
    ClassFigures f;
    f.n = c.n;
    f.min_us = static_cast<double>(c.min_ns) / 1000;
    f.max_us = static_cast<double>(c.max_ns) / 1000;
    f.p001_us = to_ns(c.p001_us);
    f.median_us = to_ns(c.median_us);
    f.p999_us = to_ns(c.p999_us);
    f.low_margin_us = to_ns(c.low_margin_us);
    f.high_margin_us = to_ns(c.high_margin_us);
    f.outside = c.outside;
    f.misread = c.misread;
    return f;
}

}  // namespace

BusFigures verdict_figures_now()
{
    BusSummary s = bus_stats_summary();
    BusFigures b;
    b.pulses = s.pulses;
    b.missed = s.missed;
    b.spikes = s.spikes;
    b.unattributed = s.hunting_pulses;
    b.words = s.words;
    b.flagged = s.warned_words;
    b.syncs = s.syncs;
    b.resets = s.resets_no_pulse + s.resets_long_pulse;
    b.sync_losses = s.sync_losses_total;
    static constexpr std::pair<SyncLoss, const char*> kCauses[] = {
        {SyncLoss::kIdle, "idle"},
        {SyncLoss::kOutOfClass, "out_of_class"},
        {SyncLoss::kMissingStop, "missing_stop"},
        {SyncLoss::kNoPulse, "no_pulse"},
        {SyncLoss::kSpikeRead, "spike_read"},
        {SyncLoss::kSpikeSplit, "spike_split"}};
    // Each cause is stored under its text key, zero counts included, so a reader of the figures
    // needn't know the enum's numbering.
    for (const auto& [cause, key] : kCauses)
        b.sync_loss_causes.emplace_back(key, s.sync_losses[static_cast<int>(cause)]);
    for (const HealthRow& h : bus_stats_health()) {
        // The reference holds for this pass only, since the next emplace_back may move the rows.
        RowFigures& r = b.rows.emplace_back();
        r.name = owner_text(h.owner);
        r.address = h.owner >= 0;
        r.pulses = h.pulses;
        r.words = h.words;
        r.flagged = h.warned;
        r.flagged_clean = h.flagged_clean;
        for (uint64_t spikes : h.spikes)
            r.spikes += spikes;
        // An empty class keeps its default figures, which baseline_changes recognises by n being
        // 0.
        for (int bit = 0; bit < 2; bit++)
            if (h.classes[bit].n)
                r.classes[bit] = class_figures(h.classes[bit]);
        r.verdict = h.verdict;
        r.reason = h.reason;
    }
    return b;
}

// Copies the figures, so the caller's object may go afterwards. Null drops the held baseline and
// its name, whatever name is passed.
void verdict_baseline_set(const BusFigures* baseline, const std::string& name)
{
    baseline_held = baseline != nullptr;
    held_baseline = baseline ? *baseline : BusFigures{};
    held_baseline_name = baseline ? name : "";
}

const std::string& verdict_baseline_name()
{
    return held_baseline_name;
}

// Points at the held copy, whose contents the next verdict_baseline_set replaces; copy the figures
// to keep them longer.
const BusFigures* verdict_baseline()
{
    return baseline_held ? &held_baseline : nullptr;
}
