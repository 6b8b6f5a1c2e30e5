// SPDX-License-Identifier: GPL-3.0-or-later
// What every capture source gives the replay of the bus line.
//
// A source reads a capture (a VCD text, a file of samples, a live device)
// and tells the replay the changes of the line in machine time, one at a
// time and only as far as the replay asks, the capture's end, and the first
// fault with its position in the input.  It names the line it took once it
// knows which, and reports how far it has read for the status line.  While
// it waits for input it lets the host act on Ctrl-C, and a key on the
// keyboard ends the capture as the end of input would.
#include "platform/machine/outside_core.h"
#ifndef QARNBUS_PLATFORM_HOST_INPUT_CAPTURE_SOURCE_H
#define QARNBUS_PLATFORM_HOST_INPUT_CAPTURE_SOURCE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Returned by pending_time() once no change is left.
inline constexpr uint64_t kCaptureEnd = UINT64_MAX;

// The line as a source has read it so far.
struct CaptureState {
    bool low = false;     // true while the pin is low (a pulse); x and z are high
    bool ended = false;   // the input is exhausted or a fault stopped the source
    uint64_t end_ns = 0;  // the last valid time read: the capture's end once ended
    std::string fault;    // "capture line 12: timestamp goes backwards", or empty

    // The first fault ends the capture; later ones are not reported.
    // `position` is where in the input: "capture line 12".
    void fail(std::string_view position, std::string_view what);
};

// How the line was chosen, for the note that names it.
struct LineChoice {
    std::string shown;       // the line as the note names it: "D0", "tb.dut.busy"
    std::string name;        // the name it was chosen by, or empty: the first
    uint64_t candidates;     // without a name: the distinct 1-bit signals offered
    uint64_t other_matches;  // with a name: other 1-bit signals it names too
};

// The note on a line taken when the capture had others to offer: "bus line
// 'D0' (first of 8 one-bit variables; --line=NAME picks another)" (no
// program name, no newline), or empty when there was no choice.
std::string line_note(const LineChoice& choice);

// "--line=NAME" for a hint, NAME quoted and escaped where a capture's name
// holds blanks or bytes that are not printable.
std::string line_option(std::string_view name);

// The fault of a line named by a vector, which is `width` bits wide:
// "'gpio' is 8 bits wide: name one bit, --line=gpio[3]", with `example`
// as the bit.
std::string line_too_wide(std::string_view name, uint64_t width, int64_t example);

// The fault of a bit that a vector of bits [left:right] does not have:
// "'gpio' has bits [7:0], not 8: --line=gpio[3]".
std::string line_bit_outside(std::string_view name, int64_t bit, int64_t left, int64_t right);

// 'text' for a message: printable bytes as they are but for ' and \, which
// are escaped with a \, others as \xNN, cut after `max` bytes (then, or
// with `more`, "..." before the closing quote).
std::string quote(std::string_view text, bool more = false, size_t max = 40);

// A variable of the capture as it declares it, for a copy of the capture.
struct CaptureVar {
    std::string_view type;       // "wire", "reg", "real", "string"
    std::string_view size;       // "1", "8"
    std::string_view id;         // its identifier in the changes
    std::string_view reference;  // "busy", "data"
    std::string_view range;      // "[7:0]", "[3]", or empty
    bool line;                   // the bus line (the first variable that is)
};

// What a source may hand over besides the line, for a copy of the capture
// (--vcd): its declarations in their order as it reads them, then every
// value change of every variable, the line's too, in order, with its time.
// Values are as a value change dump writes them, a 1-bit value and then its
// identifier, any other value, a blank and its identifier: "0" "!", "b1010"
// "#", "r1.5" "$", "sText" "%".  A source that hands over nothing leaves
// the copy to the line alone, as the replay applies it.
struct CaptureCopy {
    void (*scope)(std::string_view type, std::string_view name);  // "module", "tb"
    void (*upscope)();
    void (*var)(const CaptureVar& var);
    // The header is over and was well formed: the fault that refuses the
    // capture (a channel asked for that it does not have), or empty.
    std::string (*declared)();
    void (*change)(uint64_t ns, std::string_view value, std::string_view id);
    // False when the line's own changes are not wanted: a source may then
    // leave them out (the VCD reader keeps its quick path for them).
    bool takes_line = true;
};

