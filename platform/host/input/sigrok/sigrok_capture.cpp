// SPDX-License-Identifier: GPL-3.0-or-later
// A libsigrok session's datafeed turned into the line's changes, the line chosen among channels.
#include "platform/host/input/sigrok/sigrok_capture.h"

#include <libsigrok/libsigrok.h>

#include <cstdio>
#include <vector>

#include "platform/host/input/sigrok/sigrok_context.h"

namespace {

// Channel names listed in the fault of a name that matches none.
constexpr size_t kListedChannels = 10;

// The samples held while the decoder has not yet reached them.  A file is
// read only as the decoder needs it, a block at a time; a device sends
// what it samples, and one faster than the decoder would fill memory
// without bound.
constexpr size_t kHeldSamplesLimit = size_t{64} << 20;

// "1.234567 s": a time in a fault.
std::string seconds_text(uint64_t ns)
{
    char text[40];
    std::snprintf(text, sizeof text, "%llu.%06llu s",
                  static_cast<unsigned long long>(ns / 1000000000),
                  static_cast<unsigned long long>(ns % 1000000000 / 1000));
    return text;
}

// The logic channels of a device, in their order.
std::vector<const sr_channel*> logic_channels(const sr_dev_inst* device)
{
    std::vector<const sr_channel*> channels;
    for (GSList* l = sr_dev_inst_channels_get(device); l; l = l->next) {
        auto* channel = static_cast<const sr_channel*>(l->data);
        if (channel->type == SR_CHANNEL_LOGIC)
            channels.push_back(channel);
    }
    return channels;
}

}  // namespace

SigrokCapture::~SigrokCapture()
{
    if (session_) {
        stop_session();
        sr_session_destroy(session_);
    }
}

bool SigrokCapture::new_session()
{
    sr_context* context = sigrok_context(&state_.fault);
    if (!context)
        return false;
    sr_session* session;
    int ret = sr_session_new(context, &session);
    if (ret != SR_OK) {
        fail("libsigrok cannot make a session: " + sigrok_error(ret));
        return false;
    }
    attach(session);
    return true;
}

void SigrokCapture::attach(sr_session* session)
{
    session_ = session;
    sr_session_datafeed_callback_add(session_, on_packet, this);
    sr_session_stopped_callback_set(session_, on_stopped, this);
}

bool SigrokCapture::start_session()
{
    sigrok_said_clear();
    int ret;
    {
        SignalsBlocked blocked;
        ret = sr_session_start(session_);
    }
    if (ret != SR_OK) {
        fail("libsigrok cannot start it: " + sigrok_error(ret));
        return false;
    }
    running_ = true;
    return true;
}

bool SigrokCapture::choose_line(const sr_dev_inst* device)
{
    std::vector<const sr_channel*> channels = logic_channels(device);
    logic_channels_ = static_cast<uint32_t>(channels.size());
    if (channels.empty()) {
        fail("no logic channel");
        return false;
    }
    const sr_channel* line = nullptr;
    uint64_t others_named = 0;
    for (const sr_channel* channel : channels) {
        if (!line_name_.empty() && line_name_ != channel->name)
            continue;
        if (line)
            others_named++;
        else
            line = channel;
    }
    if (!line) {
        std::string what = "no channel named " + quote(line_name_) + "; the capture has ";
        for (size_t i = 0; i < channels.size() && i < kListedChannels; i++)
            what += (i ? ", " : "") + quote(channels[i]->name);
        if (channels.size() > kListedChannels)
            what += " and " + std::to_string(channels.size() - kListedChannels) + " more";
        fail(what);
        return false;
    }
    samples_.set_channel(static_cast<uint32_t>(line->index));
    channels_.clear();
    for (const sr_channel* channel : channels)
        channels_.push_back({channel, static_cast<uint32_t>(channel->index), {}});
    // The note comes when the capture is first read, as a VCD header's.
    choice_ = {line->name, line_name_, channels.size(), others_named};
    if (opened_)
        note_line(choice_);
    // A source that learns its channels from its first data (an input
    // module) declares them to the copy now, before any change.
    if (advanced_ && hooks_.copy && !copy_)
        declare_copy();
    return true;
}

