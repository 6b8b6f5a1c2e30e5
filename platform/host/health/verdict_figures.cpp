// SPDX-License-Identifier: GPL-3.0-or-later
// The figures of a verdict as plain values: from bus_stats, by name, and against a baseline's.
#include "platform/host/health/verdict_figures.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "platform/host/health/bus_stats.h"

const ClassFigureName kClassFigureNames[10] = {
    {"n", false},       {"min", true},      {"p0.1", true},       {"median", true},
    {"p99.9", true},    {"max", true},      {"low_margin", true}, {"high_margin", true},
    {"outside", false}, {"misread", false},
};

const char* verdict_rank_name(VerdictRank v)
{
    switch (v) {
    case VerdictRank::kOk:
        return "OK";
    case VerdictRank::kMarginal:
        return "MARGINAL";
    case VerdictRank::kFailing:
        return "FAILING";
    case VerdictRank::kNone:
        break;
    }
    return "";
}

VerdictRank verdict_rank_from(const std::string& name)
{
    std::string upper = name;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (VerdictRank v : {VerdictRank::kOk, VerdictRank::kMarginal, VerdictRank::kFailing})
        if (upper == verdict_rank_name(v))
            return v;
    return VerdictRank::kNone;
}

const char* class_word(int bit)
{
    return bit ? "one" : "zero";
}

const RowFigures* BusFigures::row(const std::string& name) const
{
    for (const RowFigures& r : rows)
        if (r.name == name)
            return &r;
    return nullptr;
}

bool class_figure(const ClassFigures& c, const std::string& figure, double* value)
{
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
            if (row.address)
                changes.appeared.push_back(row.name);
            continue;
        }
        for (int bit = 0; bit < 2; bit++) {
            const ClassFigures& a = before->classes[bit];
            const ClassFigures& b = row.classes[bit];
            if (a.n == 0 || b.n == 0)
                continue;
            for (const ClassFigureName& f : kClassFigureNames) {
                FigureChange change{row.name, bit, f.name, 0, 0};
                class_figure(a, f.name, &change.then);
                class_figure(b, f.name, &change.now);
                changes.figures.push_back(change);
            }
        }
    }
    for (const RowFigures& row : then.rows)
        if (row.address && !now.row(row.name))
            changes.vanished.push_back(row.name);
    return changes;
}

namespace {

BusFigures held_baseline;
bool baseline_held = false;

std::string row_name(int16_t address)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    if (address < 0)
        return "unattributed";
    return {'0', 'x', kHex[address >> 4 & 0xF], kHex[address & 0xF]};
}

// A width in us to the nanosecond, as a summary keeps it: a baseline read
// back compares equal with the run that wrote it.
double to_ns(double us)
{
    return std::round(us * 1000) / 1000;
}

RowFigures& row_of(BusFigures& b, int16_t address)
{
    std::string name = row_name(address);
    for (RowFigures& r : b.rows)
        if (r.name == name)
            return r;
    RowFigures& r = b.rows.emplace_back();
    r.name = name;
    r.address = address >= 0;
    return r;
}

}  // namespace

BusFigures verdict_figures_now()
{
    BusSummary s = bus_stats_summary();
    BusFigures b;
    b.pulses = s.pulses;
    b.missed = s.missed;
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
        {SyncLoss::kNoPulse, "no_pulse"}};
    for (const auto& [cause, key] : kCauses)
        b.sync_loss_causes.emplace_back(key, s.sync_losses[static_cast<int>(cause)]);
    for (const ClassRow& c : bus_stats_rows()) {
        RowFigures& r = row_of(b, c.address);
        ClassFigures& f = r.classes[c.bit];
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
        r.pulses += c.n;
    }
    for (const AddressWords& w : bus_stats_words()) {
        RowFigures& r = row_of(b, w.address);
        r.words = w.words;
        r.flagged = w.warned;
    }
    std::stable_sort(b.rows.begin(), b.rows.end(), [](const RowFigures& x, const RowFigures& y) {
        return x.address != y.address ? x.address : x.address && x.name < y.name;
    });
    return b;
}

void verdict_baseline_set(const BusFigures* baseline)
{
    baseline_held = baseline != nullptr;
    held_baseline = baseline ? *baseline : BusFigures{};
}

const BusFigures* verdict_baseline()
{
    return baseline_held ? &held_baseline : nullptr;
}
