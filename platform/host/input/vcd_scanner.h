// SPDX-License-Identifier: GPL-3.0-or-later
// The text of a value change dump as tokens, with their lines.
//
// The scanner works on a fixed buffer filled by read(2) (or on the caller's
// text, which needs no buffer).  A token is a run of bytes between white
// space; only its first kKeep bytes, its length, its last byte and the
// classes all its bytes share are kept, so no line, value, name or comment,
// however long, makes the reader use more memory.  Input is read only when
// the bytes in hand are used up.  Producers' own lines ("META samplerate:
// ...") are skipped where a token may begin.  The first fault found is the
// capture's, with its line.
#include "platform/machine/outside_core.h"
#ifndef QARNBUS_PLATFORM_HOST_INPUT_VCD_SCANNER_H
#define QARNBUS_PLATFORM_HOST_INPUT_VCD_SCANNER_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/host/input/capture_source.h"

inline constexpr size_t kVcdBufferSize = 64 * 1024;
// Bytes of a token kept for its meaning: an identifier, a keyword, a number.
inline constexpr size_t kKeep = 1024;

enum : uint8_t {
    kSpace = 1,   // separates tokens
    kVector = 2,  // a digit of a vector value
    kReal = 4,    // a character of a real value (digits, sign, exponent, nan, inf)
    kDigit = 8,
    kPrint = 16,  // printable and not blank: may be part of an identifier
    kLow = 32,    // a value that puts the pin low
    // A letter that may start a producer's own line rather than VCD
    // ("META samplerate: ...", "A0: -10.0000 V DC"): one that cannot start a
    // vector, real or x/z value change.
    kMetaStart = 64,
    // A digit that extends a vector value shorter than its vector: x and z
    // (and the other unknown states of some producers), where 0 and 1 are
    // extended with 0.
    kExtends = 128,
};

struct VcdClasses {
    uint8_t c[256] = {};
    constexpr VcdClasses()
    {
        for (const char* s = " \t\n\r\v\f"; *s; ++s)
            c[uint8_t(*s)] |= kSpace;
        for (int i = 0x21; i < 0x7f; ++i)
            c[i] |= kPrint;
        for (const char* s = "01xXzZuUwWlLhH-"; *s; ++s)
            c[uint8_t(*s)] |= kVector;
        for (const char* s = "0123456789+-.eEnNaAiIfFtTyY"; *s; ++s)
            c[uint8_t(*s)] |= kReal;
        for (int i = '0'; i <= '9'; ++i)
            c[i] |= kDigit;
        for (const char* s = "0lL"; *s; ++s)
            c[uint8_t(*s)] |= kLow;
        for (int i = 0; i < 26; ++i) {
            c['a' + i] |= kMetaStart;
            c['A' + i] |= kMetaStart;
        }
        for (const char* s = "bBrRxXzZ"; *s; ++s)
            c[uint8_t(*s)] &= uint8_t(~kMetaStart);
        for (const char* s = "xXzZuUwW-"; *s; ++s)
            c[uint8_t(*s)] |= kExtends;
    }
    uint8_t operator[](char ch) const { return c[uint8_t(ch)]; }
};
inline constexpr VcdClasses kClasses;

inline bool is_space(char ch)
{
    return kClasses[ch] & kSpace;
}

enum class Keyword {
    kNone,
    kDate,
    kVersion,
    kComment,
    kTimescale,
    kScope,
    kUpscope,
    kVar,
    kEnddefinitions,
    kDumpvars,
    kDumpall,
    kDumpon,
    kDumpoff,
    kEnd,
};

// One token of the input.  text holds its first `shown` bytes; the rest, if
// any, was skipped.  text is valid until the next token is read.
struct Token {
    const char* text = nullptr;
    size_t shown = 0;
    uint64_t size = 0;
    uint64_t line = 0;
    char last = 0;
    uint8_t tail = 0;  // classes shared by all bytes after the first (when cut)
    bool cut = false;  // size > shown

    std::string_view view() const { return {text, shown}; }
    bool is(std::string_view s) const { return !cut && view() == s; }
    // Classes shared by every byte after the first.
    uint8_t tail_classes() const
    {
        if (cut)
            return tail;
        uint8_t c = 0xff;
        for (size_t i = 1; i < shown; ++i)
            c &= kClasses[text[i]];
        return c;
    }
    Keyword keyword() const;
};

