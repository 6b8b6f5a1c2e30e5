// Streaming reader for the bus capture (IEEE 1364 value change dump).
//
// The scanner works on a fixed buffer filled by read(2) (or on the caller's
// text, which needs no buffer).  A token is a run of bytes between white
// space; only its first kKeep bytes, its length, its last byte and the
// classes all its bytes share are kept, so no line, value, name or comment,
// however long, makes the reader use more memory.  Input is read only when
// the bytes in hand are used up, and reading stops at the end of the next
// timestamp token, so a live pipe is never waited on before the caller needs
// the next timestamp.
#include "platform/host/vcd_reader.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <unordered_set>
#include <utility>
#include <vector>

namespace {

constexpr size_t kBufferSize = 64 * 1024;
// Bytes of a token kept for its meaning: an identifier, a keyword, a number.
constexpr size_t kKeep = 1024;
// Longest identifier a $var may declare (a value change is one byte more).
constexpr size_t kMaxIdentifier = kKeep - 1;
// Bytes of a bad token quoted in a message.
constexpr size_t kQuoteMax = 40;
// Bytes of a variable's name or path quoted in a message.
constexpr size_t kNameQuoteMax = 120;
// The 1-bit variables a message lists when the line's name matches none.
constexpr size_t kListed = 10;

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
};

struct ClassTable {
    uint8_t c[256] = {};
    constexpr ClassTable()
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
    }
    uint8_t operator[](char ch) const { return c[uint8_t(ch)]; }
};
constexpr ClassTable kClasses;

bool is_space(char ch)
{
    return kClasses[ch] & kSpace;
}

// What a body token is, by its first byte.
enum class Start : uint8_t { kBad, kTime, kKeyword, kScalar, kVector, kReal, kString };

struct StartTable {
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
constexpr StartTable kStarts;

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

std::string_view keyword_name(Keyword k)
{
    for (const KeywordName& n : kKeywords)
        if (n.keyword == k)
            return n.name;
    return "?";
}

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
};

// 'text' for a message: printable bytes as they are, others as \xNN, cut
// after `max` bytes.
std::string quote(std::string_view text, bool more = false, size_t max = kQuoteMax)
{
    static const char kHex[] = "0123456789abcdef";
    std::string q = "'";
    size_t n = text.size() < max ? text.size() : max;
    for (size_t i = 0; i < n; ++i) {
        uint8_t c = uint8_t(text[i]);
        if (kClasses.c[c] & kPrint) {
            q += char(c);
        } else {
            q += "\\x";
            q += kHex[c >> 4];
            q += kHex[c & 15];
        }
    }
    if (more || n < text.size())
        q += "...";
    q += '\'';
    return q;
}

std::string quote(const Token& t)
{
    return quote(t.view(), t.cut);
}

// The identifiers the header declares.
class IdentifierSet {
public:
    void add(std::string_view id)
    {
        if (id.size() == 1) {
            one_[uint8_t(id[0])] = true;
        } else if (id.size() == 2) {
            size_t k = size_t(uint8_t(id[0])) << 8 | uint8_t(id[1]);
            two_[k >> 6] |= uint64_t(1) << (k & 63);
        } else {
            longer_.emplace(id);
        }
    }
    bool has(std::string_view id) const
    {
        if (id.size() == 1)
            return one_[uint8_t(id[0])];
        if (id.size() == 2) {
            size_t k = size_t(uint8_t(id[0])) << 8 | uint8_t(id[1]);
            return two_[k >> 6] >> (k & 63) & 1;
        }
        return !longer_.empty() && longer_.find(id) != longer_.end();
    }

private:
    struct Hash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    bool one_[256] = {};
    uint64_t two_[65536 / 64] = {};
    std::unordered_set<std::string, Hash, std::equal_to<>> longer_;
};

std::string number(uint64_t v)
{
    return std::to_string(v);
}

