// SPDX-License-Identifier: GPL-3.0-or-later
// Tests of the capture reader: the producers' dialects, time, the line, the
// errors, reading a live pipe, and inputs of any size or shape.
#include "platform/host/input/vcd_reader.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/files.h"

namespace {

// ---- Feeding the reader ----

enum class Feed {
    kText,   // VcdReader(std::string_view)
    kFile,   // a file descriptor, read in buffer-sized pieces
    kBytes,  // a pipe that holds at most one byte at a time
};

const char* feed_name(Feed f)
{
    return f == Feed::kText ? "text" : f == Feed::kFile ? "file" : "bytes";
}

// What the caller sees: each applied timestamp as its time and the level
// after it (H or L), then the end time and the error, if any.
std::string trace(VcdReader& r)
{
    std::string s;
    uint64_t t;
    while ((t = r.pending_time()) != kCaptureEnd) {
        r.apply_pending();
        s += std::to_string(t) + (r.line_low() ? "L " : "H ");
    }
    EXPECT_TRUE(r.ended());
    s += "end " + std::to_string(r.end_time());
    if (r.failed())
        s += ", " + r.error();
    return s;
}

// The notes the readers gave, one a line.
std::string g_notes;
void take_note(const char* note)
{
    g_notes += std::string(note) + "\n";
}

// Gives the reader the line's name, if any, and takes its notes.
void prepare(VcdReader& r, const char* line_name)
{
    if (line_name)
        r.set_line_name(line_name);
    r.set_note_hook(take_note);
}

void write_all(int fd, const char* p, size_t n)
{
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        ASSERT_GT(w, 0);
        p += w;
        n -= size_t(w);
    }
}

std::string trace_fd_file(std::string_view text, const char* line_name)
{
    FILE* f = std::tmpfile();
    EXPECT_NE(f, nullptr);
    write_all(fileno(f), text.data(), text.size());
    ::lseek(fileno(f), 0, SEEK_SET);
    VcdReader r(fileno(f));
    prepare(r, line_name);
    std::string s = trace(r);
    std::fclose(f);
    return s;
}

// One byte in the pipe at a time, so that every token is split at every
// place it can be.
std::string trace_bytes(std::string_view text, const char* line_name)
{
    int p[2];
    EXPECT_EQ(::pipe(p), 0);
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (char c : text) {
            if (done)
                break;
            write_all(p[1], &c, 1);
            int queued = 1;
            while (!done && ::ioctl(p[1], FIONREAD, &queued) == 0 && queued > 0)
                std::this_thread::yield();
        }
        ::close(p[1]);
    });
    VcdReader r(p[0]);
    prepare(r, line_name);
    std::string s = trace(r);
    done = true;
    writer.join();
    ::close(p[0]);
    return s;
}

std::string trace_of(std::string_view text, Feed feed, const char* line_name = nullptr)
{
    switch (feed) {
    case Feed::kText: {
        VcdReader r(text);
        prepare(r, line_name);
        return trace(r);
    }
    case Feed::kFile:
        return trace_fd_file(text, line_name);
    case Feed::kBytes:
        return trace_bytes(text, line_name);
    }
    return {};
}

// The trace, the same whichever way the text is fed.
void expect_trace(std::string_view text, const std::string& expected,
                  std::initializer_list<Feed> feeds = {Feed::kText, Feed::kFile, Feed::kBytes})
{
    for (Feed f : feeds) {
        SCOPED_TRACE(feed_name(f));
        EXPECT_EQ(trace_of(text, f), expected);
    }
}

// Seven lines: the line is '!', with a vector '"' and a real 'v' besides.
constexpr std::string_view kHeader =
    "$timescale 1 ns $end\n"
    "$scope module m $end\n"
    "$var wire 8 \" bus [7:0] $end\n"
    "$var wire 1 ! line $end\n"
    "$var real 64 v volts $end\n"
    "$upscope $end\n"
    "$enddefinitions $end\n";

std::string with_header(std::string_view body)
{
    return std::string(kHeader) + std::string(body);
}

// ---- The producers' dialects ----

struct Change {
    uint64_t time;
    bool low;
    bool operator==(const Change&) const = default;
};

std::ostream& operator<<(std::ostream& o, const Change& c)
{
    return o << c.time << (c.low ? "L" : "H");
}

// The line changes the reader reports, with the end time and the error.
struct Changes {
    std::vector<Change> changes;
    uint64_t end = 0;
    std::string error;
};

Changes changes_of(VcdReader& r)
{
    Changes c;
    bool low = r.line_low();
    uint64_t t;
    while ((t = r.pending_time()) != kCaptureEnd) {
        r.apply_pending();
        if (r.line_low() != low)
            c.changes.push_back({t, low = r.line_low()});
    }
    c.end = r.end_time();
    c.error = r.error();
    return c;
}

// The traffic bus.v puts on the line, in ns.
std::vector<Change> bus_traffic()
{
    std::vector<Change> c;
    uint64_t t = 1'000'000;
    auto pulse = [&](uint64_t us) {
        c.push_back({t, true});
        t += us * 1000;
        c.push_back({t, false});
        t += 100'000;
    };
    for (int i = 0; i < 12; ++i)
        pulse(200);
    pulse(500);
    for (unsigned word : {0x012u, 0x134u, 0x2ABu}) {
        pulse(200);
        for (int bit = 0; bit < 11; ++bit)
            pulse(word >> bit & 1 ? 500 : 200);
        pulse(500);
    }
    return c;
}

class VcdDialect : public testing::TestWithParam<const char*> {};

