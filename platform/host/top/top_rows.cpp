// SPDX-License-Identifier: GPL-3.0-or-later
// The view's rows from its own figures and the health wing's.
#include "platform/host/top/top_rows.h"

#include <algorithm>
#include <array>
#include <limits>
#include <map>

namespace {

// A row's counts at an interval's end.
struct RowCounts {
    // Both vectors are empty in a default-built RowCounts; top_rows takes empty bins as no widths
    // measured.
    std::array<std::vector<uint32_t>, 2> bins;  // by bit, kWidthBins each
    uint64_t spikes;
};

using Counts = std::map<int16_t, RowCounts>;

// The two flags drive the measuring: `drawn` asks for it, the next interval end turns that into
// `armed` with the counts kept in `start`, and the end after that makes `last` from them.
struct Intervals {
    bool armed;       // `start` holds the counts at the current interval's start
    bool drawn;       // a redraw came since the last measure
    Counts start;     // at the measured interval's start
    Counts last;      // the measured interval's own: the end's less the start's
    bool last_known;  // `last` holds a whole interval
};

// `drawn` begins true, so the first interval end already gives a start count without waiting for a
// redraw.
Intervals intervals = {false, true, {}, {}, false};

uint64_t spikes_of(const HealthRow& row)
{
    uint64_t n = 0;
    for (uint64_t k : row.spikes)
        n += k;
    return n;
}

// Copies the histograms whole, so the result stays as it was at this moment while the run counts
// on. It walks both classes' bins for every row, the work that arming keeps rare.
Counts counts_now()
{
    Counts now;
    for (const HealthRow& row : bus_stats_health()) {
        RowCounts& c = now[row.owner];
        for (int bit = 0; bit < 2; bit++) {
            const uint32_t* bins = row.classes[bit].bins;
            c.bins[bit].assign(bins, bins + kWidthBins);
        }
        c.spikes = spikes_of(row);
    }
    return now;
}

// The interval's histogram of a class as (bin, count), for the percentiles.
SparseHistogram sparse(const std::vector<uint32_t>& bins)
{
    SparseHistogram h;
    // Bins without a count are left out, so an empty result means no widths at all, which
    // top_class uses as its test. The narrowing to 16 bits holds while kWidthBins is at most
    // 65536.
    for (size_t b = 0; b < bins.size(); b++)
        if (bins[b])
            h.push_back({static_cast<uint16_t>(b), bins[b]});
    return h;
}

// With a null `last` the bounds and the run's figures are still filled, and last_valid stays
// false.
TopClass top_class(const ClassRow& run, const RowCounts* last, int bit)
{
    TopClass c{};
    ClassBounds bounds = class_bounds(bit);
    c.bound_low = bounds.low;
    c.bound_high = bounds.high;
    c.run_valid = run.n > 0;
    if (c.run_valid) {
        c.median_run = run.median_us;
        c.worst_run = std::min(run.low_margin_us, run.high_margin_us);
    }
    if (!last)
        return c;
    SparseHistogram h = sparse(last->bins[bit]);
    c.last_valid = !h.empty();
    if (c.last_valid) {
        c.median_last = sparse_percentile(h, 0.5);
        c.low_last = sparse_percentile(h, 0.001);
        c.high_last = sparse_percentile(h, 0.999);
        // The nearer bound decides. With bounds of 20 and 50 and widths from 24 to 47 this is
        // min(4, 3) = 3; a low end of 18 would make it -2.
        c.worst_last = std::min(c.low_last - bounds.low, bounds.high - c.high_last);
    }
    return c;
}

double worst_margin(const TopRow& row)
{
    // Infinity stays when neither class has a margin, which sorts the row behind those that have
    // one.
    double worst = std::numeric_limits<double>::infinity();
    if (!row.classes_known)
        return worst;
    for (const TopClass& c : row.classes) {
        if (c.last_valid)
            worst = std::min(worst, c.worst_last);
        else if (c.run_valid)
            worst = std::min(worst, c.worst_run);
    }
    return worst;
}

}  // namespace

