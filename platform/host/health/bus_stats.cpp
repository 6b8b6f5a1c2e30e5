// SPDX-License-Identifier: GPL-3.0-or-later
// The health figures per sender, counted per pulse and per result, and
// worked out into rows, verdicts and the --stats text when asked.
#include "platform/host/health/bus_stats.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "platform/host/console/console.h"

namespace {

constexpr uint64_t kNsPerUs = 1000;
// 0x00 to 0xFF, the sync, the unattributed.
constexpr size_t kSyncSlot = 256;
// Any owner that is neither the sync nor a byte value lands here, so slot() returns an index below
// kOwnerSlots whatever it is given.
constexpr size_t kUnattributedSlot = 257;
constexpr size_t kOwnerSlots = 258;

// One sender's running counts. The arrays of two are indexed by the bit that class_bit() gives for
// the class read, so what is read short of a bit's class and what is read in it share a histogram.
// All zeros is the valid empty state, which calloc and OwnerFigures{} rely on.
struct OwnerFigures {
    // One bin per whole microsecond of exact width; the last bin also takes everything wider.
    uint32_t bins[2][kWidthBins];
    // Dividing by the count gives the mean width in a bin, so a percentile is finer than 1 us:
    // 25.4 us and 25.6 us both fall in bin 25 and give 51000 / 2 = 25500 ns.
    uint64_t bin_ns[2][kWidthBins];  // the sum of the widths in each bin
    uint64_t n[2];
    // Meaningful for a bit only once its n is above zero; until then the zeros mean "not set", not
    // a width of 0 ns.
    uint64_t min_ns[2], max_ns[2];
    // Outside compares the exact width with the plain class of the bit; misread compares it with
    // the class read. A pulse read as a neighbouring class of zero whose exact width is BIT_ZERO
    // is misread but not outside, so neither count contains the other.
    uint64_t outside[2], misread[2];
    uint64_t outside_glitched[2];  // of those outside, a part of a split or a merged pulse
    uint64_t pulses;
    uint64_t words, warned, flagged_clean;
    uint64_t spikes[kSpikeKinds];
    // The width of the first glitch of each kind, kept as the example that the verdict's reason
    // quotes; it is set while the kind's count is still zero.
    uint32_t first_spike_ns[kSpikeKinds];
};

// A no-pulse reset or loss that no pulse has followed yet: the end of
// traffic, unless one does.
struct Trailing {
    bool reset;  // a RESET_NO_PULSE result
    SyncLossSeen loss;
};

// Zero is the start value of every field here, with owners null. bus_stats_open() then sets what
// must not be zero: the block of owners, the interval length and the mark for "traffic has not
// ended".
struct BusStats {
    BusSummary summary;
    uint64_t last_fall_ns;
    bool any_pulse;
    // Every sender's figures in one block of zeros, whose pages the system
    // gives as they are first written: memory grows with the senders seen.
    OwnerFigures* owners;
    bool seen[kOwnerSlots];
    // The first kSyncLossesListed losses of each cause; the counts in the summary go on past that.
    std::vector<SyncLossSeen> losses[kSyncLossCauses];
    bool trailing_held;
    Trailing trailing;
    bool timeline_kept;
    uint64_t interval_ns;
    std::vector<TimelineInterval> timeline;
    // The interval whose cells cached_cells holds, by slot, and its times.
    size_t cached_interval;
    // The cache holds for times from cached_from up to but not including cached_to; cached_to = 0
    // makes every time miss.
    uint64_t cached_from, cached_to;
    int cached_cells[kOwnerSlots + 1];  // the last for the other senders
    bool followed[kOwnerSlots];         // in the timeline of its own
    size_t followed_count;
};

BusStats bus_stats;

// Maps a sender to its index in owners, seen and followed: 0x1A gives 26, the sync 256, all else
// 257.
size_t slot(int16_t owner)
{
    if (owner == kOwnerSync)
        return kSyncSlot;
    if (owner >= 0 && owner <= 0xFF)
        return static_cast<size_t>(owner);
    return kUnattributedSlot;
}

// The inverse of slot() for the indices below kOwnerSlots; several negative owners share the
// unattributed slot, so going there and back gives kOwnerUnattributed for them.
int16_t owner_of_slot(size_t i)
{
    return i == kSyncSlot           ? kOwnerSync
           : i == kUnattributedSlot ? kOwnerUnattributed
                                    : static_cast<int16_t>(i);
}

// Marks the sender as seen as well as finding its figures, so calling it is enough to give the
// sender a place in the health rows. It needs a successful bus_stats_open(), as owners is null
// otherwise.
OwnerFigures& figures(int16_t owner)
{
    bus_stats.seen[slot(owner)] = true;
    return bus_stats.owners[slot(owner)];
}

// Keeps the bins ascending and without duplicates, which the binary search here and the running
// sum in sparse_percentile() depend on. Adding bin 11 to {10, 12} inserts it between them; adding
// 12 again raises its count.
void add_to(SparseHistogram& h, uint16_t bin, uint32_t count)
{
    auto at = std::lower_bound(
        h.begin(), h.end(), bin,
        [](const std::pair<uint16_t, uint32_t>& e, uint16_t b) { return e.first < b; });
    if (at != h.end() && at->first == bin)
        at->second += count;
    else
        h.insert(at, {bin, count});
}

// Two neighbours as one: the timeline keeps its length as the capture grows.
void merge_timeline()
{
    std::vector<TimelineInterval>& t = bus_stats.timeline;
    // Pairs are written back to the front in place: with 5 intervals, 0 and 1 go to 0, 2 and 3 to
    // 1, and 4 alone to 2. The write index i / 2 is never ahead of the read index, so nothing
    // unread is overwritten.
    for (size_t i = 0; i < t.size(); i += 2) {
        TimelineInterval merged = std::move(t[i]);
        if (i + 1 < t.size()) {
            TimelineInterval& next = t[i + 1];
            merged.warned += next.warned;
            merged.sync_losses += next.sync_losses;
            merged.resets += next.resets;
            merged.spikes += next.spikes;
            for (TimelineCell& cell : next.cells) {
                auto same =
                    std::find_if(merged.cells.begin(), merged.cells.end(),
                                 [&](const TimelineCell& c) { return c.address == cell.address; });
                // A sender with a cell in just the second interval keeps it whole; otherwise its
                // figures are added to the cell of the same address, so an interval holds one cell
                // per address.
                if (same == merged.cells.end()) {
                    merged.cells.push_back(std::move(cell));
                    continue;
                }
                same->warned += cell.warned;
                same->spikes += cell.spikes;
                for (int bit = 0; bit < 2; bit++)
                    for (const auto& [bin, count] : cell.widths[bit])
                        add_to(same->widths[bit], bin, count);
            }
        }
        t[i / 2] = std::move(merged);
    }
    // Rounds up, so that the last interval of an odd number is kept: 5 become 3.
    t.resize((t.size() + 1) / 2);
    bus_stats.interval_ns *= 2;
    // The cached index and time range were for the old interval length; this forces cell_at() to
    // look them up anew.
    bus_stats.cached_to = 0;
}

// Finds the interval of a time, growing the timeline to reach it. The reference holds until the
// next call that may resize or merge the timeline, so callers use it at once. interval_ns must not
// be zero, which bus_stats_open() sees to.
TimelineInterval& interval_at(uint64_t ns)
{
    // One merge doubles the interval and so halves the index; after a long gap in the traffic
    // several may be needed before the time fits.
    while (ns / bus_stats.interval_ns >= kTimelineIntervals)
        merge_timeline();
    size_t i = static_cast<size_t>(ns / bus_stats.interval_ns);
    if (bus_stats.timeline.size() <= i)
        bus_stats.timeline.resize(i + 1);
    return bus_stats.timeline[i];
}

// Finds or makes the cell of a sender in the interval of a time. The first kTimelineAddresses
// senders to come here get cells of their own and those after them share one under
// kOtherAddresses. The reference holds until a cell is added or the timeline changes.
TimelineCell& cell_at(uint64_t ns, int16_t owner)
{
    size_t s = slot(owner);
    if (!bus_stats.followed[s]) {
        // The choice lasts for the whole capture, so a followed sender stays under its own address
        // in every interval and merging can match cells by address.
        if (bus_stats.followed_count < kTimelineAddresses) {
            bus_stats.followed[s] = true;
            bus_stats.followed_count++;
        } else {
            // Both the address and the slot change together: the shared cell is stored as
            // kOtherAddresses and cached in the extra last place, apart from the real slots.
            owner = kOtherAddresses;
            s = kOwnerSlots;
        }
    }
    // The cells of the interval last used, by slot: the pulses come in
    // time order, and an interval can hold a cell for every sender.
    if (ns < bus_stats.cached_from || ns >= bus_stats.cached_to) {
        // Called for its effects: it may merge the timeline and double interval_ns, so it has to
        // come before the divisions below that use the new length.
        interval_at(ns);
        bus_stats.cached_interval = static_cast<size_t>(ns / bus_stats.interval_ns);
        bus_stats.cached_from = bus_stats.cached_interval * bus_stats.interval_ns;
        bus_stats.cached_to = bus_stats.cached_from + bus_stats.interval_ns;
        // -1 means the interval has no cell for the slot yet; zero would be a valid index.
        std::fill(std::begin(bus_stats.cached_cells), std::end(bus_stats.cached_cells), -1);
        const std::vector<TimelineCell>& cells =
            bus_stats.timeline[bus_stats.cached_interval].cells;
        // The interval may already hold cells, when a time goes back to an earlier interval or
        // after a merge, so the index of each is restored rather than a second cell made.
        for (size_t i = 0; i < cells.size(); i++)
            bus_stats.cached_cells[cells[i].address == kOtherAddresses ? kOwnerSlots
                                                                       : slot(cells[i].address)] =
                static_cast<int>(i);
    }
    std::vector<TimelineCell>& cells = bus_stats.timeline[bus_stats.cached_interval].cells;
    int& cell = bus_stats.cached_cells[s];
    if (cell < 0) {
        // The index is stored through the reference into the cache, so the next pulse of this
        // sender in the interval finds the new cell directly.
        cell = static_cast<int>(cells.size());
        cells.push_back({owner, {}, 0, 0});
    }
    return cells[static_cast<size_t>(cell)];
}

// Widens the span of the figures to include a time. It must run before the pulse or result is
// counted, because zero counts are what tells it that first_ns has not been set.
void note_time(uint64_t ns)
{
    BusSummary& s = bus_stats.summary;
    if (s.pulses == 0 && s.results == 0)
        s.first_ns = ns;
    s.first_ns = std::min(s.first_ns, ns);
    s.last_ns = std::max(s.last_ns, ns);
}

// Counts a loss that is known to be real. One from a no-pulse reset comes here through
// release_trailing(), once it is clear that the traffic went on.
void count_loss(const SyncLossSeen& loss)
{
    BusSummary& s = bus_stats.summary;
    int cause = static_cast<int>(loss.cause);
    s.sync_losses[cause]++;
    s.sync_losses_total++;
    if (bus_stats.losses[cause].size() < kSyncLossesListed)
        bus_stats.losses[cause].push_back(loss);
    if (bus_stats.timeline_kept)
        interval_at(loss.ns).sync_losses++;
}

void count_no_pulse_reset(uint64_t ns)
{
    bus_stats.summary.resets_no_pulse++;
    if (bus_stats.timeline_kept)
        interval_at(ns).resets++;
}

// A pulse after the held no-pulse reset: it was no end of traffic.
void release_trailing()
{
    bus_stats.trailing_held = false;
    // The reset and the loss are separate facts of one result: it may be a reset with no sync
    // lost, a loss alone, or both, and each is counted by itself.
    if (bus_stats.trailing.reset)
        count_no_pulse_reset(bus_stats.trailing.loss.ns);
    if (bus_stats.trailing.loss.cause != SyncLoss::kNone)
        count_loss(bus_stats.trailing.loss);
}

// Maps the glitches that have a kind of their own. What is not listed counts as merged, so the
// caller has to keep kNone and kSplitFirst away, as bus_stats_pulse() does.
SpikeKind spike_kind(Glitch g)
{
    switch (g) {
    case Glitch::kSpikeRead:
        return kSpikeRead;
    case Glitch::kSpikeMissed:
        return kSpikeMissed;
    case Glitch::kSplit:
        return kSpikeSplit;
    default:
        return kSpikeMerged;
    }
}

}  // namespace

