// SPDX-License-Identifier: GPL-3.0-or-later
// Motorola MC146818 real-time clock and CMOS RAM, at index port 0x70 and
// data port 0x71.
//
// The clock runs from a time of day taken once, when the machine starts
// (the host's local time, or what a test sets), advanced by machine time.
// Registers 0, 2 and 4 read seconds, minutes and hours in BCD, 24-hour form,
// as the PC/AT BIOS programs register B.
//
// Not modelled: the date registers (6 to 9 read as kept in CMOS RAM and do
// not roll over at midnight), alarms, periodic and update interrupts, and
// writes to the time registers or the divider bits, which are ignored.
#include "platform/machine/outside_core.h"
#ifndef QARNBUS_PLATFORM_MACHINE_MC146818_H
#define QARNBUS_PLATFORM_MACHINE_MC146818_H

#include <cstdint>

inline constexpr uint64_t kNsPerDay = 86400ull * 1000000000ull;

enum : uint8_t {
    kRtcSeconds = 0x00,
    kRtcMinutes = 0x02,
    kRtcHours = 0x04,
    kRtcRegisterA = 0x0A,
    kRtcRegisterB = 0x0B,
    kRtcRegisterC = 0x0C,
    kRtcRegisterD = 0x0D,
};

// Register A: UIP DV2 DV1 DV0 RS3 RS2 RS1 RS0.  The BIOS sets 0x26: the
// 32.768 kHz time base and a 1024 Hz periodic rate.
inline constexpr uint8_t kRtcUpdateInProgress = 0x80;
inline constexpr uint8_t kRtcRegisterADivider = 0x26;
// Register B: SET PIE AIE UIE SQWE DM 24/12 DSE.  BCD, 24-hour.
inline constexpr uint8_t kRtcRegisterB24Hour = 0x02;
// Register D: VRT, the battery is good.
inline constexpr uint8_t kRtcValidRamAndTime = 0x80;

// UIP rises 244 us before each update of the time registers (tBUC with a
// 32.768 kHz time base: the 8 cycles of 30.5 us that precede the update).
inline constexpr uint64_t kRtcUpdateWarningNs = 244000;

// The bit of the index port that disables NMI; it selects no register.
inline constexpr uint8_t kRtcNmiDisable = 0x80;

struct Mc146818 {
    uint64_t start_ns_of_day;  // local time of day at machine time 0
    uint8_t index;             // register selected through port 0x70
    uint8_t ram[128];          // CMOS RAM behind the clock registers
};

void rtc_power_on(Mc146818& rtc, uint64_t start_ns_of_day);
void rtc_write(Mc146818& rtc, uint16_t port, uint8_t value);
uint8_t rtc_read(Mc146818& rtc, uint16_t port, uint64_t now);

// The time of day that the clock shows at `now`, in ns since midnight.
uint64_t rtc_ns_of_day(const Mc146818& rtc, uint64_t now);

#endif
