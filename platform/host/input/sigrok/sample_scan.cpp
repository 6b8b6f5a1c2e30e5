// SPDX-License-Identifier: GPL-3.0-or-later
// The next change of a channel in logic samples, a machine word of samples at a time.
#include "platform/host/input/sigrok/sample_scan.h"

#include <bit>
#include <cstring>

namespace {

// The bit `lane_bits` apart in every lane of a word: a sample's channel bit
// in each of the word's samples, once shifted by the channel.
constexpr uint64_t lane_ones(uint32_t lane_bits)
{
    uint64_t ones = 0;
    for (uint32_t bit = 0; bit < 64; bit += lane_bits)
        ones |= uint64_t{1} << bit;
    return ones;
}

uint64_t load_word(const uint8_t* bytes)
{
    uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

// Samples of 1, 2, 4 or 8 bytes, several to a little-endian word: the
// channel's bit of each is at the same place in its lane.
size_t find_change_in_words(const uint8_t* samples, size_t count, SampleLayout layout, bool level,
                            size_t from)
{
    const uint32_t lane_bits = layout.unitsize * 8;
    const size_t per_word = 8 / layout.unitsize;
    const uint64_t mask = lane_ones(lane_bits) << layout.channel;
    const uint64_t want = level ? mask : 0;
    size_t i = from;
    // Eight words compared at once while nothing changes.
    constexpr size_t kBlockWords = 8;
    while (i + kBlockWords * per_word <= count) {
        const uint8_t* p = samples + i * layout.unitsize;
        uint64_t differs = 0;
#pragma GCC unroll 8
        for (size_t w = 0; w < kBlockWords; w++)
            differs |= load_word(p + 8 * w) ^ want;
        if (differs & mask)
            break;
        i += kBlockWords * per_word;
    }
    while (i + per_word <= count) {
        uint64_t differs = (load_word(samples + i * layout.unitsize) ^ want) & mask;
        if (differs)
            return i + static_cast<size_t>(std::countr_zero(differs)) / lane_bits;
        i += per_word;
    }
    for (; i < count; i++)
        if (sample_bit(samples, layout, i) != level)
            return i;
    return count;
}

}  // namespace

bool sample_bit(const uint8_t* samples, SampleLayout layout, size_t index)
{
    return (samples[index * layout.unitsize + layout.channel / 8] >> (layout.channel % 8)) & 1;
}

size_t find_change(const uint8_t* samples, size_t count, SampleLayout layout, bool level,
                   size_t from)
{
    bool word_lanes = layout.unitsize == 1 || layout.unitsize == 2 || layout.unitsize == 4 ||
                      layout.unitsize == 8;
    if (word_lanes && std::endian::native == std::endian::little)
        return find_change_in_words(samples, count, layout, level, from);
    // Other sizes: the channel's byte of each sample.
    const uint8_t* byte = samples + layout.channel / 8;
    const uint8_t bit = static_cast<uint8_t>(1u << (layout.channel % 8));
    const uint8_t want = level ? bit : 0;
    for (size_t i = from; i < count; i++)
        if ((byte[i * layout.unitsize] & bit) != want)
            return i;
    return count;
}
