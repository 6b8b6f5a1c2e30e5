// SPDX-License-Identifier: GPL-3.0-or-later
// The VCD body: timestamps and value changes, the common ones taken on a quick path.
#include "platform/host/input/vcd_body.h"

#include <cstring>
#include <string>

enum class VcdBody::Start : uint8_t { kBad, kTime, kKeyword, kScalar, kVector, kReal, kString };

namespace {

struct StartTable {
    using Start = VcdBody::Start;
    Start s[256] = {};
    constexpr StartTable()
    {
        s[uint8_t('#')] = Start::kTime;
        s[uint8_t('$')] = Start::kKeyword;
        for (const char* p = "01xXzZuUwWlLhH-"; *p; ++p)
            s[uint8_t(*p)] = Start::kScalar;
        s[uint8_t('b')] = s[uint8_t('B')] = Start::kVector;
        s[uint8_t('r')] = s[uint8_t('R')] = Start::kReal;
        s[uint8_t('s')] = s[uint8_t('S')] = Start::kString;  // GTKWave's string values
    }
};

// Bytes of a bad token quoted in a message.
constexpr size_t kQuoteMax = 40;

// The tokens of the quick path, each after one separator: "#digits" and a
// change of the line, "0!" or "1!" for a one-byte identifier (so sigrok's
// "#digits 0!" too).  Taken only when the token and the byte after it are
// in hand, and only if valid.  The margin holds the separator, '#', 19
// digits (which cannot overflow) and the byte after them.
constexpr size_t kQuickMargin = 22;
constexpr size_t kQuickDigits = 19;

constexpr StartTable kStarts;

__extension__ typedef unsigned __int128 Wide;

// Tick counts are read up to this, past any whose time fits in 64 bits of
// ns, whatever the timescale.
constexpr Wide kTickCap = Wide(1) << 100;

std::string decimal(Wide v)
{
    std::string s;
    do {
        s.insert(s.begin(), char('0' + int(v % 10)));
        v /= 10;
    } while (v != 0);
    return s;
}

}  // namespace

void VcdBody::begin(const CaptureCopy* copy)
{
    copy_ = copy;
    const std::string& line_id = declared_.scalar_id;
    // A copy that takes the line's changes takes them the general way: the
    // quick path stays as short as it is without one.
    quick_line_id_ = line_id.size() == 1 && (!copy || !copy->takes_line) ? uint8_t(line_id[0]) : -1;
}

void VcdBody::run(bool first)
{
    while (!first) {
        Quick q = quick_line();
        if (q == Quick::kTime)
            return;
        if (q == Quick::kNone)
            break;
    }
    run_generally(first);
}

// Any token; the common ones still quickly where they can be.
[[gnu::noinline]] void VcdBody::run_generally(bool first)
{
    Token t;
    CaptureState& out = in_.state;
    while (!out.ended) {
        if (!first) {
            Quick q = quick_line();
            if (q == Quick::kTime)
                return;
            if (q == Quick::kChange)
                continue;
        }
        if (!in_.skip_space(true)) {
            out.ended = true;
            return;
        }
        Start kind = kStarts.s[uint8_t(*in_.pos)];
        if (first && kind != Start::kTime && kind != Start::kKeyword) {
            pending_ = 0;
            return;
        }
        t = in_.token();
        if (out.ended)  // a key ended the input inside the token
            return;
        switch (kind) {
        case Start::kTime:
            timestamp(t);
            return;
        case Start::kKeyword:
            body_keyword(t);
            break;
        case Start::kScalar:
            if (t.size < 2) {
                in_.fail(t.line, "value with no identifier " + quote(t));
                return;
            }
            change(declared_.line_in_vector ? line_digit(t.text, 1, 1, t.text[0]) : t.text[0],
                   t.text + 1, t.shown - 1, t.cut, t.line);
            if (copy_ && !out.ended)
                copy_->change(pending_, t.view().substr(0, 1), t.view().substr(1));
            break;
        case Start::kVector:
        case Start::kReal:
        case Start::kString:
            value(kind, t);
            break;
        case Start::kBad:
            in_.fail(t.line, "not VCD text " + quote(t));
            return;
        }
    }
}

VcdBody::Quick VcdBody::quick_line()
{
    const char* p = in_.pos;
    if (size_t(in_.end - p) < kQuickMargin)
        return Quick::kNone;
    uint64_t newline = *p == '\n';
    if (!newline && *p != ' ')
        return Quick::kNone;
    const char* q = p + 1;
    if (*q == '#') {
        const char* d = q + 1;
        const char* digits_end = d + kQuickDigits;
        uint64_t tick = 0;
        for (uint8_t digit; d < digits_end && (digit = uint8_t(*d - '0')) < 10; ++d)
            tick = tick * 10 + digit;
        if (d == q + 1 || !is_space(*d))
            return Quick::kNone;
        // A product that fits is below kCaptureEnd: 10 does not divide it,
        // and 19 digits are less.
        uint64_t ns;
        if (declared_.div == 1) {
            if (__builtin_mul_overflow(tick, declared_.mul, &ns))
                return Quick::kNone;
        } else {
            ns = tick / declared_.div;
        }
        if (have_tick_ && tick < last_tick_)
            return Quick::kNone;
        in_.took(newline, d);
        have_tick_ = true;
        last_tick_ = tick;
        pending_ = ns;
        in_.state.end_ns = ns;
        return Quick::kTime;
    }
    if (uint8_t(*q - '0') < 2 && uint8_t(q[1]) == quick_line_id_ && is_space(q[2])) {
        in_.took(newline, q + 2);
        in_.state.low = *q == '0';
        return Quick::kChange;
    }
    return Quick::kNone;
}

