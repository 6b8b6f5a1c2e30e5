// SPDX-License-Identifier: GPL-3.0-or-later
// The face of the health wing: the bus's health over a run, from every
// pulse measured exactly and every result of the decoder (pulse_widths.h),
// per transmitter.
//
// Each pulse belongs to what sent it: an address's row holds the pulses of
// its messages (its address, command and data words); syncs have a row of
// their own, and pulses read while the decoder hunted for sync the
// unattributed row.  An address has a row once it has kRowMinWords words;
// the addresses below that are summed in one row (kOwnerFew), where a
// garbled address word lands.  In each row, per class as the monitor read
// it (bit 0: zero, too short, volatile 0; bit 1: one, volatile 1, too
// long), histograms of the exact widths in 1 us bins and percentiles from
// them, margins to the class's bounds, the pulses outside the class and
// those read in another class than their exact width; and the row's words,
// words with warnings, words flagged although every exact width was in
// class, and spikes.  Each row has a verdict by the rules below, with its
// reason in words.  Then the sync losses by cause, resets, the end of
// traffic, and for --report a timeline of the same in at most
// kTimelineIntervals intervals, neighbours merged as the capture grows.
//
// Every figure can be read at any time of the run: a pulse costs a few
// counters, the figures are worked out when asked.  Memory grows with the
// number of senders seen, not with the capture.
#include "platform/machine/outside_core.h"
#ifndef QARNBUS_PLATFORM_HOST_HEALTH_BUS_STATS_H
#define QARNBUS_PLATFORM_HOST_HEALTH_BUS_STATS_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/host/health/pulse_widths.h"

// 1 us bins of whole microseconds, 0 to kLongPulseUs, and one for longer
// pulses (read as too long).
inline constexpr int kWidthBins = static_cast<int>(kLongPulseUs) + 2;
inline constexpr int kTimelineIntervals = 240;
// The timeline follows the first senders seen, and the others together
// as kOtherAddresses: its memory is bounded however many there are.
inline constexpr size_t kTimelineAddresses = 16;
inline constexpr int16_t kOtherAddresses = -2;
// The row that sums the addresses with fewer than kRowMinWords words.
inline constexpr int16_t kOwnerFew = -5;
inline constexpr uint64_t kFirstIntervalNs = 100000000;  // 0.1 s, doubled at each merge
// The sync losses listed of each cause, the first ones; all are counted.
inline constexpr size_t kSyncLossesListed = 5;

// The verdict's rules, the first that holds; an address is judged once it
// has kRowMinWords words, and the sync row too.
//   FAILING: a pulse outside its class that no glitch touched; a word
//     flagged although every exact width of it was in class; glitches the
//     monitor saw (spikes it read as bits, pulses a spike split) on
//     kGlitchSharePercent of the row's pulses or more.
//   MARGINAL: a p0.1 or p99.9 margin under kMarginalMarginUs; a glitch the
//     monitor saw; glitches of any kind on kGlitchSharePercent or more.
//   OK: none of these.
inline constexpr uint64_t kRowMinWords = 8;
inline constexpr double kMarginalMarginUs = 10;
inline constexpr double kGlitchSharePercent = 1;

enum class Verdict : uint8_t { kNone, kOk, kMarginal, kFailing };
// "OK", "MARGINAL", "FAILING"; "" for none.
const char* verdict_name(Verdict v);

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

// The figures of one class of a row: the pulses the monitor read as `bit`,
// spikes apart (HealthRow::spikes).  A percentile is the mean of the widths
// in the 1 us bin its rank falls in.
struct ClassRow {
    int16_t address;  // the row's: an address, kOwnerSync, kOwnerUnattributed, kOwnerFew
    int bit;
    uint64_t n;
    uint64_t min_ns, max_ns;
    double p001_us, median_us, p999_us;
    double median_margin_us;  // to the nearer bound
    double low_margin_us;     // p0.1 above the lower bound
    double high_margin_us;    // p99.9 below the upper bound
    uint64_t outside;  // exact widths outside the class: a warning, had they been read exactly
    uint64_t outside_glitched;  // of those, a part of a split pulse, or a merged one
    uint64_t misread;           // read as another class than the exact width's
    const uint32_t* bins;       // kWidthBins counts
};