const char* verdict_name(Verdict v)
{
    switch (v) {
    case Verdict::kOk:
        return "OK";
    case Verdict::kMarginal:
        return "MARGINAL";
    case Verdict::kFailing:
        return "FAILING";
    case Verdict::kNone:
        break;
    }
    return "";
}

// Nanoseconds as microseconds with exactly three decimals, in integers so that nothing is rounded.
// The digits replace the zeros from the right: 20050 ns starts as "20.000" and becomes "20.050".
std::string micros_text(uint64_t ns)
{
    std::string text = std::to_string(ns / kNsPerUs) + ".000";
    uint64_t fraction = ns % kNsPerUs;
    for (size_t i = 1; i <= 3; i++, fraction /= 10)
        text[text.size() - i] = static_cast<char>('0' + fraction % 10);
    return text;
}

// One decimal, rounded half away from zero: -1.25 gives -13 tenths and "-1.3". The sign is taken
// after rounding, so -0.04 prints as "0.0" and not as "-0.0".
std::string decimal_text(double v)
{
    long long tenths = std::llround(v * 10);
    std::string text = tenths < 0 ? "-" : "";
    unsigned long long magnitude = static_cast<unsigned long long>(tenths < 0 ? -tenths : tenths);
    return text + std::to_string(magnitude / 10) + "." + static_cast<char>('0' + magnitude % 10);
}

