// SPDX-License-Identifier: GPL-3.0-or-later
// Tests of the test-signal generator: the captures it writes are read back
// with a small VCD reader of their own and the pulses compared with what the
// description asked for.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "siggen.h"
#include "support/files.h"
#include "support/run_process.h"

namespace {

// Multiplies microseconds into ticks of the default timescale. A test that sets another timescale
// has to state its expected values in that timescale's ticks instead.
constexpr uint64_t kUs = 1000;  // ns, the default timescale

// Compared byte for byte with the start of the output when a description declares no channel. The
// identifier "!" belongs to the line itself, and read_capture() accepts value lines for no other.
const char* const kHeader =
    "$version qarngen $end\n"
    "$timescale 1ns $end\n"
    "$scope module bus $end\n"
    "$var wire 1 ! line $end\n"
    "$upscope $end\n"
    "$enddefinitions $end\n";

// The levels in changes alternate, which read_capture() checks as it fills them. The end can lie
// later than the last change, because a closing timestamp with no value line after it marks how
// long the last level was held.
struct Capture {
    std::string timescale;
    std::vector<std::pair<uint64_t, char>> changes;  // time, '0' or '1'
    uint64_t end = 0;                                // last timestamp
};

// Reads what the generator writes: the header, then "#T" lines each with
// at most one value line for "!".
Capture read_capture(const std::string& vcd)
{
    // The function returns a value, so it can't use the ASSERT macros, which need a void function.
    // It records failures and reads on, and a caller may get a partly filled Capture from a test
    // that has already failed.
    Capture c;
    std::istringstream in(vcd);
    std::string line;
    bool header = true;
    bool have_time = false;
    while (std::getline(in, line)) {
        if (header) {
            // The prefix "$timescale " is 11 characters and the suffix " $end" is 5, hence the 16.
            // "$timescale 1ns $end" has 19 characters, so 3 are taken from position 11, giving
            // "1ns".
            if (line.rfind("$timescale ", 0) == 0)
                c.timescale = line.substr(11, line.size() - 16);
            if (line == "$enddefinitions $end")
                header = false;
            continue;
        }
        if (line.size() > 1 && line[0] == '#') {
            const uint64_t t = std::stoull(line.substr(1));
            // The first timestamp has nothing to be compared with. A capture starts at #0 and
            // c.end is 0 as well, so without this check each capture would fail the strict
            // comparison.
            if (have_time) {
                EXPECT_GT(t, c.end) << "timestamps must increase: " << line;
            }
            // Taken from the timestamp line and not from the value line, so that a final timestamp
            // without a change still counts as the end.
            c.end = t;
            have_time = true;
        } else if ((line == "0!" || line == "1!") && have_time) {
            // A value that repeats the one before it is not a change. pulses_of() relies on this:
            // it takes the entry after a '0' to be the rise.
            if (!c.changes.empty()) {
                EXPECT_NE(c.changes.back().second, line[0]) << "at " << c.end;
            }
            c.changes.emplace_back(c.end, line[0]);
        } else {
            ADD_FAILURE() << "unexpected line '" << line << "'";
        }
    }
    EXPECT_FALSE(header) << "no $enddefinitions";
    return c;
}

// The two vectors run in parallel: gaps[i] is the high time straight after the pulse in widths[i].
// High time before the first pulse appears in neither.
struct Pulses {
    std::vector<uint64_t> widths;
    std::vector<uint64_t> gaps;  // high time after each pulse, to the next or the end
};

// Takes each fall with the change after it as one pulse. For "pulse 200us" the changes are a fall
// at 0 and a rise at 200000, and the end is 300000, so the width is 200000 and the gap is 300000 -
// 200000 = 100000.
Pulses pulses_of(const Capture& c)
{
    Pulses p;
    for (size_t i = 0; i < c.changes.size(); ++i) {
        if (c.changes[i].second != '0')
            continue;
        // The expectation only records the failure, so the test below it must still leave the loop
        // before changes[i + 1] is read past the end.
        EXPECT_LT(i + 1, c.changes.size()) << "capture ends low";
        if (i + 1 >= c.changes.size())
            break;
        const uint64_t rise = c.changes[i + 1].first;
        p.widths.push_back(rise - c.changes[i].first);
        // The change after the rise is the next pulse's fall. The last pulse has none, and its gap
        // runs to the closing timestamp, so trailing idle time is included in it.
        const uint64_t next = i + 2 < c.changes.size() ? c.changes[i + 2].first : c.end;
        p.gaps.push_back(next - rise);
    }
    return p;
}

// Runs a description through the generator and both readers. The results are in ticks, which are
// nanoseconds unless the description sets a timescale.
Pulses pulses(const std::string& description)
{
    return pulses_of(read_capture(siggen::to_vcd(description)));
}

// Lets the expected widths and gaps be written in microseconds, as in the descriptions: us({200,
// 500}) is {200000, 500000}.
std::vector<uint64_t> us(std::initializer_list<uint64_t> l)
{
    std::vector<uint64_t> v;
    for (uint64_t x : l)
        v.push_back(x * kUs);
    return v;
}

// Values of consecutive 13-pulse words whose pulses are 200us or 500us.
std::vector<unsigned> word_values(const Pulses& p)
{
    std::vector<unsigned> values;
    // Pulses left over after the last whole word fail here. The loop's condition then keeps such a
    // remainder from being read as a word.
    EXPECT_EQ(p.widths.size() % 13, 0u);
    for (size_t w = 0; w + 13 <= p.widths.size(); w += 13) {
        EXPECT_EQ(p.widths[w], 200 * kUs);
        EXPECT_EQ(p.widths[w + 12], 500 * kUs);
        unsigned v = 0;
        // Data bits follow the start pulse, lowest first, so bit n is pulse w + 1 + n. A word with
        // 500us only at its pulses 1 and 3 gives bits 0 and 2, the value 5. A width that is
        // neither 200us nor 500us fails and is read as 0.
        for (unsigned bit = 0; bit < 11; ++bit) {
            const uint64_t width = p.widths[w + 1 + bit];
            EXPECT_TRUE(width == 200 * kUs || width == 500 * kUs) << width;
            if (width == 500 * kUs)
                v |= 1u << bit;
        }
        values.push_back(v);
    }
    return values;
}

// The suite, test, tag and process id together keep tests that run at the same time in separate
// processes from sharing a file. It must be called from a running test, since the name comes from
// the current test's info. The caller removes the file.
std::string temp_path(const std::string& tag)
{
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name() + "." + tag + "." +
                       std::to_string(::getpid());
    // Names of parameterized tests contain slashes, which would turn the file name into a path
    // through directories that don't exist.
    for (char& ch : name)
        if (ch == '/')
            ch = '_';
    return (std::filesystem::temp_directory_path() / name).string();
}

// --- The text written --------------------------------------------------------

struct TextCase {
    const char* description;
    const char* after_header;
};

// Compares whole texts, so order, line ends and the final timestamp all count. In the fourth case
// the pulse runs from 1 ms to 1.2 ms, then come the default 100us gap and the 5 ms idle, which end
// at 6.3 ms, or #6300000. An empty description takes no time and so gets no second timestamp.
TEST(SiggenText, HeaderChangesAndFinalTimestamp)
{
    const TextCase cases[] = {
        {"", "#0\n1!\n"},
        {"# nothing but a comment\n\n", "#0\n1!\n"},
        {"idle 3ms", "#0\n1!\n#3000000\n"},
        {"idle 1ms\npulse 200us\nidle 5ms\n", "#0\n1!\n#1000000\n0!\n#1200000\n1!\n#6300000\n"},
        // Idles in a row and the gap merge into one high stretch.
        {"idle 1ms\nidle 1ms\npulse 200us # comment\ngap 50us\npulse 500us\n",
         "#0\n1!\n#2000000\n0!\n#2200000\n1!\n#2300000\n0!\n#2800000\n1!\n#2850000\n"},
        // A capture that begins with a pulse begins low.
        {"pulse 200us", "#0\n0!\n#200000\n1!\n#300000\n"},
    };
    for (const TextCase& c : cases) {
        EXPECT_EQ(siggen::to_vcd(c.description), std::string(kHeader) + c.after_header)
            << c.description;
    }
}

TEST(SiggenText, WriteVcdStreamsWhatToVcdReturns)
{
    // Well over the writer's buffer, so it is flushed many times.
    const std::string description = "idle 1ms\nrepeat 3000\nword random\nend\nidle 30ms\n";
    const std::string expected = siggen::to_vcd(description);
    // Makes sure the output is as large as the test needs. 3000 words of 13 pulses make 78000
    // changes, and a change with a ten-digit timestamp takes 15 bytes with its value line.
    ASSERT_GT(expected.size(), 1000000u);
    const std::string path = temp_path("vcd");
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    siggen::write_vcd(description, f);
    // Closing flushes what stdio still holds, so it has to come before the file is read back.
    std::fclose(f);
    EXPECT_EQ(read_file(path), expected);
    std::filesystem::remove(path);
}

// --- Pulses ------------------------------------------------------------------

TEST(SiggenPulses, WordSendsStartElevenBitsLsbFirstAndStop)
{
    // The start pulse has the zero width and the stop pulse the one width, so settings made with
    // "zero" and "one" reach them too. 426 is 0x1AA in decimal, which makes the second case the
    // first with other widths. There are 13 gaps because the stop pulse is followed by one as
    // well.
    struct Case {
        const char* description;
        std::vector<uint64_t> widths, gaps;
    };
    // 0x1AA = 001 1010 1010: bits 0..10 are 0 1 0 1 0 1 0 1 1 0 0.
    const Case cases[] = {
        {"word 0x1AA", us({200, 200, 500, 200, 500, 200, 500, 200, 500, 500, 200, 200, 500}),
         std::vector<uint64_t>(13, 100 * kUs)},
        {"zero 150us\none 450us\ngap 80us\nword 426",
         us({150, 150, 450, 150, 450, 150, 450, 150, 450, 450, 150, 150, 450}),
         std::vector<uint64_t>(13, 80 * kUs)},
        {"word 0", us({200, 200, 200, 200, 200, 200, 200, 200, 200, 200, 200, 200, 500}),
         std::vector<uint64_t>(13, 100 * kUs)},
        {"word 0x7FF", us({200, 500, 500, 500, 500, 500, 500, 500, 500, 500, 500, 500, 500}),
         std::vector<uint64_t>(13, 100 * kUs)},
    };
    for (const Case& c : cases) {
        const Pulses p = pulses(c.description);
        EXPECT_EQ(p.widths, c.widths) << c.description;
        EXPECT_EQ(p.gaps, c.gaps) << c.description;
    }
}

TEST(SiggenPulses, WordOptionsChangeOnlyTheirPulses)
{
    struct Case {
        const char* description;
        // Index 0 is the start pulse, bit n is at n + 1 and the stop pulse is at 12. An option
        // that sets a pulse to the width it already has is not listed: bit 8 of 0x1AA is already a
        // one, so "b8=one" leaves no entry in the fourth case.
        std::vector<std::pair<size_t, uint64_t>> changed;  // pulse index, width in us
    };
    const Case cases[] = {
        {"word 0x1AA b0=60us", {{1, 60}}},
        {"word 0x1AA b10=750us", {{11, 750}}},
        {"word 0x1AA b1=330us b2=370us", {{2, 330}, {3, 370}}},
        {"word 0x1AA b7=zero b8=one b9=one", {{8, 200}, {10, 500}}},
        {"word 0x1AA start=320us", {{0, 320}}},
        {"word 0x1AA stop=900us", {{12, 900}}},
        {"word 0x1AA stoplost", {{12, 200}}},
        {"word 0x1AA stop=zero b0=1.5ms", {{12, 200}, {1, 1500}}},
    };
    const std::vector<uint64_t> plain =
        us({200, 200, 500, 200, 500, 200, 500, 200, 500, 500, 200, 200, 500});
    for (const Case& c : cases) {
        std::vector<uint64_t> expected = plain;
        // Applies the listed changes to a copy of the plain word, so a change to any pulse not
        // listed fails the comparison.
        for (auto [index, width] : c.changed)
            expected[index] = width * kUs;
        const Pulses p = pulses(c.description);
        EXPECT_EQ(p.widths, expected) << c.description;
        EXPECT_EQ(p.gaps, std::vector<uint64_t>(13, 100 * kUs)) << c.description;
    }
}

// The start, the lost stop and "pulse zero" all follow the "zero 180us" setting, while "pulse one"
// keeps the default 500us. That makes 13 + 2 = 15 widths.
TEST(SiggenPulses, StopLostSendsTheCurrentZeroWidth)
{
    const Pulses p = pulses("zero 180us\nword 0x7FF stoplost\npulse zero\npulse one");
    EXPECT_EQ(p.widths,
              us({180, 500, 500, 500, 500, 500, 500, 500, 500, 500, 500, 500, 180, 180, 500}));
}

// A sync is twelve pulses of the zero width and one of the one width. A repeat of 0 drops its
// body, and nested counts multiply: 2 x 2 x 2 gives 8 pulses. In the third case the first pulse
// still has the 100us gap, the second has the new 50us one, and the last has 50us plus the 2 ms
// idle, or 2050us.
TEST(SiggenPulses, SyncAndRepeat)
{
    struct Case {
        const char* description;
        std::vector<uint64_t> widths, gaps;
    };
    const Case cases[] = {
        {"zero 210us\none 480us\ngap 90us\nsync",
         us({210, 210, 210, 210, 210, 210, 210, 210, 210, 210, 210, 210, 480}),
         std::vector<uint64_t>(13, 90 * kUs)},
        {"repeat 2\n"
         "  pulse 300us\n"
         "  repeat 3\n"
         "    pulse 400us\n"
         "  end\n"
         "  repeat 0\n"
         "    pulse 999us\n"
         "  end\n"
         "end\n"
         "pulse 600us\n",
         us({300, 400, 400, 400, 300, 400, 400, 400, 600}), std::vector<uint64_t>(9, 100 * kUs)},
        // Settings made inside a repeat hold from there on.
        {"repeat 2\n pulse 300us\n gap 50us\nend\npulse 1ms\nidle 2ms", us({300, 300, 1000}),
         us({100, 50, 2050})},
        {"repeat 0x2\nrepeat 2\nrepeat 2\npulse 1us\nend\nend\nend",
         std::vector<uint64_t>(8, 1 * kUs), std::vector<uint64_t>(8, 100 * kUs)},
    };
    for (const Case& c : cases) {
        const Pulses p = pulses(c.description);
        EXPECT_EQ(p.widths, c.widths) << c.description;
        EXPECT_EQ(p.gaps, c.gaps) << c.description;
    }
}

// Durations are rounded one by one, halves upwards, and then added. In the second case 50, 250 and
// 249 ns become 1, 3 and 2 ticks of 100 ns and the three gaps 1000 each, so the end is 3006.
// Rounding the total of 300549 ns instead would give 3005. That case also shows that a timescale
// applies to commands above it.
TEST(SiggenPulses, TimescaleRoundsEachDurationToTheNearestTick)
{
    struct Case {
        const char* description;
        const char* timescale;
        std::vector<uint64_t> widths, gaps;  // ticks
        uint64_t end;
    };
    const Case cases[] = {
        {"timescale 1us\npulse 1499ns\nidle 2500ns", "1us", {1}, {103}, 104},
        {"pulse 50ns\ntimescale 100ns\npulse 250ns\npulse 249ns\n",
         "100ns",
         {1, 3, 2},
         {1000, 1000, 1000},
         3006},
        {"timescale 10 ps\ngap 1.25us\npulse 1ns", "10ps", {100}, {125000}, 125100},
        {"timescale 100us\nzero 150us\npulse zero\npulse 149us", "100us", {2, 1}, {1, 1}, 5},
        {"gap 1s\npulse 1ms", "1ns", {1000000}, {1000000000}, 1001000000},
    };
    for (const Case& c : cases) {
        const Capture cap = read_capture(siggen::to_vcd(c.description));
        EXPECT_EQ(cap.timescale, c.timescale) << c.description;
        const Pulses p = pulses_of(cap);
        EXPECT_EQ(p.widths, c.widths) << c.description;
        EXPECT_EQ(p.gaps, c.gaps) << c.description;
        EXPECT_EQ(cap.end, c.end) << c.description;
    }
}

// --- word random -------------------------------------------------------------

TEST(SiggenRandom, SeedGivesTheSameWordsEverywhere)
{
    // Widths other than 200us and 500us would fail in word_values(), so these descriptions must
    // leave "zero" and "one" at their defaults.
    const std::vector<unsigned> a = word_values(pulses("seed 42\nrepeat 2000\nword random\nend"));
    ASSERT_EQ(a.size(), 2000u);
    std::set<unsigned> distinct(a.begin(), a.end());
    EXPECT_GT(distinct.size(), 1000u);
    // Zero is not among the drawn words.
    EXPECT_EQ(distinct.count(0), 0u);
    // All eight categories (bits 8..10) turn up.
    std::set<unsigned> categories;
    // The words have 11 bits, so shifting by 8 leaves the top three, a number from 0 to 7.
    for (unsigned v : a)
        categories.insert(v >> 8);
    EXPECT_EQ(categories.size(), 8u);

    EXPECT_EQ(word_values(pulses("seed 42\nrepeat 2000\nword random\nend")), a);
    EXPECT_NE(word_values(pulses("seed 43\nrepeat 2000\nword random\nend")), a);

    // A seed restarts the sequence; without one it starts as after "seed 1".
    const std::vector<unsigned> b =
        word_values(pulses("word random\nword random\nseed 1\nword random\nseed 42\nword random"));
    // Stops the test before b[0] to b[3] are read if a word is missing.
    ASSERT_EQ(b.size(), 4u);
    EXPECT_NE(b[0], b[1]);
    EXPECT_EQ(b[2], b[0]);
    EXPECT_EQ(b[3], a[0]);

    // Benchmarks keep captures made from "word random": the sequence must
    // not change from one version to the next.
    EXPECT_EQ(word_values(pulses("seed 1\nrepeat 4\nword random\nend")),
              (std::vector<unsigned>{0x177, 0x60F, 0x146, 0x089}));
}

// Options replace pulses after the value is drawn and must not disturb the draw. Bit 4 is pulse 5
// and the stop is pulse 12; with those two put back to the plain widths, the whole word has to
// match the one drawn from the same seed.
TEST(SiggenRandom, RandomWordsTakeOptions)
{
    const Pulses plain = pulses("seed 9\nword random");
    Pulses p = pulses("seed 9\nword random b4=60us stoplost");
    ASSERT_EQ(p.widths.size(), 13u);
    EXPECT_EQ(p.widths[5], 60 * kUs);
    EXPECT_EQ(p.widths[12], 200 * kUs);
    p.widths[5] = plain.widths[5];
    p.widths[12] = plain.widths[12];
    EXPECT_EQ(p.widths, plain.widths);
}

// --- Drift, jitter and spikes -------------------------------------------------

TEST(SiggenDrift, AnAddresssWidthsChangeLinearlyFromTheCommand)
{
    // Address 0x12's zeros go from 250 to 310 us over 100 ms, then hold;
    // its ones stay, and a sync and another address keep the plain widths.
    const Pulses p = pulses(
        "drift 0x12 zero 250us 310us 100ms\n"
        "sync\nword 0x012\nword 0x100\nword 0x034\nidle 100ms\nword 0x012\n");
    // Five messages of 13 pulses: the sync, 0x012, 0x100, 0x034 and 0x012 again. The index ranges
    // below depend on this order.
    ASSERT_EQ(p.widths.size(), 13u * 5);
    for (size_t i = 0; i < 12; i++)
        EXPECT_EQ(p.widths[i], 200 * kUs) << "the sync's pulse " << i;
    // The first word's start pulse falls after the sync: 12 x 300 + 600 us.
    uint64_t t = 12 * 300 * kUs + 600 * kUs;
    // The width is set by the time at which the pulse starts, counted from the drift command at 0.
    // At 4.2 ms of 100 ms, 60000 x 4200000 / 100000000 = 2520 ns are added, so the pulse is 252520
    // ns long.
    EXPECT_EQ(p.widths[13], 250 * kUs + 60 * kUs * t / (100 * 1000 * kUs));
    uint64_t previous = 0;
    for (size_t i = 13; i < 39; i++) {
        SCOPED_TRACE(i);
        // Drifting zeros stay at or below 310us and ones are 500us, so 400us tells them apart.
        if (p.widths[i] >= 400 * kUs) {
            EXPECT_EQ(p.widths[i], 500 * kUs) << "a one of 0x12's messages";
            continue;
        }
        // Time passes between any two zeros, so on a rising ramp each must be longer than the one
        // before, across both words.
        EXPECT_GT(p.widths[i], previous) << "0x100 is a command of 0x12's message";
        previous = p.widths[i];
    }
    for (size_t i = 39; i < 52; i++)
        EXPECT_TRUE(p.widths[i] == 200 * kUs || p.widths[i] == 500 * kUs) << "address 0x34's";
    // The 100 ms idle puts this word past the end of the ramp, where the final width holds. It
    // also shows that the drift returns with its address after another address was sent.
    for (size_t i = 52; i < 65; i++)
        EXPECT_TRUE(p.widths[i] == 310 * kUs || p.widths[i] == 500 * kUs) << "after the drift";
}

TEST(SiggenJitter, WidthsSpreadEvenlyWithinTheJitter)
{
    const Pulses p = pulses("jitter 5us\nrepeat 4000\npulse 300us\nend\njitter off\npulse 300us");
    ASSERT_EQ(p.widths.size(), 4001u);
    std::set<uint64_t> distinct;
    uint64_t sum = 0;
    for (size_t i = 0; i < 4000; i++) {
        EXPECT_GE(p.widths[i], 295 * kUs);
        EXPECT_LE(p.widths[i], 305 * kUs);
        distinct.insert(p.widths[i]);
        sum += p.widths[i];
    }
    // A jitter of 5us either way has 10001 possible widths at 1 ns steps. 4000 even draws are
    // expected to hit about 3300 different ones; coarser steps would fall well short of the bound.
    EXPECT_GT(distinct.size(), 3000u) << "1 ns steps";
    // An even spread of 5us either way has a standard deviation of about 2900 ns, so the mean of
    // 4000 pulses varies by about 46 ns. The 200 ns allowed is over four times that, yet still
    // shows a lopsided spread.
    EXPECT_NEAR(static_cast<double>(sum) / 4000, 300 * kUs, 200);
    EXPECT_EQ(p.widths[4000], 300 * kUs);
    EXPECT_EQ(pulses("seed 3\njitter 5us\npulse 1ms").widths,
              pulses("seed 3\njitter 5us\npulse 1ms").widths);
    EXPECT_NE(pulses("seed 3\njitter 5us\npulse 1ms").widths,
              pulses("seed 4\njitter 5us\npulse 1ms").widths);
    // The words' values do not change with the jitter.
    std::vector<uint64_t> plain = pulses("seed 5\nword random").widths;
    std::vector<uint64_t> jittered = pulses("seed 5\njitter 1us\nword random").widths;
    ASSERT_EQ(plain.size(), jittered.size());
    // A changed bit would move a width by 300us, far beyond the 1us allowed, so this fails if
    // drawing the jitter shifts the sequence of word values.
    for (size_t i = 0; i < plain.size(); i++)
        EXPECT_NEAR(static_cast<double>(jittered[i]), static_cast<double>(plain[i]), kUs) << i;
}

// The arguments are the spike's width, its delay after the pulse and how many pulses lie between
// spikes. A spike is read back as a pulse of its own, which splits the 100us gap into 10 before
// it, 2 for itself and 88 after. The total time is unchanged.
TEST(SiggenSpikes, ASpikeFollowsEveryNthPulseInsideItsGap)
{
    const Pulses p = pulses("spikes 2us 10us 3\nrepeat 6\npulse 300us\nend\nspikes off\npulse 1ms");
    EXPECT_EQ(p.widths, us({300, 300, 300, 2, 300, 300, 300, 2, 1000}));
    EXPECT_EQ(p.gaps, us({100, 100, 10, 88, 100, 100, 10, 88, 100}));
}

// The pulse's span stays; the gap inside it is where it was asked for.
TEST(SiggenChatter, AGapBreaksEveryNthPulseBeforeItsEnd)
{
    // Every second 300us pulse is read back as two: 295us low, the 2us gap that starts 5us before
    // the end, and the remaining 3us. 295 + 2 + 3 is again 300.
    const Pulses p =
        pulses("chatter 2us 5us 2\nrepeat 4\npulse 300us\nend\nchatter off\npulse 1ms");
    EXPECT_EQ(p.widths, us({300, 295, 3, 300, 295, 3, 1000}));
    EXPECT_EQ(p.gaps, us({100, 2, 100, 100, 2, 100, 100}));
}

// --- Channels beside the line ----------------------------------------------

// Each identifier's changes, in order, with their times in ns.
std::map<char, std::vector<std::pair<uint64_t, char>>> changes_by_id(const std::string& vcd)
{
    std::map<char, std::vector<std::pair<uint64_t, char>>> changes;
    // Skips the header, whose declarations are not changes. The $enddefinitions line itself
    // matches neither branch below. A capture without that line makes substr() throw.
    std::istringstream in(vcd.substr(vcd.find("$enddefinitions")));
    std::string line;
    uint64_t t = 0;
    while (std::getline(in, line)) {
        // A timestamp has the "#" first and a change has its identifier last, so "0#" is still
        // read as a change of the channel whose identifier is "#".
        if (line.starts_with("#"))
            t = std::stoull(line.substr(1));
        else if (line.size() == 2 && (line[0] == '0' || line[0] == '1'))
            changes[line[1]].emplace_back(t, line[0]);
    }
    return changes;
}

TEST(SiggenChannels, EdgesComeEveryIntervalGiveOrTakeItsSpreadEachCouplingAGlitch)
{
    const std::string traffic = "repeat 40\nsync\nword 0x155\nidle 300us\nend\n";
    const std::string vcd =
        siggen::to_vcd("channel relay 3ms 1ms couple 5us 30us\nchannel quiet 2ms 0\n" + traffic);
    EXPECT_NE(vcd.find("$var wire 1 ! line $end\n$var wire 1 \" relay $end\n"
                       "$var wire 1 # quiet $end\n"),
              std::string::npos);
    auto changes = changes_by_id(vcd);
    // Looking up an identifier that is not in the map adds an empty list, so a channel without
    // changes fails here and the loops below can't pass by having nothing to check.
    ASSERT_GT(changes['"'].size(), 20u);
    ASSERT_GT(changes['#'].size(), 30u);
    for (char id : {'"', '#'}) {
        EXPECT_EQ(changes[id][0], std::make_pair(uint64_t{0}, '0')) << "low at first";
        for (size_t i = 1; i < changes[id].size(); i++)
            EXPECT_NE(changes[id][i].second, changes[id][i - 1].second) << id << i;
    }
    // Entry 0 is the starting level at time 0 and not an edge. The first interval between two
    // edges therefore ends at entry 2.
    for (size_t i = 2; i < changes['"'].size(); i++) {
        uint64_t interval = changes['"'][i].first - changes['"'][i - 1].first;
        EXPECT_GE(interval, 2000 * kUs);
        EXPECT_LE(interval, 4000 * kUs);
    }
    for (size_t i = 2; i < changes['#'].size(); i++)
        EXPECT_EQ(changes['#'][i].first - changes['#'][i - 1].first, 2000 * kUs);
    // A glitch 30 us after each of the relay's edges, 5 us long, where the
    // line's own changes leave room for it; none after the quiet one's.
    // Without them (and without the line's own changes that cut one short)
    // the line is the traffic's alone.
    auto plain_changes = changes_by_id(siggen::to_vcd(traffic))['!'];
    // Keyed by time, so that a glitch's edges can be looked up and cut out by when they happen.
    std::map<uint64_t, char> line(changes['!'].begin(), changes['!'].end());
    std::map<uint64_t, char> plain(plain_changes.begin(), plain_changes.end());
    size_t glitches = 0;
    for (size_t i = 1; i < changes['"'].size(); i++) {
        uint64_t at = changes['"'][i].first + 30 * kUs;
        auto begin = line.find(at), end = line.find(at + 5 * kUs);
        // Counts a glitch as whole only if the line changes at its start and at its end with
        // nothing in between.
        glitches += begin != line.end() && end != line.end() && std::next(begin) == end;
        // Both ends of the window are included, and the same window is cut from both maps. A
        // change of the traffic inside it would otherwise remain on one side only and spoil the
        // final comparison.
        for (auto* changes_of : {&line, &plain})
            changes_of->erase(changes_of->lower_bound(at), changes_of->upper_bound(at + 5 * kUs));
    }
    EXPECT_GE(glitches, changes['"'].size() * 3 / 4);
    // What is left outside the relay's windows must be the plain traffic, which also proves that
    // the channel without "couple" put nothing on the line.
    EXPECT_EQ(line, plain);
}

// --- Errors ------------------------------------------------------------------

TEST(SiggenErrors, NameTheLineAndTheFault)
{
    struct Case {
        const char* description;
        // The whole text of the exception, with the line number counted from 1 and blank lines
        // included.
        const char* message;
    };
    const Case cases[] = {
        {"idle 1ms\n\nwrod 0x10", "line 3: unknown command 'wrod'"},
        {"word 0x1G", "line 1: bad number '0x1G'"},
        {"word -1", "line 1: bad number '-1'"},
        {"repeat 99999999999999999999\nend", "line 1: bad number '99999999999999999999'"},
        {"word 0x800", "line 1: word value '0x800' out of range (0..0x7FF)"},
        {"word 2048", "line 1: word value '2048' out of range (0..0x7FF)"},
        {"word", "line 1: word takes a value or 'random', then options"},
        {"word 1 b11=200us", "line 1: no data pulse 'b11' (b0..b10)"},
        {"word 1 b3=200us b3=300us", "line 1: word option 'b3=300us' sets a pulse already set"},
        {"word 1 stoplost stop=300us", "line 1: word option 'stop=300us' sets a pulse already set"},
        {"word 1 stopp=1us", "line 1: unknown word option 'stopp=1us'"},
        {"word 1 lost", "line 1: unknown word option 'lost'"},
        {"repeat 2\nsync\nrepeat 3\nsync\nend\n", "line 1: repeat without end"},
        {"sync\nend", "line 2: end without repeat"},
        {"repeat 2 3\nend", "line 1: repeat takes one count"},
        {"sync 3", "line 1: sync takes no arguments"},
        {"idle", "line 1: idle takes one duration"},
        {"idle 200", "line 1: bad duration '200' (a number and ns, us, ms or s)"},
        {"idle 5 ms", "line 1: idle takes one duration"},
        {"pulse 200uss", "line 1: bad duration '200uss' (a number and ns, us, ms or s)"},
        {"gap .5ms", "line 1: bad duration '.5ms' (a number and ns, us, ms or s)"},
        {"gap 0us", "line 1: duration '0us' must be longer than 0"},
        {"pulse 1.5ns", "line 1: duration '1.5ns' is not a whole number of ns"},
        {"idle 99999999999s", "line 1: duration '99999999999s' too long"},
        {"timescale 1us\npulse 499ns",
         "line 2: duration '499ns' is less than half a tick of the timescale"},
        {"timescale 1ms", "line 1: bad timescale '1ms' (1, 10 or 100 with ps, ns or us)"},
        {"timescale 1ns\ntimescale 1ns", "line 2: timescale given twice (first on line 1)"},
        {"repeat 2\ntimescale 1us\nend", "line 2: timescale inside repeat"},
        {"repeat 1000000000\nidle 1000000s\nend", "line 2: capture too long"},
        {"drift 0x12 zero 250us 300us",
         "line 1: drift takes an address, 'zero' or 'one', two widths and a duration"},
        {"drift 0x12 two 250us 300us 1s",
         "line 1: drift takes an address, 'zero' or 'one', two widths and a duration"},
        {"drift 0x100 one 250us 300us 1s", "line 1: address '0x100' out of range (0..0xFF)"},
        {"jitter", "line 1: jitter takes one duration, or 'off'"},
        {"spikes 2us 10us", "line 1: spikes takes a width, a delay and a count, or 'off'"},
        {"spikes 2us 10us 0", "line 1: spikes every 0 pulses: say 'spikes off'"},
        {"spikes 2us 99us 1\npulse 1us", "line 2: a spike does not fit in the gap after its pulse"},
        {"chatter 2us",
         "line 1: chatter takes a width, a time before the end and a count, or 'off'"},
        {"chatter 2us 5us 0", "line 1: chatter every 0 pulses: say 'chatter off'"},
        {"chatter 5us 5us 1", "line 1: chatter's gap must end before its pulse does"},
        {"chatter 2us 99us 1\npulse 50us", "line 2: chatter does not fit in its pulse"},
        {"repeat 2\nchannel relay 1ms 0\nend", "line 2: channel inside repeat"},
        {"channel relay 1ms",
         "line 1: channel takes a name, an interval and its spread, then "
         "'couple W D' or nothing"},
        {"channel relay 1ms 0 couple 2us",
         "line 1: channel takes a name, an interval and its "
         "spread, then 'couple W D' or nothing"},
        {"channel line 1ms 0", "line 1: channel name 'line' is not a plain name, or is 'line'"},
        {"channel a.b 1ms 0", "line 1: channel name 'a.b' is not a plain name, or is 'line'"},
        {"channel a 1ms 0\nchannel a 2ms 0", "line 2: channel 'a' declared twice"},
        {"channel a 1ms 1ms", "line 1: a channel's spread must be less than its interval"},
    };
    for (const Case& c : cases) {
        try {
            siggen::to_vcd(c.description);
            // Reached only if nothing was thrown. An exception of another type is not caught here
            // and fails the test as well.
            ADD_FAILURE() << "no error for: " << c.description;
        } catch (const siggen::Error& e) {
            EXPECT_STREQ(e.what(), c.message) << c.description;
        }
    }
}

// 64 levels are accepted and still yield the single pulse; one more around the same text is
// refused.
TEST(SiggenErrors, NestingIsBounded)
{
    std::string deep;
    for (int i = 0; i < 64; ++i)
        deep += "repeat 1\n";
    deep += "pulse 1us\n";
    for (int i = 0; i < 64; ++i)
        deep += "end\n";
    EXPECT_EQ(pulses(deep).widths, us({1}));
    EXPECT_THROW(siggen::to_vcd("repeat 1\n" + deep + "end\n"), siggen::Error);
}

// --- The command line --------------------------------------------------------

ProcessResult run_qarngen(std::vector<std::string> args, const std::string& input)
{
    // The program's path goes first, as its argv[0]. The arguments are passed by value, so the
    // caller's list stays as it was for the trace message.
    args.insert(args.begin(), QARNGEN_BINARY);
    return run_process(args, input);
}

TEST(Qarngen, ReadsFileOrStandardInputAndReportsErrors)
{
    const std::string good = "idle 1ms\nword 0x120\n";
    const std::string file = temp_path("desc");
    write_file(file, "sync\nwrod 1\n");
    struct Case {
        std::vector<std::string> args;
        std::string input;
        int status;
        std::string out, err;
    };
    // The third case also feeds a good description to standard input, so its error proves that a
    // named file is read instead. In the failing cases standard output must stay empty, and the
    // messages are the generator's own with the program's name in front.
    const Case cases[] = {
        {{}, good, 0, siggen::to_vcd(good), ""},
        {{"-"}, good, 0, siggen::to_vcd(good), ""},
        {{file}, good, 1, "", "qarngen: line 2: unknown command 'wrod'\n"},
        {{}, "word 0x800", 1, "", "qarngen: line 1: word value '0x800' out of range (0..0x7FF)\n"},
        {{file + ".missing"},
         "",
         1,
         "",
         "qarngen: cannot open '" + file + ".missing': No such file or directory\n"},
        {{"-x"}, "", 1, "", "qarngen: unknown option '-x' (try -h)\n"},
        {{"--version"}, good, 0, "qarngen " QARNBUS_VERSION "\n", ""},
        {{"--versions"}, "", 1, "", "qarngen: unknown option '--versions' (try -h)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const ProcessResult r = run_qarngen(c.args, c.input);
        EXPECT_EQ(r.exit_status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
    std::filesystem::remove(file);

    const ProcessResult help = run_qarngen({"-h"}, "");
    EXPECT_EQ(help.exit_status, 0);
    // The line break, two spaces and trailing space match only a command's own entry in the list,
    // not the same word inside a sentence of the help.
    for (const char* command :
         {"zero", "one", "gap", "idle", "pulse", "sync", "word", "seed", "repeat", "timescale"}) {
        EXPECT_NE(help.out.find("\n  " + std::string(command) + " "), std::string::npos) << command;
    }
}

// --- The demo capture --------------------------------------------------------

TEST(SiggenDemo, DemoCaptureIsUpToDateAndShowsEveryEvent)
{
    const std::string dir = std::string(QARNBUS_SOURCE_DIR) + "/examples/";
    const std::string vcd = read_file(dir + "demo.vcd");
    // Compares inside EXPECT_TRUE so that a mismatch prints the hint and not both captures in
    // full.
    EXPECT_TRUE(vcd == siggen::to_vcd(read_file(dir + "demo.qarn")))
        << "examples/demo.vcd is stale: regenerate it with qarngen";

    // In a 1 us timescale, which sigrok reads a hundred times faster than
    // 1 ns: a tick is a microsecond.
    const Capture capture = read_capture(vcd);
    EXPECT_EQ(capture.timescale, "1us");
    // Ticks per microsecond in the demo's timescale. The bounds below are in microseconds and are
    // multiplied by this, so it has to change together with the timescale checked above.
    constexpr uint64_t kTickUs = 1;
    const Pulses p = pulses_of(capture);
    // Tells whether at least one pulse has a width from lo to hi microseconds, both included.
    auto any_width = [&](uint64_t lo, uint64_t hi) {
        for (uint64_t w : p.widths)
            if (w >= lo * kTickUs && w <= hi * kTickUs)
                return true;
        return false;
    };
    EXPECT_TRUE(any_width(1, 99)) << "too short";
    EXPECT_TRUE(any_width(301, 350)) << "volatile 0";
    EXPECT_TRUE(any_width(351, 399)) << "volatile 1";
    EXPECT_TRUE(any_width(701, 800)) << "too long";
    EXPECT_TRUE(any_width(801, 100000)) << "long-pulse reset";
    uint64_t longest_gap = 0;
    for (uint64_t g : p.gaps)
        longest_gap = std::max(longest_gap, g);
    // Gaps include idle time up to the next pulse or the end, so a single stretch of more than
    // 25.6 ms anywhere after the first pulse is enough.
    EXPECT_GT(longest_gap, 25600 * kTickUs) << "no-pulse reset";
    EXPECT_GT(capture.end, 2000000 * kTickUs) << "a few seconds";
}

}  // namespace
