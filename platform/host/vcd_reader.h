// Streaming reader for the bus capture: IEEE 1364 value change dump text.
//
// The reader follows one variable, the line: the first one the header
// declares with size 1 that is not a real or an event, or the first such one
// a name given to the reader matches.  It reads ahead only
// as far as the caller asks, one timestamp at a time, so a live pipe is
// decoded as its data arrives, and its memory does not depend on the length
// of the capture.
#include "platform/machine/outside_core.h"
#ifndef QARNBUS_PLATFORM_HOST_VCD_READER_H
#define QARNBUS_PLATFORM_HOST_VCD_READER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Returned by pending_time() once no timestamp is left.
inline constexpr uint64_t kCaptureEnd = UINT64_MAX;

class VcdReader {
public:
    // Reads from the file descriptor fd, which stays open and owned by the
    // caller.
    explicit VcdReader(int fd);
    // Reads the given text; the text must outlive the reader.
    explicit VcdReader(std::string_view text);

    VcdReader(const VcdReader&) = delete;
    VcdReader& operator=(const VcdReader&) = delete;
    ~VcdReader();

    // Machine time in ns of the first timestamp not yet applied, or
    // kCaptureEnd when the capture has ended (end of input or an error).
    // Reads the header on the first call.  Values given before the first
    // timestamp belong to time 0.
    uint64_t pending_time();
    // Applies the value changes of the pending timestamp and reads on up to
    // the next timestamp, the end of input or an error.
    void apply_pending();

    // The line's level after everything applied so far: true while the pin
    // is low (a pulse).  High before the line's first value; x and z are high.
    bool line_low() const { return line_low_; }

    // True once the input is exhausted or an error has stopped the reader.
    bool ended() const { return ended_; }
    // The last valid timestamp in ns (0 if none): the capture's end once
    // ended(), before that the last timestamp read so far.
    uint64_t end_time() const { return end_time_; }
    // The bytes of input read up to the pending timestamp.
    uint64_t bytes_consumed() const;

    // The first fault found in the input, if any: "capture line 12:
    // timestamp goes backwards" (no program name, no newline).
    bool failed() const { return !error_.empty(); }
    const std::string& error() const { return error_; }

    // Makes the line the first 1-bit variable (not a real nor an event) that
    // `name` names: its reference as declared ("busy", "D3", an escaped
    // \bus[0] with or without its backslash), the reference with its bit
    // select ("data[3]" for "data [3]"), either of them after the scope path
    // joined by dots ("tb.dut.busy").  A header with none is malformed.  To
    // be called before the header is read.
    void set_line_name(std::string_view name);
    // Called once, when the header has been read, with a note on the line
    // taken when the header had others to offer: "bus line 'D0' (the first
    // of 8 one-bit variables; --line=NAME picks another)" (no program name,
    // no newline).
    void set_note_hook(void (*hook)(const char* note)) { note_hook_ = hook; }
    // Called when a wait for input is interrupted by a signal, before it is
    // retried, so that the caller can act on Ctrl-C while the capture stalls.
    void set_interrupt_hook(void (*hook)()) { interrupt_hook_ = hook; }
    // Called before the reader blocks waiting for more input.
    void set_wait_hook(void (*hook)()) { wait_hook_ = hook; }
    // While the reader waits for input, input waiting unread on `fd` (a key
    // on the keyboard) ends the capture, as the end of input would.
    void set_stop_fd(int fd) { stop_fd_ = fd; }

private:
    struct Impl;
    Impl* impl_;
    bool line_low_ = false;
    bool ended_ = false;
    uint64_t end_time_ = 0;
    std::string error_;
    void (*note_hook_)(const char*) = nullptr;
    void (*interrupt_hook_)() = nullptr;
    void (*wait_hook_)() = nullptr;
    int stop_fd_ = -1;
};

#endif
