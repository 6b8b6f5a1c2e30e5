// SPDX-License-Identifier: GPL-3.0-or-later
// The figures per interval and address, closed as the capture passes them, and their trends.
#include "platform/host/health/intervals.h"

#include <algorithm>
#include <array>
#include <map>

#include "platform/host/health/bus_stats.h"

namespace {

constexpr int kAddresses = 256;
constexpr const char* kFigureNames[3] = {"p0.1", "median", "p99.9"};
// Entry f pairs with kFigureNames[f], and the same f picks a figure's fit as class * 3 + f, so
// both arrays must keep one order: the median of class 1 is fit 4.
constexpr double kFractions[3] = {0.001, 0.5, 0.999};

// Pulses of one whole-microsecond width; sum_ns keeps their exact widths, so a percentile can be
// finer than the bin.
struct Bin {
    uint16_t us;
    uint32_t count;
    uint64_t sum_ns;
};

struct ClassCell {
    std::vector<Bin> bins;  // by us, ascending
    uint64_t n = 0;
    double sum_fall_s = 0;  // for the pulses' mean time, where the figure stands
};

struct Cell {
    uint64_t words = 0, flagged = 0, spikes = 0, sync_losses = 0;
    ClassCell classes[2];
};

using Interval = std::map<int, Cell>;  // by address

struct Intervals {
    bool keeping = false;
    uint64_t length_ns = kDefaultIntervalNs;
    void (*on_rows)(const std::vector<IntervalRow>&) = nullptr;
    // Keyed by interval index, so begin() is the oldest one and closing runs in order of time.
    std::map<uint64_t, Interval> open;
    uint64_t first_open = 0;  // the intervals before it are closed
    uint64_t end_ns = 0;      // where intervals_finish closed the last
    // Totals over the whole capture, which decide whether an address gets rows; closing an
    // interval does not reset them.
    uint64_t words[kAddresses] = {};
    std::map<int, std::array<LineFit, 6>> fits;  // by address: class * 3 + figure
};

Intervals intervals;

std::string address_name(int address)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    return {'0', 'x', kHex[address >> 4 & 0xF], kHex[address & 0xF]};
}

// Creates the interval and the cell on first use. A time before first_open counts in the first
// open interval: with 10 s intervals and first_open 3, a pulse at 25 s goes to interval 3, not 2,
// as that one's rows are already out.
Cell& cell_at(uint64_t ns, int address)
{
    uint64_t index = std::max(ns / intervals.length_ns, intervals.first_open);
    return intervals.open[index][address];
}

// The mean of the widths in the 1 us bin the rank falls in, as bus_stats
// works out a percentile.
double percentile(const ClassCell& c, double fraction)
{
    double rank = fraction * static_cast<double>(c.n);
    uint64_t below = 0;
    for (const Bin& b : c.bins) {
        // With 10 pulses p99.9 has rank 9.99, which only the last bin reaches; with 1000, p0.1 has
        // rank 1 and falls in the lowest.
        if (static_cast<double>(below + b.count) >= rank)
            return static_cast<double>(b.sum_ns) / b.count / 1000;
        below += b.count;
    }
    return c.bins.empty() ? 0
                          : static_cast<double>(c.bins.back().sum_ns) / c.bins.back().count / 1000;
}

// The same with the rank's place inside its bin taken as even, for the
// trend: a figure on the edge of two bins moves smoothly from one to the
// other instead of stepping by a microsecond.
double interpolated(const ClassCell& c, double fraction)
{
    double rank = fraction * static_cast<double>(c.n);
    double below = 0;
    for (const Bin& b : c.bins) {
        // With 4 pulses at 6 us and 6 at 7 us the median's rank is 5, one pulse into the second
        // bin: 7 + 1/6, about 7.17 us.
        if (below + b.count >= rank)
            return b.us + (rank - below) / b.count;
        below += b.count;
    }
    return c.bins.empty() ? 0 : c.bins.back().us + 1;
}

void close_interval(uint64_t index, const Interval& interval, uint64_t end_ns)
{
    std::vector<IntervalRow> rows;
    for (const auto& [address, cell] : interval) {
        // The test is on the capture's total so far, so a quiet interval of a known address still
        // has its row. An interval closed before the address reaches the limit gives neither a row
        // nor trend points, and is not made up later.
        if (intervals.words[address] < kRowMinWords)
            continue;
        IntervalRow row;
        row.interval = index;
        row.start_ns = index * intervals.length_ns;
        // intervals_until passes UINT64_MAX, which leaves the full length; only the finish cuts an
        // interval short.
        row.end_ns = std::min(row.start_ns + intervals.length_ns, end_ns);
        row.row = address_name(address);
        row.words = cell.words;
        row.flagged = cell.flagged;
        row.spikes = cell.spikes;
        row.sync_losses = cell.sync_losses;
        for (int bit = 0; bit < 2; bit++) {
            const ClassCell& c = cell.classes[bit];
            IntervalClass& out = row.classes[bit];
            out.n = c.n;
            if (c.n == 0)
                continue;
            double figures[3];
            for (int f = 0; f < 3; f++)
                figures[f] = percentile(c, kFractions[f]);
            out.p001_us = figures[0];
            out.median_us = figures[1];
            out.p999_us = figures[2];
            // The row keeps its figures even with few pulses; only the trend goes without them.
            if (c.n < kTrendMinPulses)
                continue;
            // The point stands at the mean fall time of the pulses, not mid-interval, so a partly
            // filled interval does not shift the line.
            double t = c.sum_fall_s / static_cast<double>(c.n);
            for (int f = 0; f < 3; f++)
                intervals.fits[address][static_cast<size_t>(bit * 3 + f)].add(
                    t, interpolated(c, kFractions[f]));
        }
        rows.push_back(std::move(row));
    }
    if (intervals.on_rows && !rows.empty())
        intervals.on_rows(rows);
}

}  // namespace