void VcdBody::body_keyword(const Token& t)
{
    Keyword k = t.keyword();
    switch (k) {
    case Keyword::kDumpvars:
    case Keyword::kDumpall:
    case Keyword::kDumpon:
    case Keyword::kDumpoff:
    case Keyword::kEnd:
        return;
    case Keyword::kComment:
        in_.skip_block(k, t.line);
        return;
    case Keyword::kNone:
        in_.fail(t.line, "not a VCD keyword " + quote(t));
        return;
    default:
        in_.fail(t.line, "unexpected " + quote(t) + " after $enddefinitions");
        return;
    }
}

// The digit of the line's bit in a vector value of `count` digits, of
// which the first `shown` are in hand and the last is `last`.  A value
// shorter than the vector is extended to the left: with x or z if it
// begins with them, with 0 otherwise.
char VcdBody::line_digit(const char* digits, uint64_t count, size_t shown, char last) const
{
    uint64_t bit = declared_.line_bit;
    if (bit >= count)
        return kClasses[digits[0]] & kExtends ? digits[0] : '0';
    uint64_t at = count - 1 - bit;
    if (at == count - 1)
        return last;
    // A value longer than the vector, cut: the bit is not in hand.
    return at < shown ? digits[at] : 'x';
}

// A change of the variable `id` to a value whose digit for the line is v.
void VcdBody::change(char v, const char* id, size_t size, bool cut, uint64_t at)
{
    const std::string& line_id = declared_.line_id;
    if (size == line_id.size() && id[0] == line_id[0] && !cut &&
        (size == 1 || std::memcmp(id + 1, line_id.data() + 1, size - 1) == 0)) {
        in_.state.low = kClasses[v] & kLow;
        return;
    }
    if (cut || !declared_.ids.has(std::string_view(id, size)))
        in_.fail(at, "unknown identifier " + quote(std::string_view(id, size), cut));
}

// b0101 id, r1.5 id, sText id.
void VcdBody::value(Start kind, const Token& t)
{
    uint8_t need = kind == Start::kVector ? kVector : kind == Start::kReal ? kReal : 0;
    // GTKWave writes an empty string as a bare 's'.
    if ((t.size < 2 && kind != Start::kString) || (t.tail_classes() & need) != need) {
        in_.fail(t.line, std::string(kind == Start::kVector ? "bad vector value "
                                     : kind == Start::kReal ? "bad real value "
                                                            : "bad string value ") +
                             quote(t));
        return;
    }
    char last = kind == Start::kVector && declared_.line_in_vector
                    ? line_digit(t.text + 1, t.size - 1, t.shown - 1, t.last)
                    : t.last;
    uint64_t at = t.line;
    char head[kQuoteMax];
    size_t head_size = t.shown < kQuoteMax ? t.shown : kQuoteMax;
    std::memcpy(head, t.text, head_size);
    bool head_cut = t.size > head_size;
    if (copy_)
        copied_value_.assign(t.cut && kind == Start::kVector ? std::string_view("bx") : t.view());
    Token id;
    if (!in_.next(id, true)) {
        if (!in_.state.ended)
            in_.fail(at, "value with no identifier " +
                             quote(std::string_view(head, head_size), head_cut));
        return;
    }
    if (kind == Start::kVector) {
        change(last, id.text, id.shown, id.cut, id.line);
    } else if (id.cut || !declared_.ids.has(id.view())) {
        in_.fail(id.line, "unknown identifier " + quote(id));
    } else if (id.view() == declared_.line_id && !told_not_a_bit_ && hooks_.remark) {
        // The level stays as it was: say so, as the words may show it.
        told_not_a_bit_ = true;
        std::string remark = "capture line " + std::to_string(at) +
                             ": the line has a value that is not a bit, " +
                             quote(std::string_view(head, head_size), head_cut) + ": ignored";
        hooks_.remark(remark.c_str());
    }
    if (copy_ && !in_.state.ended)
        copy_->change(pending_, copied_value_, id.view());
}

// The limit is on the time in ns: in a timescale finer than 1 ns a tick
// count beyond 64 bits may still be a time that fits (2^64 fs is 5 h 07 min).
void VcdBody::timestamp(const Token& t)
{
    if (t.size < 2 || !(t.tail_classes() & kDigit)) {
        in_.fail(t.line, "bad timestamp " + quote(t));
        return;
    }
    Wide tick = 0;
    bool large = t.cut;
    for (size_t i = 1; i < t.shown && !large; ++i) {
        tick = tick * 10 + uint64_t(t.text[i] - '0');
        large = tick > kTickCap;
    }
    // Exact: one of mul and div is 1.
    Wide ns = 0;
    if (declared_.div == 1) {
        large = large || tick > Wide(kCaptureEnd - 1) / declared_.mul;
        ns = tick * declared_.mul;
    } else {
        ns = tick / declared_.div;
        large = large || ns > kCaptureEnd - 1;
    }
    if (large) {
        in_.fail(t.line, "timestamp too large " + quote(t));
        return;
    }
    Wide last = last_tick_ == UINT64_MAX ? last_wide_tick_ : last_tick_;
    if (have_tick_ && tick < last) {
        in_.fail(t.line,
                 "timestamp goes backwards (#" + decimal(tick) + " after #" + decimal(last) + ")");
        return;
    }
    have_tick_ = true;
    last_tick_ = tick < UINT64_MAX ? uint64_t(tick) : UINT64_MAX;
    last_wide_tick_ = tick;
    pending_ = uint64_t(ns);
    in_.state.end_ns = pending_;
}