void SigrokCapture::stop_session()
{
    if (!running_)
        return;
    sr_session_stop(session_);
    while (running_)
        g_main_context_iteration(nullptr, TRUE);
}

bool SigrokCapture::iterate(bool block)
{
    if (!running_)
        return false;
    g_main_context_iteration(nullptr, block);
    return true;
}

void SigrokCapture::on_packet(const sr_dev_inst*, const sr_datafeed_packet* packet, void* self)
{
    static_cast<SigrokCapture*>(self)->take(*packet);
}

void SigrokCapture::on_stopped(void* self)
{
    static_cast<SigrokCapture*>(self)->running_ = false;
}

void SigrokCapture::take(const sr_datafeed_packet& packet)
{
    if (state_.ended)
        return;
    switch (packet.type) {
    case SR_DF_META: {
        auto* meta = static_cast<const sr_datafeed_meta*>(packet.payload);
        for (GSList* l = meta->config; l; l = l->next) {
            auto* config = static_cast<const sr_config*>(l->data);
            if (config->key != SR_CONF_SAMPLERATE)
                continue;
            uint64_t hz = g_variant_get_uint64(config->data);
            if (samples_.samples() > 0 && hz != samples_.samplerate())
                fail("the samplerate changes during the capture");
            else
                samples_.set_samplerate(hz);
        }
        break;
    }
    case SR_DF_LOGIC: {
        auto* logic = static_cast<const sr_datafeed_logic*>(packet.payload);
        if (samples_.samplerate() == 0)
            fail(no_samplerate_);
        else if (samples_.unitsize() == 0 && !channels_fit(logic->unitsize))
            break;
        else if (samples_.held_bytes() + logic->length > kHeldSamplesLimit)
            fail("the decoder fell behind: the samples from " + seconds_text(samples_.end_ns()) +
                 " on are lost (" + behind_hint_ + ")");
        else if (!samples_.append(static_cast<const uint8_t*>(logic->data), logic->length,
                                  logic->unitsize))
            fail("samples of " + std::to_string(logic->unitsize) + " bytes after samples of " +
                 std::to_string(samples_.unitsize()));
        break;
    }
    case SR_DF_END:
        feed_ended_ = true;
        break;
    default:
        break;
    }
}

// Every enabled channel has its bit in a sample of `unitsize` bytes, or
// the capture fails: no channel is read from the bytes of another sample.
bool SigrokCapture::channels_fit(uint32_t unitsize)
{
    for (const Channel& c : channels_) {
        if (!c.channel->enabled || c.bit < uint64_t{unitsize} * 8)
            continue;
        fail("channel " + quote(c.channel->name) + " is bit " + std::to_string(c.bit) +
             ", beyond samples of " + std::to_string(unitsize) +
             (unitsize == 1 ? " byte" : " bytes"));
        return false;
    }
    return true;
}

void SigrokCapture::begin()
{
    if (opened_)
        return;
    opened_ = true;
    if (!choice_.shown.empty())
        note_line(choice_);
    if (!open())
        state_.ended = true;
    else if (hooks_.copy && !channels_.empty() && !copy_)
        declare_copy();
}

void SigrokCapture::declare_copy()
{
    copy_ = hooks_.copy;
    // The channels enabled, as sigrok-cli's VCD of the capture has them,
    // with its identifiers: '!' on, a character a channel.
    std::erase_if(channels_, [](const Channel& c) { return !c.channel->enabled; });
    for (size_t i = 0; i < channels_.size(); i++)
        for (size_t n = i;; n = n / 94 - 1) {
            channels_[i].id.insert(channels_[i].id.begin(), static_cast<char>('!' + n % 94));
            if (n < 94)
                break;
        }
    copy_->scope("module", "libsigrok");
    for (const Channel& c : channels_) {
        if (mask_.size() <= c.bit / 8)
            mask_.resize(c.bit / 8 + 1);
        mask_[c.bit / 8] |= static_cast<uint8_t>(1u << (c.bit % 8));
        copy_->var({"wire", "1", c.id, c.channel->name, "", c.bit == samples_.channel()});
    }
    copy_->upscope();
    if (std::string fault = copy_->declared(); !fault.empty())
        fail(fault);
}

