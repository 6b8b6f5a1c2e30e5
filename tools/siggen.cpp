// SPDX-License-Identifier: GPL-3.0-or-later
// Test-signal generator for the qarn-bus: the description is parsed whole
// into a tree of commands (repeats hold their bodies), every duration
// already in ticks of the timescale; then the tree is run, and each change
// of the line goes through a buffered writer.
#include "siggen.h"

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <deque>
#include <utility>
#include <vector>

namespace siggen {
namespace {

// Turns a description of bus traffic into VCD text. Parser goes through the text twice, first for
// the timescale and then for the commands, because a duration can't become ticks before the tick
// is known; the result is a Program. Runner walks its nodes with one clock, t_, which pulses and
// idles move forward, and turns them into level changes mixed with the edges of the side channels.
// Its output goes through Writer, which buffers for a file or a string. generate fixes the order:
// parse, header up to "#0", run, finish. Errors in the description are thrown as Error with a line
// number.
constexpr uint64_t kMax = UINT64_MAX;
// Parser::block and Runner::run both call themselves once per level of repeat, so this bounds the
// stack that a description can use.
constexpr int kMaxNesting = 64;
constexpr uint64_t kDefaultSeed = 1;
__extension__ typedef __int128 Wide;
// The jitter's generator starts this far from the words': a stream of its own.
constexpr uint64_t kJitterStream = 0x5851F42D4C957F2Du;
// Each channel's generator of its intervals starts this far from the one
// before: streams of their own, which no seed command moves.
constexpr uint64_t kChannelStream = 0x2545F4914F6CDD1Du;
// The channels' identifiers follow the line's '!'.
constexpr size_t kMaxChannels = 8;
constexpr uint64_t kPicosPerNs = 1000;

// ---------------------------------------------------------------------------
// Checked arithmetic and small text helpers

bool mul_ok(uint64_t a, uint64_t b, uint64_t& out)
{
    // Dividing the maximum tests for overflow without causing one; a == 0 is let through first
    // because it can't be a divisor. Both inputs are passed by value, so a caller may name the
    // same variable as input and output, as parse_number does with v.
    if (a != 0 && b > kMax / a)
        return false;
    out = a * b;
    return true;
}

bool add_ok(uint64_t a, uint64_t b, uint64_t& out)
{
    if (b > kMax - a)
        return false;
    out = a + b;
    return true;
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::string quoted(std::string_view s)
{
    std::string q = "'";
    q += s;
    q += '\'';
    return q;
}

// Never returns, and the parser relies on it: the checks that call it have no return or else of
// their own, and the code after them assumes that the check passed.
[[noreturn]] void fail(int line, const std::string& message)
{
    throw Error("line " + std::to_string(line) + ": " + message);
}

// A decimal or 0x hex number; false if the text is not one or too large.
bool parse_number(std::string_view s, uint64_t& out)
{
    uint64_t v = 0;
    // A bare "0x" is too short for this branch and fails in the decimal one at the 'x'. For 0x1F,
    // v goes 0, 1, then 1 * 16 + 15 = 31.
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        for (char c : s.substr(2)) {
            int d = hex_digit(c);
            if (d < 0 || !mul_ok(v, 16, v) || !add_ok(v, uint64_t(d), v))
                return false;
        }
    } else {
        if (s.empty())
            return false;
        for (char c : s) {
            if (!is_digit(c) || !mul_ok(v, 10, v) || !add_ok(v, uint64_t(c - '0'), v))
                return false;
        }
    }
    // Stored at the very end, so a failed parse leaves the caller's variable as it was.
    out = v;
    return true;
}

// ---------------------------------------------------------------------------
// The parsed description

enum class Op : uint8_t {
    SetZero,
    SetOne,
    SetGap,
    Idle,
    Pulse,
    Sync,
    Word,
    Seed,
    Repeat,
    Jitter,
    Drift,
    Spikes,
    Chatter
};

// A pulse width as written: left to the default, the current zero or one
// width, or a fixed number of ticks.
struct Width {
    // Zero and One stay symbolic in the tree because the commands 'zero' and 'one' can change the
    // widths between two uses, even between two passes of a repeat. Runner looks them up when the
    // pulse is sent.
    enum Kind : uint8_t { Default, Zero, One, Ticks };
    Kind kind = Default;
    uint64_t ticks = 0;
};

// Pulses of a word: 0 start, 1..11 data bits 0..10, 12 stop.
constexpr size_t kWordPulses = 13;
// The array index of the stop pulse: data bit N sits at 1 + N, so bit 10 is at 11 and the stop
// pulse follows at 12.
constexpr size_t kStopPulse = 12;

// A width that changes linearly with capture time, for the pulses of one
// address's messages: `from` where the command stands, `to` `over` later
// and after.
struct Drift {
    // over == 0 marks an entry that no drift command has set. The parser can't produce that value
    // for a real drift, since a duration of 0 ticks is refused.
    uint64_t from = 0, to = 0, over = 0;
    uint64_t start = 0;  // capture time, in ticks, set as the command runs
};

struct Spikes {
    uint64_t width = 0, delay = 0, every = 0;  // every = 0: none
};

// A high gap of `width` inside every Nth pulse, `before` its end.
struct Chatter {
    // The parser guarantees width < before, so the pulse goes low again for at least a tick after
    // the gap.
    uint64_t width = 0, before = 0, every = 0;  // every = 0: none
};

// A channel beside the line: low at first, an edge every `every` give or
// take `spread`; each edge, when `couple_width` is set, inverts the line
// for that long `couple_delay` after it.
struct Channel {
    // spread < every holds after parsing, which keeps each interval at a tick or more. A
    // couple_width of 0 means that the edges leave the line alone.
    std::string name;
    uint64_t every = 0, spread = 0;
    uint64_t couple_width = 0, couple_delay = 0;
};

// One struct serves all commands, and op decides which of the fields count; the others keep their
// defaults. line is kept so that errors found while running can still name the source line.
struct Node {
    Op op = Op::Sync;
    int line = 0;
    uint64_t n = 0;    // ticks (settings, idle, jitter), value (word), seed, count, address (drift)
    bool one = false;  // drift: of the 1 bits
    Drift drift;
    Spikes spikes;
    Chatter chatter;
    Width width;                              // pulse
    bool random = false;                      // word
    std::array<Width, kWordPulses> pulses{};  // word
    std::vector<Node> body;                   // repeat
};

// Both members describe the same tick: text is copied into the header, tick_ps is what durations
// are divided by. They have to change together, or the capture would be stretched.
struct Timescale {
    std::string text = "1ns";
    uint64_t tick_ps = 1000;
};

// The position of a channel in the vector decides its VCD identifier, in the header as well as in
// Runner.
struct Program {
    Timescale timescale;
    std::vector<Channel> channels;
    std::vector<Node> nodes;
    uint64_t zero = 0, one = 0, gap = 0;  // default widths in ticks
};

// ---------------------------------------------------------------------------
// Lines and words

class Lines {
public:
    // The words handed out are views into this text, not copies, so the text must outlive them.
    explicit Lines(std::string_view text) : rest_(text) {}

