// SPDX-License-Identifier: GPL-3.0-or-later
// What the capture sources through libsigrok share: a session whose
// datafeed brings the samples, the bus line chosen among its device's
// logic channels, and the line's changes found in the samples as the
// replay asks for them.  A source reads on (pump) only when the samples in
// hand hold no further change.
#include "platform/machine/outside_core.h"
#ifndef QARNBUS_PLATFORM_HOST_INPUT_SIGROK_SIGROK_CAPTURE_H
#define QARNBUS_PLATFORM_HOST_INPUT_SIGROK_SIGROK_CAPTURE_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/input/input.h"
#include "platform/host/input/sigrok/sample_stream.h"

struct sr_channel;
struct sr_dev_inst;
struct sr_session;
struct sr_datafeed_packet;

class SigrokCapture : public CaptureSource {
public:
    ~SigrokCapture() override;

    // Opens the capture: a session file is loaded and its line chosen.
    void begin() override;
    uint64_t pending_time() override;
    void apply_pending() override;
    // The line is the logic channel of that name ("D3"); without a name,
    // the first logic channel.
    void set_line_name(std::string_view name) override { line_name_ = name; }
    uint64_t bytes_consumed() const override { return bytes_consumed_; }
    uint64_t length_ns() const override;
    uint64_t samplerate() const override { return samples_.samplerate(); }
    std::string describe() const override;
    uint64_t samplerate_hz() const override { return samples_.samplerate(); }
    void stop() override;

protected:
    // `position` names the input in faults: "session file".
    explicit SigrokCapture(std::string position) : position_(std::move(position)) {}

    // Opens the capture and starts its datafeed: false after a fault.
    virtual bool open() = 0;
    // Makes more of the datafeed arrive: false once nothing more will.
    virtual bool pump() = 0;
    // Ends the datafeed where it stands, for good: a device also closes.
    virtual void halt() { stop_session(); }

    // A new session, its datafeed going to this source: false after a
    // fault.
    bool new_session();
    // The source's session from now on, its datafeed going to this source.
    void attach(sr_session* session);
    // Starts the session's acquisition: false after a fault.
    bool start_session();
    // Stops a running session and waits until it has stopped.
    void stop_session();
    // Chooses the line among the logic channels of `device`: false after
    // a fault ("no channel named 'D9'; the device has 'D0', ...").
    bool choose_line(const sr_dev_inst* device);
    // Runs the session's main loop once, blocking for an event if
    // `block`: false once the session has stopped.
    bool iterate(bool block);
    void fail(std::string_view what) { state_.fail(position_, what); }
    void set_position(std::string position) { position_ = std::move(position); }

    sr_session* session_ = nullptr;
    bool running_ = false;  // the session is started and has not stopped
    bool feed_ended_ = false;
    SampleStream samples_;
    uint64_t bytes_consumed_ = 0;
    // The bytes of logic data the capture holds, when known before they
    // come (0: not known), and the logic channels of its samples.
    uint64_t expected_bytes_ = 0;
    uint32_t logic_channels_ = 0;
    // The fault for samples that come without a samplerate.
    std::string no_samplerate_ = "the samples have no samplerate";
    // What to do when the samples come faster than the decoder reads them.
    std::string behind_hint_ = "a lower samplerate keeps up";

private:
    static void on_packet(const sr_dev_inst* device, const sr_datafeed_packet* packet, void* self);
    static void on_stopped(void* self);
    void take(const sr_datafeed_packet& packet);
    bool channels_fit(uint32_t unitsize);
    void advance();
    void finish();
    uint64_t expected_samples() const;

    std::string position_;
    std::string line_name_;
    // For a copy of the capture (--vcd): every logic channel, declared as
    // sigrok-cli's VCD declares it, and each sample that changes any.
    void declare_copy();
    void copy_changes();
    struct Channel {
        const sr_channel* channel;
        uint32_t bit;    // in a sample
        std::string id;  // in the copy's changes
    };
    std::vector<Channel> channels_;
    const CaptureCopy* copy_ = nullptr;  // null: the line alone is followed
    std::vector<uint8_t> mask_;          // the channels' bits in a sample
    std::vector<uint8_t> pending_sample_, copied_sample_;

    bool opened_ = false;    // begin() has opened the capture
    bool advanced_ = false;  // and the first change has been looked for
    LineChoice choice_;      // the line, once chosen
    uint64_t pending_ns_ = kCaptureEnd;
    bool pending_low_ = false;
    uint64_t reached_ns_ = 0;  // the time of the last change applied
    bool at_end_ = false;      // the capture's end is pending or applied
};

#endif
