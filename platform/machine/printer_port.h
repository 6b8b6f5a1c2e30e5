// SPDX-License-Identifier: GPL-3.0-or-later
// The PC/AT printer port (LPT1 at 0x378): data latch, status register,
// control register.  The status register's BUSY bit follows the bus line,
// which is wired to connector pin 11.
#include "platform/machine/outside_core.h"
#ifndef QARNBUS_PLATFORM_MACHINE_PRINTER_PORT_H
#define QARNBUS_PLATFORM_MACHINE_PRINTER_PORT_H

#include <cstdint>

inline constexpr uint16_t kLpt1Base = 0x378;

// Status register, base + 1.  Bit 7 is the inverse of pin 11 (BUSY), so it
// reads 1 while the line is low.  The other bits show an idle printer:
// /ACK high, no paper-out, selected, no /ERROR, and bits 0 to 2 unused.
inline constexpr uint8_t kLptStatusBusy = 0x80;
inline constexpr uint8_t kLptStatusAck = 0x40;
inline constexpr uint8_t kLptStatusPaperOut = 0x20;
inline constexpr uint8_t kLptStatusSelect = 0x10;
inline constexpr uint8_t kLptStatusNoError = 0x08;
inline constexpr uint8_t kLptStatusUnused = 0x07;
inline constexpr uint8_t kLptStatusIdle =
    kLptStatusAck | kLptStatusSelect | kLptStatusNoError | kLptStatusUnused;

// Control register, base + 2: the upper three bits are not driven.
inline constexpr uint8_t kLptControlUndriven = 0xE0;

struct PrinterPort {
    uint8_t data;     // base + 0, read back as written
    uint8_t control;  // base + 2: low five bits as written
};

// The line on pin 11, driven from outside the machine: its level, and the
// machine time before which it cannot change.  What drives it installs
// `catch_up`, which brings both up to a machine time at or past
// `next_change_ns`; until then a read of the line is two compares.
struct PinInput {
    uint64_t next_change_ns;
    bool low;
    void (*catch_up)(uint64_t now);
};

// Pin 11 of LPT1.  Undriven, it idles high for ever.
extern PinInput lpt1_pin11;

inline bool lpt_pin11_low(uint64_t now)
{
    if (now >= lpt1_pin11.next_change_ns) [[unlikely]]
        lpt1_pin11.catch_up(now);
    return lpt1_pin11.low;
}

// The status register, the port that a program polls.
inline uint8_t lpt_status_of(bool pin11_low)
{
    return kLptStatusIdle | (pin11_low ? kLptStatusBusy : 0);
}

inline uint8_t lpt_read_status(uint64_t now)
{
    return lpt_status_of(lpt_pin11_low(now));
}

inline uint8_t lpt_read(const PrinterPort& lpt, uint16_t offset, uint64_t now)
{
    switch (offset) {
    case 0:
        return lpt.data;
    case 1:
        return lpt_read_status(now);
    default:
        return lpt.control | kLptControlUndriven;
    }
}

inline void lpt_write(PrinterPort& lpt, uint16_t offset, uint8_t value)
{
    if (offset == 0)
        lpt.data = value;
    else if (offset == 2)
        lpt.control = value & 0x1F;
}

#endif