    // Reads the next line's words, comment removed; false at the end.
    bool next(std::vector<std::string_view>& words)
    {
        if (done_)
            return false;
        size_t eol = rest_.find('\n');
        std::string_view line = rest_.substr(0, eol);
        // The last line may lack a newline. A text that does end in one yields an extra empty line
        // here, which the callers skip like any blank line.
        if (eol == std::string_view::npos) {
            done_ = true;
            rest_ = {};
        } else {
            rest_.remove_prefix(eol + 1);
        }
        ++number_;
        // The comment is cut before the line is split, so '#' ends the line wherever it stands,
        // even in the middle of a word.
        if (size_t hash = line.find('#'); hash != std::string_view::npos)
            line = line.substr(0, hash);
        words.clear();
        size_t i = 0;
        while (i < line.size()) {
            while (i < line.size() && is_space(line[i]))
                ++i;
            size_t start = i;
            while (i < line.size() && !is_space(line[i]))
                ++i;
            if (i > start)
                words.push_back(line.substr(start, i - start));
        }
        return true;
    }

    int number() const { return number_; }

private:
    static bool is_space(char c)
    {
        // '\r' counts as a space, so lines ending in CRLF give the same words as lines ending in
        // LF.
        return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
    }
    std::string_view rest_;
    int number_ = 0;
    bool done_ = false;
};

// "100ns" or "100 ns"; false if it is not a timescale VCD and the generator
// both allow.
bool parse_timescale(const std::vector<std::string_view>& args, Timescale& ts)
{
    // Joining the words makes "100 ns" and "100ns" equal, and the header then gets the form
    // without a space.
    std::string text;
    for (std::string_view a : args)
        text += a;
    static constexpr std::pair<std::string_view, uint64_t> kUnits[] = {
        {"ps", 1}, {"ns", 1000}, {"us", 1000000}};
    static constexpr std::pair<std::string_view, uint64_t> kCounts[] = {
        {"1", 1}, {"10", 10}, {"100", 100}};
    for (auto [count, c] : kCounts) {
        for (auto [unit, u] : kUnits) {
            // The size is compared first, so the split between count and unit is exact: "10ns" has
            // 4 characters and can't match "1" with "ns", which has 3. It matches "10" with "ns"
            // and gives 10 * 1000 = 10000 ps.
            if (text.size() == count.size() + unit.size() &&
                std::string_view(text).substr(0, count.size()) == count &&
                std::string_view(text).substr(count.size()) == unit) {
                ts.text = text;
                ts.tick_ps = c * u;
                return true;
            }
        }
    }
    return false;
}

// ---------------------------------------------------------------------------
// The parser

class Parser {
public:
    // Keeps a view of the description, which has to stay alive until parse returns.
    explicit Parser(std::string_view text) : text_(text) {}

    Program parse()
    {
        Program p;
        find_timescale(p.timescale);
        // to_ticks divides by this member, so it must be set before the default widths and before
        // block converts the first duration.
        tick_ps_ = p.timescale.tick_ps;
        p.zero = to_ticks(200'000'000, "200us", 0);
        p.one = to_ticks(500'000'000, "500us", 0);
        p.gap = to_ticks(100'000'000, "100us", 0);
        Lines lines(text_);
        p.nodes = block(lines, 0, 0);
        p.channels = std::move(channels_);
        return p;
    }

private:
    // The timescale holds for the whole capture, so it is read first.
    void find_timescale(Timescale& ts)
    {
        Lines lines(text_);
        std::vector<std::string_view> w;
        int found = 0;
        while (lines.next(w)) {
            if (w.empty() || w[0] != "timescale")
                continue;
            // found serves as flag and as line number at once, which works because lines are
            // counted from 1.
            if (found)
                fail(lines.number(),
                     "timescale given twice (first on line " + std::to_string(found) + ")");
            found = lines.number();
            std::vector<std::string_view> args(w.begin() + 1, w.end());
            if (args.empty())
                fail(found, "timescale takes one timescale, such as 1ns");
            if (!parse_timescale(args, ts)) {
                std::string t;
                // Appended piece by piece: "const char*" + string trips GCC 12's -Wrestrict.
                for (size_t i = 0; i < args.size(); ++i) {
                    if (i)
                        t += ' ';
                    t += args[i];
                }
                fail(found, "bad timescale " + quoted(t) + " (1, 10 or 100 with ps, ns or us)");
            }
        }
    }

