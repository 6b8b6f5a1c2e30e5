// SPDX-License-Identifier: GPL-3.0-or-later
// VCD text read into tokens from a fixed buffer, keywords told apart, producers' own lines skipped.
#include "platform/host/input/vcd_scanner.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// Splits VCD text, from a descriptor or from memory, into tokens separated by white space. The
// code here takes over where a token, a run of blanks or a line may reach past the bytes between
// pos and end. It then calls fill(), which may move those bytes, so a pointer kept across the call
// must be passed in as `keep`. Errors go through fail() into the shared capture state, while a
// stopped wait ends the capture without a fault.
struct KeywordName {
    std::string_view name;
    Keyword keyword;
};
constexpr KeywordName kKeywords[] = {
    {"$end", Keyword::kEnd},
    {"$date", Keyword::kDate},
    {"$version", Keyword::kVersion},
    {"$comment", Keyword::kComment},
    {"$timescale", Keyword::kTimescale},
    {"$scope", Keyword::kScope},
    {"$upscope", Keyword::kUpscope},
    {"$var", Keyword::kVar},
    {"$enddefinitions", Keyword::kEnddefinitions},
    {"$dumpvars", Keyword::kDumpvars},
    {"$dumpall", Keyword::kDumpall},
    {"$dumpon", Keyword::kDumpon},
    {"$dumpoff", Keyword::kDumpoff},
};

}  // namespace

Keyword Token::keyword() const
{
    // The size test keeps text[0] from being read on an empty token. A cut token shows only its
    // head, so it is never compared.
    if (cut || shown < 2 || text[0] != '$')
        return Keyword::kNone;
    for (const KeywordName& n : kKeywords)
        if (view() == n.name)
            return n.keyword;
    return Keyword::kNone;
}

std::string_view keyword_name(Keyword k)
{
    for (const KeywordName& n : kKeywords)
        if (n.keyword == k)
            return n.name;
    return "?";
}

// `head` must fit in kVcdBufferSize. It is copied, and counts as bytes already read from the
// input.
VcdScanner::VcdScanner(int fd, std::string_view head, const CaptureHooks& hooks,
                       CaptureState& capture)
    : state(capture), hooks_(hooks), fd_(fd), buffer_(new char[kVcdBufferSize])
{
    pos = buffer_.get();
    if (!head.empty())
        std::memcpy(buffer_.get(), head.data(), head.size());
    end = pos + head.size();
    bytes_in_ = head.size();
    input_done_ = false;
}

VcdScanner::VcdScanner(std::string_view text, const CaptureHooks& hooks, CaptureState& capture)
    : state(capture), hooks_(hooks)
{
    pos = text.data();
    end = text.data() + text.size();
    input_ended_ = true;
    bytes_in_ = text.size();
}

void VcdScanner::fail(uint64_t at, const std::string& what)
{
    // The first fault stays as it is; otherwise a second failure would append its cut-off note to
    // the first one's text.
    if (stopped_ || !state.fault.empty())
        return;
    // The fault is recorded before cut_off_here(), which may read on: a read error there calls
    // fail() again and returns at the test above.
    fail_whole(at, what);
    if (cut_off_here())
        state.fault += at == line
                           ? " (the input ends inside this line: cut off?)"
                           : " (the input ends inside line " + std::to_string(line) + ": cut off?)";
}

void VcdScanner::fail_whole(uint64_t at, const std::string& what)
{
    if (!stopped_)
        state.fail("capture line " + std::to_string(at), what);
}

// A producer killed mid-write or head -c leaves a last line that fails for
// that alone (a shortened timestamp going backwards, a cut identifier).
bool VcdScanner::cut_off_here()
{
    // The last byte consumed was a newline, so the line is complete.
    if (line_start_)
        return false;
    for (;;) {
        for (; pos < end; ++pos)
            if (*pos == '\n' || !is_space(*pos))
                return false;
        const char* keep = pos;
        if (fill(keep) != Fill::kMore)
            return input_ended_;
    }
}

