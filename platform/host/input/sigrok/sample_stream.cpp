// SPDX-License-Identifier: GPL-3.0-or-later
// Blocks of logic samples kept until searched, each change of the line timed from its index.
#include "platform/host/input/sigrok/sample_stream.h"

namespace {

constexpr uint64_t kNsPerSecond = 1000000000;

}  // namespace

bool SampleStream::append(const uint8_t* data, size_t bytes, uint32_t unitsize)
{
    if (unitsize == 0 || (layout_.unitsize != 0 && unitsize != layout_.unitsize) ||
        layout_.channel >= unitsize * 8)
        return false;
    layout_.unitsize = unitsize;
    // Searched samples are dropped, so the memory kept is a block or two.
    if (scanned_ > 0) {
        first_ += scanned_;
        kept_.erase(kept_.begin(),
                    kept_.begin() + static_cast<std::ptrdiff_t>(scanned_ * unitsize));
        scanned_ = 0;
    }
    kept_.insert(kept_.end(), data, data + bytes);
    samples_ = first_ + kept_.size() / unitsize;
    return true;
}

bool SampleStream::next_change(uint64_t* ns, bool* low)
{
    if (layout_.unitsize == 0)
        return false;
    size_t count = kept_.size() / layout_.unitsize;
    size_t at = find_change(kept_.data(), count, layout_, high_, scanned_);
    scanned_ = at;
    if (at == count)
        return false;
    high_ = !high_;
    *ns = time_of(first_ + at);
    *low = !high_;
    return true;
}

bool SampleStream::next_sample_change(const std::vector<uint8_t>& mask, uint64_t* ns,
                                      std::vector<uint8_t>* sample)
{
    const uint32_t unit = layout_.unitsize;
    if (unit == 0 || mask.size() != unit)
        return false;
    size_t count = kept_.size() / unit;
    for (size_t i = scanned_; i < count; i++) {
        const uint8_t* s = kept_.data() + i * unit;
        bool differs = last_.empty();
        for (uint32_t b = 0; b < unit && !differs; b++)
            differs = ((s[b] ^ last_[b]) & mask[b]) != 0;
        if (!differs)
            continue;
        last_.assign(s, s + unit);
        *sample = last_;
        *ns = time_of(first_ + i);
        scanned_ = i + 1;
        return true;
    }
    scanned_ = count;
    return false;
}

uint64_t SampleStream::time_of(uint64_t index) const
{
    if (samplerate_ == 0)
        return 0;
    // index = q * rate + r: q whole seconds and r / rate of one, so that
    // the product with 10^9 stays small for any length of capture.
    uint64_t seconds = index / samplerate_;
    uint64_t rest = index % samplerate_;
    __extension__ typedef unsigned __int128 Wide;
    return seconds * kNsPerSecond +
           static_cast<uint64_t>(static_cast<Wide>(rest) * kNsPerSecond / samplerate_);
}