// Inputs that are not VCD, told apart by their first bytes.  '?' stands for
// any byte (no signature has one of its own).
struct BinaryFormat {
    std::string_view signature;
    const char* what;
};
using namespace std::string_view_literals;
constexpr BinaryFormat kBinaryFormats[] = {
    {"PK\x03\x04"sv,
     "a zip archive, not VCD (a sigrok session file? convert it: "
     "sigrok-cli -i FILE -O vcd | qarnbus ...)"},
    {"\x1f\x8b"sv, "gzip data, not VCD (decompress it: zcat FILE | qarnbus ...)"},
    {"BZh?1AY&SY"sv, "bzip2 data, not VCD (decompress it: bzcat FILE | qarnbus ...)"},
    {"\xfd"
     "7zXZ\0"sv,
     "xz data, not VCD (decompress it: xzcat FILE | qarnbus ...)"},
    {"\x28\xb5\x2f\xfd"sv, "zstd data, not VCD (decompress it: zstdcat FILE | qarnbus ...)"},
    // GTKWave's formats.  FST begins with its header block (type 0, 329
    // bytes long) or, compressed whole (vcd2fst -c), with a wrapper block
    // (type 254, two lengths) around gzip data.
    {"\0\0\0\0\0\0\0\x01\x49"sv,
     "a GTKWave FST file, not VCD (convert it: fst2vcd FILE | qarnbus ...)"},
    {"\xfe????????????????\x1f\x8b"sv,
     "a GTKWave FST file, not VCD (convert it: fst2vcd FILE | qarnbus ...)"},
    {"\x13\x80\0\x01"sv, "a GTKWave LXT2 file, not VCD (convert it: lxt2vcd FILE | qarnbus ...)"},
    {"VZ\0\x01"sv, "a GTKWave VZT file, not VCD (convert it: vzt2vcd FILE | qarnbus ...)"},
};

__extension__ typedef unsigned __int128 Wide;

}  // namespace

struct VcdReader::Impl {
    explicit Impl(VcdReader& reader) : r(reader) {}

    VcdReader& r;

    // Input: [pos, end) is what is in hand.  Reading from fd fills buffer;
    // the caller's text needs none and is done from the start.
    int fd = -1;
    std::unique_ptr<char[]> buffer;
    const char* pos = nullptr;
    const char* end = nullptr;
    bool input_done = true;
    bool input_ended = false;  // its end was seen (not a key, not a read error)
    uint64_t bytes_in = 0;     // read from fd, or the caller's text

    uint64_t line = 1;          // of pos
    bool line_start = true;     // pos is the first byte of a line
    bool meta_checked = false;  // the line at pos was found to be VCD
    uint64_t last_line = 1;     // of the last token read
    char spill[kKeep];          // the kept bytes of a token too long for the buffer

    bool started = false;

    // Header.  Ticks are converted to ns as tick * mul / div.
    //
    // Without $timescale a tick is taken as 1 ns.  Every producer of this
    // machine (sigrok-cli, Icarus Verilog, GTKWave's converters) writes a
    // $timescale, so this only matters for hand-written captures, where the
    // natural unit is the machine's own ns; GTKWave also assumes 1 ns.
    uint64_t mul = 1;
    uint64_t div = 1;
    IdentifierSet ids;
    std::string line_id;
    bool have_line = false;

    // Choosing the line.  line_name is the name given, or empty: the first
    // 1-bit variable is the line.  The scope path of the declarations is
    // kept as declared and with the backslash of escaped names taken off,
    // with the sizes of both before each open scope.
    std::string line_name;
    std::string scope_path;
    std::string scope_plain;
    std::vector<std::pair<size_t, size_t>> scope_ends;
    // The 1-bit variables (not reals nor events) so far: declarations,
    // distinct identifiers, and the paths of the first kListed.
    uint64_t one_bit_vars = 0;
    uint64_t one_bit_signals = 0;
    std::vector<std::string> one_bit_paths;
    // Other 1-bit variables the name matches, aliases of the line aside.
    uint64_t other_matches = 0;
    std::string line_shown;  // the line as the note names it
    // The $var being read: identifier, reference, bit select.
    std::string var_id;
    std::string var_ref;
    std::string var_range;

    // Body.
    uint64_t pending = 0;
    uint64_t last_tick = 0;
    bool have_tick = false;

    void fail(uint64_t at, const std::string& what)
    {
        if (!r.error_.empty())
            return;
        r.error_ = "capture line " + number(at) + ": " + what;
        r.ended_ = true;
        if (cut_off_here())
            r.error_ =
                "capture line " + number(line) + ": the capture ends inside this line: cut off?";
    }

