// SPDX-License-Identifier: GPL-3.0-or-later
// The emulated PC/AT board: its machine clock, its devices, port 0x61, the
// BIOS time of day, and the decoding of port addresses.  The processor's
// port instructions are in platform/cpu.h.
//
// Machine time is an integer count of ns, 0 when the machine starts.  Every
// port read and every port write takes exactly 1 us; nothing else advances
// the clock.  A device sees an access at the machine time it begins.
#include "platform/machine/outside_core.h"
#ifndef QARNBUS_PLATFORM_MACHINE_PC_AT_H
#define QARNBUS_PLATFORM_MACHINE_PC_AT_H

#include <cstdint>

#include "platform/machine/i8254.h"
#include "platform/machine/mc146818.h"
#include "platform/machine/printer_port.h"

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

// Called once, at the first access that the machine decodes out of line,
// then cleared; what drives the machine from outside installs it (the
// capture's header is read then).  At power-on no access can take an inline
// path but a read of the printer status, whose line catch-up is a call of
// its own (lpt1_pin11.next_change_ns is 0): so the polling paths carry no
// test of it.
extern void (*machine_first_access)();

#endif
