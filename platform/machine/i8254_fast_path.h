// SPDX-License-Identifier: GPL-3.0-or-later
// The 8254's polling cycle, inline: what a program that measures time with
// a counter does over and over (restart in mode 0, latch, read the latched
// count), with no call.  Each fast path is one test of a counter's state,
// true if the access was that case and has been done; false leaves it to
// pit_read or pit_write, which would do the same.
#include "platform/machine/outside_core.h"
#ifndef QARNBUS_PLATFORM_MACHINE_I8254_FAST_PATH_H
#define QARNBUS_PLATFORM_MACHINE_I8254_FAST_PATH_H

#include <cstdint>

#include "platform/machine/i8254.h"

// The cycle of a counter that a program polls: counting down, read low byte
// then high byte, no latch; its count latched; the low byte of the latched
// count read.  Reading the high byte closes the cycle.
inline constexpr PitState kPitPollReady = state_of(PitAccess::low_high) | PitState::counts_down;
inline constexpr PitState kPitPollLatched = kPitPollReady | PitState::count_latched;
inline constexpr PitState kPitPollHighNext = kPitPollLatched | PitState::read_high;

// The latch works out ticks with the multiply-high for intervals below
// kPitLatchFastNs, about 2.1 s, far longer than a program measures with a
// counter it restarts; the bound fits a 32-bit immediate operand.
inline constexpr uint64_t kPitLatchFastNs = 0x7FFFFFFF;
static_assert(kPitLatchFastNs < kPitTicksFastLimit);

// A counter-latch command (port 0x43: SC1 SC0 0 0 x x x x, SC1 SC0 not 11)
// for a counter that is ready in the polling cycle.
inline bool pit_latch_fast(I8254& pit, uint8_t value, uint64_t now)
{
    unsigned select = static_cast<unsigned>(value) >> kPitSelectShift;
    if ((value & kPitAccessBits) || select == kPitSelectReadBack)
        return false;
    PitCounter& c = pit.counter[select];
    uint64_t elapsed = now - c.load_ns;
    if (c.state != kPitPollReady || elapsed > kPitLatchFastNs)
        return false;
    c.output_latch = static_cast<uint16_t>(static_cast<uint64_t>(c.base) - pit_ticks_fast(elapsed));
    c.state = kPitPollLatched;
    return true;
}

inline bool is_pit_data_port(uint16_t port)
{
    return port - 0x40u < 3;
}

// A read of a data port (0x40 to 0x42) in the polling cycle: the latched
// count, low byte then high byte.
inline bool pit_read_latched(I8254& pit, uint16_t port, uint8_t& value)
{
    PitCounter& c = pit.counter[port - 0x40u];
    if (c.state == kPitPollHighNext) {
        // Both bytes read: the latch follows the counting element again.
        c.state = kPitPollReady;
        value = static_cast<uint8_t>(c.output_latch >> 8);
        return true;
    }
    if (c.state == kPitPollLatched) {
        c.state = kPitPollHighNext;
        value = static_cast<uint8_t>(c.output_latch);
        return true;
    }
    return false;
}

// The control word that restarts a measurement (SC1 SC0 11 000 0: low byte
// then high byte, mode 0, binary), for a counter that was measuring in mode
// 0 and is ready in the polling cycle.
inline constexpr uint8_t kPitRestartControl =
    static_cast<uint8_t>(PitAccess::low_high) << kPitAccessShift |
    static_cast<uint8_t>(PitMode::interrupt_on_terminal_count) << kPitModeShift;

inline bool pit_restart_fast(I8254& pit, uint8_t value, uint64_t now)
{
    unsigned select = static_cast<unsigned>(value) >> kPitSelectShift;
    if ((value & ~(3u << kPitSelectShift)) != kPitRestartControl || select == kPitSelectReadBack)
        return false;
    PitCounter& c = pit.counter[select];
    uint64_t elapsed = now - c.load_ns;
    if (c.state != kPitPollReady || c.mode != PitMode::interrupt_on_terminal_count ||
        elapsed > kPitLatchFastNs)
        return false;
    // OUT 0 rose at terminal count if the count got there: one IRQ 0
    // request.  The control word sets OUT low, which raises none.
    if (select == 0 && pit_terminal_count_reached(c, pit_ticks_fast(elapsed)))
        pit.irq0_requests++;
    c.state = state_of(PitAccess::low_high);
    c.bcd = false;
    c.waiting_for_count = true;
    return true;
}

// The count written after it to a data port (0x40 to 0x42), low byte then
// high byte.
inline bool pit_write_count_fast(I8254& pit, uint16_t port, uint8_t value, uint64_t now)
{
    PitCounter& c = pit.counter[port - 0x40u];
    if (!c.waiting_for_count)
        return false;
    if (c.state == state_of(PitAccess::low_high)) {
        c.low_byte_written = value;
        c.state = state_of(PitAccess::low_high) | PitState::write_high;
        return true;
    }
    if (c.state == (state_of(PitAccess::low_high) | PitState::write_high)) {
        c.count_register =
            pit_count_register_of(static_cast<uint32_t>(value) << 8 | c.low_byte_written);
        c.state = state_of(PitAccess::low_high);
        pit_load_count(c, now);
        return true;
    }
    return false;
}

#endif
