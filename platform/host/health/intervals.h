// SPDX-License-Identifier: GPL-3.0-or-later
// The bus's figures per interval of capture time and per address: words,
// flagged words, spikes, sync losses, and per class (the pulses read as a 0,
// as a 1) the count and the p0.1, median and p99.9 of the exact widths.
// An interval is closed once no pulse or result still to come can fall in
// it, and its rows handed to the hook that the part above set (the
// --intervals file), so that a live capture's rows come as it runs.  The
// rows feed the trend of each address's class figures (trend.h).
//
// An address has rows once it has kRowMinWords words in the capture so
// far, as in bus_stats; a pulse or word of no address (a sync, read while
// hunting) is in no row.  Memory holds the open intervals and a line fit
// per address, class and figure: it does not grow with the capture.
#include "platform/machine/outside_core.h"
#ifndef QARNBUS_PLATFORM_HOST_HEALTH_INTERVALS_H
#define QARNBUS_PLATFORM_HOST_HEALTH_INTERVALS_H

#include <cstdint>
#include <string>
#include <vector>

#include "platform/host/health/pulse_widths.h"
#include "platform/host/health/trend.h"

inline constexpr uint64_t kDefaultIntervalNs = 10'000'000'000;  // 10 s
// An interval's class figure joins the trend when it has this many pulses.
inline constexpr uint64_t kTrendMinPulses = 10;

struct IntervalClass {
    uint64_t n = 0;
    double p001_us = 0, median_us = 0, p999_us = 0;
};

struct IntervalRow {
    uint64_t interval = 0;  // from 0: [interval * length, (interval + 1) * length)
    uint64_t start_ns = 0, end_ns = 0;
    std::string row;  // "0x33"
    uint64_t words = 0, flagged = 0, spikes = 0, sync_losses = 0;
    IntervalClass classes[2];
};

// Starts keeping the figures in intervals of `interval_ns`; `on_rows`, if
// set, is given each interval's rows, addresses ascending, as it closes.
void intervals_open(uint64_t interval_ns, void (*on_rows)(const std::vector<IntervalRow>&));
bool intervals_keeping();
uint64_t intervals_length_ns();
void intervals_pulse(const Pulse& pulse);
void intervals_result(const ResultHealth& result);
// No pulse or result still to come begins before `ns`.
void intervals_until(uint64_t ns);
// Closes every interval left, the last one at `end_ns`, the capture's end.
void intervals_finish(uint64_t end_ns);
// That end in s once finished, for whoever draws the trends after.
double intervals_end_s();
// The trend of each address's p0.1, median and p99.9 per class, addresses
// ascending; `end_s`: the capture's end.
std::vector<TrendFigures> intervals_trends(double end_s);
// Forgets all.
void intervals_close();

#endif