// Takes the counts of a bin as spread evenly over its 1 us. With {10: 2, 12: 2} and a fraction of
// 0.75 the rank is 3, of which 2 lie in bin 10, so the result is 12 + 1/2 = 12.5. An empty
// histogram gives 0.
double sparse_percentile(const SparseHistogram& h, double fraction)
{
    uint64_t n = 0;
    for (const auto& e : h)
        n += e.second;
    double rank = fraction * static_cast<double>(n);
    double below = 0;
    for (const auto& [bin, count] : h) {
        double c = count;
        if (below + c >= rank)
            return bin + (rank - below) / c;
        below += c;
    }
    return h.empty() ? 0 : h.back().first + 1;
}

// The bounds in microseconds that the margins are measured to. The longest is a whole microsecond
// that still belongs to the class, so the upper bound lies 1 us past it.
ClassBounds class_bounds(int bit)
{
    return bit ? ClassBounds{kOneShortestUs, kOneLongestUs + 1.0}
               : ClassBounds{kZeroShortestUs, kZeroLongestUs + 1.0};
}

bool bus_stats_open(bool timeline)
{
    // Opening again drops the figures of the capture before and frees their block, so no separate
    // close is needed between two captures.
    bus_stats_close();
    bus_stats.owners = static_cast<OwnerFigures*>(std::calloc(kOwnerSlots, sizeof(OwnerFigures)));
    if (!bus_stats.owners) {
        host_message("no memory for --stats and --report");
        return false;
    }
    // Stands for "not ended"; bus_stats_summary() puts the real time in while a trailing reset or
    // loss is held.
    bus_stats.summary.traffic_end_ns = UINT64_MAX;
    bus_stats.timeline_kept = timeline;
    bus_stats.interval_ns = kFirstIntervalNs;
    return true;
}

// Marks an earlier part of a split pulse as explained by the glitch. It adds to outside_glitched
// alone: the pulse itself has to be counted in outside by bus_stats_pulse(), since judge()
// subtracts the one from the other without a sign.
void bus_stats_split_first(const Pulse& pulse)
{
    int bit = class_bit(pulse.read_as);
    if (pulse.read_as == kPulseMissed || bit < 0)
        return;
    if (exact_class(pulse.width_ns) != (bit ? BIT_ONE : BIT_ZERO))
        figures(pulse.owner).outside_glitched[bit]++;
}