    // Commands up to the "end" of the repeat opened on line opener (0: the
    // whole description).
    std::vector<Node> block(Lines& lines, int opener, int depth)
    {
        // Nested calls share one Lines. The inner call consumes everything up to and including its
        // own "end", so the outer one goes on with the line after it.
        std::vector<Node> nodes;
        std::vector<std::string_view> w;
        while (lines.next(w)) {
            if (w.empty())
                continue;
            const int line = lines.number();
            std::string_view cmd = w[0];
            const size_t nargs = w.size() - 1;
            Node node;
            node.line = line;
            if (cmd == "end") {
                if (nargs)
                    fail(line, "end takes no arguments");
                // Line numbers start at 1, so opener 0 can stand for the top level, where there is
                // no repeat to close.
                if (!opener)
                    fail(line, "end without repeat");
                return nodes;
            } else if (cmd == "zero" || cmd == "one" || cmd == "gap") {
                if (nargs != 1)
                    fail(line, std::string(cmd) + " takes one duration");
                node.op = cmd == "zero" ? Op::SetZero : cmd == "one" ? Op::SetOne : Op::SetGap;
                node.n = duration(w[1], line);
            } else if (cmd == "idle") {
                if (nargs != 1)
                    fail(line, "idle takes one duration");
                node.op = Op::Idle;
                node.n = duration(w[1], line);
            } else if (cmd == "pulse") {
                if (nargs != 1)
                    fail(line, "pulse takes one width");
                node.op = Op::Pulse;
                node.width = width(w[1], line);
            } else if (cmd == "sync") {
                if (nargs)
                    fail(line, "sync takes no arguments");
                node.op = Op::Sync;
            } else if (cmd == "word") {
                word(w, line, node);
            } else if (cmd == "seed") {
                if (nargs != 1)
                    fail(line, "seed takes one number");
                node.op = Op::Seed;
                node.n = number(w[1], line);
            } else if (cmd == "repeat") {
                if (nargs != 1)
                    fail(line, "repeat takes one count");
                // depth is 0 at the top level, so 64 repeats inside each other are accepted and
                // the 65th is refused.
                if (depth + 1 > kMaxNesting)
                    fail(line,
                         "repeats nested too deeply (at most " + std::to_string(kMaxNesting) + ")");
                node.op = Op::Repeat;
                node.n = number(w[1], line);
                node.body = block(lines, line, depth + 1);
            } else if (cmd == "jitter") {
                if (nargs != 1)
                    fail(line, "jitter takes one duration, or 'off'");
                node.op = Op::Jitter;
                // duration refuses 0, so 'off' is the one way to write a jitter of 0, the value
                // that Runner takes as none.
                node.n = w[1] == "off" ? 0 : duration(w[1], line);
            } else if (cmd == "drift") {
                if (nargs != 5 || (w[2] != "zero" && w[2] != "one"))
                    fail(line,
                         "drift takes an address, 'zero' or 'one', two widths and a duration");
                node.op = Op::Drift;
                node.n = number(w[1], line);
                // Runner uses the address as an index into a table of 256 entries, so this check
                // is also its bounds check.
                if (node.n > 0xFF)
                    fail(line, "address " + quoted(w[1]) + " out of range (0..0xFF)");
                node.one = w[2] == "one";
                // The last member, the start time, isn't known yet; Runner fills it in when it
                // reaches the command.
                node.drift = {duration(w[3], line), duration(w[4], line), duration(w[5], line), 0};
            } else if (cmd == "spikes") {
                node.op = Op::Spikes;
                if (nargs == 1 && w[1] == "off")
                    node.spikes = {};
                else if (nargs == 3)
                    node.spikes = {duration(w[1], line), duration(w[2], line), number(w[3], line)};
                else
                    fail(line, "spikes takes a width, a delay and a count, or 'off'");
                // every == 0 is the stored form of 'off', so a written 0 is refused rather than
                // silently switching spikes off.
                if (nargs == 3 && node.spikes.every == 0)
                    fail(line, "spikes every 0 pulses: say 'spikes off'");
            } else if (cmd == "chatter") {
                node.op = Op::Chatter;
                if (nargs == 1 && w[1] == "off")
                    node.chatter = {};
                else if (nargs == 3)
                    node.chatter = {duration(w[1], line), duration(w[2], line), number(w[3], line)};
                else
                    fail(line,
                         "chatter takes a width, a time before the end and a count, or "
                         "'off'");
                if (nargs == 3 && node.chatter.every == 0)
                    fail(line, "chatter every 0 pulses: say 'chatter off'");
                // The comparison is made in ticks, after rounding. Two times that differ in the
                // text but round to the same tick are refused too.
                if (nargs == 3 && node.chatter.width >= node.chatter.before)
                    fail(line, "chatter's gap must end before its pulse does");
            } else if (cmd == "timescale") {
                if (opener)
                    fail(line, "timescale inside repeat");
                // Already handled in the first pass, so no node is made; the line is visited again
                // just to refuse it inside a repeat.
                continue;  // read by find_timescale()
            } else if (cmd == "channel") {
                if (opener)
                    fail(line, "channel inside repeat");
                channel(w, line);
                continue;  // holds for the whole capture
            } else {
                fail(line, "unknown command " + quoted(cmd));
            }
            nodes.push_back(std::move(node));
        }
        // The text ended while a repeat was open. The message names the line of the repeat, since
        // the last line would say little about which one lacks its end.
        if (opener)
            fail(opener, "repeat without end");
        return nodes;
    }