TEST_P(VcdDialect, GivesTheIcarusTraffic)
{
    std::string text = read_fixture(GetParam());
    const std::vector<Change> expected = bus_traffic();
    ASSERT_EQ(expected.size(), 104u);
    {
        VcdReader r{std::string_view(text)};
        Changes c = changes_of(r);
        EXPECT_EQ(c.error, "");
        EXPECT_EQ(c.changes, expected);
        EXPECT_EQ(c.end, 22'400'000u);
        EXPECT_FALSE(r.line_low());
    }
    // The same from a file descriptor.
    int fd = ::open(fixture_path(GetParam()).c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    VcdReader r(fd);
    Changes c = changes_of(r);
    ::close(fd);
    EXPECT_EQ(c.error, "");
    EXPECT_EQ(c.changes, expected);
    EXPECT_EQ(c.end, 22'400'000u);
}

// Each case is named by its file: bus_sigrok_1mhz.vcd is sigrok_1mhz.
INSTANTIATE_TEST_SUITE_P(Fixtures, VcdDialect,
                         testing::Values("bus_icarus.vcd", "bus_fst2vcd.vcd", "bus_lxt2vcd.vcd",
                                         "bus_sigrok_1mhz.vcd", "bus_sigrok_10mhz.vcd"),
                         [](const testing::TestParamInfo<const char*>& param_info) {
                             std::string name = param_info.param;
                             return name.substr(4, name.size() - 8);
                         });

TEST(VcdDialectDetail, SigrokDemoFollowsD0AmongAnalogLines)
{
    std::string text = read_fixture("demo_sigrok.vcd");
    VcdReader r{std::string_view(text)};
    Changes c = changes_of(r);
    EXPECT_EQ(c.error, "");
    EXPECT_EQ(c.changes, (std::vector<Change>{{1000, true}, {4000, false}, {8000, true}}));
    EXPECT_EQ(c.end, 12'000u);
}

// ---- Time ----

struct TimeCase {
    const char* timescale;  // nullptr: no $timescale
    const char* tick;
    uint64_t ns;  // or kCaptureEnd: too large
};

TEST(VcdTime, TimescaleUnitsAndLimits)
{
    const TimeCase cases[] = {
        {"1 s", "3", 3'000'000'000},
        {"10 s", "3", 30'000'000'000},
        {"100 s", "3", 300'000'000'000},
        {"1 ms", "3", 3'000'000},
        {"10 ms", "3", 30'000'000},
        {"100 ms", "3", 300'000'000},
        {"1 us", "3", 3'000},
        {"10 us", "3", 30'000},
        {"100 us", "3", 300'000},
        {"1 ns", "3", 3},
        {"10 ns", "3", 30},
        {"100 ns", "3", 300},
        {"1 ps", "3999", 3},
        {"10 ps", "3999", 39},
        {"100 ps", "3999", 399},
        {"1 fs", "3999999", 3},
        {"10 fs", "3999999", 39},
        {"100 fs", "3999999", 399},
        {"1 fs", "999999", 0},
        // Written together, and on their own tab-indented line.
        {"1us", "7", 7'000},
        {"100ns", "7", 700},
        {"\n\t1ps\n", "2700000000", 2'700'000},
        {"\n\t10 ns\n", "5", 50},
        // Beyond 32 bits, up to the largest 64-bit tick.
        {"1 ps", "22400000000", 22'400'000},
        {"1 fs", "18446744073709551615", 18'446'744'073'709},
        {"1 ns", "18446744073709551614", UINT64_MAX - 1},
        {"100 s", "184467440", 18'446'744'000'000'000'000u},
        {"1 ns", "00000000000000000000000042", 42},
        // Ticks beyond 64 bits whose time in ns fits: six hours at 1 fs, and
        // the last machine time.
        {"1 fs", "18446744073709551616", 18'446'744'073'709},
        {"1 fs", "21600000000000000000", 21'600'000'000'000},
        {"1 fs", "18446744073709551614999999", UINT64_MAX - 1},
        {"10 ps", "1844674407370955161400", UINT64_MAX - 1},
        // Too large: beyond the last machine time.
        {"1 ns", "18446744073709551615", kCaptureEnd},
        {"100 s", "184467441", kCaptureEnd},
        {"1 fs", "18446744073709551615000000", kCaptureEnd},
        {"1 ps", "99999999999999999999999999999999999", kCaptureEnd},
        {"1 s", "99999999999999999999999999", kCaptureEnd},
        // Without $timescale a tick is 1 ns.
        {nullptr, "42", 42},
    };
    for (const TimeCase& c : cases) {
        std::string text;
        if (c.timescale)
            text = std::string("$timescale ") + c.timescale + " $end ";
        text += std::string("$var wire 1 ! l $end $enddefinitions $end #") + c.tick + " 0!";
        SCOPED_TRACE(text);
        VcdReader r{std::string_view(text)};
        if (c.ns == kCaptureEnd) {
            EXPECT_EQ(r.pending_time(), kCaptureEnd);
            EXPECT_EQ(r.error(),
                      std::string("capture line 1: timestamp too large '#") + c.tick + "'");
            EXPECT_EQ(r.end_time(), 0u);
        } else {
            EXPECT_EQ(r.pending_time(), c.ns);
            r.apply_pending();
            EXPECT_TRUE(r.line_low());
            EXPECT_EQ(r.pending_time(), kCaptureEnd);
            EXPECT_EQ(r.end_time(), c.ns);
            EXPECT_EQ(r.error(), "");
        }
    }
}

TEST(VcdTime, BadTimescales)
{
    const std::pair<const char*, const char*> cases[] = {
        {"$timescale 2 ns $end", "capture line 1: bad timescale '2'"},
        {"$timescale 1000 ns $end", "capture line 1: bad timescale '1000'"},
        {"$timescale 1 xs $end", "capture line 1: bad timescale 'xs'"},
        {"$timescale 1.5ns $end", "capture line 1: bad timescale '1.5ns'"},
        {"$timescale ns $end", "capture line 1: bad timescale 'ns'"},
        {"$timescale 1 ns 5 $end", "capture line 1: bad timescale '5'"},
        {"$timescale 1 $end", "capture line 1: bad timescale '$end'"},
        {"$timescale\n 1 ns\n", "capture line 1: $timescale with no $end"},
    };
    for (const auto& [header, message] : cases) {
        std::string text = std::string(header) + " $var wire 1 ! l $end $enddefinitions $end #1 0!";
        if (std::string_view(header).find("$end") == std::string_view::npos)
            text = header;
        expect_trace(text, std::string("end 0, ") + message, {Feed::kText});
    }
}

// ---- The line ----

TEST(VcdLine, ValuesAndTheirLevels)
{
    // The level after "#1 0! #2 <change>".
    const std::pair<const char*, char> cases[] = {
        {"1!", 'H'},
        {"0!", 'L'},
        {"x!", 'H'},
        {"X!", 'H'},
        {"z!", 'H'},
        {"Z!", 'H'},
        {"u!", 'H'},
        {"U!", 'H'},
        {"w!", 'H'},
        {"W!", 'H'},
        {"-!", 'H'},
        {"h!", 'H'},
        {"H!", 'H'},
        {"l!", 'L'},
        {"L!", 'L'},
        {"b1 !", 'H'},
        {"b0 !", 'L'},
        {"B0 !", 'L'},
        {"b0001 !", 'H'},
        {"b1110 !", 'L'},
        {"bx !", 'H'},
        {"bZ !", 'H'},
        {"b1l !", 'L'},
        // Other variables leave the line alone.
        {"b0 \"", 'L'},
        {"r1.5 v", 'L'},
        {"rnan v", 'L'},
        {"sidle v", 'L'},
        {"1\"", 'L'},
        {"s v", 'L'},  // an empty string, as GTKWave writes it
    };
    for (const auto& [change, level] : cases) {
        SCOPED_TRACE(change);
        std::string text = with_header(std::string("#1 0!\n#2 ") + change + "\n");
        expect_trace(text, std::string("1L 2") + level + " end 2", {Feed::kText});
    }
}

// The remarks the readers gave, one a line.
std::string g_remarks;
void take_remark(const char* remark)
{
    g_remarks += std::string(remark) + "\n";
}

// A real or string value of the line leaves its level, and is remarked on
// once, at its line; such values of other variables are not.
TEST(VcdLine, AValueOfTheLineThatIsNotABitIsRemarkedOnce)
{
    const std::string text =
        with_header("#1 0!\n#2 rnan v\n#3 r1.5 !\n#4 sidle !\n#5 1!\n#6 r0 !\n");
    for (Feed f : {Feed::kText, Feed::kBytes}) {
        SCOPED_TRACE(feed_name(f));
        g_remarks.clear();
        std::string traced;
        if (f == Feed::kText) {
            VcdReader r{std::string_view(text)};
            r.set_remark_hook(take_remark);
            traced = trace(r);
        } else {
            int p[2];
            ASSERT_EQ(::pipe(p), 0);
            std::thread writer([&] {
                for (char c : text)
                    write_all(p[1], &c, 1);
                ::close(p[1]);
            });
            VcdReader r(p[0]);
            r.set_remark_hook(take_remark);
            traced = trace(r);
            writer.join();
            ::close(p[0]);
        }
        EXPECT_EQ(traced, "1L 2L 3L 4L 5H 6H end 6");
        EXPECT_EQ(g_remarks,
                  "capture line 10: the line has a value that is not a bit, 'r1.5': ignored\n");
    }
}

TEST(VcdLine, TheFirstOneBitVariableThatIsNotRealNorEvent)
{
    struct Case {
        const char* vars;
        const char* line;   // identifier of the line
        const char* other;  // a declared identifier that is not the line
    };
    const Case cases[] = {
        {"$var wire 1 a x $end $var wire 1 b y $end", "a", "b"},
        {"$var real 1 a vref $end $var reg 1 b line $end", "b", "a"},
        {"$var realtime 1 a t $end $var reg 1 b line $end", "b", "a"},
        {"$var event 1 a tick $end $var reg 1 b line $end", "b", "a"},
        {"$var wire 8 a bus [7:0] $end $var wire 1 b line $end", "b", "a"},
        {"$var integer 32 a n [31:0] $end $var wire 01 b line $end", "b", "a"},
        {"$var wire 1 ! data [0] $end $var wire 1 \" other $end", "!", "\""},
        {"$var wire 1 # \\bus[0]  $end $var wire 1 $ x $end", "#", "$"},
        {"$var wire 1 #a line $end $var wire 1 $ x $end", "#a", "$"},
        {"$var wire 1 $ x $end $var wire 1 #a line $end", "$", "#a"},
        {"$var wire 1 (\"xyz line $end $var wire 1 (\"xy y $end", "(\"xyz", "(\"xy"},
        // Identifiers of the same length that differ in their last byte.
        {"$var wire 1 ab line $end $var wire 1 ac x $end", "ab", "ac"},
        {"$var wire 1 ba line $end $var wire 1 ca x $end", "ba", "ca"},
        {"$var wire 1 abc line $end $var wire 1 abd x $end", "abc", "abd"},
        // An alias of the line, in a nested scope.
        {"$scope module a $end $var wire 8 q v $end $scope module b $end "
         "$var reg 1 ab line $end $upscope $end $var wire 1 ab pin $end $var wire 1 c d $end "
         "$upscope $end",
         "ab", "c"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.vars);
        std::string text = std::string("$timescale 1ns $end ") + c.vars +
                           " $enddefinitions $end\n" + "#1 0" + c.other + "\n#2 0" + c.line +
                           "\n#3 b1 " + c.line + "\n";
        expect_trace(text, "1H 2L 3H end 3", {Feed::kText, Feed::kFile});
    }
}

// ---- The line by name ----

constexpr const char* kEightChannels =
    "$scope module libsigrok $end $var wire 1 ! D0 $end $var wire 1 \" D1 $end "
    "$var wire 1 # D2 $end $var wire 1 $ D3 $end $var wire 1 % D4 $end $var wire 1 & D5 $end "
    "$var wire 1 ' D6 $end $var wire 1 ( D7 $end $upscope $end";
// The clock first, aliased in tb.dut; a busy in tb.dut and another in tb.mon.
constexpr const char* kClockFirst =
    "$scope module tb $end $var reg 1 ! clk $end $var wire 4 * count [3:0] $end "
    "$scope module dut $end $var wire 1 ! clk $end $var reg 1 \" busy $end $upscope $end "
    "$scope module mon $end $var reg 1 # busy $end $upscope $end $upscope $end";
constexpr const char* kBits =
    "$scope module m $end $var wire 1 ! data [2] $end $var wire 1 \" data [3] $end "
    "$var wire 8 # bus [7:0] $end $upscope $end";
// Icarus writes an escaped name with the space that ends it before " $end".
constexpr const char* kEscaped =
    "$scope module \\top.u0 $end $var wire 1 ! \\bus[0]  $end $var wire 1 \" \\bus[1]  $end "
    "$upscope $end";

struct NamedCase {
    const char* vars;
    const char* name;   // nullptr: no --line
    const char* line;   // the identifier of the line taken, or nullptr: the header is malformed
    const char* other;  // a declared identifier that is not the line
    const char* said;   // the note ("" for none), or the fault after "capture line 1: "
};

TEST(VcdLineByName, ChoosesAndNotesAnOpenChoice)
{
    const NamedCase cases[] = {
        {kEightChannels, nullptr, "!", "$",
         "bus line 'D0' (first of 8 one-bit variables; --line=NAME picks another)"},
        {kEightChannels, "D3", "$", "!", ""},
        // A blank in a name is shown as its code, so the quote reads as one word.
        {kEightChannels, "D 3", nullptr, nullptr,
         "no 1-bit variable named 'D\\x203'\ndid you mean --line=D3?"},
        {kEightChannels, "libsigrok.D3", "$", "!", ""},
        // A name of the capture's with a byte that is not printable is
        // suggested quoted, as every name from a capture is shown.
        {"$var wire 1 ! lin\xe7 $end", "line", nullptr, nullptr,
         "no 1-bit variable named 'line'\ndid you mean --line='lin\\xe7'?"},
        {kEightChannels, "d3", nullptr, nullptr,
         "no 1-bit variable named 'd3'\ndid you mean --line=D3?"},
        // None near: as many as a line of 80 columns takes.
        {kEightChannels, "busy", nullptr, nullptr,
         "no 1-bit variable named 'busy'\nthe header has 'libsigrok.D0', 'libsigrok.D1' and 6 "
         "more"},
        // An alias is not another variable to choose from.
        {kClockFirst, nullptr, "!", "\"",
         "bus line 'clk' (first of 3 one-bit variables; --line=NAME picks another)"},
        {kClockFirst, "clk", "!", "\"", ""},
        {kClockFirst, "busy", "\"", "#",
         "bus line 'tb.dut.busy' (first of 2 one-bit variables named 'busy')"},
        {kClockFirst, "tb.dut.busy", "\"", "#", ""},
        {kClockFirst, "tb.mon.busy", "#", "\"", ""},
        {kClockFirst, "dut.busy", nullptr, nullptr,
         "no 1-bit variable named 'dut.busy'\nthe header has 'tb.clk', 'tb.dut.clk', "
         "'tb.dut.busy', 'tb.mon.busy'"},
        {kClockFirst, "count", nullptr, nullptr,
         "'count' is 4 bits wide: name one bit, --line=count[1]"},
        {kClockFirst, "tb.count[0]", "*", "!", ""},
        {kClockFirst, "tb.dut", nullptr, nullptr,
         "no 1-bit variable named 'tb.dut'\nthe header has 'tb.clk', 'tb.dut.clk', "
         "'tb.dut.busy', 'tb.mon.busy'"},
        {kBits, "data[3]", "\"", "!", ""},
        {kBits, "m.data[3]", "\"", "!", ""},
        {kBits, nullptr, "!", "\"",
         "bus line 'data[2]' (first of 2 one-bit variables; --line=NAME picks another)"},
        {kBits, "data", "!", "\"",
         "bus line 'm.data[2]' (first of 2 one-bit variables named 'data')"},
        {kBits, "data[4]", nullptr, nullptr,
         "no 1-bit variable named 'data[4]'\nthe header has 'm.data[2]', 'm.data[3]'"},
        {kBits, "bus", nullptr, nullptr, "'bus' is 8 bits wide: name one bit, --line=bus[3]"},
        {kBits, "m.bus", nullptr, nullptr, "'m.bus' is 8 bits wide: name one bit, --line=m.bus[3]"},
        {kBits, "bus[0]", "#", "!", ""},
        // A bit the vector does not have: its bits, before the 1-bit ones.
        {kBits, "bus[8]", nullptr, nullptr, "'bus' has bits [7:0], not 8: --line=bus[3]"},
        // A bit of a vector in two scopes: the first, named in a note.
        {"$scope module a $end $var wire 8 # gpio [7:0] $end $upscope $end "
         "$scope module b $end $var wire 8 $ gpio [7:0] $end $upscope $end",
         "gpio[0]", "#", "$",
         "bus line 'a.gpio[0]' (first of 2 one-bit variables named 'gpio[0]')"},
        {"$var wire 2000 # wide [1999:0] $end", "wide[0]", nullptr, nullptr,
         "'wide[0]' is a bit of a vector of 2000 bits: the line can be a bit of one of at most "
         "1023"},
        {kEscaped, "\\bus[1]", "\"", "!", ""},
        {kEscaped, "bus[1]", "\"", "!", ""},
        {kEscaped, "top.u0.bus[1]", "\"", "!", ""},
        {kEscaped, "\\top.u0.\\bus[1]", "\"", "!", ""},
        {kEscaped, "top.u0", nullptr, nullptr,
         "no 1-bit variable named 'top.u0'\nthe header has '\\\\top.u0.\\\\bus[0]', "
         "'\\\\top.u0.\\\\bus[1]'"},
        {"$var wire 1 ! it's $end", "it", nullptr, nullptr,
         "no 1-bit variable named 'it'\nthe header has 'it\\'s'"},
        // Out of any scope; reals and events are never the line.
        {"$var real 1 ! busy $end $var event 1 \" busy $end $var wire 1 # ready $end "
         "$var wire 1 $ busy $end",
         "busy", "$", "#", ""},
        {"$var real 1 ! busy $end $var wire 1 # ready $end", "busy", nullptr, nullptr,
         "no 1-bit variable named 'busy'\nthe header has 'ready'"},
        {"$var wire 8 ! busy [7:0] $end", "busy", nullptr, nullptr,
         "'busy' is 8 bits wide: name one bit, --line=busy[3]"},
        {"$var wire 8 ! busy [7:0] $end", "busy[9]", nullptr, nullptr,
         "'busy' has bits [7:0], not 9: --line=busy[3]"},
        {"$var wire 4 ! nib [4:7] $end", "nib[3]", nullptr, nullptr,
         "'nib' has bits [4:7], not 3: --line=nib[5]"},
        // One 1-bit variable among others: nothing to say.
        {"$var wire 8 ! bus [7:0] $end $var wire 1 \" line $end $var real 1 # v $end", nullptr,
         "\"", "!", ""},
    };
    for (const NamedCase& c : cases) {
        SCOPED_TRACE(std::string(c.vars) + " --line=" + (c.name ? c.name : "(none)"));
        std::string text = std::string("$timescale 1ns $end ") + c.vars + " $enddefinitions $end\n";
        std::string expected;
        if (c.line) {
            text += std::string("#1 0") + c.other + "\n#2 0" + c.line + "\n#3 b1 " + c.line + "\n";
            expected = "1H 2L 3H end 3";
        } else {
            expected = std::string("end 0, capture line 1: ") + c.said;
        }
        for (Feed f : {Feed::kText, Feed::kFile}) {
            SCOPED_TRACE(feed_name(f));
            g_notes.clear();
            EXPECT_EQ(trace_of(text, f, c.name), expected);
            EXPECT_EQ(g_notes, c.line && *c.said ? std::string(c.said) + "\n" : "");
        }
    }
}

// A bit of a vector as the line: its digit in each form of value; a value
// shorter than the vector is extended, with 0 after a 0 or a 1 and with x
// or z after them; x and z read high.  Each case sets the other level first.
TEST(VcdLineByName, ABitOfAVectorInEveryFormOfValue)
{
    const char* gpio = "$var wire 8 # gpio [7:0] $end";
    const char* up = "$var wire 8 # gpio [0:7] $end";
    const char* high = "$var wire 8 # hi [15:8] $end";
    struct Case {
        const char* vars;
        const char* name;
        const char* value;
        char level;
    } const cases[] = {
        {gpio, "gpio[3]", "b00001000 #", 'H'},
        {gpio, "gpio[3]", "b11110111 #", 'L'},
        {gpio, "gpio[3]", "B00001000 #", 'H'},
        {gpio, "gpio[3]", "b1000 #", 'H'},
        {gpio, "gpio[3]", "b111 #", 'L'},
        {gpio, "gpio[3]", "b0 #", 'L'},
        {gpio, "gpio[3]", "bx #", 'H'},
        {gpio, "gpio[3]", "bz01 #", 'H'},
        {gpio, "gpio[3]", "b0x01 #", 'L'},
        {gpio, "gpio[3]", "b1x01 #", 'H'},
        {gpio, "gpio[3]", "b0000x000 #", 'H'},
        {gpio, "gpio[3]", "b1111z111 #", 'H'},
        {gpio, "gpio[3]", "b0000l000 #", 'L'},
        {gpio, "gpio[0]", "b10 #", 'L'},
        {gpio, "gpio[0]", "b1 #", 'H'},
        {gpio, "gpio[7]", "b1 #", 'L'},
        {gpio, "gpio[7]", "b10000000 #", 'H'},
        {gpio, "gpio[7]", "bx1 #", 'H'},
        // A 1-bit value of the vector: its first bit, the rest 0 or as x, z.
        {gpio, "gpio[0]", "1#", 'H'},
        {gpio, "gpio[3]", "1#", 'L'},
        {gpio, "gpio[3]", "x#", 'H'},
        {gpio, "gpio[3]", "z#", 'H'},
        // Ranges that count up, or start above 0.
        {up, "gpio[0]", "b10000000 #", 'H'},
        {up, "gpio[7]", "b10000000 #", 'L'},
        {up, "gpio[7]", "b1 #", 'H'},
        {high, "hi[8]", "b00000001 #", 'H'},
        {high, "hi[15]", "b10000000 #", 'H'},
        {high, "hi[15]", "b1 #", 'L'},
        // The range in the reference's word, none, a scope, an escaped name.
        {"$var wire 8 # gpio[7:0] $end", "gpio[2]", "b100 #", 'H'},
        {"$var wire 8 # gpio $end", "gpio[1]", "b10 #", 'H'},
        {"$scope module top $end $var wire 8 # gpio [7:0] $end $upscope $end", "top.gpio[3]",
         "b1000 #", 'H'},
        {"$var wire 4 # \\nib [3:0] $end", "nib[2]", "b0100 #", 'H'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.vars) + " --line=" + c.name + " " + c.value);
        std::string text = std::string("$timescale 1ns $end ") + c.vars +
                           " $var wire 1 ! clk $end $enddefinitions $end\n#1 " +
                           (c.level == 'H' ? "b0 #" : "b11111111 #") + "\n#2 1!\n#3 " + c.value +
                           "\n";
        const char other = c.level == 'H' ? 'L' : 'H';
        for (Feed f : {Feed::kText, Feed::kBytes}) {
            SCOPED_TRACE(feed_name(f));
            EXPECT_EQ(trace_of(text, f, c.name),
                      std::string("1") + other + " 2" + other + " 3" + c.level + " end 3");
        }
    }
}

TEST(VcdLineByName, ListsTheFirstTenAndNamesACutHeader)
{
    std::string vars = "$scope module m $end";
    for (int i = 0; i < 200; ++i)
        vars += " $var wire 1 v" + std::to_string(i) + " s" + std::to_string(i) + " $end";
    vars += " $upscope $end";
    std::string text = "$timescale 1ns $end\n" + vars + "\n$enddefinitions $end\n#1 0v5\n";
    g_notes.clear();
    EXPECT_EQ(trace_of(text, Feed::kText, "s200"),
              "end 0, capture line 3: no 1-bit variable named 's200'\nthe header has 'm.s0', "
              "'m.s1', 'm.s2', 'm.s3', 'm.s4' and 195 more");
    EXPECT_EQ(trace_of(text, Feed::kText, "m.s199"), "1H end 1");
    EXPECT_EQ(trace_of(text, Feed::kText, "s5"), "1L end 1");
    EXPECT_EQ(g_notes, "");
    // The header cut off before the name would have come.
    EXPECT_EQ(trace_of("$timescale 1ns $end\n" + vars + "\n", Feed::kText, "s200"),
              "end 0, capture line 2: end of input in the header");
    EXPECT_EQ(g_notes, "");
}

// ---- Lines of the producers' own ----

TEST(VcdMetaLines, SkippedWhenALetterStartsAWordWithAColon)
{
    // After "#1 0!": a line, then "#2".  Skipped leaves the line low;
    // read as VCD, the " 1!" on it puts the line high.
    const std::pair<const char*, const char*> cases[] = {
        {"META samplerate: 1000000", "1L 2L end 2"},
        {"A0: -10.0000 V DC 1!", "1L 2L end 2"},
        {"Sample A0: 1!", "1L 2L end 2"},
        {"l: 1!", "1L 2L end 2"},
        {"hAb:c 1!", "1H 2H end 2"},
        // Not skipped: the colon comes later, the line does not start with
        // a letter, or its letter starts a vector, real or x/z change.
        {"A0 1 V: 1!", "1L end 1, capture line 6: not VCD text 'A0'"},
        {" A0: 1!", "1L end 1, capture line 6: not VCD text 'A0:'"},
        {"0: 1!", "1H 2H end 2"},
        {"b1 : 1!", "1H 2H end 2"},
        {"B1 : 1!", "1H 2H end 2"},
        {"r1.5 v: 1!", "1H 2H end 2"},
        {"x: 1!", "1H 2H end 2"},
        {"Z: 1!", "1H 2H end 2"},
        {"hello world: 1!", "1L 2L end 2"},
        {"hello world 1!", "1L end 1, capture line 6: unknown identifier 'ello'"},
    };
    for (const auto& [line, expected] : cases) {
        SCOPED_TRACE(line);
        std::string text =
            "$timescale 1 ns $end $var wire 1 ! line $end $var wire 1 : c $end\n"
            "$var real 64 v: volts $end $var wire 8 w: bus $end\n"
            "$var wire 1 Ab:c d $end $enddefinitions $end\n"
            "#0\n"
            "#1 0!\n" +
            std::string(line) + "\n#2\n";
        expect_trace(text, std::string("0H ") + expected);
    }
}

TEST(VcdMetaLines, BeforeTheHeaderAndAtTheEnd)
{
    expect_trace(
        "META samplerate: 1000000\n$var wire 1 ! l $end $enddefinitions $end\n"
        "#3 0!\nA0: -10.0000 V DC\nV DC:",
        "3L end 3");
    expect_trace("META samplerate: 1000000\n", "end 0");
}

// ---- Captures that end well ----

TEST(VcdEnding, NormalEnds)
{
    const std::pair<std::string, const char*> cases[] = {
        {"", "end 0"},
        {" \n\t\r\n ", "end 0"},
        {with_header(""), "end 0"},
        {with_header("#0 1!\n#10 0!\n#25\n"), "0H 10L 25L end 25"},
        // Stopped with no final timestamp, or right after one.
        {with_header("#10 0!"), "10L end 10"},
        {with_header("#10 0!\n#12"), "10L 12L end 12"},
        // Values before the first timestamp belong to time 0.
        {with_header("0!\n#10 1!"), "0L 10H end 10"},
        {with_header("$dumpvars 0! b1 \" $end #3 1!"), "0L 3H end 3"},
        {with_header("$comment one $end $dumpvars $end\n#3 0!"), "3L end 3"},
        {with_header("#5 0! #5 1! #5 0!"), "5L 5H 5L end 5"},
        // Tokens across lines and in any white space.
        {with_header("#1\n0!\n\n#2\n\tb1\n!\r\n#3\v0!\f"), "1L 2H 3L end 3"},
        {with_header("#1 0! $comment 1! #9 $end #2"), "1L 2L end 2"},
        {with_header("#1 0! $dumpall 1! $end #2 $dumpon $end"), "1H 2H end 2"},
        // $dumpoff with and without $end.
        {with_header("#1 0!\n$dumpoff\nx!\n#2\n$dumpon\n0!\n#3 1!"), "1H 2L 3H end 3"},
        {with_header("#1 0!\n$dumpoff $end\nx!\nb1 \"\n#2 $dumpon 0! $end"), "1H 2L end 2"},
        // sigrok-cli's layout, and a header on one line with a stray $end.
        {"$date Mon $end $version libsigrok 0.5.2 $end $comment\n  Acquisition $end\n"
         "$timescale 1 us $end $scope module libsigrok $end $var wire 1 ! D0 $end "
         "$var wire 1 \" D1 $end $var wire 1 # D2 $end $upscope $end $enddefinitions $end\n"
         "#0 1! 0\" 1#\n#12 0! 1\" 1#\n#13 0\"",
         "0H 12000L 13000L end 13000"},
        {"$version x $end $end $var wire 1 ! l $end $enddefinitions $end #1 0!", "1L end 1"},
        {"$comment $var wire 1 % no $end $end\n$var wire 1 ! l $end $enddefinitions $end #1 0!",
         "1L end 1"},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        expect_trace(text, expected);
    }
}

// A fault where the input ends inside a line, with nothing after it but
// blanks, says that the capture may be cut off there; a last line without
// its newline that reads well is a normal end.
TEST(VcdEnding, ACaptureCutOffInsideItsLastLine)
{
    const std::string cut = " (the input ends inside this line: cut off?)";
    const std::pair<std::string, std::string> cases[] = {
        {with_header("#100 1!\n#14"),
         "100H end 100, capture line 9: timestamp goes backwards (#14 after #100)" + cut},
        {with_header("#100 1!\n#14\n"),
         "100H end 100, capture line 9: timestamp goes backwards (#14 after #100)"},
        {with_header("#100 1!\n#14 0!"),
         "100H end 100, capture line 9: timestamp goes backwards (#14 after #100)"},
        {with_header("#100 1!\n#140"), "100H 140H end 140"},
        {with_header("#1 0!\n#2 b01"),
         "1L 2L end 2, capture line 9: value with no identifier 'b01'" + cut},
        {with_header("#1 0!\n#2 1"),
         "1L 2L end 2, capture line 9: value with no identifier '1'" + cut},
        {with_header("#1 0!\n#2 1!\t "), "1L 2H end 2"},
        {with_header("#1 0!\n$comment the capture was"),
         "1L end 1, capture line 9: $comment with no $end" + cut},
        {with_header("#1 0!\n$comment the capture\nwas"),
         "1L end 1, capture line 9: $comment with no $end (the input ends inside line 10: cut "
         "off?)"},
        {"$var wire 1 ab l $end $enddefinitions $end\n#1 0ab\n#2 1a",
         "1L 2L end 2, capture line 3: unknown identifier 'a'" + cut},
        {"$var wire 1 ab l $end $enddefinitions $end\n#1 0ab\n#2 1a\n",
         "1L 2L end 2, capture line 3: unknown identifier 'a'"},
        {"$timescale 1 us $end\n$var wire 1 ! l", "end 0, capture line 2: $var with no $end" + cut},
        {"hello", "end 0, capture line 1: unexpected 'hello' in the header" + cut},
        {"hello\n", "end 0, capture line 1: unexpected 'hello' in the header"},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        expect_trace(text, expected);
    }
}

// Inputs that are not VCD, named by their first bytes, however few of
// them the pipe holds at a time.
TEST(VcdFaults, BinaryFormatsAreNamed)
{
    auto named = [](const std::string& what) { return "end 0, capture line 1: " + what; };
    const std::string fst = "a GTKWave FST file, not VCD\nconvert it: fst2vcd FILE | qarnbus ...";
#ifdef QARNBUS_HAVE_LIBSIGROK
    const std::string raw =
        "binary data, not VCD (raw samples?)\nread them with "
        "--input-format=binary:numchannels=N:samplerate=R";
#else
    const std::string raw =
        "binary data, not VCD (raw samples?)\nconvert: sigrok-cli -I "
        "binary:numchannels=N:samplerate=R -i FILE -O vcd";
#endif
    const std::string cut = " (the input ends inside this line: cut off?)";
    const std::pair<std::string, std::string> cases[] = {
        {std::string("PK\x03\x04\x14\0\0\0\x08\0", 10),
         named("a zip archive, not VCD (a sigrok session file?)\nconvert it: "
               "sigrok-cli -i FILE -O vcd | qarnbus ...")},
        {std::string("\x1f\x8b\x08\0", 4),
         named("gzip data, not VCD\ndecompress it: zcat FILE | qarnbus ...")},
        {"BZh91AY&SY\xa8", named("bzip2 data, not VCD\ndecompress it: bzcat FILE | qarnbus ...")},
        {std::string("\xfd"
                     "7zXZ\0\0",
                     7),
         named("xz data, not VCD\ndecompress it: xzcat FILE | qarnbus ...")},
        {"\x28\xb5\x2f\xfd\x24",
         named("zstd data, not VCD\ndecompress it: zstdcat FILE | qarnbus ...")},
        {std::string("\0\0\0\0\0\0\0\x01\x49\0\0", 11), named(fst)},
        {std::string("\xfe\0\0\0\0\0\0\x03\x58\0\0\0\0\0\0\x06\x73\x1f\x8b\x08", 20), named(fst)},
        {std::string("\x13\x80\0\x01\x40", 5),
         named("a GTKWave LXT2 file, not VCD\nconvert it: lxt2vcd FILE | qarnbus ...")},
        {std::string("VZ\0\x01\x20", 5),
         named("a GTKWave VZT file, not VCD\nconvert it: vzt2vcd FILE | qarnbus ...")},
        // Only the whole signature names a format; other control bytes at
        // the start are binary data, whether the input ends there or not,
        // and so are bytes above 0x7f in a first word that is no keyword:
        // raw samples, most likely.
        {"PK\x03", named(raw)},
        {std::string("\0\0\0\0\0\0\0\x01\x48\n", 10), named(raw)},
        {std::string("\xfe\xff\0$", 4), named(raw)},
        {std::string("\0\0\0", 3), named(raw)},
        {"\n\n\x7f"
         "ELF",
         "end 0, capture line 3: " + raw},
        {"\xfe\xff", named(raw)},
        {"\xaa\xaa\xaa\xaa\n", named(raw)},
        {"PK", named("unexpected 'PK' in the header" + cut)},
        {"$comment \xc3\xa9t\xc3\xa9 $end\n$var wire 1 ! l $end $enddefinitions $end #1 0!",
         "1L end 1"},
        {"VZ\n", named("unexpected 'VZ' in the header")},
        {"VZ: 5.0 V\n$var wire 1 ! l $end $enddefinitions $end #1 0!", "1L end 1"},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(testing::PrintToString(text));
        expect_trace(text, expected);
    }
}

// ---- Faults ----

TEST(VcdFaults, MessagesEndTimesAndWhatStaysApplied)
{
    const std::string long_bad = "?" + std::string(100, 'a');
    const std::pair<std::string, std::string> cases[] = {
        // The header.
        {"$foo $end", "end 0, capture line 1: not a VCD keyword '$foo'"},
        {"\n\n$var wire 1 ! l $end $dumpvars 1! $end",
         "end 0, capture line 3: unexpected '$dumpvars' in the header"},
        {"#0 1!", "end 0, capture line 1: unexpected '#0' in the header"},
        {"$timescale 1 ns $end\n$scope module m $end\n$var wire 8 a bus $end\n$upscope $end\n"
         "$enddefinitions $end\n#0 b0 a\n",
         "end 0, capture line 5: no 1-bit variable in the header"},
        {"$timescale 1 ns $end\n$var real 1 a r $end\n",
         "end 0, capture line 2: no 1-bit variable in the header"},
        {"$var wire 1 ! l $end\n$scope module m $end\n",
         "end 0, capture line 2: end of input in the header"},
        {"$date\n today\n", "end 0, capture line 1: $date with no $end"},
        {"$var wire 1 ! l $end\n$enddefinitions\n",
         "end 0, capture line 2: $enddefinitions with no $end"},
        {"$var wire 1\n! l\n", "end 0, capture line 1: $var with no $end"},
        // A declaration without its $end, followed by others.
        {"$scope module m\n$var wire 1 ! l $end\n$upscope $end\n$enddefinitions $end\n",
         "end 0, capture line 1: $scope with no $end"},
        {"$var wire 1 ! l\n$var wire 1 \" m $end\n$enddefinitions $end\n",
         "end 0, capture line 1: $var with no $end"},
        {"$scope module m $end\n$var wire 1 ! l $end\n$upscope\n$enddefinitions $end\n",
         "end 0, capture line 3: $upscope with no $end"},
        {"$var wire x ! l $end", "end 0, capture line 1: bad variable size 'x'"},
        {"$var wire 1 ! $end\n", "end 0, capture line 1: incomplete $var"},
        {"$var wire 1\n$end\n", "end 0, capture line 2: incomplete $var"},
        {"$var wire 1 \x01 l $end", "end 0, capture line 1: bad identifier '\\x01'"},
        {"$var wire 1 " + std::string(2000, 'i') + " l $end",
         "end 0, capture line 1: identifier too long '" + std::string(40, 'i') + "...'"},
        // Value changes.
        {with_header("#10 0!\n#20 1%\n"), "10L 20L end 20, capture line 9: unknown identifier '%'"},
        {with_header("#1 b012 !"), "1H end 1, capture line 8: bad vector value 'b012'"},
        {with_header("#1 b !"), "1H end 1, capture line 8: bad vector value 'b'"},
        {with_header("#1 0!\n#2 b1\n"),
         "1L 2L end 2, capture line 9: value with no identifier 'b1'"},
        {with_header("#1 0 !"), "1H end 1, capture line 8: value with no identifier '0'"},
        // A value longer than a quote: cut, and marked so.
        {with_header("#1 0!\n#2 b" + std::string(60, '1') + "\n"),
         "1L 2L end 2, capture line 9: value with no identifier 'b" + std::string(39, '1') +
             "...'"},
        {with_header("#1 rabc v"), "1H end 1, capture line 8: bad real value 'rabc'"},
        {with_header("#1 r1.5\n"), "1H end 1, capture line 8: value with no identifier 'r1.5'"},
        {with_header("#1 b1 %\n"), "1H end 1, capture line 8: unknown identifier '%'"},
        {with_header("#1 1'\\\n"), "1H end 1, capture line 8: unknown identifier '\\'\\\\'"},
        {with_header("#1 ?x\n"), "1H end 1, capture line 8: not VCD text '?x'"},
        {with_header(std::string("#1 0!\n\0\0\n#2", 11)),
         "1L end 1, capture line 9: not VCD text '\\x00\\x00'"},
        {with_header("#1 0! \x80\xff\n"), "1L end 1, capture line 8: not VCD text '\\x80\\xff'"},
        {with_header("#1 " + long_bad + "\n"),
         "1H end 1, capture line 8: not VCD text '?" + std::string(39, 'a') + "...'"},
        // Timestamps.
        {with_header("#1a 0!"), "end 0, capture line 8: bad timestamp '#1a'"},
        {with_header("0! # 1!"), "0L end 0, capture line 8: bad timestamp '#'"},
        {with_header("#100 1!\n#90 0!"),
         "100H end 100, capture line 9: timestamp goes backwards (#90 after #100)"},
        {with_header("#5 1!\n#10 0!\n#7 1!"),
         "5H 10L end 10, capture line 10: timestamp goes backwards (#7 after #10)"},
        // Keywords in the body.
        {with_header("#1 0! $foo\n"), "1L end 1, capture line 8: not a VCD keyword '$foo'"},
        {with_header("#1 $var wire 1 # x $end"),
         "1H end 1, capture line 8: unexpected '$var' after $enddefinitions"},
        {with_header("#1 0!\n$comment never closed\n\n"),
         "1L end 1, capture line 9: $comment with no $end"},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        expect_trace(text, expected);
    }
}

TEST(VcdFaults, TheCaptureStopsAtTheFirst)
{
    std::string text = with_header("#1 0!\n#2 1%\n#3 1!\n#4 $foo\n");
    VcdReader r{std::string_view(text)};
    EXPECT_EQ(r.pending_time(), 1u);
    r.apply_pending();
    r.apply_pending();
    EXPECT_TRUE(r.ended());
    EXPECT_TRUE(r.failed());
    EXPECT_EQ(r.pending_time(), kCaptureEnd);
    r.apply_pending();  // nothing more
    EXPECT_TRUE(r.line_low());
    EXPECT_EQ(r.end_time(), 2u);
    EXPECT_EQ(r.error(), "capture line 9: unknown identifier '%'");
}

// ---- The common lines, read quickly ----

// "#digits", "0!", "1!" and "#digits 0!" have a quick path, taken where a
// line and the byte after it are in the bytes in hand; the general path
// reads everything else, and everything while fewer bytes are in hand.  So
// each case ends in spaces that keep the bytes in hand: read from memory or
// a file, its lines take the quick path where they can; from a pipe that
// holds one byte at a time, only the general path.  Both must give the
// same trace, with the same fault on the same line.
TEST(VcdQuickLines, SameTraceAndFaultsAsTheGeneralPath)
{
    struct Case {
        const char* timescale;
        const char* line_id;
        std::string body;  // from line 4
        const char* expected;
    };
    const Case cases[] = {
        {"1 ns", "!", "#10\n0!\n#20\n1!\n#30 0!\n#40 1!\n#40\n#50",
         "10L 20H 30L 40H 40H 50H end 50"},
        {"1 ns", "!", "0!\n#5\n1!\n#6 0! 1!\n0!\n#7", "0L 5H 6L 7L end 7"},
        // Other white space and other values go the general way between
        // quick lines.
        {"1 ns", "!", "#1 0!\r\n#2\t1!\n\n#3  0!\n \n#4\nx!\n#5 l!\n#6 b0 !\n#7",
         "1L 2H 3L 4H 5L 6L 7L end 7"},
        {"1 ns", "!", "#1 0!\nA0: 3.3000 V DC\n#2 1!\n#3", "1L 2H 3H end 3"},
        // Digits: 19 are read quickly, more generally.
        {"1 ns", "!", "#0000000000000000001 0!\n#9999999999999999999 1!\n#18446744073709551614\n",
         "1L 9999999999999999999H 18446744073709551614H end 18446744073709551614"},
        {"1 ns", "!", "#1 0!\n#18446744073709551615 1!",
         "1L end 1, capture line 5: timestamp too large '#18446744073709551615'"},
        {"1 ns", "!", "#1 0!\n#99999999999999999999 1!",
         "1L end 1, capture line 5: timestamp too large '#99999999999999999999'"},
        {"1 s", "!", "#18446744073 0!\n#18446744074 1!",
         "18446744073000000000L end 18446744073000000000, "
         "capture line 5: timestamp too large '#18446744074'"},
        {"1 ps", "!", "#3999 0!\n#4000 1!\n#4001", "3L 4H 4H end 4"},
        // Faults, each on its own line.
        {"1 ns", "!", "#100 1!\n#90 0!",
         "100H end 100, capture line 5: timestamp goes backwards (#90 after #100)"},
        {"1 ns", "!", "#1 0!\n#100 1!\n#90 0!",
         "1L 100H end 100, capture line 6: timestamp goes backwards (#90 after #100)"},
        {"1 ns", "!", "#1\n0!\n#12a\n1!", "1L end 1, capture line 6: bad timestamp '#12a'"},
        {"1 ns", "!", "#0\n0!\n#\n1!", "0L end 0, capture line 6: bad timestamp '#'"},
        {"1 ns", "!", "#1\n0!\n#12#3 1!", "1L end 1, capture line 6: bad timestamp '#12#3'"},
        {"1 ns", "!", "#1\n0!x\n#2", "1H end 1, capture line 5: unknown identifier '!x'"},
        {"1 ns", "!", "#1\n00!\n#2", "1H end 1, capture line 5: unknown identifier '0!'"},
        {"1 ns", "!", "#1\n0!\n#2\n1%\n#3", "1L 2L end 2, capture line 7: unknown identifier '%'"},
        {"1 ns", "!", std::string("#1\n0!\n#2\n1\0\n#3", 14),
         "1L 2L end 2, capture line 7: unknown identifier '\\x00'"},
        {"1 ns", "!", "#1\n0!\n#2\n1!\n\n\n#3 1\"\n#4 1?\n",
         "1L 2H 3H 4H end 4, capture line 11: unknown identifier '?'"},
        // A longer identifier for the line, and a one-byte one that is not
        // the line's.
        {"1 ns", "ab", "#1\n0ab\n#2 1ab\n#3 0a\n#4",
         "1L 2H 3H end 3, capture line 7: unknown identifier 'a'"},
        {"1 ns", "ab", "#1 0\"\n#2 0!\n#3 0ab\n#4", "1H 2H 3L 4L end 4"},
    };
    const std::string in_hand(32, ' ');
    for (const Case& c : cases) {
        std::string text = std::string("$timescale ") + c.timescale + " $end\n" + "$var wire 1 " +
                           c.line_id + " line $end $var wire 8 \" bus $end\n" +
                           "$var wire 1 ! l $end $enddefinitions $end\n" + c.body + in_hand;
        SCOPED_TRACE(text);
        expect_trace(text, c.expected);
    }
}

// ---- Long tokens and lines in bounded memory ----

TEST(VcdLong, MegabyteTokensLinesAndComments)
{
    const size_t n = 3 << 20;
    const std::string zeros(n, '0'), ones(n, '1'), junk(n, 'j');
    const std::pair<std::string, std::string> cases[] = {
        {"$comment " + junk + " $end\n" +
             with_header("#1 0! $comment " + junk + "\n" + junk + " $end #2"),
         "1L 2L end 2"},
        {with_header("#1 b" + zeros + "1 !\n#2 b" + ones + "0 !\n#3 b" + zeros + " !"),
         "1H 2L 3L end 3"},
        {with_header("#1 0!\nA0: " + junk + "\n#2 1!"), "1L 2H end 2"},
        {"$var wire 1 ! " + junk + " [0] $end $enddefinitions $end #1 0!", "1L end 1"},
        {with_header("#1 r" + zeros + " v #2 s" + junk + " v 0!"), "1H 2L end 2"},
        // Tokens shorter than the buffer, across its ends.
        {[&] {
             std::string s = with_header("");
             for (int i = 0; i < 12; ++i) {
                 // '#' apart: "#" + a string trips GCC 12's -Wrestrict.
                 s += '#';
                 s += std::to_string(i) + " b" + std::string(20000 + 777 * i, '0') +
                      (i % 2 ? "1" : "0") + " ! $comment " + std::string(30000, 'c') + " $end\n";
             }
             return s;
         }(),
         "0L 1H 2L 3H 4L 5H 6L 7H 8L 9H 10L 11H end 11"},
        {[&] {
             std::string s = with_header("#1");
             while (s.size() < n)
                 s += " 0! 1! b0 \"";
             return s + "\n#2";
         }(),
         "1H 2H end 2"},
        // Faults in long tokens are quoted cut short.
        {with_header("#1 0" + junk + "\n"),
         "1H end 1, capture line 8: unknown identifier '" + std::string(40, 'j') + "...'"},
        {with_header("#1 b" + zeros + "2 !\n"),
         "1H end 1, capture line 8: bad vector value 'b" + std::string(39, '0') + "...'"},
        {with_header("#1 0!\n#" + ones + "\n"),
         "1L end 1, capture line 9: timestamp too large '#" + std::string(39, '1') + "...'"},
        {with_header("#1 0!\n$comment " + junk + "\n"),
         "1L end 1, capture line 9: $comment with no $end"},
        // A line's words are looked at as far as the buffer holds (64 KiB).
        {with_header("#1 0!\nA" + std::string(70000, 'a') + ": 1!\n#2"),
         "1L end 1, capture line 9: not VCD text 'A" + std::string(39, 'a') + "...'"},
        {with_header("#1 0!\nA" + std::string(60000, 'a') + ": 1!\n#2"), "1L 2L end 2"},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(expected);
        expect_trace(text, expected, {Feed::kText, Feed::kFile});
    }
}

// ---- A live pipe ----

// A writer that sends its pieces one at a time, each only once the test
// allows it; if the test does not within a minute (the reader is blocked,
// wanting more than it needs), it sends on and says so.
class PacedWriter {
public:
    PacedWriter(int fd, std::vector<std::string> pieces)
        : fd_(fd), pieces_(std::move(pieces)), thread_([this] { run(); })
    {
    }
    ~PacedWriter()
    {
        allow(pieces_.size());
        thread_.join();
    }
    // Lets the writer send up to piece n (counting from 1).
    void allow(size_t n)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (n > allowed_)
            allowed_ = n;
        cv_.notify_all();
    }
    bool sent_unasked() const { return unasked_; }

private:
    void run()
    {
        for (size_t i = 0; i < pieces_.size(); ++i) {
            {
                std::unique_lock<std::mutex> lock(mutex_);
                if (!cv_.wait_for(lock, std::chrono::minutes(1), [&] { return allowed_ > i; }))
                    unasked_ = true;
            }
            write_all(fd_, pieces_[i].data(), pieces_[i].size());
        }
        ::close(fd_);
    }

    int fd_;
    std::vector<std::string> pieces_;
    std::mutex mutex_;
    std::condition_variable cv_;
    size_t allowed_ = 0;
    std::atomic<bool> unasked_{false};
    std::thread thread_;
};

TEST(VcdPipe, ReadsAheadOnlyToTheNextTimestamp)
{
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    PacedWriter writer(p[1], {with_header("#0\n"), "1!\n#5\n", "0!\n#9", " 1!\n", "#12 0!"});
    VcdReader r(p[0]);
    writer.allow(1);
    EXPECT_EQ(r.pending_time(), 0u);  // the header and "#0" are enough
    writer.allow(2);
    r.apply_pending();
    EXPECT_FALSE(r.line_low());
    EXPECT_EQ(r.pending_time(), 5u);
    writer.allow(4);  // "#9" is known to be whole only at the blank after it
    r.apply_pending();
    EXPECT_TRUE(r.line_low());
    EXPECT_EQ(r.pending_time(), 9u);
    writer.allow(5);
    r.apply_pending();
    EXPECT_EQ(r.pending_time(), 12u);
    r.apply_pending();
    EXPECT_TRUE(r.line_low());
    EXPECT_EQ(r.pending_time(), kCaptureEnd);
    EXPECT_FALSE(r.failed()) << r.error();
    EXPECT_EQ(r.end_time(), 12u);
    EXPECT_FALSE(writer.sent_unasked());
    ::close(p[0]);
}

// A key pressed while the capture stalls inside a line ends the capture
// before that line: what it has so far is neither read nor a fault.
TEST(VcdPipe, AKeyInsideALineEndsTheCaptureBeforeIt)
{
    const std::pair<std::string, std::string> cases[] = {
        {with_header("#10 0!\n#20 1!\n#5"), "10L 20H end 20"},
        {with_header("#10 0!\n#20 1!\n0"), "10L 20H end 20"},
        {with_header("#10 0!\n#20 1!\n0!"), "10L 20H end 20"},
        {with_header("#10 0!\n#20 1!\n#30"), "10L 20H end 20"},
        {with_header("#10 0!\n#20 1!\n$comment a"), "10L 20H end 20"},
        {"$timescale 1 ns $end\n$var wire 1 ! l $end\n$enddefin", "end 0"},
        {"$timescale 1 ns $end\n$scope module m", "end 0"},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        int p[2], keyboard[2];
        ASSERT_EQ(::pipe(p), 0);
        ASSERT_EQ(::pipe(keyboard), 0);
        // The capture and the key wait in their pipes; the reader sees the
        // key once it has taken all of the capture and waits for more.
        write_all(p[1], text.data(), text.size());
        write_all(keyboard[1], "x", 1);
        VcdReader r(p[0]);
        r.set_stop_fd(keyboard[0]);
        EXPECT_EQ(trace(r), expected);
        for (int fd : {p[0], p[1], keyboard[0], keyboard[1]})
            ::close(fd);
    }
}

std::atomic<int> g_interrupts{0};
void count_interrupt()
{
    ++g_interrupts;
}
void on_signal(int) {}

TEST(VcdPipe, AnInterruptedReadCallsTheHookAndGoesOn)
{
    struct sigaction action = {}, old = {};
    action.sa_handler = on_signal;  // no SA_RESTART: read() returns EINTR
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(::sigaction(SIGUSR1, &action, &old), 0);
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    g_interrupts = 0;
    std::string result;
    std::thread reader([&] {
        VcdReader r(p[0]);
        r.set_interrupt_hook(count_interrupt);
        result = trace(r);
    });
    for (int i = 0; i < 20000 && g_interrupts == 0; ++i) {
        ::pthread_kill(reader.native_handle(), SIGUSR1);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::string text = with_header("#4 0!\n");
    write_all(p[1], text.data(), text.size());
    ::close(p[1]);
    reader.join();
    ::close(p[0]);
    ::sigaction(SIGUSR1, &old, nullptr);
    EXPECT_GT(g_interrupts.load(), 0);
    EXPECT_EQ(result, "4L end 4");
}

// ---- Any bytes ----

// Every prefix of a capture reads as the capture up to where it is cut: the
// changes before the last applied timestamp are the capture's own, and a
// cut at the end of a body line is a normal end.
TEST(VcdAnyBytes, EveryPrefixOfAFixture)
{
    for (const char* name : {"bus_sigrok_1mhz.vcd", "bus_lxt2vcd.vcd"}) {
        SCOPED_TRACE(name);
        const std::string text = read_fixture(name);
        std::vector<std::pair<uint64_t, bool>> full;
        {
            VcdReader r{std::string_view(text)};
            while (r.pending_time() != kCaptureEnd) {
                uint64_t t = r.pending_time();
                r.apply_pending();
                full.emplace_back(t, r.line_low());
            }
            ASSERT_FALSE(r.failed());
        }
        const size_t body = text.find("$enddefinitions $end\n") + 21;
        for (size_t n = 0; n <= text.size(); ++n) {
            VcdReader r{std::string_view(text.data(), n)};
            std::vector<std::pair<uint64_t, bool>> got;
            while (r.pending_time() != kCaptureEnd) {
                uint64_t t = r.pending_time();
                r.apply_pending();
                got.emplace_back(t, r.line_low());
            }
            ASSERT_LE(got.size(), full.size()) << n;
            for (size_t i = 0; i + 1 < got.size(); ++i)
                ASSERT_EQ(got[i], full[i]) << n;
            if (n >= body && (n == text.size() || text[n - 1] == '\n')) {
                ASSERT_FALSE(r.failed()) << n << ": " << r.error();
                // A whole group: cut before the next timestamp.
                if (!got.empty() && (n == text.size() || text[n] == '#')) {
                    ASSERT_EQ(got.back(), full[got.size() - 1]) << n;
                }
            }
            if (n > text.find('$') && n + 1 < body) {
                ASSERT_TRUE(r.failed()) << n;
            }
        }
    }
}

// Damaged captures and random bytes: the reader ends, with times that never
// go back, and any fault named by a line of the input.
TEST(VcdAnyBytes, DamagedCapturesAlwaysEnd)
{
    const std::string original = read_fixture("bus_fst2vcd.vcd");
    uint64_t seed = 0x9e3779b97f4a7c15u;
    auto next = [&] {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        return seed;
    };
    const char kBytes[] = "01xzb#$! \n\t:rA\0\x80";
    for (int round = 0; round < 1500; ++round) {
        std::string text = original;
        if (round % 5 == 4) {
            text.resize(next() % 200);
            for (char& c : text)
                c = kBytes[next() % (sizeof kBytes - 1)];
        } else {
            for (int k = int(next() % 8); k >= 0; --k) {
                size_t at = next() % text.size();
                switch (next() % 3) {
                case 0:
                    text[at] = char(next());
                    break;
                case 1:
                    text.insert(at, 1, kBytes[next() % (sizeof kBytes - 1)]);
                    break;
                default:
                    text.erase(at, next() % 64);
                    break;
                }
                if (text.empty())
                    text = "$";
            }
        }
        const uint64_t lines = uint64_t(std::count(text.begin(), text.end(), '\n')) + 1;
        if (round % 50 == 0) {
            EXPECT_EQ(trace_of(text, Feed::kFile), trace_of(text, Feed::kText));
        }
        VcdReader r{std::string_view(text)};
        uint64_t last = 0;
        size_t steps = 0;
        while (r.pending_time() != kCaptureEnd) {
            ASSERT_GE(r.pending_time(), last);
            last = r.pending_time();
            r.apply_pending();
            ASSERT_LE(++steps, text.size());
        }
        ASSERT_TRUE(r.ended());
        if (r.failed()) {
            const std::string& e = r.error();
            ASSERT_EQ(e.rfind("capture line ", 0), 0u) << e;
            uint64_t line = std::stoull(e.substr(13));
            ASSERT_GE(line, 1u) << e;
            ASSERT_LE(line, lines) << e;
            // One fault; what to do about it may follow on lines of its own.
            ASSERT_EQ(e.find("\ncapture line"), std::string::npos) << e;
        }
    }
}

}  // namespace