// Counts one pulse. The early returns set the order: the glitch is counted for every pulse, but a
// missed pulse, a spike read as a bit and a long pulse leave before the width figures, so these
// describe real bits alone.
void bus_stats_pulse(const Pulse& pulse)
{
    BusSummary& s = bus_stats.summary;
    note_time(pulse.fall_ns + pulse.width_ns);
    s.pulses++;
    // Done before this pulse is counted: traffic has gone on after the held reset or loss, so that
    // becomes a fault. A pulse that fell no later than it proves nothing and leaves it held.
    if (bus_stats.trailing_held && pulse.fall_ns > bus_stats.trailing.loss.ns)
        release_trailing();
    OwnerFigures& f = figures(pulse.owner);
    f.pulses++;
    // kSplitFirst is left out so that a split pulse counts as one glitch and not once for each
    // part.
    if (pulse.glitch != Glitch::kNone && pulse.glitch != Glitch::kSplitFirst) {
        SpikeKind kind = spike_kind(pulse.glitch);
        if (f.spikes[kind]++ == 0)
            f.first_spike_ns[kind] = pulse.glitch_ns;
        s.spikes++;
        if (bus_stats.timeline_kept) {
            interval_at(pulse.fall_ns).spikes++;
            cell_at(pulse.fall_ns, pulse.owner).spikes++;
        }
    }
    if (pulse.read_as == kPulseMissed) {
        s.missed++;
        return;
    }
    if (pulse.hunting && pulse.owner == kOwnerUnattributed)
        s.hunting_pulses++;
    if (pulse.glitch == Glitch::kSpikeRead) {
        s.spikes_read++;
        return;  // a glitch of its own kind, counted above
    }
    int bit = class_bit(pulse.read_as);
    if (bit < 0) {
        s.long_pulses++;
        return;
    }
    BitResult exact = exact_class(pulse.width_ns);
    // 25400 ns gives bin 25; the clamp keeps a very wide pulse inside the arrays.
    uint64_t us = std::min<uint64_t>(pulse.width_ns / kNsPerUs, kWidthBins - 1);
    f.bins[bit][us]++;
    f.bin_ns[bit][us] += pulse.width_ns;
    // n must still be the count before this pulse, or the first width would be compared with the
    // zero in min_ns and lost.
    if (f.n[bit] == 0 || pulse.width_ns < f.min_ns[bit])
        f.min_ns[bit] = pulse.width_ns;
    f.max_ns[bit] = std::max(f.max_ns[bit], pulse.width_ns);
    f.n[bit]++;
    if (exact != (bit ? BIT_ONE : BIT_ZERO)) {
        f.outside[bit]++;
        if (pulse.glitch != Glitch::kNone)
            f.outside_glitched[bit]++;
    }
    if (exact != pulse.read_as)
        f.misread[bit]++;
    if (bus_stats.timeline_kept)
        add_to(cell_at(pulse.fall_ns, pulse.owner).widths[bit], static_cast<uint16_t>(us), 1);
}

// Counts one result of the decoder: a sync, a word or a reset. Syncs are counted as the words of
// the sync's own row, apart from the summary's words.
void bus_stats_result(const ResultHealth& r)
{
    BusSummary& s = bus_stats.summary;
    // The figures' span ends with the traffic: a key's abort and the idle
    // line's reset come after it.
    if (r.w >= 0 || r.w == RESET_LONG_PULSE)
        note_time(r.end_ns);
    s.results++;
    bool warned = r.w > 0 && (r.w & WORD_WARNING);
    if (r.owner == kOwnerSync) {
        s.syncs++;
        figures(kOwnerSync).words++;
    } else if (r.w > 0) {
        s.words++;
        OwnerFigures& f = figures(r.owner);
        f.words++;
        if (warned) {
            s.warned_words++;
            f.warned++;
        }
        if (r.flagged_clean) {
            s.flagged_clean++;
            f.flagged_clean++;
        }
    } else if (r.w == RESET_LONG_PULSE) {
        s.resets_long_pulse++;
        if (bus_stats.timeline_kept)
            interval_at(r.start_ns).resets++;
    }
    // Built for every result but counted just when its cause is a loss; its time is also what
    // later pulses are compared with while it is held.
    SyncLossSeen loss = {r.start_ns, r.row, r.address, r.sync_loss, r.glitch_ns};
    if (r.w == RESET_NO_PULSE || r.sync_loss == SyncLoss::kNoPulse) {
        // Held until a pulse follows: the idle after the last is no fault.
        if (bus_stats.trailing_held)
            release_trailing();
        // There is room for one. An earlier one still held is counted above first, so it is not
        // lost when overwritten here.
        bus_stats.trailing_held = true;
        bus_stats.trailing = {r.w == RESET_NO_PULSE, loss};
    } else if (r.sync_loss != SyncLoss::kNone) {
        count_loss(loss);
    }
    if (bus_stats.timeline_kept && warned) {
        interval_at(r.start_ns).warned++;
        cell_at(r.start_ns, r.owner).warned++;
    }
}