inline std::string quote(const Token& t)
{
    return quote(t.view(), t.cut);
}

std::string_view keyword_name(Keyword k);

class VcdScanner {
public:
    // Reads from fd, which stays the caller's, after `head`: bytes of its
    // input read already (a few, to tell its format).  `hooks` and `state`
    // must outlive the scanner.
    VcdScanner(int fd, std::string_view head, const CaptureHooks& hooks, CaptureState& state);
    // Reads the caller's text, which must outlive the scanner.
    VcdScanner(std::string_view text, const CaptureHooks& hooks, CaptureState& state);

    // The fault of line `at`.  When the input ends inside the line at pos,
    // with nothing but blanks after the fault, the fault says so: the line
    // may be cut off.  After a key ended the input, a fault is that of the
    // line the key cut short, which is not reported: the capture just ends.
    void fail(uint64_t at, const std::string& what);
    // The same, for a fault that the end of the input cannot explain.
    void fail_whole(uint64_t at, const std::string& what);

    enum class Fill { kMore, kEnd, kFull };
    // Reads more input after end, keeping the bytes from keep on (keep <=
    // pos): when the buffer has no room left after them, they are moved to
    // its front, and keep and pos follow them.  kFull: they fill the whole
    // buffer, nothing could be read.
    Fill fill(const char*& keep);

    // Skips white space, and producers' own lines when meta is set.  False
    // at the end of input.
    bool skip_space(bool meta)
    {
        while (pos < end) {
            char c = *pos;
            if (!is_space(c)) {
                if (meta && line_start_ && !meta_checked_ && (kClasses[c] & kMetaStart))
                    return skip_space_slowly(meta);
                return true;
            }
            if (c == '\n') {
                ++line;
                line_start_ = true;
            } else {
                line_start_ = false;
            }
            ++pos;
        }
        return skip_space_slowly(meta);
    }

    // Reads the token at pos (not white space).
    Token token()
    {
        const char* p = pos;
        while (p < end && !is_space(*p))
            ++p;
        if (p == end || size_t(p - pos) > kKeep)
            return token_slowly();
        Token t;
        t.line = last_line = line;
        line_start_ = false;
        meta_checked_ = false;
        t.text = pos;
        t.shown = size_t(p - pos);
        t.size = t.shown;
        t.last = p[-1];
        pos = p;
        return t;
    }

    bool next(Token& t, bool meta)
    {
        if (!skip_space(meta))
            return false;
        t = token();
        return true;
    }

    // A token taken without token(), up to `after`, as token() leaves it.
    void took(uint64_t newline, const char* after)
    {
        line += newline;
        last_line = line;
        line_start_ = false;
        meta_checked_ = false;
        pos = after;
    }

    // The fault of a block with no $end, which began at line `at`; false.
    bool not_closed(Keyword k, uint64_t at);
    // Skips the rest of a block up to its $end.
    bool skip_block(Keyword k, uint64_t at);
    // The same for a declaration, which holds no keyword: one there means
    // that the declaration has no $end.
    bool skip_declaration(Keyword k, uint64_t at);

    uint64_t bytes_consumed() const { return bytes_in_ - uint64_t(end - pos); }

    // [pos, end) is what is in hand.
    const char* pos = nullptr;
    const char* end = nullptr;
    uint64_t line = 1;       // of pos
    uint64_t last_line = 1;  // of the last token read
    CaptureState& state;

private:
    bool skip_space_slowly(bool meta);
    bool meta_line();
    void skip_line();
    Token token_slowly();
    Token long_token(Token& t, const char* start);
    bool cut_off_here();

    const CaptureHooks& hooks_;
    int fd_ = -1;
    std::unique_ptr<char[]> buffer_;
    bool input_done_ = true;
    bool input_ended_ = false;   // its end was seen (not a key, not a read error)
    bool stopped_ = false;       // a key ended the input
    uint64_t bytes_in_ = 0;      // read from fd, or the caller's text
    bool line_start_ = true;     // pos is the first byte of a line
    bool meta_checked_ = false;  // the line at pos was found to be VCD
    char spill_[kKeep];          // the kept bytes of a token too long for the buffer
};

#endif
