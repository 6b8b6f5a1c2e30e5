// SPDX-License-Identifier: GPL-3.0-or-later
// The capture source for IEEE 1364 value change dump text.
//
// The reader follows one variable, the line (vcd_header.h says which).  It
// reads ahead only as far as the caller asks, one timestamp at a time, and
// stops reading at the end of the next timestamp token, so a live pipe is
// decoded as its data arrives and never waited on before the caller needs
// the next timestamp; its memory does not depend on the length of the
// capture.
#include "platform/machine/outside_core.h"
#ifndef QARNBUS_PLATFORM_HOST_INPUT_VCD_READER_H
#define QARNBUS_PLATFORM_HOST_INPUT_VCD_READER_H

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/host/input/capture_source.h"
#include "platform/host/input/vcd_body.h"
#include "platform/host/input/vcd_header.h"
#include "platform/host/input/vcd_scanner.h"

class VcdReader final : public CaptureSource {
public:
    // Reads from the file descriptor fd, which stays open and owned by the
    // caller, after `head`, the first bytes of its input read already.
    explicit VcdReader(int fd, std::string_view head = {});
    // Reads the given text; the text must outlive the reader.
    explicit VcdReader(std::string_view text);

    // Reads the header.
    void begin() override;
    // A pending change is a timestamp (which may leave the line as it was).
    uint64_t pending_time() override
    {
        if (!started_) [[unlikely]]
            start();
        return state_.ended ? kCaptureEnd : body_.pending();
    }
    void apply_pending() override
    {
        if (pending_time() != kCaptureEnd)
            body_.run(false);
    }

    // The line is the first 1-bit variable (not a real nor an event) that
    // `name` names: its reference as declared ("busy", "D3", an escaped
    // \bus[0] with or without its backslash), the reference with its bit
    // select ("data[3]" for "data [3]"), either of them after the scope path
    // joined by dots ("tb.dut.busy").  A header with none is malformed.
    void set_line_name(std::string_view name) override { line_name_.assign(name); }

    uint64_t bytes_consumed() const override { return scanner_.bytes_consumed(); }
    std::string describe() const override;

private:
    // The changes of the line take their quick path again once no copy
    // wants them.
    void copy_changed() override
    {
        if (started_ && !hooks_.copy)
            body_.begin(nullptr);
    }
    // Reads the values before the first timestamp, after the header.
    void start();

    VcdScanner scanner_;
    VcdDeclarations declared_;
    VcdBody body_;
    std::string line_name_;
    bool begun_ = false;    // the header has been read
    bool started_ = false;  // and the values before the first timestamp
};

#endif