// The channels that changed at the pending sample, in their order.
void SigrokCapture::copy_changes()
{
    for (const Channel& c : channels_) {
        uint8_t bit = static_cast<uint8_t>(1u << (c.bit % 8));
        bool now = pending_sample_[c.bit / 8] & bit;
        if (copied_sample_.empty() || now != static_cast<bool>(copied_sample_[c.bit / 8] & bit))
            copy_->change(pending_ns_, now ? "1" : "0", c.id);
    }
    copied_sample_ = pending_sample_;
}

uint64_t SigrokCapture::pending_time()
{
    if (!advanced_) [[unlikely]] {
        begin();
        advanced_ = true;
        advance();
    }
    return pending_ns_;
}

void SigrokCapture::apply_pending()
{
    if (pending_ns_ == kCaptureEnd)
        return;
    state_.low = pending_low_;
    reached_ns_ = pending_ns_;
    if (copy_ && !pending_sample_.empty()) {
        copy_changes();
        pending_sample_.clear();
    }
    advance();
}

// The next change of the line, read on for while the samples in hand hold
// none.  Where they run out the line holds its level up to their last
// sample: that time is pending too, with no change, so that the replay goes
// on up to it before the source waits for more (a live device).  The
// capture's end is the last such time, as a VCD's last timestamp.
void SigrokCapture::advance()
{
    if (at_end_) {
        pending_ns_ = kCaptureEnd;
        return;
    }
    for (;;) {
        uint64_t ns;
        bool low;
        if (copy_ && !state_.ended) {
            // Every channel followed: any change is pending.  All of them
            // fit in a sample (channels_fit).
            if (mask_.size() < samples_.unitsize())
                mask_.resize(samples_.unitsize());
            if (samples_.next_sample_change(mask_, &ns, &pending_sample_)) {
                pending_ns_ = ns;
                uint32_t line = samples_.channel();
                pending_low_ = !(pending_sample_[line / 8] >> (line % 8) & 1);
                return;
            }
        } else if (!state_.ended && samples_.next_change(&ns, &low)) {
            pending_ns_ = ns;
            pending_low_ = low;
            return;
        }
        bool more = !state_.ended && !feed_ended_;
        if (more && samples_.samples() > 0) {
            state_.end_ns = samples_.time_of(samples_.samples() - 1);
            if (state_.end_ns > reached_ns_) {
                pending_ns_ = state_.end_ns;
                pending_low_ = state_.low;
                return;
            }
        }
        if (!more || !pump())
            break;
    }
    finish();
}

// The capture ends at the time of its sample count: pending, with no
// change, unless the capture ends at 0.
void SigrokCapture::finish()
{
    uint64_t expected = expected_samples();
    if (expected > samples_.samples() && !state_.ended)
        fail("the logic data stops at sample " + std::to_string(samples_.samples()) + " of " +
             std::to_string(expected) + ": damaged?");
    at_end_ = true;
    state_.end_ns = samples_.end_ns();
    pending_ns_ = state_.end_ns > reached_ns_ ? state_.end_ns : kCaptureEnd;
    pending_low_ = state_.low;
    state_.ended = true;
    if (session_)
        halt();
}

uint64_t SigrokCapture::expected_samples() const
{
    uint32_t unitsize = samples_.unitsize() ? samples_.unitsize() : (logic_channels_ + 7) / 8;
    return unitsize ? expected_bytes_ / unitsize : 0;
}

uint64_t SigrokCapture::length_ns() const
{
    return samples_.time_of(expected_samples());
}

void SigrokCapture::stop()
{
    at_end_ = true;
    state_.ended = true;
    state_.end_ns = samples_.end_ns();
    pending_ns_ = kCaptureEnd;
    if (session_)
        halt();
}

std::string SigrokCapture::describe() const
{
    std::string text = "sigrok " + position_;
    return samples_.samplerate() ? text + ", " + samplerate_text(samples_.samplerate()) : text;
}
