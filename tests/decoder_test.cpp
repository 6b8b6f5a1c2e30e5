// SPDX-License-Identifier: GPL-3.0-or-later
// Pulses into bits and words, through the emulated printer port and timer.
#include <gtest/gtest.h>

#include "capture/capture.h"
#include "run/settings.h"
#include "support/bus_test.h"

namespace {

class DecoderTest : public BusTest {
protected:
    void SetUp() override
    {
        BusTest::SetUp();
        timer_setup(0);
    }
    void TearDown() override
    {
        EXPECT_EQ(pc_at.unmasked_accesses, 0u) << "a timer access with interrupts enabled";
        BusTest::TearDown();
    }
};

TEST(ClassifyWidth, EachBoundLiesWhereTheWidthTableSaysIt)
{
    struct {
        int16_t width;
        BitResult result;
    } const cases[] = {
        {0, WARN_TOO_SHORT},    {99, WARN_TOO_SHORT},   {100, BIT_ZERO},
        {300, BIT_ZERO},        {301, WARN_VOLATILE_0}, {350, WARN_VOLATILE_0},
        {351, WARN_VOLATILE_1}, {399, WARN_VOLATILE_1}, {400, BIT_ONE},
        {700, BIT_ONE},         {701, WARN_TOO_LONG},   {803, WARN_TOO_LONG},
    };
    for (const auto& c : cases)
        EXPECT_EQ(classify_width(c.width), c.result) << c.width << " us";
}

TEST_F(DecoderTest, PulsesOfEachClassAsMeasuredOnTheLine)
{
    struct {
        const char* width;
        BitResult result;
    } const cases[] = {
        {"50us", WARN_TOO_SHORT}, {"110us", BIT_ZERO},        {"200us", BIT_ZERO},
        {"290us", BIT_ZERO},      {"320us", WARN_VOLATILE_0}, {"380us", WARN_VOLATILE_1},
        {"410us", BIT_ONE},       {"690us", BIT_ONE},         {"750us", WARN_TOO_LONG},
    };
    std::string description = "idle 1ms\n";
    for (const auto& c : cases)
        description += std::string("pulse ") + c.width + "\n";
    replay(description);
    for (const auto& c : cases)
        EXPECT_EQ(read_bit(), c.result) << c.width;
    EXPECT_EQ(sync_lost, 1) << "a bit result leaves sync_lost alone";
}

TEST_F(DecoderTest, SyncIsExactlyTwelveZeroPulsesThenANonZero)
{
    struct {
        const char* traffic;
        CapturedWord result;
    } const cases[] = {
        {"repeat 12\npulse zero\nend\npulse one\n", 0},
        {"repeat 12\npulse zero\nend\nidle 30ms\n", 0},
        {"repeat 12\npulse zero\nend\npulse 900us\n", 0},
        {"repeat 11\npulse zero\nend\npulse one\nidle 1s\n", USER_KEY_ABORT},
        {"repeat 13\npulse zero\nend\npulse one\nidle 1s\n", USER_KEY_ABORT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.traffic);
        reset_program_state();
        timer_setup(0);
        replay(std::string("idle 1ms\n") + c.traffic);
        EXPECT_EQ(read_word(), c.result);
        EXPECT_EQ(sync_lost, c.result == 0 ? 0 : 1);
    }
}

TEST_F(DecoderTest, WordsAndTheirWarnings)
{
    struct {
        const char* word;
        CapturedWord result;
        uint16_t sync_lost_after;
    } const cases[] = {
        {"word 0x1AA", 0x1AA, 0},                    // a command, payload 0xAA
        {"word 0x1AA b2=320us", 0x69AA, 0},          // volatile 0: bit stays 0, code 6
        {"word 0x1AA b2=720us", 0x49AE, 0},          // too long: bit set, code 4
        {"word 0x1AA b2=380us", 0x79AE, 0},          // volatile 1: bit set, code 7
        {"word 0x1AA b0=50us b2=720us", 0x59AE, 0},  // codes OR'ed: 5 | 4
        {"word 0x1AA stoplost", 0x19AA, 1},          // stop bit lost: code 1, hunt again
        {"word 0x1AA stop=50us", 0x1AA, 0},          // any stop result but a zero will do
        {"word 0x000", 0, 0},                        // a zero word is a sync pattern
        {"word 0x7FF", 0x7FF, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word);
        reset_program_state();
        timer_setup(0);
        replay(std::string("idle 1ms\nsync\npulse one\n") + c.word + "\nidle 1ms\n");
        ASSERT_EQ(read_word(), 0);
        EXPECT_EQ(read_word(), c.result);
        EXPECT_EQ(sync_lost, c.sync_lost_after);
    }
}

TEST_F(DecoderTest, NoPulseInsideAWordAbandonsItAndLosesSync)
{
    replay("idle 1ms\nsync\npulse zero\npulse one\npulse zero\nidle 30ms\nsync\nword 0x123\n");
    ASSERT_EQ(read_word(), 0);
    EXPECT_EQ(read_word(), RESET_NO_PULSE);
    EXPECT_EQ(sync_lost, 1);
    EXPECT_EQ(read_word(), 0) << "the next call hunts for sync";
    EXPECT_EQ(read_word(), 0x123);
}

TEST_F(DecoderTest, ALongPulseResetsAt800usItsRestIsTheNextPulse)
{
    replay("idle 1ms\nsync\npulse 900us\nidle 1ms\n");
    ASSERT_EQ(read_word(), 0);
    uint64_t before = pc_at.now_ns;  // the sync's last pulse has just ended
    EXPECT_EQ(read_bit(), RESET_LONG_PULSE);
    // A 100 us gap, then 800 us of the pulse and one polling pass or two.
    EXPECT_GE(pc_at.now_ns - before, 900000u);
    EXPECT_LE(pc_at.now_ns - before, 912000u);
    EXPECT_EQ(sync_lost, 0) << "a long pulse does not lose sync";
    EXPECT_EQ(read_bit(), WARN_TOO_SHORT) << "the last 100 us, already under way";
}

TEST_F(DecoderTest, IdleBusEndsTheWordThenTheKeyIsSeenIn16Passes)
{
    // Sync, then silence for ever: no capture end to stop the run.
    replay("idle 1ms\nsync\n");
    ASSERT_EQ(read_word(), 0);
    line_replay_idle();
    uint64_t idle_from = pc_at.now_ns;
    EXPECT_EQ(read_word(), RESET_NO_PULSE) << "the start read's -2 is the start pulse";
    uint64_t took = pc_at.now_ns - idle_from;
    EXPECT_GE(took, 51200000u);
    EXPECT_LT(took, 51300000u) << "two no-pulse timeouts";
    EXPECT_EQ(sync_lost, 1);

    keyboard_press_at(pc_at.now_ns);
    uint64_t pressed = pc_at.now_ns;
    EXPECT_EQ(read_word(), USER_KEY_ABORT);
    uint64_t waited = pc_at.now_ns - pressed;
    EXPECT_LE(waited, 16 * 25700000u) << "at most 16 hunt passes of 25.6 ms";
    EXPECT_EQ(word_poll_count & 0x0F, 0) << "noticed at a 16th poll";
}

TEST_F(DecoderTest, AKeyIsHeardWithin16PulsesOfAnUnbrokenTrain)
{
    // A long train of zero pulses while the decoder hunts for sync, or of one
    // pulses before a word's start; a key pressed as the train begins.
    struct {
        const char* name;
        const char* before;  // traffic that read_word reads first
        const char* train;
    } const cases[] = {
        {"zeros in the sync hunt", "", "repeat 100000\npulse zero\nend\n"},
        {"ones before the start pulse", "sync\n", "repeat 100000\npulse one\nend\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset_program_state();
        timer_setup(0);
        replay(std::string("idle 1ms\n") + c.before + c.train + "sync\nword 0x123\n");
        if (*c.before) {
            ASSERT_EQ(read_word(), 0);
        }
        uint64_t pressed = pc_at.now_ns;
        keyboard_press_at(pressed);
        EXPECT_EQ(read_word(), USER_KEY_ABORT);
        // A zero with its gap is 300 us, a one 600 us: the 16th pulse of
        // either train, not the first, looks at the keyboard.
        EXPECT_GE(pc_at.now_ns - pressed, 15 * 300000u) << "before the 16th pulse of the train";
        EXPECT_LT(pc_at.now_ns - pressed, 10000000u) << "16 pulses of the train, not all of it";
    }
}

TEST_F(DecoderTest, TheKeyIsPolledOnlyOnEverySixteenthWord)
{
    replay("idle 1ms\nsync\nrepeat 40\nword 0x2AB\nend\n");
    ASSERT_EQ(read_word(), 0);
    keyboard_press_at(0);
    int words = 0;
    while (read_word() == 0x2AB)
        words++;
    // The sync was poll 1; polls 2 to 15 are words, poll 16 sees the key.
    EXPECT_EQ(words, 14);
}

TEST_F(DecoderTest, NoDeviceAtThePortAndTheCaptureEndEndsTheHunt)
{
    // No printer port at 0x3BC: its status reads 0xFF, a pulse that never
    // ends, so every bit is a long-pulse reset and sync is never found.
    settings.port_base = 0x3BC;
    replay("idle 1ms\nsync\nword 0x123\nidle 1s\n");
    EXPECT_EQ(read_word(), USER_KEY_ABORT);
    EXPECT_GE(pc_at.now_ns, 1000000000u) << "not before the capture's end";
    EXPECT_EQ(sync_lost, 1);
}

}  // namespace
