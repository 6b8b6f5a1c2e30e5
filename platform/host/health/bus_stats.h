// SPDX-License-Identifier: GPL-3.0-or-later
// The bus's health over a run, from every pulse measured exactly and every
// result of the decoder (pulse_widths.h): per address and bit, histograms of
// the widths in 1 us bins and percentiles from them, counts of pulses outside
// their class and read otherwise than their width, words with warnings, sync
// losses with their causes, resets; and for --report, a timeline of the same
// in at most kTimelineIntervals intervals, neighbours merged as the capture
// grows.  Memory grows with the number of addresses seen, not with the
// capture.
//
// --stats prints the figures on the error stream at the end; --report writes
// them as a page (health_report.h).
#include "platform/machine/outside_core.h"
#ifndef QARNBUS_PLATFORM_HOST_HEALTH_BUS_STATS_H
#define QARNBUS_PLATFORM_HOST_HEALTH_BUS_STATS_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "platform/host/health/pulse_widths.h"

// 1 us bins of whole microseconds, 0 to 800, and one for longer pulses.
inline constexpr int kWidthBins = 802;
inline constexpr int kTimelineIntervals = 240;
// The timeline follows the first addresses seen, and the others together
// as kOtherAddresses: its memory is bounded however many there are.
inline constexpr size_t kTimelineAddresses = 16;
inline constexpr int16_t kOtherAddresses = -2;
inline constexpr uint64_t kFirstIntervalNs = 100000000;  // 0.1 s, doubled at each merge
inline constexpr size_t kSyncLossesKept = 500;

// Counts by bin, for a part of the range: (bin, count), bins ascending.
using SparseHistogram = std::vector<std::pair<uint16_t, uint32_t>>;

// The percentile `fraction` (0.5: the median) of a histogram's widths in
// us, the rank's place inside its bin taken as even.
double sparse_percentile(const SparseHistogram& h, double fraction);

// The figures as --stats and the report write them: "300.512" us from ns,
// "-6.0" with one decimal.
std::string micros_text(uint64_t ns);
std::string decimal_text(double v);

// The bounds of the class a bit's pulses belong in, in exact us: a width
// in [low, high) is read as that bit without a warning.
struct ClassBounds {
    double low, high;
};
ClassBounds class_bounds(int bit);

// A row of the table: the pulses the decoder read as bits, per address and
// bit (by the class of their exact width).  A percentile is the mean of the
// widths in the 1 us bin its rank falls in.
struct ClassRow {
    int16_t address;
    int bit;
    uint64_t n;
    uint64_t min_ns, max_ns;
    double p001_us, median_us, p999_us;
    double median_margin_us;  // to the nearer bound
    double low_margin_us;     // p0.1 above the lower bound
    double high_margin_us;    // p99.9 below the upper bound
    uint64_t outside;  // widths outside the class: read with a warning, had they been read exactly
    uint64_t misread;  // read as a class other than the width's
    const uint32_t* bins;  // kWidthBins counts
};

struct AddressWords {
    int16_t address;
    uint64_t words, warned;
};

struct SyncLossSeen {
    uint64_t ns;
    uint64_t row;
    int16_t address;
    SyncLoss cause;
};

struct BusSummary {
    uint64_t first_ns, last_ns;
    uint64_t pulses, missed, long_pulses;
    uint64_t results, words, warned_words, syncs;
    uint64_t resets_no_pulse, resets_long_pulse;
    uint64_t sync_losses[kSyncLossCauses];  // by cause
    uint64_t sync_losses_total;
    uint64_t hunting_pulses;  // read while hunting, in no sync
};

struct TimelineCell {
    int16_t address;            // or kOtherAddresses
    SparseHistogram widths[2];  // by bit
    uint32_t warned;
};

struct TimelineInterval {
    std::vector<TimelineCell> cells;
    uint32_t warned, sync_losses, resets;
};

// Starts keeping the figures, printed at the close with `stats`, and for
// --report naming the page (it is created here).  False after a message
// when it cannot be created.
bool bus_stats_open(bool stats, const char* report);
void bus_stats_pulse(const Pulse& pulse);
void bus_stats_result(const ResultHealth& result);
// Prints --stats, writes the report and forgets all.  False after a message
// when the report could not be written.
bool bus_stats_close();

// The figures so far, for the report and the tests.
BusSummary bus_stats_summary();
std::vector<ClassRow> bus_stats_rows();
std::vector<AddressWords> bus_stats_words();
const std::vector<SyncLossSeen>& bus_stats_sync_losses();
const std::vector<TimelineInterval>& bus_stats_timeline();
uint64_t bus_stats_interval_ns();
// The --stats text, each line beginning "qarnbus: ", within 80 columns.
std::string bus_stats_text();

#endif