void top_rows_intervals_closed(uint64_t closed)
{
    // The view calls this after every result, mostly with nothing closed, so that case must not
    // reach counts_now.
    if (closed == 0)
        return;
    Intervals& i = intervals;
    if (i.armed) {
        Counts now = counts_now();
        // Several at once: the last of them was idle.
        if (closed == 1) {
            // The start's counts are overwritten by the differences: a bin at 40 then and 55 now
            // becomes 15. An owner new in this interval gets an empty entry that the resize fills
            // with zeros, so all its counts fall to the interval.
            for (auto& [owner, c] : now) {
                RowCounts& before = i.start[owner];
                for (int bit = 0; bit < 2; bit++) {
                    before.bins[bit].resize(kWidthBins);
                    for (int b = 0; b < kWidthBins; b++)
                        before.bins[bit][b] = c.bins[bit][b] - before.bins[bit][b];
                }
                before.spikes = c.spikes - before.spikes;
            }
            i.last = std::move(i.start);
        } else {
            i.last.clear();
        }
        i.last_known = true;
        i.armed = false;
        i.start = std::move(now);
        // After a redraw this end doubles as the next start. Without one, `armed` stays false and
        // `start` is taken afresh at the first end after a redraw.
        if (i.drawn) {
            i.armed = true;
            i.drawn = false;
        }
        return;
    }
    if (i.drawn) {
        i.start = counts_now();
        i.armed = true;
        i.drawn = false;
    }
}

void top_rows_drawn()
{
    intervals.drawn = true;
}

void top_rows(const TopBus& bus, std::vector<TopRow>* rows, uint64_t* small)
{
    rows->clear();
    *small = 0;
    std::vector<TopAddress> traffic = top_figures_addresses();
    for (const HealthRow& h : bus_stats_health()) {
        // Read before the filter below, so the count is kept even when the row itself is skipped.
        if (h.owner == kOwnerFew)
            *small = h.addresses;
        if (h.owner < 0 && h.owner != kOwnerSync)
            continue;
        TopRow row{};
        row.address = h.owner;
        row.verdict = h.verdict;
        row.reason = h.reason;
        row.period_ms = row.jitter_ms = -1;
        row.flagged_run = h.warned;
        row.spikes_known = true;
        row.spikes_run = spikes_of(h);
        auto it = std::find_if(traffic.begin(), traffic.end(),
                               [&](const TopAddress& a) { return a.address == h.owner; });
        if (it != traffic.end()) {
            const TopTally& t = it->last;
            row.traffic_known = true;
            row.words_per_s = top_rate(t.words, bus.interval_ns);
            if (t.periods)
                row.period_ms = static_cast<double>(t.period_sum_ns) / t.periods / 1e6;
            // A single period has equal minimum and maximum and would show a jitter of 0, so two
            // are needed; periods of 98 and 103 ms give 5.
            if (t.periods > 1)
                row.jitter_ms = static_cast<double>(t.period_max_ns - t.period_min_ns) / 1e6;
            row.share_permille = top_permille(t.busy_ns, bus.interval_ns);
            row.flagged_last = t.flagged;
        }
        const RowCounts* last = nullptr;
        if (intervals.last_known) {
            auto at = intervals.last.find(h.owner);
            static const RowCounts kNone = {};
            // A row absent from the measured interval shows 0 spikes and no widths, rather than an
            // older interval's figures.
            last = at != intervals.last.end() ? &at->second : &kNone;
            row.spikes_last = last->spikes;
        }
        row.classes_known = true;
        for (int bit = 0; bit < 2; bit++)
            row.classes[bit] =
                top_class(h.classes[bit], last && !last->bins[bit].empty() ? last : nullptr, bit);
        rows->push_back(row);
    }
}

void top_rows_sort(std::vector<TopRow>& rows, bool by_margin)
{
    // The sync row stays last: it is the bus's, not a transmitter's.
    std::stable_sort(rows.begin(), rows.end(), [by_margin](const TopRow& a, const TopRow& b) {
        bool a_sync = a.address == kOwnerSync, b_sync = b.address == kOwnerSync;
        if (a_sync != b_sync)
            return b_sync;
        if (by_margin) {
            double ma = worst_margin(a), mb = worst_margin(b);
            // Equal margins, two infinite ones included, fall through to the address, which keeps
            // the order steady between redraws.
            if (ma != mb)
                return ma < mb;
        }
        return a.address < b.address;
    });
}

void top_rows_reset()
{
    intervals = {false, true, {}, {}, false};
}