// What the source does while it waits for input, set by whoever replays it.
struct CaptureHooks {
    // The line taken and how it was chosen, once the source knows, before
    // its note and before the copy is handed any change.
    void (*line_taken)(const LineChoice& choice) = nullptr;
    void (*note)(const char* note) = nullptr;  // the line_note() of the line taken
    // Something in the capture that is no fault but changes what is seen,
    // said once: "capture line 12: ..." (no program name, no newline).
    void (*remark)(const char* remark) = nullptr;
    void (*wait_interrupted)() = nullptr;  // the host may act on signals now
    void (*wait_begins)() = nullptr;       // the source is about to block
    int stop_fd = -1;                      // input waiting here ends the capture
    bool (*stop_fd_heard)() = nullptr;     // if set, stop_fd counts only while true
    // If set, input on stop_fd ends the capture only when this says it is
    // a key for the program (the host may take some for itself).
    bool (*stop_fd_key)() = nullptr;
    const CaptureCopy* copy = nullptr;  // null: no copy is made
};

// Returns true once fd has input, has ended, or has failed (read() then
// tells which), false when input is waiting on hooks.stop_fd (a key, as
// hooks.stop_fd_key tells) while fd has none: the capture ends there.  Before a wait that would
// block, hooks.wait_begins runs.  hooks.wait_interrupted runs on every call, and during the wait on
// a signal and every 100 ms; the wait then goes on.
bool capture_wait_for_input(int fd, const CaptureHooks& hooks);

class CaptureSource {
public:
    CaptureSource() = default;
    CaptureSource(const CaptureSource&) = delete;
    CaptureSource& operator=(const CaptureSource&) = delete;
    virtual ~CaptureSource() = default;

    // Reads what the capture has before its first change (a VCD's header),
    // so that the note on the line, or a fault there, comes now.  Done by
    // the first pending_time() if not before.
    virtual void begin() = 0;
    // Machine time in ns of the first change not yet applied, or
    // kCaptureEnd when the capture has ended.  Values the capture gives
    // before its first time belong to time 0.
    virtual uint64_t pending_time() = 0;
    // Applies the pending change and reads on up to the next one.
    virtual void apply_pending() = 0;

    // Makes the line the one `name` names (each source says how names
    // work); to be called before the capture is read.
    virtual void set_line_name(std::string_view name) = 0;

    // For the status line: the bytes of input read up to the pending
    // change, and the capture's length in ns when known before its end (0:
    // not known; the replay then estimates it from the bytes).
    virtual uint64_t bytes_consumed() const = 0;
    virtual uint64_t length_ns() const { return 0; }
    // The samples' rate in Hz, 0 for a capture of timestamps (VCD).
    virtual uint64_t samplerate() const { return 0; }
    // What the capture is and its time base, for the health report: "VCD,
    // timescale 1 ns", "sigrok session file, 24 MHz".
    virtual std::string describe() const { return ""; }
    // The samples' rate in Hz, or 0: a capture of timestamps (VCD).
    virtual uint64_t samplerate_hz() const { return 0; }
    // The line taken and how, once the source knows which ("" before).
    const LineChoice& line_taken() const { return line_taken_; }
    const std::string& line_shown() const { return line_taken_.shown; }

    // Ends the capture where it stands: a live source stops acquiring.
    virtual void stop() { state_.ended = true; }

    bool line_low() const { return state_.low; }
    bool ended() const { return state_.ended; }
    uint64_t end_time() const { return state_.end_ns; }
    bool failed() const { return !state_.fault.empty(); }
    const std::string& error() const { return state_.fault; }

    void set_line_hook(void (*hook)(const LineChoice& choice)) { hooks_.line_taken = hook; }
    void set_note_hook(void (*hook)(const char* note)) { hooks_.note = hook; }
    void set_remark_hook(void (*hook)(const char* remark)) { hooks_.remark = hook; }
    void set_interrupt_hook(void (*hook)()) { hooks_.wait_interrupted = hook; }
    void set_wait_hook(void (*hook)()) { hooks_.wait_begins = hook; }
    void set_stop_fd(int fd, bool (*heard)() = nullptr, bool (*key)() = nullptr)
    {
        hooks_.stop_fd = fd;
        hooks_.stop_fd_heard = heard;
        hooks_.stop_fd_key = key;
    }
    // Before the capture is read: what the source hands over for a copy of
    // it, if it hands over anything.
    void set_copy(const CaptureCopy* copy)
    {
        hooks_.copy = copy;
        copy_changed();
    }

protected:
    // After set_copy: a source that has begun may drop its copy (and go
    // faster), but takes none it did not have.
    virtual void copy_changed() {}
    // Tells the hooks the line taken, and the note on it if there is one.
    void note_line(const LineChoice& choice);
    // For a source that hands its capture to another: `to` is given the
    // hooks this one was given, and this one takes the line `from` took.
    void pass_hooks(CaptureSource& to) const { to.hooks_ = hooks_; }
    void take_line_of(const CaptureSource& from) { line_taken_ = from.line_taken_; }

    CaptureState state_;
    CaptureHooks hooks_;

private:
    LineChoice line_taken_;
};

// A samplerate for a reader: "24 MHz", "1.5 kHz", "100 Hz".
std::string samplerate_text(uint64_t hz);

#endif