    // channel NAME EVERY SPREAD [couple W D]
    void channel(const std::vector<std::string_view>& w, int line)
    {
        // w includes the command itself: 4 words are the plain form, and 7 are the form with
        // couple.
        if (w.size() != 4 && !(w.size() == 7 && w[4] == "couple"))
            fail(line,
                 "channel takes a name, an interval and its spread, then 'couple W D' or "
                 "nothing");
        Channel c;
        c.name = std::string(w[1]);
        // The name is copied as it stands into a $var line, where spaces separate the fields, so
        // letters, digits and '_' are all it may hold. "line" is refused because the bus line
        // already has that name.
        bool plain = !c.name.empty();
        for (char ch : c.name)
            plain = plain && ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') ||
                              (ch >= '0' && ch <= '9') || ch == '_');
        if (!plain || c.name == "line")
            fail(line, "channel name " + quoted(w[1]) + " is not a plain name, or is 'line'");
        for (const Channel& other : channels_)
            if (other.name == c.name)
                fail(line, "channel " + quoted(w[1]) + " declared twice");
        // The identifiers are single characters counted up from '"', so the eight channels use '"'
        // to ')'.
        if (channels_.size() == kMaxChannels)
            fail(line, "at most " + std::to_string(kMaxChannels) + " channels");
        c.every = duration(w[2], line);
        // duration refuses zero, so a spread of none has to be written as a bare 0 and is caught
        // here; the same goes for the delay of couple.
        c.spread = w[3] == "0" ? 0 : duration(w[3], line);
        // With an interval of 10 and a spread of 9, the edges come 1 to 19 ticks apart. An equal
        // spread could draw 0, and an edge would then not move on in time.
        if (c.spread >= c.every)
            fail(line, "a channel's spread must be less than its interval");
        if (w.size() == 7) {
            c.couple_width = duration(w[5], line);
            c.couple_delay = w[6] == "0" ? 0 : duration(w[6], line);
        }
        channels_.push_back(std::move(c));
    }

    void word(const std::vector<std::string_view>& w, int line, Node& node)
    {
        node.op = Op::Word;
        if (w.size() < 2)
            fail(line, "word takes a value or 'random', then options");
        if (w[1] == "random") {
            node.random = true;
        } else {
            node.n = number(w[1], line);
            if (node.n > 0x7FF)
                fail(line, "word value " + quoted(w[1]) + " out of range (0..0x7FF)");
        }
        // Each option picks one entry of node.pulses. Entries that no option names stay Default,
        // and Runner gives them the width that the value's bits ask for.
        for (size_t i = 2; i < w.size(); ++i) {
            std::string_view opt = w[i];
            size_t index = 0;
            std::string_view value;
            if (opt == "stoplost") {
                index = kStopPulse;
            } else {
                size_t eq = opt.find('=');
                std::string_view key = opt.substr(0, eq);
                // Checked before eq + 1 is used below; without a '=' the key is the whole option,
                // which the message quotes.
                if (eq == std::string_view::npos)
                    fail(line, "unknown word option " + quoted(opt));
                value = opt.substr(eq + 1);
                if (key == "start") {
                    index = 0;
                } else if (key == "stop") {
                    index = kStopPulse;
                } else if (key.size() >= 2 && key[0] == 'b' && is_digit(key[1])) {
                    uint64_t bit = 0;
                    // parse_number also takes hex, so without this test "b0x3" would be read as
                    // data pulse 3.
                    bool digits = true;
                    for (char c : key.substr(1))
                        digits = digits && is_digit(c);
                    if (!digits)
                        fail(line, "unknown word option " + quoted(opt));
                    if (!parse_number(key.substr(1), bit) || bit > 10)
                        fail(line, "no data pulse " + quoted(key) + " (b0..b10)");
                    // Index 0 is the start pulse, so b0 lands on 1 and b10 on 11.
                    index = 1 + size_t(bit);
                } else {
                    fail(line, "unknown word option " + quoted(opt));
                }
            }
            // Catches the same option given twice and also 'stop=W' together with 'stoplost', as
            // both go to the stop pulse's entry.
            if (node.pulses[index].kind != Width::Default)
                fail(line, "word option " + quoted(opt) + " sets a pulse already set");
            // The option's text is tested along with the empty value, so "stop=" isn't taken for a
            // lost stop pulse: it goes to width and is refused as a bad duration.
            node.pulses[index] =
                value.empty() && opt == "stoplost" ? Width{Width::Zero, 0} : width(value, line);
        }
    }

    uint64_t number(std::string_view s, int line)
    {
        uint64_t v = 0;
        if (!parse_number(s, v))
            fail(line, "bad number " + quoted(s));
        return v;
    }

    Width width(std::string_view s, int line)
    {
        if (s == "zero")
            return {Width::Zero, 0};
        if (s == "one")
            return {Width::One, 0};
        return {Width::Ticks, duration(s, line)};
    }

