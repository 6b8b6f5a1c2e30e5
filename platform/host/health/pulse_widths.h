// SPDX-License-Identifier: GPL-3.0-or-later
// Every pulse of the bus line measured exactly, from the replay's edges
// (falling edge to rising edge, in ns), as the decoder saw it, and tied to
// what the decoder made of it: the bit result that consumed it, or none (a
// pulse the decoder missed while it was busy, or between two polls), the
// result of read_word whose frame holds it, and what sent it (an address's
// message, a sync, or nothing known: read while hunting for sync).
//
// A pulse is the decoder's: two pulses whose high gap between them fell
// between two of its polls are one pulse of the merged width, the gap
// counted as a glitch; a short gap a poll saw splits them in two, as on the
// line.  The host follows the decoder's sync_lost from its results alone,
// in every framing case (pulse_widths_hunting).
//
// The word log feeds it the replay's line and the decoder's watchers; it
// hands on each pulse once its width and its tie are known, in the order of
// the falling edges.
#include "platform/machine/outside_core.h"
#ifndef QARNBUS_PLATFORM_HOST_HEALTH_PULSE_WIDTHS_H
#define QARNBUS_PLATFORM_HOST_HEALTH_PULSE_WIDTHS_H

#include <cstdint>
#include <string>

#include "capture/capture.h"

// The decoder's class bounds in whole microseconds, as classify_width and
// read_bit apply them (the test holds them to the program's own): a zero
// from kZeroShortestUs to kZeroLongestUs, a volatile 0 up to
// kVolatile0LongestUs, a one from kOneShortestUs to kOneLongestUs, and a
// pulse still on after kLongPulseUs a long pulse.
inline constexpr uint64_t kZeroShortestUs = 100;
inline constexpr uint64_t kZeroLongestUs = 300;
inline constexpr uint64_t kVolatile0LongestUs = 350;
inline constexpr uint64_t kOneShortestUs = 400;
inline constexpr uint64_t kOneLongestUs = 700;
inline constexpr uint64_t kLongPulseUs = 800;
// A pulse or a high gap shorter than this is a glitch (a spike), not a
// bit: well below the shortest zero, above any poll's reach.
inline constexpr uint64_t kGlitchLimitNs = 20000;

// How the monitor reads an exact width W.  The loop that waits for a
// pulse's end makes a pass every kPollPassUs (a status read, then the
// counter latched and read, three accesses), and the reading is taken
// kReadingLagUs after the counter starts, less the tick's rounding: W is
// read as 4 * ceil((W - d) / 4) - 3 whole us, d (0 to 4 us) being how late
// the waiting loop's poll saw the fall.  So a width is read as one of two
// readings 4 us apart, from 7 us short to 1 us long of it, and each class
// is read for the exact widths of a window, open at both ends, that
// overlaps its neighbours' by 4 us.
inline constexpr uint64_t kPollPassUs = 4;
inline constexpr uint64_t kReadingLagUs = 3;

struct ReadingWindow {
    uint64_t from_us;
    uint64_t to_us;  // 0: no end (a long pulse)
};

// The window of the class the decoder's bounds give (exact_class): a
// zero is read as 0 for exact widths from 100 to 304 us.
inline ReadingWindow reading_window(BitResult r)
{
    auto lowest = [](uint64_t reading) {  // the widths that can read at least this
        return (reading + kReadingLagUs + kPollPassUs - 1) / kPollPassUs * kPollPassUs -
               kPollPassUs;
    };
    auto highest = [](uint64_t reading) {  // the widths that can read at most this
        return (reading + kReadingLagUs + kPollPassUs) / kPollPassUs * kPollPassUs;
    };
    // A long pulse: the waiting loop's reading passed the limit while the
    // line was still low, no d to wait for.
    uint64_t long_from = lowest(kLongPulseUs + 1) + kPollPassUs;
    switch (r) {
    case WARN_TOO_SHORT:
        return {0, highest(kZeroShortestUs - 1)};
    case BIT_ZERO:
        return {lowest(kZeroShortestUs), highest(kZeroLongestUs)};
    case WARN_VOLATILE_0:
        return {lowest(kZeroLongestUs + 1), highest(kVolatile0LongestUs)};
    case WARN_VOLATILE_1:
        return {lowest(kVolatile0LongestUs + 1), highest(kOneShortestUs - 1)};
    case BIT_ONE:
        return {lowest(kOneShortestUs), highest(kOneLongestUs)};
    case WARN_TOO_LONG:
        return {lowest(kOneLongestUs + 1), long_from + kPollPassUs};
    default:
        return {long_from, 0};
    }
}

// The read_as of a pulse that no bit result consumed.
inline constexpr BitResult kPulseMissed = 100;
// No address word has been read yet.
inline constexpr int16_t kNoAddress = -1;
// What sent a pulse or a result, besides an address 0x00 to 0xFF: a sync,
// or nothing known (read while the decoder hunted for sync, a leading one,
// a word that a reset broke).
inline constexpr int16_t kOwnerSync = -3;
inline constexpr int16_t kOwnerUnattributed = -4;

