// SPDX-License-Identifier: GPL-3.0-or-later
// The value changes of a value change dump, after its header: the line's
// level at each timestamp, read one timestamp at a time.
//
// Nearly all of a capture is timestamps and changes of the line, which a
// quick path takes directly from the bytes in hand; anything else, and
// anything at the end of the bytes in hand, goes the general way, which
// reads it from the same place in the same way.
#include "platform/machine/outside_core.h"
#ifndef QARNBUS_PLATFORM_HOST_INPUT_VCD_BODY_H
#define QARNBUS_PLATFORM_HOST_INPUT_VCD_BODY_H

#include <cstdint>
#include <string>

#include "platform/host/input/capture_source.h"
#include "platform/host/input/vcd_header.h"
#include "platform/host/input/vcd_scanner.h"

class VcdBody {
public:
    // The changes the scanner reads go into its state.
    // A remark goes to `hooks`.
    VcdBody(VcdScanner& in, const VcdDeclarations& declared, const CaptureHooks& hooks)
        : in_(in), declared_(declared), hooks_(hooks)
    {
    }

    // Reads on up to the next timestamp, which becomes pending, or to the
    // end of input or a fault, applying the value changes on the way.
    // Right after the header (first), stops before a value change instead:
    // the values before the first timestamp are pending at time 0.
    void run(bool first);

    // Machine time in ns of the pending timestamp.
    uint64_t pending() const { return pending_; }

    // Once the header is read, before the first run: every change goes to
    // `copy` too (null: nowhere).  A vector value longer than the scanner
    // keeps goes as "bx".
    void begin(const CaptureCopy* copy);

    // What a token is, by its first byte.
    enum class Start : uint8_t;

private:
    enum class Quick { kNone, kTime, kChange };

    void run_generally(bool first);
    Quick quick_line();
    void body_keyword(const Token& t);
    char line_digit(const char* digits, uint64_t count, size_t shown, char last) const;
    void change(char v, const char* id, size_t size, bool cut, uint64_t at);
    void value(Start kind, const Token& t);
    void timestamp(const Token& t);

    VcdScanner& in_;
    const VcdDeclarations& declared_;
    const CaptureHooks& hooks_;
    bool told_not_a_bit_ = false;  // of a value of the line that is not a bit
    uint64_t pending_ = 0;
    // The last timestamp's tick count; UINT64_MAX when it is that or more,
    // which the quick path leaves to the general one, and then exact in
    // last_wide_tick_.
    uint64_t last_tick_ = 0;
    __extension__ unsigned __int128 last_wide_tick_ = 0;
    bool have_tick_ = false;
    const CaptureCopy* copy_ = nullptr;
    // The line's one-byte identifier, which the quick path takes changes
    // of, or -1: none (a longer one, or every change handed to the copy).
    int quick_line_id_ = -1;
    std::string copied_value_;  // a value read before its identifier
};

#endif