    // A duration in ticks.
    uint64_t duration(std::string_view s, int line)
    {
        // Works in whole picoseconds, without floating point. For "1.5ms" the whole part gives
        // 1,000,000,000 ps, the digit 5 adds 5 * 100,000,000, and with a tick of 1ns the
        // 1,500,000,000 ps become 1,500,000 ticks.
        size_t i = 0;
        uint64_t whole = 0;
        while (i < s.size() && is_digit(s[i]))
            ++i;
        const bool has_whole = i > 0;
        // The text passed on is all digits, so overflow is the one way this can fail, hence the
        // message.
        if (has_whole && !parse_number(s.substr(0, i), whole))
            fail(line, "duration " + quoted(s) + " too long");
        std::string_view frac;
        if (i < s.size() && s[i] == '.') {
            size_t f = ++i;
            while (i < s.size() && is_digit(s[i]))
                ++i;
            frac = s.substr(f, i - f);
            // Going back to the start makes the whole text the unit, which matches none below and
            // so ends in the "bad duration" message.
            if (frac.empty())
                i = 0;  // "5.us" is no duration
        }
        std::string_view unit = s.substr(i);
        uint64_t unit_ps = unit == "ns"   ? 1000
                           : unit == "us" ? 1000'000
                           : unit == "ms" ? 1000'000'000
                           : unit == "s"  ? 1000'000'000'000
                                          : 0;
        // A number before the point is required: ".5us" is refused, "0.5us" is accepted.
        if (!has_whole || unit_ps == 0)
            fail(line, "bad duration " + quoted(s) + " (a number and ns, us, ms or s)");
        uint64_t ps = 0;
        if (!mul_ok(whole, unit_ps, ps))
            fail(line, "duration " + quoted(s) + " too long");
        // The fraction, digit by digit: each must fall on a whole picosecond
        // step of the unit, and the sum on a whole nanosecond.
        uint64_t step = unit_ps;
        for (char c : frac) {
            // The units are powers of ten, so step shrinks to 1 ps and then can't be divided
            // further. Digits after that may be zeros, which change nothing.
            if (step % 10 != 0) {
                if (c != '0')
                    fail(line, "duration " + quoted(s) + " is not a whole number of ns");
                continue;
            }
            step /= 10;
            if (!add_ok(ps, step * uint64_t(c - '0'), ps))
                fail(line, "duration " + quoted(s) + " too long");
        }
        // "1.5ns" gives 1500 ps and is refused, even if the timescale has a tick fine enough to
        // hold it.
        if (ps % kPicosPerNs != 0)
            fail(line, "duration " + quoted(s) + " is not a whole number of ns");
        if (ps == 0)
            fail(line, "duration " + quoted(s) + " must be longer than 0");
        return to_ticks(ps, s, line);
    }

    // Rounds to the nearest tick, halves up.
    uint64_t to_ticks(uint64_t ps, std::string_view text, int line) const
    {
        // Comparing rest with tick - rest tests for a half without doubling anything. With a tick
        // of 1us, 2500ns leaves a rest of 500,000 ps out of 1,000,000 and becomes 3 ticks.
        const uint64_t rest = ps % tick_ps_;
        const uint64_t ticks = ps / tick_ps_ + (rest != 0 && rest >= tick_ps_ - rest ? 1 : 0);
        // Refused rather than rounded up to 1. Together with the check for 0 in duration, this
        // means that a width or time coming from here is at least one tick.
        if (ticks == 0)
            fail(line, "duration " + quoted(text) + " is less than half a tick of the timescale");
        return ticks;
    }

    std::string_view text_;
    uint64_t tick_ps_ = 1000;
    std::vector<Channel> channels_;
};

// ---------------------------------------------------------------------------
// The writer

class Writer {
public:
    // One of the two targets is set, depending on the constructor, and the Writer doesn't own it.
    // There is no flush on destruction: what is left in the buffer is lost unless flush is called,
    // which Runner::finish does.
    explicit Writer(std::FILE* file) : file_(file) {}
    explicit Writer(std::string& text) : text_(&text) {}

    void put(std::string_view s)
    {
        if (s.size() > buf_.size() - used_) {
            flush();
            // A piece larger than the whole buffer goes straight to the target. The flush before
            // it keeps the bytes in order.
            if (s.size() > buf_.size()) {
                emit(s.data(), s.size());
                return;
            }
        }
        std::memcpy(buf_.data() + used_, s.data(), s.size());
        used_ += s.size();
    }

    // "#T\n", then "0!\n" or "1!\n" if a value is given.
    void stamp(uint64_t t, char value = 0)
    {
        // The longest output is '#', 20 digits for a 64-bit number, a newline and 3 bytes for the
        // value, 25 in all. Having 32 free means that the writes below need no checks of their
        // own.
        if (buf_.size() - used_ < 32)
            flush();
        char* p = buf_.data() + used_;
        *p++ = '#';
        p = std::to_chars(p, buf_.data() + buf_.size(), t).ptr;
        *p++ = '\n';
        if (value) {
            *p++ = value;
            *p++ = '!';
            *p++ = '\n';
        }
        used_ = size_t(p - buf_.data());
    }

    void flush()
    {
        emit(buf_.data(), used_);
        used_ = 0;
    }

private:
    void emit(const char* data, size_t size)
    {
        if (size == 0)
            return;
        if (text_) {
            text_->append(data, size);
        } else if (std::fwrite(data, 1, size, file_) != size) {
            // A short write ends the generation at once by exception. This error is about the
            // output, so it carries no line number.
            throw Error(std::string("cannot write the capture: ") + std::strerror(errno));
        }
    }