// Also fit for figures that were never opened, as free() takes null. Rows made before it hold
// pointers to the freed histograms and must not be read afterwards.
void bus_stats_close()
{
    std::free(bus_stats.owners);
    bus_stats = BusStats{};
}

// Works on a copy, so asking in the middle of a capture changes nothing: a pulse may still follow
// and turn the held loss into a counted one. The end of traffic is put under its own cause and
// left out of sync_losses_total.
BusSummary bus_stats_summary()
{
    BusSummary s = bus_stats.summary;
    if (bus_stats.trailing_held) {
        s.traffic_end_ns = bus_stats.trailing.loss.ns;
        s.sync_losses[static_cast<int>(SyncLoss::kEndOfTraffic)]++;
    }
    return s;
}

namespace {

// Works out the row of one sender and bit. The row's bins point to the caller's histogram and are
// not a copy: they last until bus_stats_close(), and those of the few addresses until the next
// bus_stats_health().
ClassRow class_row(int16_t owner, int bit, const OwnerFigures& f, const uint32_t* bins,
                   const uint64_t* sums)
{
    ClassRow row = {};
    row.address = owner;
    row.bit = bit;
    row.n = f.n[bit];
    row.bins = bins;
    // With no pulses there is no minimum to start from and no bin to divide by; the margins stay
    // 0, and readers have to check n first.
    if (row.n == 0)
        return row;
    row.min_ns = f.min_ns[bit];
    row.max_ns = f.max_ns[bit];
    // One pass from the shortest, for the percentiles in order.
    int bin = static_cast<int>(std::min<uint64_t>(row.min_ns / kNsPerUs, kWidthBins - 1));
    uint64_t below = 0;
    uint64_t n = row.n;
    // Walks on from where the last call stopped, so the fractions must be asked for in ascending
    // order. It stops at the bin where the running count reaches the rank and gives the mean width
    // there: with counts 3 and 7, the median's rank of 5 lies in the second bin.
    auto at = [&](double fraction) {
        double rank = fraction * static_cast<double>(n);
        while (bin < kWidthBins - 1 &&
               (bins[bin] == 0 || static_cast<double>(below + bins[bin]) < rank))
            below += bins[bin++];
        return static_cast<double>(sums[bin]) / bins[bin] / kNsPerUs;
    };
    row.p001_us = at(0.001);
    row.median_us = at(0.5);
    row.p999_us = at(0.999);
    ClassBounds b = class_bounds(bit);
    row.median_margin_us = std::min(row.median_us - b.low, b.high - row.median_us);
    // Negative when the percentile lies past the bound: a p0.1 that is 1.5 us below the lower
    // bound gives -1.5.
    row.low_margin_us = row.p001_us - b.low;
    row.high_margin_us = b.high - row.p999_us;
    row.outside = f.outside[bit];
    row.outside_glitched = f.outside_glitched[bit];
    row.misread = f.misread[bit];
    return row;
}

HealthRow health_row(int16_t owner, const OwnerFigures& f)
{
    HealthRow row = {};
    row.owner = owner;
    row.pulses = f.pulses;
    row.words = f.words;
    row.warned = f.warned;
    row.flagged_clean = f.flagged_clean;
    for (int k = 0; k < kSpikeKinds; k++) {
        row.spikes[k] = f.spikes[k];
        row.first_spike_ns[k] = f.first_spike_ns[k];
    }
    for (int bit = 0; bit < 2; bit++)
        row.classes[bit] = class_row(owner, bit, f, f.bins[bit], f.bin_ns[bit]);
    return row;
}

// The few addresses' figures summed.
OwnerFigures& few_figures()
{
    static OwnerFigures few;
    return few;
}

void add_figures(OwnerFigures& to, const OwnerFigures& f)
{
    for (int bit = 0; bit < 2; bit++) {
        for (int b = 0; b < kWidthBins; b++) {
            to.bins[bit][b] += f.bins[bit][b];
            to.bin_ns[bit][b] += f.bin_ns[bit][b];
        }
        // A sender without pulses of this bit has a minimum of 0 that is no width and would win
        // every comparison. For the same reason to.n is raised after this test, as it tells
        // whether the sum has a minimum yet.
        if (f.n[bit]) {
            to.min_ns[bit] = to.n[bit] ? std::min(to.min_ns[bit], f.min_ns[bit]) : f.min_ns[bit];
            to.max_ns[bit] = std::max(to.max_ns[bit], f.max_ns[bit]);
        }
        to.n[bit] += f.n[bit];
        to.outside[bit] += f.outside[bit];
        to.outside_glitched[bit] += f.outside_glitched[bit];
        to.misread[bit] += f.misread[bit];
    }
    to.pulses += f.pulses;
    to.words += f.words;
    to.warned += f.warned;
    to.flagged_clean += f.flagged_clean;
    for (int k = 0; k < kSpikeKinds; k++) {
        // The example width comes from the first sender added that has this kind, so this too has
        // to come before the count is raised.
        if (to.spikes[k] == 0)
            to.first_spike_ns[k] = f.first_spike_ns[k];
        to.spikes[k] += f.spikes[k];
    }
}

std::string us_text(double us)
{
    return decimal_text(us) + " us";
}

const char* const kBitNames[2] = {"zero", "one"};

// %g drops trailing zeros, so a bound of 20.0 prints as "20 us".
std::string bound_text(double v)
{
    char text[16];
    std::snprintf(text, sizeof text, "%g us", v);
    return text;
}

// What the most frequent kind of glitch is, as a reason: "gaps of 1.7 us
// inside pulses: 1995 of 3691 glitches".
std::string glitch_reason(HealthRow& row, uint64_t total, bool seen_only)
{
    static const char* const kKinds[kSpikeKinds][2] = {
        {"spikes of ", " read as bits"},
        {"spikes of ", " the monitor missed"},
        {"spikes of ", " that split a pulse"},
        {"gaps of ", " inside pulses"},
    };
    // Starts at spikes read and moves on a strictly greater count, so a tie keeps the earlier
    // kind. With seen_only, a split is the one rival: with 1 split and 3 missed the reason names
    // the split, "1 of 4 glitches".
    int most = kSpikeRead;
    for (int k = 1; k < kSpikeKinds; k++)
        if (row.spikes[k] > row.spikes[most] && (!seen_only || k == kSpikeSplit))
            most = k;
    row.reason_bit = most;
    // Rounds nanoseconds to tenths of a microsecond: 1660 + 50 = 1710, over 100 gives 17, printed
    // as "1.7".
    uint32_t tenths = (row.first_spike_ns[most] + 50) / 100;
    return std::string(kKinds[most][0]) + std::to_string(tenths / 10) + "." +
           std::to_string(tenths % 10) + " us" + kKinds[most][1] + ": " +
           std::to_string(row.spikes[most]) + " of " + std::to_string(total) +
           (total == 1 ? " glitch" : " glitches");
}

// The verdict of a row and its one reason, by the rules of bus_stats.h.
void judge(HealthRow& row)
{
    row.reason_bit = -1;
    // The glitches that reached the decoded bits, as a false bit or a split one. They weigh more
    // than those missed or merged, which count just through their share of the pulses.
    uint64_t seen = row.spikes[kSpikeRead] + row.spikes[kSpikeSplit];
    uint64_t glitches = seen + row.spikes[kSpikeMissed] + row.spikes[kSpikeMerged];
    double share = kGlitchSharePercent / 100.0 * static_cast<double>(row.pulses);
    // The class whose worse margin is the least.
    int worst = -1;
    double least = 0;
    bool low_side = false;
    for (int bit = 0; bit < 2; bit++) {
        const ClassRow& c = row.classes[bit];
        if (c.n == 0)
            continue;
        for (bool low : {true, false}) {
            double m = low ? c.low_margin_us : c.high_margin_us;
            // worst < 0 lets the first margin in whatever its value. A tie keeps the earlier one:
            // zero before one, the low side before the high.
            if (worst < 0 || m < least) {
                worst = bit;
                least = m;
                low_side = low;
            }
        }
    }
    // Needs worst to be 0 or 1, as it indexes the classes with it; the callers test that first.
    // The margin is printed without its sign, since the words passed in say which side of the
    // bound it lies on.
    auto margin_reason = [&](const char* side_word) {
        row.reason_figure = low_side ? ReasonFigure::kLowMargin : ReasonFigure::kHighMargin;
        row.reason_bit = worst;
        const ClassRow& c = row.classes[worst];
        ClassBounds b = class_bounds(worst);
        return std::string(kBitNames[worst]) + ": " + (low_side ? "p0.1" : "p99.9") + " at " +
               us_text(low_side ? c.p001_us : c.p999_us) + ", " + us_text(std::fabs(least)) +
               side_word + bound_text(low_side ? b.low : b.high) + " bound";
    };
    uint64_t outside = 0;
    for (const ClassRow& c : row.classes)
        outside += c.outside - c.outside_glitched;
    // Pulses outside their class that no glitch explains. When even the percentile is past the
    // bound the margin is the reason; a few strays among many pulses leave it inside, and the
    // reason then counts them instead.
    if (outside) {
        row.verdict = Verdict::kFailing;
        if (worst >= 0 && least < 0) {
            row.reason = margin_reason(" past the ");
            return;
        }
        // At least one class has such a pulse here, so if it is not zero it is one.
        int bit = row.classes[0].outside > row.classes[0].outside_glitched ? 0 : 1;
        row.reason_figure = ReasonFigure::kOutside;
        row.reason_bit = bit;
        const ClassRow& c = row.classes[bit];
        ClassBounds b = class_bounds(bit);
        bool short_side = c.min_ns / 1e3 < b.low;
        uint64_t n = c.outside - c.outside_glitched;
        char range[64];
        std::snprintf(range, sizeof range, " outside %g to %g us, the ", b.low, b.high);
        row.reason = std::string(kBitNames[bit]) + ": " + std::to_string(n) +
                     (n == 1 ? " pulse" : " pulses") + range +
                     (short_side ? "shortest " : "longest ") +
                     micros_text(short_side ? c.min_ns : c.max_ns) + " us";
        return;
    }
    // The widths were fine and yet words were flagged, which no margin would show; hence a rule of
    // its own ahead of the glitches.
    if (row.flagged_clean) {
        row.verdict = Verdict::kFailing;
        row.reason_figure = ReasonFigure::kFlagged;
        row.reason = std::to_string(row.flagged_clean) +
                     (row.flagged_clean == 1 ? " word" : " words") +
                     " flagged although every exact width was in class";
        return;
    }
    // The test of seen itself is needed because a row without pulses has a share of 0, which a
    // count of 0 would also reach.
    if (seen && static_cast<double>(seen) >= share) {
        row.verdict = Verdict::kFailing;
        row.reason_figure = ReasonFigure::kGlitches;
        row.reason = glitch_reason(row, glitches, true);
        return;
    }
    // Past the bound here only by the parts of split pulses: the spike's.
    if (worst >= 0 && least < kMarginalMarginUs && !(least < 0 && seen)) {
        row.verdict = Verdict::kMarginal;
        row.reason = margin_reason(least < 0  ? " past the "
                                   : low_side ? " over the "
                                              : " under the ");
        return;
    }
    // One glitch that reached the bits is enough; the others must make up the share.
    if (seen || static_cast<double>(glitches) >= share) {
        row.verdict = Verdict::kMarginal;
        row.reason_figure = ReasonFigure::kGlitches;
        // Below the share it was the seen glitches alone that led here, so the reason must name
        // one of them, even when missed or merged ones are more frequent.
        row.reason = glitch_reason(row, glitches, static_cast<double>(glitches) < share);
        return;
    }
    row.verdict = Verdict::kOk;
    row.reason = worst >= 0 ? "every margin " + us_text(least) + " or more" : "no pulses";
}

}  // namespace

