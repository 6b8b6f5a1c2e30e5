// SPDX-License-Identifier: GPL-3.0-or-later
// The search for the next change of one channel in a logic analyzer's
// samples.  A sample is `unitsize` bytes, channel n its bit n (bit n % 8 of
// byte n / 8); the bus line changes seldom against the sample rate, so the
// search compares a machine word of samples at a time, and a block of words
// at once where the channel stays unchanged.
#include "platform/machine/outside_core.h"
#ifndef QARNBUS_PLATFORM_HOST_INPUT_SIGROK_SAMPLE_SCAN_H
#define QARNBUS_PLATFORM_HOST_INPUT_SIGROK_SAMPLE_SCAN_H

#include <cstddef>
#include <cstdint>

struct SampleLayout {
    uint32_t unitsize;  // bytes a sample
    uint32_t channel;   // the channel's bit in a sample
};

// The channel's level in sample `index`: true for 1.
bool sample_bit(const uint8_t* samples, SampleLayout layout, size_t index);

// The index of the first sample in [from, count) whose channel is not at
// `level`, or count when there is none.
size_t find_change(const uint8_t* samples, size_t count, SampleLayout layout, bool level,
                   size_t from);

#endif