    std::FILE* file_ = nullptr;
    std::string* text_ = nullptr;
    std::array<char, 1 << 16> buf_;
    size_t used_ = 0;
};

// ---------------------------------------------------------------------------
// Running the program

class Runner {
public:
    // Takes the default widths and copies the channels out of the Program; the Writer is kept by
    // reference and must outlive the Runner.
    Runner(const Program& p, Writer& out) : out_(out), zero_(p.zero), one_(p.one), gap_(p.gap)
    {
        for (size_t i = 0; i < p.channels.size(); ++i) {
            // The identifier must be computed the same way as in generate, which declares the
            // channels in the header. The seed depends on the position, so adding a channel at the
            // end leaves the streams of the earlier ones unchanged.
            ChannelState c{p.channels[i], static_cast<char>('"' + i), false, 0,
                           kDefaultSeed + kChannelStream * (i + 1)};
            c.next = interval(c);
            channels_.push_back(c);
        }
        // Timestamps must stay below 2^63 and, read back as ns, too.
        uint64_t tick_ns = p.timescale.tick_ps / kPicosPerNs;
        // With 1ps, 10ps and 100ps the division above gives 0, so these take the same branch as
        // 1ns and nothing is divided by zero. With 10us, tick_ns is 10000 and the limit 2^63 /
        // 10000 ticks.
        limit_ = tick_ns > 1 ? (uint64_t(1) << 63) / tick_ns : (uint64_t(1) << 63);
    }

    // Calls itself for the body of a repeat. Settings live in the Runner and aren't restored
    // afterwards, so a width or jitter set inside a repeat carries over into its next pass and
    // beyond its end.
    void run(const std::vector<Node>& nodes)
    {
        for (const Node& n : nodes) {
            switch (n.op) {
            case Op::SetZero:
                zero_ = n.n;
                break;
            case Op::SetOne:
                one_ = n.n;
                break;
            case Op::SetGap:
                gap_ = n.n;
                break;
            case Op::Idle:
                advance(n.n, n.line);
                break;
            case Op::Pulse:
                pulse(resolve(n.width, zero_), n.line);
                break;
            case Op::Sync:
                // Sync pulses use the plain widths: the drift of an address applies to words.
                for (int i = 0; i < 12; ++i)
                    pulse(zero_, n.line);
                pulse(one_, n.line);
                break;
            case Op::Word:
                word(n);
                break;
            case Op::Seed:
                // Restarts words and jitter together, so the same commands after the same seed
                // draw the same values. The channels' generators are left alone.
                rng_ = n.n;
                jitter_rng_ = n.n + kJitterStream;
                break;
            case Op::Repeat:
                for (uint64_t i = 0; i < n.n; ++i)
                    run(n.body);
                break;
            case Op::Jitter:
                jitter_ = n.n;
                break;
            case Op::Drift: {
                // The address indexes the table directly; the parser has limited it to 0xFF. A new
                // drift replaces the old one for that address and bit.
                Drift& d = drifts_[n.n][n.one ? 1 : 0];
                d = n.drift;
                // Must follow the copy, which brings a start of 0 with it. Inside a repeat the
                // drift begins afresh on each pass.
                d.start = t_;
                break;
            }
            case Op::Spikes:
                spikes_ = n.spikes;
                // Counting restarts with the command, so the first spike comes after the Nth pulse
                // from here, whatever was sent before.
                spike_count_ = 0;
                break;
            case Op::Chatter:
                chatter_ = n.chatter;
                chatter_count_ = 0;
                break;
            }
        }
    }

    void finish()
    {
        // No pulse was sent, so the line's first level is still owed. It has to come before
        // catch_up, while the header's "#0" is the latest timestamp.
        if (!started_) {
            started_ = true;
            out_.put("1!\n");
        }
        catch_up(t_);
        // The closing timestamp gives the capture its length, as with an idle at the end. It is
        // left out if the last change already carries this time.
        if (t_ > last_stamp_)
            out_.stamp(t_);
        // Writer doesn't flush by itself at the end; without this call the tail of the capture
        // would be missing.
        out_.flush();
    }

private:
    // The lookup for 'pulse', which belongs to no message: it uses the current widths without
    // drift, unlike word_width.
    uint64_t resolve(const Width& w, uint64_t fallback) const
    {
        switch (w.kind) {
        case Width::Zero:
            return zero_;
        case Width::One:
            return one_;
        case Width::Ticks:
            return w.ticks;
        case Width::Default:
            break;
        }
        return fallback;
    }

    // A bit's width in the message of the current address, now.
    uint64_t bit_width(bool one) const
    {
        uint64_t plain = one ? one_ : zero_;
        // address_ is -1 until the first address word, and must not be used as an index before
        // that.
        if (address_ < 0)
            return plain;
        const Drift& d = drifts_[address_][one ? 1 : 0];
        if (d.over == 0)
            return plain;
        // t_ never goes back and start was taken from it, so this can't wrap.
        uint64_t elapsed = t_ - d.start;
        if (elapsed >= d.over)
            return d.to;
        // Exact in 128 bits: a width times a capture's length outgrows 64.
        Wide change = static_cast<Wide>(d.to) - static_cast<Wide>(d.from);
        // From 200 to 300 over 1000 ticks, 250 ticks in: 200 + 100 * 250 / 1000 = 225. From 300 to
        // 200 the change is negative, which is why the type is signed: 300 - 25 = 275. The
        // multiplication comes before the division, or the fraction would be lost.
        return static_cast<uint64_t>(static_cast<Wide>(d.from) + change *
                                                                     static_cast<Wide>(elapsed) /
                                                                     static_cast<Wide>(d.over));
    }