// Gives the rows in a fixed order: addresses ascending, the few together, the sync, the
// unattributed. It can be called while the capture goes on, as the figures are left as they are.
std::vector<HealthRow> bus_stats_health()
{
    std::vector<HealthRow> rows;
    if (!bus_stats.owners)
        return rows;
    OwnerFigures& few = few_figures();
    // The block still holds the sum of the call before, which would be added to again.
    few = OwnerFigures{};
    uint32_t few_addresses = 0;
    for (size_t i = 0; i <= 0xFF; i++) {
        if (!bus_stats.seen[i])
            continue;
        const OwnerFigures& f = bus_stats.owners[i];
        // Too few words to judge a sender by: its figures are pooled in one row, and neither that
        // row nor the unattributed one gets a verdict.
        if (f.words < kRowMinWords) {
            add_figures(few, f);
            few_addresses++;
            continue;
        }
        rows.push_back(health_row(owner_of_slot(i), f));
        judge(rows.back());
    }
    if (few_addresses) {
        rows.push_back(health_row(kOwnerFew, few));
        rows.back().addresses = few_addresses;
    }
    for (size_t i : {kSyncSlot, kUnattributedSlot}) {
        if (!bus_stats.seen[i])
            continue;
        rows.push_back(health_row(owner_of_slot(i), bus_stats.owners[i]));
        if (i == kSyncSlot && rows.back().words >= kRowMinWords)
            judge(rows.back());
    }
    return rows;
}

