// The emulated PC/AT: its machine clock, its devices, and the processor's
// port instructions and interrupt flag.
//
// Machine time is an integer count of ns, 0 when the machine starts.  Every
// port read and every port write takes exactly 1 us; nothing else advances
// the clock.  A device sees an access at the machine time it begins.
#pragma once

#include <cstdint>

#include "platform/i8254.h"
#include "platform/mc146818.h"
#include "platform/printer_port.h"

inline constexpr uint64_t kPortAccessNs = 1000;

// Port 0x61, system control port B.  Bits 0 to 3 read back as written; bit
// 4 toggles with every refresh request of counter 1; bit 5 is OUT 2.
inline constexpr uint8_t kPort61Gate2 = 0x01;
inline constexpr uint8_t kPort61Writable = 0x0F;
inline constexpr uint8_t kPort61RefreshToggle = 0x10;
inline constexpr uint8_t kPort61Out2 = 0x20;

// An 8254 or RTC access made while interrupts were enabled: on the real
// machine an interrupt handler could reprogram the chip in the middle of the
// sequence.  The machine keeps the first few of them for the tests.
struct UnmaskedAccess {
    uint16_t port;
    uint64_t time_ns;
};
inline constexpr int kUnmaskedAccessesKept = 16;

struct PcAt {
    uint64_t now_ns;
    bool interrupts_enabled;  // the processor's IF
    I8254 pit;
    Mc146818 rtc;
    PrinterPort lpt1;
    uint8_t port61;

    // BIOS data area 0040:006C, the time-of-day count that IRQ 0 advances:
    // its value when last set, and the IRQ 0 requests counted by then.
    uint32_t bios_ticks_at_set;
    uint64_t irq0_requests_at_set;

    uint64_t unmasked_accesses;
    UnmaskedAccess first_unmasked[kUnmaskedAccessesKept];
};

extern PcAt pc_at;

// Starts the machine: devices in their power-on state, the clock at 0, the
// RTC and the BIOS time of day at `ns_of_day` (local time since midnight).
void machine_power_on(uint64_t ns_of_day);

void machine_note_unmasked_access(uint16_t port);

uint8_t port61_read(uint64_t now);
void port61_write(uint8_t value, uint64_t now);

// BIOS ticks (65536 input clocks each, about 54.9 ms) counted since
// midnight at `now`, and setting them, as the DOS time services do.
inline constexpr uint32_t kBiosTicksPerDay = 0x1800B0;
uint32_t bios_ticks_of_day(uint64_t now);
void bios_set_ticks_of_day(uint32_t ticks, uint64_t now);

// Any port access, out of line: the devices decode the address.
uint8_t machine_port_read(uint16_t port, uint64_t now);
void machine_port_write(uint16_t port, uint8_t value, uint64_t now);

// The processor's IN and OUT instructions, byte wide.  What a polling loop
// does is done inline, with no call: reading the printer status, and, with
// interrupts disabled, restarting a counter of the timer in mode 0,
// latching it and reading the latched count.  Every other access, and those
// in any other state of the devices, goes through the machine's port
// decoding, which gives the same result.
[[gnu::always_inline]] inline uint8_t inportb(uint16_t port)
{
    PcAt& m = pc_at;
    uint64_t now = m.now_ns;
    m.now_ns = now + kPortAccessNs;
    uint8_t value;
    if (is_pit_data_port(port)) {
        if (!m.interrupts_enabled && pit_read_latched(m.pit, port, value))
            return value;
    } else if (port == kLpt1Base + 1) {
        return lpt_read_status(now);
    }
    return machine_port_read(port, now);
}

[[gnu::always_inline]] inline void outportb(uint16_t port, uint8_t value)
{
    PcAt& m = pc_at;
    uint64_t now = m.now_ns;
    m.now_ns = now + kPortAccessNs;
    if (port == 0x43) {
        if (!m.interrupts_enabled &&
            (pit_latch_fast(m.pit, value, now) || pit_restart_fast(m.pit, value, now)))
            return;
    } else if (is_pit_data_port(port)) {
        if (!m.interrupts_enabled && pit_write_count_fast(m.pit, port, value, now))
            return;
    }
    machine_port_write(port, value, now);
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
