// SPDX-License-Identifier: GPL-3.0-or-later
// The faults of a run as events: a spike that flags a word and loses sync
// is one event with its consequences, not three.  Its instant is that of
// the pulse that caused it (the spike, the high gap that split a pulse,
// the pulse read out of class), else the start of the result that shows
// it; its span runs from there to the result's end.
//
// Built from what pulse_widths hands on: the pulses of a result come before
// it, so a result that shows a fault takes the first glitch of its frame
// as the cause, else its first pulse read out of class; with neither, a
// glitch within its span that comes with the next pulse (a gap that cut
// its last pulse short).  A glitch that no faulty result shows (a spike
// missed between two polls, one read as the stop, one outside any frame)
// is an event of its own.  A loss of sync by no pulse is held until a
// pulse follows: after the last pulse it is the end of traffic.
#include "platform/machine/outside_core.h"
#ifndef QARNBUS_PLATFORM_HOST_HEALTH_FAULT_EVENTS_H
#define QARNBUS_PLATFORM_HOST_HEALTH_FAULT_EVENTS_H

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/host/health/pulse_widths.h"

enum class FaultKind : uint8_t {
    kSpike,        // a spike, read as a bit or missed
    kSplit,        // a short high gap that a poll saw split a pulse in two
    kMerged,       // a short high gap that no poll saw, merged into a pulse
    kOutOfClass,   // a pulse read out of its class: the word has a warning
    kMissingStop,  // a stop pulse lost in a word whose pulses were in class
    kNoPulse,      // no pulse for 25.6 ms inside or after a word: a pause
    kIdle,         // an idle of 25.6 to 51.2 ms before a start
    kLongPulse,    // a reset by a long pulse
    kEndOfTraffic  // the idle line after the last pulse
};
inline constexpr int kFaultKinds = 9;

// "spike", "split", "merged", "out-of-class", "missing-stop", "no-pulse",
// "idle", "long-pulse", "end": as --clip-on names them and clips are named.
const char* fault_kind_name(FaultKind kind);
// A list of kinds joined by commas ("all": every one) as a set of bits by
// kind; false with the fault's text ("no fault kind 'spik': did you mean
// spike?").
bool fault_kinds_parse(std::string_view list, uint32_t* kinds, std::string* fault);
inline constexpr uint32_t kAllFaultKinds = (1u << kFaultKinds) - 1;

struct FaultEvent {
    uint64_t ns;      // its instant
    uint64_t end_ns;  // the end of the result that shows it, or of its pulse
    FaultKind kind;
    uint64_t row;        // that result's row in --words from 1, or 0: none
    int16_t owner;       // the row's sender: an address, kOwnerSync, kOwnerUnattributed
    uint32_t glitch_ns;  // the spike's width or the gap's, if it has one
    SyncLoss sync_loss;  // the loss of sync it made, or kNone
};

// Starts building events; each goes to `on_event` (null: kept nowhere)
// once it is known.
void fault_events_start(void (*on_event)(const FaultEvent&));
void fault_events_pulse(const Pulse& pulse);
void fault_events_result(const ResultHealth& result);
// No event to come has an instant before the return: `outside` bounds the
// pulses and results still to come.
uint64_t fault_events_bound(uint64_t outside);
// Hands on what is held: a loss of sync by no pulse is the end of traffic.
void fault_events_finish();

#endif