std::vector<ClassRow> bus_stats_rows()
{
    std::vector<ClassRow> rows;
    for (const HealthRow& r : bus_stats_health())
        for (const ClassRow& c : r.classes)
            if (c.n)
                rows.push_back(c);
    return rows;
}

// Grouped by cause and in order of arrival within each, not sorted by time. A held loss is added
// last as the end of traffic, on a copy, so it may still be counted under its own cause later.
std::vector<SyncLossSeen> bus_stats_sync_losses()
{
    std::vector<SyncLossSeen> all;
    for (const auto& listed : bus_stats.losses)
        all.insert(all.end(), listed.begin(), listed.end());
    if (bus_stats.trailing_held) {
        SyncLossSeen end = bus_stats.trailing.loss;
        end.cause = SyncLoss::kEndOfTraffic;
        all.push_back(end);
    }
    return all;
}

// The live timeline and not a copy: another pulse or result may merge or resize it. It stays empty
// unless it was asked for at bus_stats_open().
const std::vector<TimelineInterval>& bus_stats_timeline()
{
    return bus_stats.timeline;
}

uint64_t bus_stats_interval_ns()
{
    return bus_stats.interval_ns;
}

std::string owner_text(int16_t owner)
{
    switch (owner) {
    case kOwnerSync:
        return "sync";
    case kOwnerUnattributed:
        return "unattributed";
    case kOwnerFew:
        return "few";
    case kNoAddress:
        return "-";
    default:
        break;
    }
    static constexpr char kHex[] = "0123456789ABCDEF";
    // Two upper-case hex digits, so 0x0A prints as "0x0A" and the addresses line up in the tables.
    return {'0', 'x', kHex[owner >> 4 & 0xF], kHex[owner & 0xF]};
}

