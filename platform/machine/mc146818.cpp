// SPDX-License-Identifier: GPL-3.0-or-later
// The MC146818 model: the index and data ports, the time of day in BCD, register A's update flag.
#include "platform/machine/mc146818.h"

namespace {

// Tens go in the high nibble and units in the low: 59 gives 5 << 4 | 9 = 0x59. Values must stay
// below 100, or the high nibble is no longer a decimal digit.
constexpr uint8_t to_bcd(uint64_t value)
{
    return static_cast<uint8_t>(value / 10 << 4 | value % 10);
}
static_assert(to_bcd(0) == 0x00 && to_bcd(9) == 0x09 && to_bcd(10) == 0x10);
static_assert(to_bcd(23) == 0x23 && to_bcd(59) == 0x59);

}  // namespace

void rtc_power_on(Mc146818& rtc, uint64_t start_ns_of_day)
{
    rtc = Mc146818{};
    rtc.start_ns_of_day = start_ns_of_day % kNsPerDay;
    rtc.ram[kRtcRegisterA] = kRtcRegisterADivider;
    rtc.ram[kRtcRegisterB] = kRtcRegisterB24Hour;
    rtc.ram[kRtcRegisterD] = kRtcValidRamAndTime;
}

uint64_t rtc_ns_of_day(const Mc146818& rtc, uint64_t now)
{
    // Both terms are below one day, so the sum cannot overflow; the outer remainder wraps
    // midnight: 23:59:59 plus 2 s reads 00:00:01.
    return (rtc.start_ns_of_day + now % kNsPerDay) % kNsPerDay;
}

void rtc_write(Mc146818& rtc, uint16_t port, uint8_t value)
{
    if (port == 0x70) {
        // Masking bit 7 keeps the index within 0 to 127, the bounds of `ram`.
        rtc.index = value & ~kRtcNmiDisable;
        return;
    }
    // Clock registers and registers A to D keep their values.
    if (rtc.index >= 0x0E)
        rtc.ram[rtc.index] = value;
}

uint8_t rtc_read(Mc146818& rtc, uint16_t port, uint64_t now)
{
    if (port == 0x70)
        return 0xFF;
    uint64_t ns = rtc_ns_of_day(rtc, now);
    uint64_t seconds = ns / 1000000000;
    switch (rtc.index) {
    case kRtcSeconds:
        return to_bcd(seconds % 60);
    case kRtcMinutes:
        return to_bcd(seconds / 60 % 60);
    case kRtcHours:
        return to_bcd(seconds / 3600);
    case kRtcRegisterA: {
        // True in the last 244 us of each second, from 999,756,000 ns on.
        bool updating = ns % 1000000000 >= 1000000000 - kRtcUpdateWarningNs;
        return rtc.ram[kRtcRegisterA] | (updating ? kRtcUpdateInProgress : 0);
    }
    default:
        return rtc.ram[rtc.index];
    }
}