    // After a fault: true when the input ends inside the line at pos, with
    // nothing but blanks after the fault.  A producer killed mid-write or
    // head -c leaves a last line that fails for that alone (a shortened
    // timestamp going backwards, a cut identifier).
    bool cut_off_here()
    {
        if (line_start)
            return false;
        for (;;) {
            for (; pos < end; ++pos)
                if (*pos == '\n' || !is_space(*pos))
                    return false;
            const char* keep = pos;
            if (fill(keep) != Fill::kMore)
                return input_ended;
        }
    }

    // ---- Input ----

    enum class Fill { kMore, kEnd, kFull };

    // Reads more input after end, keeping the bytes from keep on (keep <=
    // pos): when the buffer has no room left after them, they are moved to
    // its front, and keep and pos follow them.  kFull: they fill the whole
    // buffer, nothing could be read.
    Fill fill(const char*& keep)
    {
        if (input_done)
            return Fill::kEnd;
        char* buf = buffer.get();
        size_t kept = size_t(end - keep);
        if (kept == 0 || end == buf + kBufferSize) {
            if (kept == kBufferSize)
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
            if (!wait_for_input())
                break;
            ssize_t n = ::read(fd, room, size_t(buf + kBufferSize - room));
            if (n > 0) {
                end += n;
                bytes_in += uint64_t(n);
                return Fill::kMore;
            }
            if (n == 0) {
                input_ended = true;
                break;
            }
            if (errno == EINTR) {
                if (r.interrupt_hook_)
                    r.interrupt_hook_();
                continue;
            }
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                pollfd p{fd, POLLIN, 0};
                if (::poll(&p, 1, -1) < 0 && errno == EINTR && r.interrupt_hook_)
                    r.interrupt_hook_();
                continue;
            }
            input_done = true;
            fail(line, std::string("cannot read the capture: ") + std::strerror(errno));
            break;
        }
        input_done = true;
        return Fill::kEnd;
    }

    // Returns true once fd has input, has ended, or has failed (read() then
    // tells which), false when a key is pressed on the stop descriptor while
    // the capture stalls: the capture ends there.  poll() is never
    // restarted after a signal, so Ctrl-C reaches the interrupt hook while
    // the capture stalls; before a wait that would block, the wait hook
    // makes the program's output current.
    bool wait_for_input()
    {
        pollfd p[2] = {{fd, POLLIN, 0}, {r.stop_fd_, POLLIN, 0}};
        if (::poll(p, 1, 0) != 0)
            return true;
        if (r.wait_hook_)
            r.wait_hook_();
        for (;;) {
            int ready = ::poll(p, p[1].fd >= 0 ? 2 : 1, -1);
            if (ready < 0 && errno == EINTR) {
                if (r.interrupt_hook_)
                    r.interrupt_hook_();
                continue;
            }
            if (ready < 0 || p[0].revents)
                return true;
            if (p[1].revents & POLLIN)
                return false;
            p[1].fd = -1;  // the keyboard has gone: wait for the capture alone
        }
    }

    // Skips white space, and producers' own lines when meta is set.  False
    // at the end of input.
    bool skip_space(bool meta)
    {
        while (pos < end) {
            char c = *pos;
            if (!is_space(c)) {
                if (meta && line_start && !meta_checked && (kClasses[c] & kMetaStart))
                    return skip_space_slowly(meta);
                return true;
            }
            if (c == '\n') {
                ++line;
                line_start = true;
            } else {
                line_start = false;
            }
            ++pos;
        }
        return skip_space_slowly(meta);
    }

    [[gnu::noinline]] bool skip_space_slowly(bool meta)
    {
        for (;;) {
            while (pos < end) {
                char c = *pos;
                if (c == '\n') {
                    ++line;
                    line_start = true;
                    ++pos;
                } else if (is_space(c)) {
                    line_start = false;
                    ++pos;
                } else if (meta && line_start && !meta_checked && (kClasses[c] & kMetaStart)) {
                    if (meta_line()) {
                        skip_line();
                    } else {
                        meta_checked = true;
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
    // second word ends with a colon.  Looks ahead without consuming, as far
    // as the buffer holds: a colon further on does not count, whatever the
    // input is read from.
    bool meta_line()
    {
        size_t i = 0;
        int words = 0;
        bool in_word = true;
        char last = 0;
        for (;;) {
            if (i == kBufferSize)
                return false;
            if (pos + i == end) {
                const char* keep = pos;
                Fill f = fill(keep);
                if (f == Fill::kMore)
                    continue;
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
                if (++words == 2)
                    return false;
                in_word = false;
            }
            if (c == '\n')
                return false;
        }
    }

    void skip_line()
    {
        for (;;) {
            if (pos < end) {
                const void* nl = std::memchr(pos, '\n', size_t(end - pos));
                if (nl) {
                    pos = static_cast<const char*>(nl) + 1;
                    ++line;
                    line_start = true;
                    return;
                }
                pos = end;
            }
            const char* keep = pos;
            if (fill(keep) != Fill::kMore)
                return;
        }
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
        line_start = false;
        meta_checked = false;
        t.text = pos;
        t.shown = size_t(p - pos);
        t.size = t.shown;
        t.last = p[-1];
        pos = p;
        return t;
    }

    // A token at the end of the bytes in hand, or longer than kKeep.
    [[gnu::noinline]] Token token_slowly()
    {
        Token t;
        t.line = last_line = line;
        line_start = false;
        meta_checked = false;
        const char* start = pos;
        const char* p = pos;
        for (;;) {
            while (p < end && !is_space(*p))
                ++p;
            if (p < end)
                break;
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
            t.tail = 0xff;
            for (const char* q = start + 1; q < p; ++q)
                t.tail &= kClasses[*q];
        } else {
            t.shown = size_t(t.size);
        }
        return t;
    }

    // A token that fills the whole buffer: keeps its head and streams on.
    Token long_token(Token& t, const char* start)
    {
        std::memcpy(spill, start, kKeep);
        t.text = spill;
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
            if (p > pos)
                t.last = p[-1];
            pos = p;
            if (p < end)
                break;
        }
        return t;
    }

    bool next(Token& t, bool meta)
    {
        if (!skip_space(meta))
            return false;
        t = token();
        return true;
    }

    static Keyword keyword(const Token& t)
    {
        if (t.cut || t.shown < 2 || t.text[0] != '$')
            return Keyword::kNone;
        for (const KeywordName& n : kKeywords)
            if (t.view() == n.name)
                return n.keyword;
        return Keyword::kNone;
    }

    bool not_closed(Keyword k, uint64_t at)
    {
        fail(at, std::string(keyword_name(k)) + " with no $end");
        return false;
    }

    // Skips the rest of a block up to its $end.
    bool skip_block(Keyword k, uint64_t at)
    {
        Token t;
        for (;;) {
            if (!next(t, false))
                return not_closed(k, at);
            if (t.is("$end"))
                return true;
        }
    }

    // ---- Header ----

    // At the input's start: true, the capture failed, when the first bytes
    // are those of a format that is not VCD.  Reads on only while the bytes
    // in hand could still begin one.
    bool binary_input()
    {
        for (;;) {
            size_t have = size_t(end - pos);
            bool open = false;
            for (const BinaryFormat& f : kBinaryFormats) {
                size_t n = std::min(have, f.signature.size());
                size_t i = 0;
                while (i < n && (f.signature[i] == '?' || f.signature[i] == pos[i]))
                    ++i;
                if (i < n)
                    continue;
                if (n == f.signature.size()) {
                    fail(1, f.what);
                    return true;
                }
                open = true;
            }
            const char* keep = pos;
            if (!open || fill(keep) != Fill::kMore)
                return false;
        }
    }

    // True when the header ended well at $enddefinitions.  Otherwise the
    // capture has ended (an empty input is a capture that ended at 0).
    bool header()
    {
        if (binary_input())
            return false;
        bool any = false;
        Token t;
        for (;;) {
            if (!skip_space(true)) {
                if (r.ended_)
                    return false;
                if (any)
                    fail(last_line, one_bit_vars > 0 ? "end of input in the header"
                                                     : "no 1-bit variable in the header");
                r.ended_ = true;
                return false;
            }
            any = true;
            t = token();
            Keyword k = keyword(t);
            switch (k) {
            case Keyword::kDate:
            case Keyword::kVersion:
            case Keyword::kComment:
                if (!skip_block(k, t.line))
                    return false;
                break;
            case Keyword::kScope:
                if (!scope(t.line))
                    return false;
                break;
            case Keyword::kUpscope:
                if (!skip_block(k, t.line))
                    return false;
                if (!scope_ends.empty()) {
                    scope_path.resize(scope_ends.back().first);
                    scope_plain.resize(scope_ends.back().second);
                    scope_ends.pop_back();
                }
                break;
            case Keyword::kTimescale:
                if (!timescale(t.line))
                    return false;
                break;
            case Keyword::kVar:
                if (!var(t.line))
                    return false;
                break;
            case Keyword::kEnd:  // stray, as after some converters' $version
                break;
            case Keyword::kEnddefinitions: {
                uint64_t at = t.line;
                if (!skip_block(k, at))
                    return false;
                if (!have_line) {
                    fail(at,
                         one_bit_vars > 0 ? no_line_named() : "no 1-bit variable in the header");
                    return false;
                }
                note_line();
                return true;
            }
            case Keyword::kDumpvars:
            case Keyword::kDumpall:
            case Keyword::kDumpon:
            case Keyword::kDumpoff:
                fail(t.line, "unexpected " + quote(t) + " in the header");
                return false;
            case Keyword::kNone:
                if (t.text[0] == '$')
                    fail(t.line, "not a VCD keyword " + quote(t));
                else
                    fail(t.line, "unexpected " + quote(t) + " in the header");
                return false;
            }
        }
    }

    // $timescale 1 us $end, 10ns, or "\n\t1ps\n" (after the keyword at line `at`).
    bool timescale(uint64_t at)
    {
        Token t;
        if (!next(t, false))
            return not_closed(Keyword::kTimescale, at);
        std::string_view s = t.view();
        size_t digits = 0;
        while (digits < s.size() && s[digits] >= '0' && s[digits] <= '9')
            ++digits;
        std::string_view count = s.substr(0, digits);
        int exponent;
        if (count == "1") {
            exponent = 0;
        } else if (count == "10") {
            exponent = 1;
        } else if (count == "100") {
            exponent = 2;
        } else {
            fail(t.line, "bad timescale " + quote(t));
            return false;
        }
        std::string_view unit = s.substr(digits);
        if (unit.empty()) {
            if (!next(t, false))
                return not_closed(Keyword::kTimescale, at);
            unit = t.view();
        }
        static constexpr struct {
            std::string_view name;
            int exponent;  // of 10, in ns
        } kUnits[] = {{"s", 9}, {"ms", 6}, {"us", 3}, {"ns", 0}, {"ps", -3}, {"fs", -6}};
        bool known = false;
        if (!t.cut) {
            for (const auto& u : kUnits) {
                if (unit.size() == u.name.size() &&
                    std::equal(unit.begin(), unit.end(), u.name.begin(),
                               [](char a, char b) { return (a | 0x20) == b; })) {
                    exponent += u.exponent;
                    known = true;
                }
            }
        }
        if (!known) {
            fail(t.line, "bad timescale " + quote(t));
            return false;
        }
        if (!next(t, false))
            return not_closed(Keyword::kTimescale, at);
        if (!t.is("$end")) {
            fail(t.line, "bad timescale " + quote(t));
            return false;
        }
        mul = div = 1;
        for (; exponent > 0; --exponent)
            mul *= 10;
        for (; exponent < 0; ++exponent)
            div *= 10;
        return true;
    }

    // $var type size identifier reference [range] $end (after the keyword
    // at line `at`).
    bool var(uint64_t at)
    {
        Token t;
        auto part = [&]() {
            if (!next(t, false))
                return not_closed(Keyword::kVar, at);
            if (t.is("$end")) {
                fail(t.line, "incomplete $var");
                return false;
            }
            return true;
        };
        if (!part())
            return false;
        bool analog = t.is("real") || t.is("realtime") || t.is("real_parameter") || t.is("event") ||
                      t.is("string");
        if (!part())
            return false;
        if (t.cut || !(kClasses[t.text[0]] & kDigit) || !(t.tail_classes() & kDigit)) {
            fail(t.line, "bad variable size " + quote(t));
            return false;
        }
        bool one_bit = t.view().find_first_not_of('0') == t.shown - 1 && t.last == '1';
        if (!part())
            return false;
        if (t.size > kMaxIdentifier) {
            fail(t.line, "identifier too long " + quote(t));
            return false;
        }
        if (!(kClasses[t.text[0]] & kPrint) || !(t.tail_classes() & kPrint)) {
            fail(t.line, "bad identifier " + quote(t));
            return false;
        }
        bool candidate = one_bit && !analog;
        bool new_id = candidate && !ids.has(t.view());
        if (candidate) {
            var_id.assign(t.view());
            var_ref.clear();
            var_range.clear();
        }
        ids.add(t.view());
        int words = 0;
        for (;;) {
            if (!next(t, false))
                return not_closed(Keyword::kVar, at);
            if (t.is("$end"))
                break;
            if (candidate)
                (words == 0 ? var_ref : var_range).append(t.view());
            ++words;
        }
        if (words == 0) {
            fail(t.line, "incomplete $var");
            return false;
        }
        if (candidate)
            one_bit_var(new_id);
        return true;
    }

    // $scope module name $end (after the keyword at line `at`): the name
    // joins the scope path until its $upscope.
    bool scope(uint64_t at)
    {
        scope_ends.emplace_back(scope_path.size(), scope_plain.size());
        Token t;
        for (int words = 0;; ++words) {
            if (!next(t, false))
                return not_closed(Keyword::kScope, at);
            if (t.is("$end"))
                return true;
            if (words != 1)
                continue;
            std::string_view name = t.view();
            if (!scope_path.empty()) {
                scope_path += '.';
                scope_plain += '.';
            }
            scope_path += name;
            if (name.size() > 1 && name[0] == '\\')
                name.remove_prefix(1);
            scope_plain += name;
        }
    }

    // The 1-bit variable just declared: the line if it is the first, or the
    // first that line_name names.
    void one_bit_var(bool new_id)
    {
        ++one_bit_vars;
        if (new_id)
            ++one_bit_signals;
        if (line_name.empty()) {
            if (!have_line)
                take_line(var_ref + var_range);
            return;
        }
        if (one_bit_paths.size() < kListed)
            one_bit_paths.push_back(var_path());
        if (!names_var())
            return;
        if (!have_line)
            take_line(var_path());
        else if (var_id != line_id)
            ++other_matches;
    }

    void take_line(std::string shown)
    {
        line_id = var_id;
        have_line = true;
        line_shown = std::move(shown);
    }

    std::string var_path() const
    {
        std::string reference = var_ref + var_range;
        return scope_path.empty() ? reference : scope_path + '.' + reference;
    }

    // Whether line_name names the variable just declared, by its reference
    // alone or after its scope path, as declared or unescaped.
    bool names_var() const
    {
        std::string_view name = line_name;
        if (names_reference(name))
            return true;
        for (std::string_view path :
             {std::string_view(scope_path), std::string_view(scope_plain)}) {
            if (!path.empty() && name.size() > path.size() && name.starts_with(path) &&
                name[path.size()] == '.' && names_reference(name.substr(path.size() + 1)))
                return true;
        }
        return false;
    }

    // Whether `name` is the reference of the variable just declared, alone
    // or with its bit select, with or without an escaped name's backslash.
    bool names_reference(std::string_view name) const
    {
        std::string_view ref = var_ref;
        auto names = [&](std::string_view as) {
            if (!name.starts_with(as))
                return false;
            std::string_view rest = name.substr(as.size());
            return rest.empty() || rest == var_range;
        };
        return names(ref) || (ref.size() > 1 && ref[0] == '\\' && names(ref.substr(1)));
    }

    // The fault of a header with 1-bit variables, none of them named
    // line_name.
    std::string no_line_named() const
    {
        std::string s = "no 1-bit variable named " + quote(line_name, false, kNameQuoteMax) +
                        "; the header has ";
        for (size_t i = 0; i < one_bit_paths.size(); ++i) {
            if (i > 0)
                s += ", ";
            s += quote(one_bit_paths[i], false, kNameQuoteMax);
        }
        if (one_bit_vars > one_bit_paths.size())
            s += " and " + number(one_bit_vars - one_bit_paths.size()) + " more";
        return s;
    }

    // Names the line taken when the header offered others.
    void note_line()
    {
        if (!r.note_hook_)
            return;
        std::string note =
            "bus line " + quote(line_shown, false, kNameQuoteMax) + " (the first of ";
        if (line_name.empty() && one_bit_signals > 1)
            note += number(one_bit_signals) + " one-bit variables; --line=NAME picks another)";
        else if (other_matches > 0)
            note += number(other_matches + 1) + " one-bit variables named " +
                    quote(line_name, false, kNameQuoteMax) + ")";
        else
            return;
        r.note_hook_(note.c_str());
    }

    // ---- Body ----

    // Reads on up to the next timestamp, which becomes pending, or to the end
    // of input or an error, applying the value changes on the way.  Right
    // after the header (first), stops before a value change instead: the
    // values before the first timestamp are pending at time 0.
    void run(bool first)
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
    [[gnu::noinline]] void run_generally(bool first)
    {
        Token t;
        while (!r.ended_) {
            if (!first) {
                Quick q = quick_line();
                if (q == Quick::kTime)
                    return;
                if (q == Quick::kChange)
                    continue;
            }
            if (!skip_space(true)) {
                r.ended_ = true;
                return;
            }
            Start kind = kStarts.s[uint8_t(*pos)];
            if (first && kind != Start::kTime && kind != Start::kKeyword) {
                pending = 0;
                return;
            }
            t = token();
            switch (kind) {
            case Start::kTime:
                timestamp(t);
                return;
            case Start::kKeyword:
                body_keyword(t);
                break;
            case Start::kScalar:
                if (t.size < 2) {
                    fail(t.line, "value with no identifier " + quote(t));
                    return;
                }
                change(t.text[0], t.text + 1, t.shown - 1, t.cut, t.line);
                break;
            case Start::kVector:
            case Start::kReal:
            case Start::kString:
                value(kind, t);
                break;
            case Start::kBad:
                fail(t.line, "not VCD text " + quote(t));
                return;
            }
        }
    }

    // The tokens that make up nearly all of a capture, each after one
    // separator: "#digits" and a change of the line, "0!" or "1!" for a
    // one-byte identifier (so sigrok's "#digits 0!" too).  Taken here only
    // when the token and the byte after it are in hand, and only if it is
    // valid; anything else is left to the general path, which reads it from
    // the same place, in the same way.  The margin holds the separator, '#',
    // 19 digits (which cannot overflow) and the byte after them.
    enum class Quick { kNone, kTime, kChange };
    static constexpr size_t kQuickMargin = 22;
    static constexpr size_t kQuickDigits = 19;

    Quick quick_line()
    {
        const char* p = pos;
        if (size_t(end - p) < kQuickMargin)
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
            // A product that fits is below kCaptureEnd: 10 does not divide
            // it, and 19 digits are less.
            uint64_t ns;
            if (div == 1) {
                if (__builtin_mul_overflow(tick, mul, &ns))
                    return Quick::kNone;
            } else {
                ns = tick / div;
            }
            if (have_tick && tick < last_tick)
                return Quick::kNone;
            took(newline, d);
            have_tick = true;
            last_tick = tick;
            pending = ns;
            r.end_time_ = ns;
            return Quick::kTime;
        }
        if (uint8_t(*q - '0') < 2 && line_id.size() == 1 && q[1] == line_id[0] && is_space(q[2])) {
            took(newline, q + 2);
            r.line_low_ = *q == '0';
            return Quick::kChange;
        }
        return Quick::kNone;
    }

    // A token read by quick_line(), up to `after`, as token() leaves it.
    void took(uint64_t newline, const char* after)
    {
        line += newline;
        last_line = line;
        line_start = false;
        meta_checked = false;
        pos = after;
    }

    void body_keyword(const Token& t)
    {
        Keyword k = keyword(t);
        switch (k) {
        case Keyword::kDumpvars:
        case Keyword::kDumpall:
        case Keyword::kDumpon:
        case Keyword::kDumpoff:
        case Keyword::kEnd:
            return;
        case Keyword::kComment:
            skip_block(k, t.line);
            return;
        case Keyword::kNone:
            fail(t.line, "not a VCD keyword " + quote(t));
            return;
        default:
            fail(t.line, "unexpected " + quote(t) + " after $enddefinitions");
            return;
        }
    }

    // A change of the variable `id` to a value whose last digit is v.
    void change(char v, const char* id, size_t size, bool cut, uint64_t at)
    {
        if (size == line_id.size() && id[0] == line_id[0] && !cut &&
            (size == 1 || std::memcmp(id + 1, line_id.data() + 1, size - 1) == 0)) {
            r.line_low_ = kClasses[v] & kLow;
            return;
        }
        if (cut || !ids.has(std::string_view(id, size)))
            fail(at, "unknown identifier " + quote(std::string_view(id, size), cut));
    }

    // b0101 id, r1.5 id, sText id.
    void value(Start kind, const Token& t)
    {
        uint8_t need = kind == Start::kVector ? kVector : kind == Start::kReal ? kReal : 0;
        // GTKWave writes an empty string as a bare 's'.
        if ((t.size < 2 && kind != Start::kString) || (t.tail_classes() & need) != need) {
            fail(t.line, std::string(kind == Start::kVector ? "bad vector value "
                                     : kind == Start::kReal ? "bad real value "
                                                            : "bad string value ") +
                             quote(t));
            return;
        }
        char last = t.last;
        uint64_t at = t.line;
        char head[kQuoteMax];
        size_t head_size = t.shown < kQuoteMax ? t.shown : kQuoteMax;
        std::memcpy(head, t.text, head_size);
        bool head_cut = t.size > head_size;
        Token id;
        if (!next(id, true)) {
            if (!r.ended_)
                fail(at, "value with no identifier " +
                             quote(std::string_view(head, head_size), head_cut));
            return;
        }
        if (kind == Start::kVector) {
            change(last, id.text, id.shown, id.cut, id.line);
        } else if (id.cut || !ids.has(id.view())) {
            fail(id.line, "unknown identifier " + quote(id));
        }
    }

    void timestamp(const Token& t)
    {
        if (t.size < 2 || !(t.tail_classes() & kDigit)) {
            fail(t.line, "bad timestamp " + quote(t));
            return;
        }
        uint64_t tick = 0;
        bool large = t.cut;
        for (size_t i = 1; i < t.shown && !large; ++i)
            large = __builtin_mul_overflow(tick, 10, &tick) ||
                    __builtin_add_overflow(tick, uint64_t(t.text[i] - '0'), &tick);
        // Exact: one of mul and div is 1, and a 64-bit tick times at most
        // 10^11 fits in 128 bits.
        uint64_t ns = 0;
        if (div == 1) {
            Wide product = Wide(tick) * mul;
            large = large || product > kCaptureEnd - 1;
            ns = uint64_t(product);
        } else {
            ns = tick / div;
        }
        if (large) {
            fail(t.line, "timestamp too large " + quote(t));
            return;
        }
        if (have_tick && tick < last_tick) {
            fail(t.line, "timestamp goes backwards (#" + number(tick) + " after #" +
                             number(last_tick) + ")");
            return;
        }
        have_tick = true;
        last_tick = tick;
        pending = ns;
        r.end_time_ = pending;
    }
};

VcdReader::VcdReader(int fd) : impl_(new Impl(*this))
{
    impl_->fd = fd;
    impl_->buffer.reset(new char[kBufferSize]);
    impl_->pos = impl_->end = impl_->buffer.get();
    impl_->input_done = false;
}

VcdReader::VcdReader(std::string_view text) : impl_(new Impl(*this))
{
    impl_->pos = text.data();
    impl_->end = text.data() + text.size();
    impl_->input_ended = true;
    impl_->bytes_in = text.size();
}

VcdReader::~VcdReader()
{
    delete impl_;
}

void VcdReader::set_line_name(std::string_view name)
{
    impl_->line_name.assign(name);
}

uint64_t VcdReader::bytes_consumed() const
{
    return impl_->bytes_in - uint64_t(impl_->end - impl_->pos);
}

uint64_t VcdReader::pending_time()
{
    if (!impl_->started) {
        impl_->started = true;
        if (impl_->header())
            impl_->run(true);
    }
    return ended_ ? kCaptureEnd : impl_->pending;
}

void VcdReader::apply_pending()
{
    if (pending_time() == kCaptureEnd)
        return;
    impl_->run(false);
}
