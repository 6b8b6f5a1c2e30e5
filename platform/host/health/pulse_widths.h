// SPDX-License-Identifier: GPL-3.0-or-later
// Every pulse of the bus line measured exactly, from the replay's edges
// (falling edge to rising edge, in ns), and tied to what the decoder made of
// it: the bit result that consumed it, or none (a pulse the decoder missed
// while it was busy, or between two polls), the result of read_word whose
// frame holds it, and the message's address.
//
// The word log feeds it the replay's line and the decoder's watchers; it
// hands on each pulse once its width and its tie are known, in the order of
// the falling edges.
#include "platform/machine/outside_core.h"
#ifndef QARNBUS_PLATFORM_HOST_HEALTH_PULSE_WIDTHS_H
#define QARNBUS_PLATFORM_HOST_HEALTH_PULSE_WIDTHS_H

#include <cstdint>

#include "capture/capture.h"

// The read_as of a pulse that no bit result consumed.
inline constexpr BitResult kPulseMissed = 100;
// No address word has been read yet.
inline constexpr int16_t kNoAddress = -1;

// The class the decoder's bounds give an exact width: its whole
// microseconds as classify_width takes them, and RESET_LONG_PULSE above the
// long-pulse limit.  Inline, as every pulse is classed.
inline BitResult exact_class(uint64_t width_ns)
{
    uint64_t us = width_ns / 1000;
    if (us > 800)
        return RESET_LONG_PULSE;
    if (us < 100)
        return WARN_TOO_SHORT;
    if (us <= 300)
        return BIT_ZERO;
    if (us <= 350)
        return WARN_VOLATILE_0;
    if (us < 400)
        return WARN_VOLATILE_1;
    if (us <= 700)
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

struct Pulse {
    uint64_t fall_ns;
    uint64_t width_ns;
    BitResult read_as;  // 0, 1, an anomaly, RESET_LONG_PULSE, or kPulseMissed
    int16_t address;    // kNoAddress before the first address word
    uint64_t word;      // the result's row in --words from 1, or 0: outside any result
    bool hunting;       // read while the decoder hunted for sync
};

enum class SyncLoss : uint8_t {
    kNone,
    kIdle,        // no start pulse within 25.6 ms, but the next 11 came: an idle of 25.6 to 51.2 ms
    kOutOfClass,  // a stop bit lost in a word with a pulse out of class
    kMissingStop,  // a stop bit lost in a word whose pulses were all in class
    kNoPulse,      // a reset (no pulse) inside a word
};
inline constexpr int kSyncLossCauses = 5;
const char* sync_loss_name(SyncLoss cause);

struct ResultHealth {
    uint64_t row;  // from 1
    CapturedWord w;
    uint64_t start_ns, end_ns;
    int16_t address;
    // The exact widths of a word's data pulses read as 0 and as 1; 0: none.
    uint64_t zero_min_ns, zero_max_ns, one_min_ns, one_max_ns;
    SyncLoss sync_loss;  // the decoder lost sync with this result
};

// Starts measuring, with the decoder as decoder_reset leaves it, hunting for
// sync; `on_pulse` is given each pulse once it is known.
void pulse_widths_start(void (*on_pulse)(const Pulse&));
// The replay's line after a timestamp.
void pulse_widths_line(uint64_t ns, bool low);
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
