// SPDX-License-Identifier: GPL-3.0-or-later
// The live view's own figures, from every result of the decoder with its
// times and address (pulse_widths.h): per address and over the bus, the
// words, the time inside them, the period of its messages and their jitter,
// for the last interval of capture time and for the whole run.  The health
// wing's figures (bus_stats.h) sit beside them on the screen.
#include "platform/machine/outside_core.h"
#ifndef QARNBUS_PLATFORM_HOST_TOP_TOP_FIGURES_H
#define QARNBUS_PLATFORM_HOST_TOP_TOP_FIGURES_H

#include <cstdint>
#include <vector>

#include "platform/host/health/health.h"

// The interval whose figures the view shows as "last": a second of capture
// time, long enough for a few messages of a slow transmitter.
inline constexpr uint64_t kTopIntervalNs = 1'000'000'000;

// The figures of an interval, or of the run, for an address or the bus.
struct TopTally {
    uint64_t words;
    uint64_t flagged;  // words with the warning flag
    uint64_t busy_ns;  // inside its words: from a word's first edge to its return
    // Its messages: the address words, and the periods between two of them.
    uint64_t messages;
    uint64_t periods, period_sum_ns, period_min_ns, period_max_ns;
};

// An address's words are those of its messages: the result's owner, as the
// health figures have it.
struct TopAddress {
    int16_t address;
    TopTally last, run;
};

struct TopBus {
    uint64_t interval_ns;  // the last interval's length; 0 before the first
    uint64_t intervals;    // the intervals closed so far
    TopTally last, run;
    uint64_t syncs, sync_losses, resets;  // of the run
};

// Starts counting, from nothing.
void top_figures_start();
// A result of read_word; `capture_end_ns`, where the capture ended
// (UINT64_MAX before), leaves out the results of the idle line after it.
void top_figures_result(const ResultHealth& r, uint64_t capture_end_ns);
// Machine time has reached `now`: intervals past are closed, at most up to
// the capture's end.
void top_figures_time(uint64_t now, uint64_t capture_end_ns);

TopBus top_figures_bus();
// The addresses seen, by address.
std::vector<TopAddress> top_figures_addresses();

// Per second from a count over an interval, and a share in thousandths.
double top_rate(uint64_t count, uint64_t interval_ns);
uint64_t top_permille(uint64_t part_ns, uint64_t interval_ns);

#endif