void intervals_open(uint64_t interval_ns, void (*on_rows)(const std::vector<IntervalRow>&))
{
    // Starts from nothing: intervals still open from an earlier run are dropped without their
    // rows, so intervals_finish has to come first.
    intervals_close();
    intervals.keeping = true;
    // cell_at divides by the length, so zero must not get through.
    intervals.length_ns = interval_ns ? interval_ns : kDefaultIntervalNs;
    intervals.on_rows = on_rows;
}

bool intervals_keeping()
{
    return intervals.keeping;
}

uint64_t intervals_length_ns()
{
    return intervals.length_ns;
}

void intervals_pulse(const Pulse& pulse)
{
    if (!intervals.keeping || pulse.owner < 0 || pulse.owner >= kAddresses)
        return;
    // As bus_stats counts them: a spike apart, the rest in the class read.
    if (pulse.glitch != Glitch::kNone && pulse.glitch != Glitch::kSplitFirst)
        cell_at(pulse.fall_ns, pulse.owner).spikes++;
    int bit = class_bit(pulse.read_as);
    // A spike read as a bit is counted above but kept out of the widths. Split and merged pulses
    // count as spikes and also enter their class.
    if (bit < 0 || pulse.glitch == Glitch::kSpikeRead)
        return;
    ClassCell& c = cell_at(pulse.fall_ns, pulse.owner).classes[bit];
    // Widths past the last bin share it, while sum_ns still adds the exact width.
    uint16_t us = static_cast<uint16_t>(std::min<uint64_t>(pulse.width_ns / 1000, kWidthBins - 1));
    auto at = std::lower_bound(c.bins.begin(), c.bins.end(), us,
                               [](const Bin& b, uint16_t u) { return b.us < u; });
    // Inserting at the lower bound keeps the bins ascending, which this search and both percentile
    // walks rely on.
    if (at == c.bins.end() || at->us != us)
        at = c.bins.insert(at, Bin{us, 0, 0});
    at->count++;
    at->sum_ns += pulse.width_ns;
    c.n++;
    c.sum_fall_s += static_cast<double>(pulse.fall_ns) / 1e9;
}

void intervals_result(const ResultHealth& r)
{
    if (!intervals.keeping)
        return;
    if (r.w > 0 && r.owner >= 0 && r.owner < kAddresses) {
        Cell& cell = cell_at(r.start_ns, r.owner);
        cell.words++;
        intervals.words[r.owner]++;
        if (r.w & WORD_WARNING)
            cell.flagged++;
    }
    // A loss is put down to the result's address when it has no owner; with neither it is in no
    // row.
    int16_t address = r.owner >= 0 ? r.owner : r.address;
    if (r.sync_loss != SyncLoss::kNone && r.sync_loss != SyncLoss::kEndOfTraffic && address >= 0 &&
        address < kAddresses)
        cell_at(r.start_ns, address).sync_losses++;
}

void intervals_until(uint64_t ns)
{
    if (!intervals.keeping)
        return;
    // With 10 s intervals, 34 s gives 3: intervals 0 to 2 close and 3 stays open, since more can
    // still fall in it.
    uint64_t before = ns / intervals.length_ns;  // the intervals before this one have ended
    while (!intervals.open.empty() && intervals.open.begin()->first < before) {
        auto first = intervals.open.begin();
        close_interval(first->first, first->second, UINT64_MAX);
        intervals.open.erase(first);
    }
    // The maximum keeps an earlier time passed later from reopening what is closed.
    intervals.first_open = std::max(intervals.first_open, before);
}

void intervals_finish(uint64_t end_ns)
{
    if (!intervals.keeping)
        return;
    for (const auto& [index, interval] : intervals.open)
        close_interval(index, interval, end_ns);
    intervals.open.clear();
    // The highest index a time can have, so nothing that comes afterwards lands under the number
    // of a closed interval. The fits stay for intervals_trends.
    intervals.first_open = UINT64_MAX / intervals.length_ns;
    intervals.end_ns = end_ns;
}

double intervals_end_s()
{
    return static_cast<double>(intervals.end_ns) / 1e9;
}

// Draws on closed intervals only, so it belongs after intervals_finish and before intervals_close.
std::vector<TrendFigures> intervals_trends(double end_s)
{
    std::vector<TrendFigures> trends;
    for (const auto& [address, fits] : intervals.fits) {
        for (int bit = 0; bit < 2; bit++) {
            ClassBounds bounds = class_bounds(bit);
            for (int f = 0; f < 3; f++) {
                const LineFit& fit = fits[static_cast<size_t>(bit * 3 + f)];
                // The first point of an address creates all six of its fits, so a class with too
                // few pulses can have empty ones.
                if (fit.points() > 0)
                    trends.push_back(trend_of(fit, address_name(address), bit, kFigureNames[f],
                                              bounds.low, bounds.high, end_s));
            }
        }
    }
    return trends;
}

void intervals_close()
{
    intervals = Intervals{};
}