namespace {

// The row's name in a table's first column of 5: "unattributed" as "unatt".
std::string short_owner(int16_t owner)
{
    return owner == kOwnerUnattributed ? "unatt" : owner_text(owner);
}

// `text` right-aligned in `width` columns, after a blank unless first.
void column(std::string& out, const std::string& text, size_t width)
{
    if (out.size() > 0 && out.back() != ' ')
        out += ' ';
    if (text.size() < width)
        out.append(width - text.size(), ' ');
    out += text;
}

// Declared apart from its definition to carry the attribute, by which the compiler checks the
// arguments against the format.
void line(std::vector<std::string>& out, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

void line(std::vector<std::string>& out, const char* format, ...)
{
    // vsnprintf cuts a longer text at 159 characters. The verdict lines and table rows are pushed
    // as strings instead and so have no such limit.
    char text[160];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    out.push_back(text);
}

unsigned long long ull(uint64_t v)
{
    return static_cast<unsigned long long>(v);
}

}  // namespace

// Builds the whole text from one summary and one set of rows, so the head, the tables and the
// totals agree with each other.
std::vector<std::string> bus_stats_text()
{
    BusSummary s = bus_stats_summary();
    std::vector<HealthRow> rows = bus_stats_health();
    std::vector<std::string> out;
    line(out, "bus health, %.3f s to %.3f s: %llu pulses, %llu glitches", s.first_ns / 1e9,
         s.last_ns / 1e9, ull(s.pulses), ull(s.spikes));
    for (const HealthRow& r : rows)
        if (r.verdict != Verdict::kNone)
            out.push_back(owner_text(r.owner) + " " + verdict_name(r.verdict) + ": " + r.reason);
    // Each sender seen is in exactly one row, its own or the few's, so the sum counts every pulse
    // in the histograms once.
    uint64_t read = 0;
    for (const HealthRow& r : rows)
        read += r.classes[0].n + r.classes[1].n;
    line(out, "exact widths in us of the %llu pulses read as bits (%llu spikes read,", ull(read),
         ull(s.spikes_read));
    line(out, "%llu missed and %llu long pulses apart), by the class read (0: 0, too",
         ull(s.missed), ull(s.long_pulses));
    line(out, "short, volatile 0; 1: 1, volatile 1, too long):");
    line(out, "row   bit        n      min   p0.1 median  p99.9      max");
    // The rows by hand, as a report has one for each sender and bit.
    for (const HealthRow& h : rows) {
        for (const ClassRow& r : h.classes) {
            // A sender may have sent just one of the bits; the percentiles and margins of the
            // other are unset zeros and not figures to print.
            if (r.n == 0)
                continue;
            std::string row;
            column(row, short_owner(h.owner), 5);
            column(row, std::to_string(r.bit), 3);
            column(row, std::to_string(r.n), 8);
            column(row, micros_text(r.min_ns), 8);
            column(row, decimal_text(r.p001_us), 6);
            column(row, decimal_text(r.median_us), 6);
            column(row, decimal_text(r.p999_us), 6);
            column(row, micros_text(r.max_ns), 8);
            out.push_back(row);
        }
    }
    line(out, "margins in us: median to the nearer bound, p0.1 to the lower, p99.9");
    line(out, "to the upper (0: %llu to %llu, 1: %llu to %llu); pulses outside the class,",
         ull(kZeroShortestUs), ull(kZeroLongestUs + 1), ull(kOneShortestUs),
         ull(kOneLongestUs + 1));
    line(out, "read in another class than their exact width's:");
    line(out, "row   bit median  lower  upper  outside  misread");
    for (const HealthRow& h : rows) {
        for (const ClassRow& r : h.classes) {
            if (r.n == 0)
                continue;
            std::string row;
            column(row, short_owner(h.owner), 5);
            column(row, std::to_string(r.bit), 3);
            column(row, decimal_text(r.median_margin_us), 6);
            column(row, decimal_text(r.low_margin_us), 6);
            column(row, decimal_text(r.high_margin_us), 6);
            column(row, std::to_string(r.outside), 8);
            column(row, std::to_string(r.misread), 8);
            out.push_back(row);
        }
    }
    line(out, "words (syncs for the sync row), with warnings, flagged with every");
    line(out, "exact width in class; spikes read, missed, splitting, merged:");
    line(out, "row       words   warned  flagged     read  missed split merged");
    for (const HealthRow& h : rows) {
        std::string row;
        column(row, short_owner(h.owner), 5);
        column(row, std::to_string(h.words), 9);
        column(row, std::to_string(h.warned), 8);
        column(row, std::to_string(h.flagged_clean), 8);
        column(row, std::to_string(h.spikes[kSpikeRead]), 8);
        column(row, std::to_string(h.spikes[kSpikeMissed]), 7);
        column(row, std::to_string(h.spikes[kSpikeSplit]), 5);
        column(row, std::to_string(h.spikes[kSpikeMerged]), 6);
        out.push_back(row);
    }
    for (const HealthRow& h : rows)
        if (h.owner == kOwnerFew)
            line(out, "few: %u %s of under %llu words each", h.addresses,
                 h.addresses == 1 ? "address" : "addresses", ull(kRowMinWords));
    line(out, "syncs lost: %llu", ull(s.sync_losses_total));
    // Causes that did not occur are left out, and so is the end of traffic, which has its own line
    // at the end and is not part of the total above.
    for (int cause = 1; cause < kSyncLossCauses; cause++)
        if (cause != static_cast<int>(SyncLoss::kEndOfTraffic) && s.sync_losses[cause])
            line(out, "%8llu by %s", ull(s.sync_losses[cause]),
                 sync_loss_name(static_cast<SyncLoss>(cause)));
    line(out, "pulses read while hunting for sync, in no sync: %llu (%.1f words)",
         ull(s.hunting_pulses), static_cast<double>(s.hunting_pulses) / 13);
    line(out, "resets: %llu no pulse, %llu long pulse", ull(s.resets_no_pulse),
         ull(s.resets_long_pulse));
    if (s.traffic_end_ns != UINT64_MAX)
        line(out, "traffic ended at %.3f s: the idle line after it is no fault",
             s.traffic_end_ns / 1e9);
    return out;
}

void bus_stats_print()
{
    // Passed as an argument and not as the format, so a percent sign in a line is printed as it
    // stands.
    for (const std::string& text : bus_stats_text())
        host_message("%s", text.c_str());
}