    // Like resolve, but 'zero' and 'one' go through bit_width, so they follow the address's drift;
    // a width in ticks doesn't. It is called anew for each pulse, so a drift also moves within a
    // word.
    uint64_t word_width(const Width& w, bool one) const
    {
        switch (w.kind) {
        case Width::Zero:
            return bit_width(false);
        case Width::One:
            return bit_width(true);
        case Width::Ticks:
            return w.ticks;
        case Width::Default:
            break;
        }
        return bit_width(one);
    }

    void word(const Node& n)
    {
        // The value is drawn once, before any pulse, because its top bits decide about the
        // address. A value with bits 8 to 10 clear is an address word: 0x05 selects address 5,
        // while 0x105 leaves the current one in place.
        const uint64_t v = n.random ? random_value() : n.n;
        // An address word begins its own message.
        if ((v >> 8 & 7) == 0)
            address_ = static_cast<int>(v & 0xFF);
        pulse(word_width(n.pulses[0], false), n.line);
        // Least significant bit first: for 0x005 the first three data pulses are a one, a zero and
        // a one, and the other eight are zeros.
        for (size_t bit = 0; bit < 11; ++bit)
            pulse(word_width(n.pulses[1 + bit], (v >> bit) & 1), n.line);
        pulse(word_width(n.pulses[kStopPulse], true), n.line);
    }

    // One step of SplitMix64; the arithmetic wraps at 64 bits by design. The state belongs to the
    // caller, so words, jitter and each channel draw from separate streams and don't disturb one
    // another.
    static uint64_t splitmix(uint64_t& state)
    {
        uint64_t z = (state += 0x9E3779B97F4A7C15u);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
        return z ^ (z >> 31);
    }

    // The remainder is 0 to 2046, so adding 1 gives 1 to 0x7FF and leaves out 0.
    uint64_t random_value() { return 1 + (splitmix(rng_) >> 32) % 0x7FF; }

    // The width with its jitter: an even draw from -jitter to +jitter
    // ticks, at least a tick.
    uint64_t jittered(uint64_t width)
    {
        // Without jitter nothing is drawn, so pulses sent in the meantime don't move the
        // generator.
        if (jitter_ == 0)
            return width;
        uint64_t draw = (splitmix(jitter_rng_) >> 32) % (2 * jitter_ + 1);
        // Catches results of 0 or less before the unsigned arithmetic could wrap. With width 3 and
        // jitter 5, a draw of 1 means 4 ticks shorter and gives 1; a draw of 4 gives 3 + 4 - 5 =
        // 2.
        if (draw < jitter_ && jitter_ - draw >= width)
            return 1;
        return width + draw - jitter_;
    }

    void pulse(uint64_t width, int line)
    {
        change('0');
        // Jitter is applied once per pulse and before the chatter, so a broken pulse keeps the
        // same total length. The gap after it isn't jittered.
        uint64_t w = jittered(width);
        // The test of every comes first because it is also the divisor; while chatter is off, the
        // counter stands still.
        if (chatter_.every && ++chatter_count_ % chatter_.every == 0) {
            // The width compared here includes the jitter, so a chatter that fits the nominal
            // width can still fail on a shortened pulse. With 500 ticks, before = 200 and width =
            // 50, the pulse is 300 low, 50 high and 150 low.
            if (chatter_.before >= w)
                fail(line, "chatter does not fit in its pulse");
            advance(w - chatter_.before, line);
            change('1');
            advance(chatter_.width, line);
            change('0');
            advance(chatter_.before - chatter_.width, line);
        } else {
            advance(w, line);
        }
        change('1');
        if (spikes_.every && ++spike_count_ % spikes_.every == 0) {
            // At least one high tick must remain after the spike, or it would merge with the next
            // pulse. A gap of 100 with delay 30 and width 20 is 30 high, 20 low and 50 high.
            if (spikes_.delay + spikes_.width >= gap_)
                fail(line, "a spike does not fit in the gap after its pulse");
            advance(spikes_.delay, line);
            change('0');
            advance(spikes_.width, line);
            change('1');
            advance(gap_ - spikes_.delay - spikes_.width, line);
            // The three steps above have used up the gap; falling through would add it a second
            // time.
            return;
        }
        advance(gap_, line);
    }

    void change(char value)
    {
        if (!started_) {
            // The header ended in "#0"; the line's first level is due.
            started_ = true;
            // A pulse right at the start makes low the first level, so it is written under the
            // header's "#0" with no high before it. After an idle, the high level is written there
            // instead.
            if (t_ == 0) {
                out_.put("0!\n");
                level_ = written_ = '0';
                return;
            }
            out_.put("1!\n");
        }
        // Channel edges due before this moment must be written ahead of the line's own change, or
        // they would be stamped after a later time.
        catch_up(t_);
        // The line's own change ends a glitch on it.
        glitch_on_ = false;
        level_ = value;
        write(t_, value, '!');
    }

    // A value change at t, under a timestamp unless the last one was t.
    void write(uint64_t t, char value, char id)
    {
        // Repeated levels of the line are dropped, for instance when a glitch has already put it
        // where its own change would. Channels need no such test, since each edge flips the level.
        if (id == '!') {
            if (value == written_)
                return;
            written_ = value;
        }
        // last_stamp_ begins at 0 to match the header's "#0", so changes at time 0 get no second
        // stamp, and changes at the same time share one.
        if (t != last_stamp_)
            out_.stamp(t);
        last_stamp_ = t;
        const char change[] = {value, id, '\n'};
        out_.put(std::string_view(change, 3));
    }

