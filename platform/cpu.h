// SPDX-License-Identifier: GPL-3.0-or-later
// The processor: its IN and OUT instructions, byte wide, and its interrupt
// flag (CLI, STI), on the emulated PC/AT.
#pragma once

#include <cstdint>

// The board and the fast paths of its chips, for the inline instructions
// below; the program's own code uses nothing else of them.
#define QARNBUS_THROUGH_CPU_H
#include "platform/machine/i8254_fast_path.h"
#include "platform/machine/pc_at.h"
#undef QARNBUS_THROUGH_CPU_H

// IN and OUT.  What a polling loop does is done inline, with no call:
// reading the printer status, and, with interrupts disabled, restarting a
// counter of the timer in mode 0, latching it and reading the latched
// count.  Every other access, and those in any other state of the devices,
// goes through the machine's port decoding, which gives the same result.
//
// No access changes IF: the devices do not, and a break handler that the
// host runs while it waits for capture input gets it back as it was on
// return, as its IRET would.  After each call out of line the inline code
// says so (machine_calls_keep_if), which lets the compiler keep IF known
// across the polling loop instead of testing it again at every access.
[[gnu::always_inline]] inline void machine_calls_keep_if(PcAt& m, bool interrupts_enabled)
{
    m.interrupts_enabled = interrupts_enabled;
}

[[gnu::always_inline]] inline uint8_t inportb(uint16_t port)
{
    PcAt& m = pc_at;
    uint64_t now = m.now_ns;
    bool interrupts_enabled = m.interrupts_enabled;
    m.now_ns = now + kPortAccessNs;
    uint8_t value;
    if (is_pit_data_port(port)) {
        if (!interrupts_enabled && pit_read_latched(m.pit, port, value))
            return value;
    } else if (port == kLpt1Base + 1) {
        // lpt_read_status, the catch-up of the line being a call.
        if (now >= lpt1_pin11.next_change_ns) [[unlikely]] {
            lpt1_pin11.catch_up(now);
            machine_calls_keep_if(m, interrupts_enabled);
        }
        return lpt_status_of(lpt1_pin11.low);
    }
    value = machine_port_read(port, now);
    machine_calls_keep_if(m, interrupts_enabled);
    return value;
}

[[gnu::always_inline]] inline void outportb(uint16_t port, uint8_t value)
{
    PcAt& m = pc_at;
    uint64_t now = m.now_ns;
    bool interrupts_enabled = m.interrupts_enabled;
    m.now_ns = now + kPortAccessNs;
    if (port == 0x43) {
        if (!interrupts_enabled &&
            (pit_latch_fast(m.pit, value, now) || pit_restart_fast(m.pit, value, now)))
            return;
    } else if (is_pit_data_port(port)) {
        if (!interrupts_enabled && pit_write_count_fast(m.pit, port, value, now))
            return;
    }
    machine_port_write(port, value, now);
    machine_calls_keep_if(m, interrupts_enabled);
}

// CLI and STI.
inline void disable_interrupts()
{
    pc_at.interrupts_enabled = false;
}

inline void enable_interrupts()
{
    pc_at.interrupts_enabled = true;
}