// Spikes (pulse_widths.h's Glitch), by kind.
enum SpikeKind { kSpikeRead, kSpikeMissed, kSpikeSplit, kSpikeMerged, kSpikeKinds };

// The figure a verdict's reason names, for a page to mark.
enum class ReasonFigure : uint8_t {
    kNone,
    kLowMargin,   // of reason_bit
    kHighMargin,  // of reason_bit
    kOutside,     // of reason_bit
    kFlagged,
    kGlitches,
};

struct HealthRow {
    int16_t owner;       // an address, kOwnerSync, kOwnerUnattributed, kOwnerFew
    uint32_t addresses;  // kOwnerFew: how many addresses it sums
    uint64_t pulses;     // read as bits, and missed
    uint64_t words, warned, flagged_clean;
    uint64_t spikes[kSpikeKinds];
    uint32_t first_spike_ns[kSpikeKinds];  // the width of the first of each kind
    ClassRow classes[2];                   // by bit; n 0: none
    Verdict verdict;                       // kNone for all but addresses and the sync
    std::string reason;                    // "zero: p99.9 at 316.4 us, 15.4 us past ..."
    ReasonFigure reason_figure;
    int reason_bit;  // the class it names (for kGlitches the SpikeKind), or -1
};

struct SyncLossSeen {
    uint64_t ns;
    uint64_t row;
    int16_t address;
    SyncLoss cause;
    uint32_t glitch_ns;
};

struct BusSummary {
    uint64_t first_ns, last_ns;
    // Every pulse is read as a bit, read as a spike, missed or a long pulse.
    uint64_t pulses, spikes_read, missed, long_pulses;
    uint64_t spikes;  // glitches of every kind (HealthRow::spikes)
    uint64_t results, words, warned_words, flagged_clean, syncs;
    uint64_t resets_no_pulse, resets_long_pulse;
    uint64_t sync_losses[kSyncLossCauses];  // by cause
    uint64_t sync_losses_total;             // the end of traffic not among them
    uint64_t hunting_pulses;                // read while hunting, in no sync
    uint64_t traffic_end_ns;                // the no-pulse reset after the last pulse, or
                                            // UINT64_MAX
};

struct TimelineCell {
    int16_t address;            // the owner, or kOtherAddresses
    SparseHistogram widths[2];  // by bit as read
    uint32_t warned, spikes;
};

struct TimelineInterval {
    std::vector<TimelineCell> cells;
    uint32_t warned, sync_losses, resets, spikes;
};

// Starts keeping the figures (and the timeline, for a report).  False
// after a message when there is no memory for them.
bool bus_stats_open(bool timeline);
void bus_stats_pulse(const Pulse& pulse);
// A pulse counted before the gap after it showed it the first part of a
// split: outside its class, it is one a glitch touched.
void bus_stats_split_first(const Pulse& pulse);
void bus_stats_result(const ResultHealth& result);
// Forgets all.
void bus_stats_close();

// The figures so far.
BusSummary bus_stats_summary();
// The rows, addresses ascending, then the summed few, the sync and the
// unattributed; each with its verdict.
std::vector<HealthRow> bus_stats_health();
// Their classes, as one list.
std::vector<ClassRow> bus_stats_rows();
// The sync losses listed, by cause.
std::vector<SyncLossSeen> bus_stats_sync_losses();
const std::vector<TimelineInterval>& bus_stats_timeline();
uint64_t bus_stats_interval_ns();
// The row's name: "0x21", "sync", "unattributed", "few".
std::string owner_text(int16_t owner);
// The --stats text, lines without "qarnbus: ", each within 71 columns.
std::vector<std::string> bus_stats_text();
// Says the --stats text on the error stream, a host line each.
void bus_stats_print();

#endif
