// SPDX-License-Identifier: GPL-3.0-or-later
// The bus line's changes in a logic analyzer's samples, as they arrive.
//
// The samples come in blocks of any size (a packet of libsigrok's
// datafeed); the stream keeps those not yet searched and finds the line's
// changes in them one at a time.  A sample's time is its index over the
// samplerate in ns, rounded down, worked out in integers from the index.
#include "platform/machine/outside_core.h"
#ifndef QARNBUS_PLATFORM_HOST_INPUT_SIGROK_SAMPLE_STREAM_H
#define QARNBUS_PLATFORM_HOST_INPUT_SIGROK_SAMPLE_STREAM_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/host/input/sigrok/sample_scan.h"

class SampleStream {
public:
    // The line is channel `channel` (its bit in a sample).
    void set_channel(uint32_t channel) { layout_.channel = channel; }
    uint32_t channel() const { return layout_.channel; }
    void set_samplerate(uint64_t hz) { samplerate_ = hz; }
    uint64_t samplerate() const { return samplerate_; }
    // Bytes a sample, once the first block has come (0 before).
    uint32_t unitsize() const { return layout_.unitsize; }

    // Appends the samples in `bytes` bytes of `unitsize` each (a partial
    // sample at the end waits for the rest).  False, and nothing appended,
    // when unitsize differs from the earlier blocks' or does not hold the
    // channel.
    bool append(const uint8_t* data, size_t bytes, uint32_t unitsize);

    // The next change of the line among the samples appended: its time and
    // level.  False when they hold no other change; the line is then at
    // its last level up to end_ns().  Before the first sample the line is
    // high (1).
    bool next_change(uint64_t* ns, bool* low);

    // The next sample among those appended whose bits under `mask` (a
    // sample's worth of bytes) differ from the sample before (any, for the
    // first): its time and its bytes in *sample.  False when they hold no
    // other.  Used instead of next_change() when every channel is followed.
    bool next_sample_change(const std::vector<uint8_t>& mask, uint64_t* ns,
                            std::vector<uint8_t>* sample);

    // The bytes of the samples appended and not yet searched.
    size_t held_bytes() const { return kept_.size() - scanned_ * layout_.unitsize; }
    // Samples appended so far (whole ones).
    uint64_t samples() const { return samples_; }
    // The time of sample `index`: index / samplerate seconds, in ns,
    // rounded down.  0 while the samplerate is 0.
    uint64_t time_of(uint64_t index) const;
    // The time of the sample after the last: where the samples end.
    uint64_t end_ns() const { return time_of(samples_); }

private:
    SampleLayout layout_ = {0, 0};
    uint64_t samplerate_ = 0;
    uint64_t samples_ = 0;
    bool high_ = true;           // the line's level at sample `first_ + scanned_`
    std::vector<uint8_t> kept_;  // samples not yet searched (and a partial one)
    uint64_t first_ = 0;         // index of the first sample in kept_
    size_t scanned_ = 0;         // samples of kept_ already searched
    std::vector<uint8_t> last_;  // next_sample_change(): the sample before
};

#endif