// Returns kMore after adding at least one byte, kFull when the bytes from `keep` on take up the
// whole buffer, and kEnd when nothing more will come. Those kept bytes survive, but `keep`, pos
// and end may all change.
VcdScanner::Fill VcdScanner::fill(const char*& keep)
{
    if (input_done_)
        return Fill::kEnd;
    char* buf = buffer_.get();
    size_t kept = size_t(end - keep);
    // Bytes move only when there is no room behind them, or at no cost when none are kept. With
    // `keep` at offset 100 and pos at 130, they end up at 0 and 30.
    if (kept == 0 || end == buf + kVcdBufferSize) {
        if (kept == kVcdBufferSize)
            return Fill::kFull;
        size_t from = size_t(keep - buf);
        size_t at = size_t(pos - keep);
        std::memmove(buf, buf + from, kept);
        keep = buf;
        pos = buf + at;
        end = buf + kept;
    }
    char* room = buf + (end - buf);
    for (;;) {
        if (!capture_wait_for_input(fd_, hooks_)) {
            // The line in hand, if any, is not yet one: it is dropped.
            stopped_ = true;
            state.ended = true;
            break;
        }
        ssize_t n = ::read(fd_, room, size_t(buf + kVcdBufferSize - room));
        if (n > 0) {
            end += n;
            bytes_in_ += uint64_t(n);
            return Fill::kMore;
        }
        if (n == 0) {
            input_ended_ = true;
            break;
        }
        if (errno == EINTR) {
            if (hooks_.wait_interrupted)
                hooks_.wait_interrupted();
            continue;
        }
        // A non-blocking descriptor is waited on here instead of being read in a busy loop.
        // Whatever poll() returns, the next read() decides.
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, -1) < 0 && errno == EINTR && hooks_.wait_interrupted)
                hooks_.wait_interrupted();
            continue;
        }
        // Set before fail(), whose look ahead for a cut-off line can come back into fill() and
        // must not read the descriptor again.
        input_done_ = true;
        fail(line, std::string("cannot read the capture: ") + std::strerror(errno));
        break;
    }
    input_done_ = true;
    return Fill::kEnd;
}

// True with pos at the first byte of a token, false when the input is over. With `meta`, lines
// that meta_line() recognises are skipped too; an indented line is not tested, as a blank clears
// line_start_.
bool VcdScanner::skip_space_slowly(bool meta)
{
    for (;;) {
        while (pos < end) {
            char c = *pos;
            if (c == '\n') {
                ++line;
                line_start_ = true;
                ++pos;
            } else if (is_space(c)) {
                line_start_ = false;
                ++pos;
            } else if (meta && line_start_ && !meta_checked_ && (kClasses[c] & kMetaStart)) {
                if (meta_line()) {
                    skip_line();
                } else {
                    // Remembers that this line is an ordinary one, so that a repeated call does
                    // not scan it again; reading the token clears it.
                    meta_checked_ = true;
                    return true;
                }
            } else {
                return true;
            }
        }
        const char* keep = pos;
        if (fill(keep) != Fill::kMore)
            return false;
    }
}

// At the first byte of a line, a letter: true when the line's first or
// second word ends with a colon.  Looks ahead without consuming, as far as
// the buffer holds: a colon further on does not count, whatever the input is
// read from.
bool VcdScanner::meta_line()
{
    size_t i = 0;
    int words = 0;
    bool in_word = true;
    char last = 0;
    for (;;) {
        if (i == kVcdBufferSize)
            return false;
        if (pos + i == end) {
            // fill() may move pos, which is why the scan counts with an index and not a pointer.
            const char* keep = pos;
            Fill f = fill(keep);
            if (f == Fill::kMore)
                continue;
            // A word that the end of the input closes still counts, as no blank follows it.
            return f == Fill::kEnd && in_word && last == ':';
        }
        char c = pos[i++];
        if (!is_space(c)) {
            in_word = true;
            last = c;
            continue;
        }
        if (in_word) {
            if (last == ':')
                return true;
            // "ab cd: x" is accepted at the blank after "cd:", while "ab cd ef:" is given up at
            // the blank after "cd".
            if (++words == 2)
                return false;
            in_word = false;
        }
        if (c == '\n')
            return false;
    }
}

