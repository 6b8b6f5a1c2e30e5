// SPDX-License-Identifier: GPL-3.0-or-later
// The live view's figures per address and over the bus, by interval.
#include "platform/host/top/top_figures.h"

#include <algorithm>

namespace {

constexpr size_t kSlots = 256;  // 0x00 to 0xFF

struct Slot {
    bool seen;
    TopTally current, last, run;
    bool messaged;             // an address word of it has come
    uint64_t last_message_ns;  // the start of the last
};

struct TopFigures {
    Slot slots[kSlots];
    TopTally bus_current, bus_last, bus_run;
    uint64_t interval_start_ns, interval_ns;
    uint64_t intervals;  // closed so far
    uint64_t syncs, sync_losses, resets;
};

TopFigures figures;

void add_period(TopTally& t, uint64_t period)
{
    t.period_min_ns = t.periods ? std::min(t.period_min_ns, period) : period;
    t.period_max_ns = std::max(t.period_max_ns, period);
    t.period_sum_ns += period;
    t.periods++;
}

void add_word(TopTally& t, bool flagged, uint64_t busy_ns)
{
    t.words++;
    t.flagged += flagged;
    t.busy_ns += busy_ns;
}

void close_interval(uint64_t length_ns)
{
    for (Slot& s : figures.slots) {
        s.last = s.current;
        s.current = TopTally{};
    }
    figures.bus_last = figures.bus_current;
    figures.bus_current = TopTally{};
    figures.interval_start_ns += length_ns;
    figures.interval_ns = length_ns;
    figures.intervals++;
}

}  // namespace

void top_figures_start()
{
    figures = TopFigures{};
}

void top_figures_time(uint64_t now, uint64_t capture_end_ns)
{
    now = std::min(now, capture_end_ns);
    while (now >= figures.interval_start_ns + kTopIntervalNs)
        close_interval(kTopIntervalNs);
    // A capture shorter than an interval shows what it has.
    if (now == capture_end_ns && figures.interval_ns == 0 && now > figures.interval_start_ns)
        close_interval(now - figures.interval_start_ns);
}

void top_figures_result(const ResultHealth& r, uint64_t capture_end_ns)
{
    if (r.end_ns > capture_end_ns)
        return;
    top_figures_time(r.end_ns, capture_end_ns);
    if (r.sync_loss != SyncLoss::kNone)
        figures.sync_losses++;
    if (r.w == 0)
        figures.syncs++;
    if (r.w == RESET_NO_PULSE || r.w == RESET_LONG_PULSE)
        figures.resets++;
    if (r.w <= 0)
        return;
    bool flagged = (r.w & WORD_WARNING) != 0;
    uint64_t busy = r.end_ns - std::min(r.start_ns, r.end_ns);
    for (TopTally* t : {&figures.bus_current, &figures.bus_run})
        add_word(*t, flagged, busy);
    // A word belongs to the address whose message it is, as the health
    // figures count it; one read while hunting for sync to none.
    if (r.owner < 0)
        return;
    Slot& s = figures.slots[static_cast<size_t>(r.owner)];
    s.seen = true;
    for (TopTally* t : {&s.current, &s.run})
        add_word(*t, flagged, busy);
    // A message begins with its address word, flagged or not: the health
    // figures give a flagged one to the message's address all the same.
    bool address_word = (r.w >> WORD_CATEGORY_SHIFT & WORD_CATEGORY_MASK) == CATEGORY_ADDRESS;
    if (!address_word)
        return;
    for (TopTally* t : {&s.current, &s.run})
        t->messages++;
    if (s.messaged && r.start_ns > s.last_message_ns) {
        uint64_t period = r.start_ns - s.last_message_ns;
        add_period(s.current, period);
        add_period(s.run, period);
    }
    s.messaged = true;
    s.last_message_ns = r.start_ns;
}

TopBus top_figures_bus()
{
    return {figures.interval_ns, figures.intervals,   figures.bus_last, figures.bus_run,
            figures.syncs,       figures.sync_losses, figures.resets};
}

std::vector<TopAddress> top_figures_addresses()
{
    std::vector<TopAddress> seen;
    for (size_t i = 0; i < kSlots; i++)
        if (figures.slots[i].seen)
            seen.push_back({static_cast<int16_t>(i), figures.slots[i].last, figures.slots[i].run});
    return seen;
}

double top_rate(uint64_t count, uint64_t interval_ns)
{
    return interval_ns ? static_cast<double>(count) * 1e9 / static_cast<double>(interval_ns) : 0;
}

uint64_t top_permille(uint64_t part_ns, uint64_t interval_ns)
{
    return interval_ns ? std::min<uint64_t>(1000, part_ns * 1000 / interval_ns) : 0;
}
