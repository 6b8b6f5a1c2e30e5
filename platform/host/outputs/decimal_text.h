// SPDX-License-Identifier: GPL-3.0-or-later
// Decimal numbers written by hand: the --words rows and the --vcd
// timestamps come with every result and every change of the line, and
// printf would cost more than the decoding of the pulses they report.
#include "platform/machine/outside_core.h"
#ifndef QARNBUS_PLATFORM_HOST_OUTPUTS_DECIMAL_TEXT_H
#define QARNBUS_PLATFORM_HOST_OUTPUTS_DECIMAL_TEXT_H

#include <cstdint>
#include <cstring>

// "00" to "99": two digits for each division.
inline constexpr struct DigitPairs {
    char pair[200];
    constexpr DigitPairs() : pair()
    {
        for (int i = 0; i < 100; i++) {
            pair[2 * i] = static_cast<char>('0' + i / 10);
            pair[2 * i + 1] = static_cast<char>('0' + i % 10);
        }
    }
} kDigitPairs;

// Writes the digits of v (up to 20) at p; returns their end.
inline char* put_decimal(char* p, uint64_t v)
{
    char digits[20];
    char* d = digits + sizeof digits;
    while (v >= 100) {
        d -= 2;
        std::memcpy(d, &kDigitPairs.pair[2 * (v % 100)], 2);
        v /= 100;
    }
    if (v >= 10) {
        d -= 2;
        std::memcpy(d, &kDigitPairs.pair[2 * v], 2);
    } else {
        *--d = static_cast<char>('0' + v);
    }
    size_t n = static_cast<size_t>(digits + sizeof digits - d);
    std::memcpy(p, d, n);
    return p + n;
}

// Eight digits, leading zeros kept.
inline char* put_eight_digits(char* p, uint32_t v)
{
    for (int i = 6; i >= 0; i -= 2) {
        std::memcpy(p + i, &kDigitPairs.pair[2 * (v % 100)], 2);
        v /= 100;
    }
    return p + 8;
}

#endif