void VcdScanner::skip_line()
{
    for (;;) {
        if (pos < end) {
            const void* nl = std::memchr(pos, '\n', size_t(end - pos));
            if (nl) {
                pos = static_cast<const char*>(nl) + 1;
                ++line;
                line_start_ = true;
                return;
            }
            // Dropping everything in hand lets a line longer than the buffer pass through it piece
            // by piece.
            pos = end;
        }
        const char* keep = pos;
        if (fill(keep) != Fill::kMore)
            return;
    }
}

// A token at the end of the bytes in hand, or longer than kKeep.
Token VcdScanner::token_slowly()
{
    Token t;
    t.line = last_line = line;
    line_start_ = false;
    meta_checked_ = false;
    const char* start = pos;
    const char* p = pos;
    for (;;) {
        while (p < end && !is_space(*p))
            ++p;
        if (p < end)
            break;
        // pos carries the scan position through fill(), which adjusts it together with `start` if
        // the bytes move.
        pos = p;
        Fill f = fill(start);
        p = pos;
        if (f == Fill::kEnd)
            break;
        if (f == Fill::kFull)
            return long_token(t, start);
    }
    pos = p;
    t.text = start;
    t.size = uint64_t(p - start);
    t.last = p[-1];
    if (t.size > kKeep) {
        t.cut = true;
        t.shown = kKeep;
        // Each byte after the first is ANDed in, so a class bit remains only if all of them have
        // it; this covers the bytes that are not shown as well.
        t.tail = 0xff;
        for (const char* q = start + 1; q < p; ++q)
            t.tail &= kClasses[*q];
    } else {
        t.shown = size_t(t.size);
    }
    return t;
}

// A token that fills the whole buffer: keeps its head and streams on.
Token VcdScanner::long_token(Token& t, const char* start)
{
    // The head has to be copied out, since the reads below overwrite the buffer.
    std::memcpy(spill_, start, kKeep);
    t.text = spill_;
    t.shown = kKeep;
    t.cut = true;
    t.tail = 0xff;
    for (const char* q = start + 1; q < end; ++q)
        t.tail &= kClasses[*q];
    t.size = uint64_t(end - start);
    t.last = end[-1];
    pos = end;
    for (;;) {
        const char* keep = pos;
        if (fill(keep) != Fill::kMore)
            break;
        const char* p = pos;
        while (p < end && !is_space(*p))
            t.tail &= kClasses[*p++];
        t.size += uint64_t(p - pos);
        // If the new bytes begin with a blank, the token ended with the previous piece and its
        // last byte stands.
        if (p > pos)
            t.last = p[-1];
        pos = p;
        if (p < end)
            break;
    }
    return t;
}

// Reports the line the block was opened on, and returns false so that callers can return the
// result directly.
bool VcdScanner::not_closed(Keyword k, uint64_t at)
{
    fail(at, std::string(keyword_name(k)) + " with no $end");
    return false;
}

// Only $end closes the block; other keywords inside it are passed over as text.
bool VcdScanner::skip_block(Keyword k, uint64_t at)
{
    Token t;
    for (;;) {
        if (!next(t, false))
            return not_closed(k, at);
        if (t.is("$end"))
            return true;
    }
}

// Unlike skip_block(), another keyword before $end fails: in "$scope module a $var" the fault
// falls on the $scope, at $var, instead of the following declarations being swallowed.
bool VcdScanner::skip_declaration(Keyword k, uint64_t at)
{
    Token t;
    for (;;) {
        if (!next(t, false) || (!t.is("$end") && t.keyword() != Keyword::kNone))
            return not_closed(k, at);
        if (t.is("$end"))
            return true;
    }
}