    struct ChannelState {
        Channel described;
        char id;
        bool high;
        uint64_t next;  // its next edge
        uint64_t rng;
    };

    // The time to a channel's next edge: its interval give or take its
    // spread, evenly drawn to the tick.
    static uint64_t interval(ChannelState& c)
    {
        if (c.described.spread == 0)
            return c.described.every;
        // The draw runs from 0 to twice the spread: with an interval of 100 and a spread of 20 it
        // is 0 to 40, and the result 80 to 120.
        uint64_t draw = (splitmix(c.rng) >> 32) % (2 * c.described.spread + 1);
        return c.described.every - c.described.spread + draw;
    }

    // Writes the channels' edges before t, and the glitches they put on
    // the line: a glitch inverts the line; the line's own change, or a
    // glitch still on, takes the place of one that would begin then.
    void catch_up(uint64_t t)
    {
        for (;;) {
            ChannelState* edge = nullptr;
            for (ChannelState& c : channels_)
                if (c.next < t && (!edge || c.next < edge->next))
                    edge = &c;
            uint64_t at = edge ? edge->next : t;
            if (glitch_on_ && glitch_end_ < t && glitch_end_ <= at) {
                glitch_on_ = false;
                write(glitch_end_, level_, '!');
            } else if (!glitches_.empty() && glitches_.front().first < t &&
                       glitches_.front().first <= at) {
                auto [start, width] = glitches_.front();
                glitches_.pop_front();
                if (glitch_on_)
                    continue;
                glitch_on_ = true;
                glitch_end_ = start + width;
                write(start, level_ == '1' ? '0' : '1', '!');
            } else if (edge) {
                // Channels start low, as generate writes them, so the first edge of each is a
                // rise.
                edge->high = !edge->high;
                write(edge->next, edge->high ? '1' : '0', edge->id);
                if (edge->described.couple_width)
                    glitches_.push_back(
                        {edge->next + edge->described.couple_delay, edge->described.couple_width});
                // The next edge is counted from this one and not from t, so the channel's timing
                // doesn't depend on how often catch_up is called. The interval is at least a tick,
                // so the loop comes to an end.
                edge->next += interval(*edge);
            } else {
                return;
            }
        }
    }

    void advance(uint64_t d, int line)
    {
        // t_ is changed nowhere else and stays within limit_, so the subtraction can't wrap, while
        // t_ + d might. Time moves without output; edges that fall into the stretch are written at
        // the next change or in finish.
        if (d > limit_ - t_)
            fail(line, "capture too long");
        t_ += d;
    }

    Writer& out_;
    uint64_t zero_, one_, gap_;
    uint64_t rng_ = kDefaultSeed;
    uint64_t jitter_rng_ = kDefaultSeed + kJitterStream;
    uint64_t jitter_ = 0;
    // Indexed by address and by bit, 0 or 1. Entries start with over = 0, which bit_width reads as
    // no drift.
    Drift drifts_[256][2];
    int address_ = -1;  // of the last address word sent
    Spikes spikes_;
    uint64_t spike_count_ = 0;
    Chatter chatter_;
    uint64_t chatter_count_ = 0;
    uint64_t t_ = 0;
    uint64_t limit_ = 0;
    uint64_t last_stamp_ = 0;
    // Tells whether the line's first level has been written; change or finish does that, whichever
    // comes first.
    bool started_ = false;
    char level_ = '1';    // the line as the description has it
    char written_ = '1';  // and as written, a glitch included
    std::vector<ChannelState> channels_;
    std::deque<std::pair<uint64_t, uint64_t>> glitches_;  // to begin: time, width
    bool glitch_on_ = false;
    uint64_t glitch_end_ = 0;
};

void generate(std::string_view description, Writer& out)
{
    // The whole description is parsed before the first byte is put out, so a syntax error leaves
    // no partial header behind.
    const Program p = Parser(description).parse();
    out.put("$version qarngen $end\n$timescale ");
    out.put(p.timescale.text);
    out.put(
        " $end\n"
        "$scope module bus $end\n"
        "$var wire 1 ! line $end\n");
    for (size_t i = 0; i < p.channels.size(); ++i) {
        std::string var = "$var wire 1 ";
        var.push_back(static_cast<char>('"' + i));
        var.append(" ").append(p.channels[i].name).append(" $end\n");
        out.put(var);
    }
    // The header ends with the first timestamp, which Runner counts on. The channels' low levels
    // follow here, but the line's is left to Runner, because it depends on whether a pulse starts
    // at time 0.
    out.put("$upscope $end\n$enddefinitions $end\n#0\n");
    for (size_t i = 0; i < p.channels.size(); ++i) {
        const char first[] = {'0', static_cast<char>('"' + i), '\n'};
        out.put(std::string_view(first, 3));
    }
    Runner r(p, out);
    r.run(p.nodes);
    r.finish();
}

}  // namespace

// Leaves the stream open and doesn't flush stdio's buffer, so the caller has to do that and check
// for errors.
void write_vcd(std::string_view description, std::FILE* out)
{
    Writer w(out);
    generate(description, w);
}

// Runs the same generator into memory. If it throws, the text collected so far is dropped with the
// local string.
std::string to_vcd(std::string_view description)
{
    std::string text;
    Writer w(text);
    generate(description, w);
    return text;
}

}  // namespace siggen