// The class the decoder's bounds give an exact width: its whole
// microseconds as classify_width takes them, and RESET_LONG_PULSE above the
// long-pulse limit.  Inline, as every pulse is classed.
inline BitResult exact_class(uint64_t width_ns)
{
    uint64_t us = width_ns / 1000;
    if (us > kLongPulseUs)
        return RESET_LONG_PULSE;
    if (us < kZeroShortestUs)
        return WARN_TOO_SHORT;
    if (us <= kZeroLongestUs)
        return BIT_ZERO;
    if (us <= kVolatile0LongestUs)
        return WARN_VOLATILE_0;
    if (us < kOneShortestUs)
        return WARN_VOLATILE_1;
    if (us <= kOneLongestUs)
        return BIT_ONE;
    return WARN_TOO_LONG;
}

// The bit a class stands for in a word: 0 (zero, too short, volatile 0),
// 1 (one, volatile 1, too long), or -1 (a long pulse, a miss).
inline int class_bit(BitResult r)
{
    switch (r) {
    case BIT_ZERO:
    case WARN_TOO_SHORT:
    case WARN_VOLATILE_0:
        return 0;
    case BIT_ONE:
    case WARN_VOLATILE_1:
    case WARN_TOO_LONG:
        return 1;
    default:
        return -1;
    }
}
// "0", "1", "too short", "volatile 0", "volatile 1", "too long",
// "long pulse", "missed".
const char* class_name(BitResult r);

// A glitch at a pulse: the pulse itself shorter than kGlitchLimitNs, read
// as a bit or missed; a short high gap before it that a poll saw, which
// split a longer pulse in two (this is the second part); or short high
// gaps inside it that no poll saw, merged into it.
enum class Glitch : uint8_t {
    kNone,
    kSpikeRead,
    kSpikeMissed,
    kSplit,
    kMerged,
    kSplitFirst,  // the first part of a split pulse: the split is the next one's
};

struct Pulse {
    uint64_t fall_ns;
    uint64_t width_ns;
    BitResult read_as;  // 0, 1, an anomaly, RESET_LONG_PULSE, or kPulseMissed
    int16_t owner;      // an address, kOwnerSync or kOwnerUnattributed
    uint64_t word;      // the result's row in --words from 1, or 0: outside any result
    bool hunting;       // read while the decoder hunted for sync (its sync_lost set)
    Glitch glitch;
    uint32_t glitch_ns;  // the spike's width, the split's gap, the longest merged gap
    // Where the glitch began, when not at the pulse's fall: a merged gap's
    // start, or that of the gap before a spike that split it off; or 0.
    uint64_t glitch_at_ns;
};

enum class SyncLoss : uint8_t {
    kNone,
    kIdle,        // no start pulse within 25.6 ms, but the next 11 came: an idle of 25.6 to 51.2 ms
    kOutOfClass,  // a stop bit lost in a word with a pulse out of class
    kMissingStop,   // a stop bit lost in a word whose pulses were all in class
    kNoPulse,       // a reset (no pulse) inside a word
    kSpikeRead,     // a spike read as a bit slipped the frame
    kSpikeSplit,    // a spike split a pulse in two, and the frame slipped
    kEndOfTraffic,  // a no-pulse reset after the last pulse: the traffic ended
};
inline constexpr int kSyncLossCauses = 8;
// The cause in words; with the glitch's width where it has one: "a spike
// of 1.7 us split a pulse".
const char* sync_loss_name(SyncLoss cause);
std::string sync_loss_text(SyncLoss cause, uint32_t glitch_ns);

struct ResultHealth {
    uint64_t row;  // from 1
    CapturedWord w;
    uint64_t start_ns, end_ns;
    int16_t address;  // the message's, or kNoAddress: a sync, a reset, read while hunting
    int16_t owner;    // an address, kOwnerSync or kOwnerUnattributed
    // The exact widths of a word's data pulses read as 0 and as 1; 0: none.
    uint64_t zero_min_ns, zero_max_ns, one_min_ns, one_max_ns;
    SyncLoss sync_loss;  // the decoder lost sync with this result
    uint32_t glitch_ns;  // the width of the glitch that caused it
    // A word with a warning although every exact width of its frame was in
    // class: the monitor's reading, not the line, made the warning.
    bool flagged_clean;
    // The data bits (bit 0 for data bit 0) that read a spike.
    uint16_t spike_bits;
};

// Starts measuring, with the decoder as decoder_reset leaves it, hunting for
// sync; `on_pulse` is given each pulse once it is known, and
// `on_split_first` (null: none) a pulse handed on before a gap under
// kGlitchLimitNs after it showed it the first part of a split, marked so.
void pulse_widths_start(void (*on_pulse)(const Pulse&),
                        void (*on_split_first)(const Pulse&) = nullptr);
// The replay's line after a timestamp `ns`, applied when the machine time
// was `applied_ns`: changes applied at one time came between two samples
// of the line, none of which saw the level between them.
void pulse_widths_line(uint64_t ns, bool low, uint64_t applied_ns);
// A result of read_bit.
void pulse_widths_bit_read(BitResult r);
// A result of read_word, with the times the word log gives it.
ResultHealth pulse_widths_result(CapturedWord w, uint64_t start_ns, uint64_t end_ns);
// Whether the decoder hunts for sync after the results so far (its
// sync_lost).
bool pulse_widths_hunting();
// The falling edge of the first pulse not yet handed on, or UINT64_MAX: no
// pulse to come is earlier.
uint64_t pulse_widths_pending_ns();
// Hands on what is left: a pulse not yet tied goes without its result; one
// still open is dropped.
void pulse_widths_finish();

#endif
