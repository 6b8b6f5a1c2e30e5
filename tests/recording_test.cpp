// SPDX-License-Identifier: GPL-3.0-or-later
// The recording modes and the trace buffer's end, on a buffer of 4 slots.
#include <gtest/gtest.h>

#include <vector>

#include "capture/capture.h"
#include "run/settings.h"
#include "support/bus_test.h"
#include "trace/trace.h"

namespace {

// w0 is the sync the recording begins with, w1 to w9 the commands 0x101 to
// 0x109.  A key is waiting throughout and the keyboard poll count is set so
// that the poll after w9 is a 16th one: exactly w0 to w9 can be recorded.
constexpr CapturedWord w(int i)
{
    return static_cast<CapturedWord>(i == 0 ? 0 : 0x100 + i);
}

struct StoreCase {
    const char* name;
    int16_t mode;
    int16_t trigger_data;
    int16_t trigger_delay;
    std::vector<CapturedWord> slots;
    int32_t write_index;
    int32_t count;
    int32_t trigger_position;
    int16_t mode_after;
    uint64_t words_read;  // read_word calls that returned a word
};

class RecordingTest : public BusTest {
protected:
    void record(const StoreCase& c)
    {
        std::string traffic = "idle 1ms\nsync\n";
        for (int i = 1; i <= 9; i++)
            traffic += "word " + std::to_string(w(i)) + "\n";
        replay(traffic);
        timer_setup(0);
        trace.words = slots;
        trace.capacity = 4;
        settings.mode = c.mode;
        settings.trigger_data = c.trigger_data;
        settings.trigger_delay = c.trigger_delay;
        word_poll_count = 5;
        keyboard_press_at(0);
        switch (c.mode) {
        case MODE_FREE_RUN:
            record_free_run();
            break;
        case MODE_WAIT_TRIGGER:
            record_wait_trigger();
            break;
        default:
            record_one_shot();
            break;
        }
    }

    CapturedWord slots[4] = {};
};

TEST_F(RecordingTest, WhatEachModeKeepsAtTheBuffersEnd)
{
    const StoreCase cases[] = {
        // Free run wraps; the word arriving at the end goes to the last slot.
        {"free run", MODE_FREE_RUN, 0, 0, {w(5), w(6), w(7), w(9)}, 0, 4, 0, MODE_FREE_RUN, 10},
        // One-shot ends with the first word after the buffer is full.
        {"one-shot", MODE_ONE_SHOT, 0, 0, {w(0), w(1), w(2), w(3)}, 0, 4, 0, MODE_ONE_SHOT, 5},
        // w4 is dropped at the end, w5 triggers into slot 0, two words follow.
        {"trigger w5, delay 2",
         MODE_WAIT_TRIGGER,
         0x105,
         2,
         {w(5), w(6), w(7), w(3)},
         3,
         4,
         0,
         TRIGGER_WAITING,
         8},
        // The trigger is the dropped word itself.
        {"trigger w4, delay 0",
         MODE_WAIT_TRIGGER,
         0x104,
         0,
         {w(0), w(1), w(2), w(3)},
         0,
         4,
         4,
         TRIGGER_WAITING,
         5},
        // Without -t the trigger data is 0: the first sync.
        {"default trigger", MODE_WAIT_TRIGGER, 0, 0, {w(0), 0, 0, 0}, 1, 1, 0, TRIGGER_WAITING, 1},
        // A negative delay records one word after the trigger.
        {"delay -5",
         MODE_WAIT_TRIGGER,
         0x102,
         -5,
         {w(0), w(1), w(2), w(3)},
         4,
         4,
         2,
         TRIGGER_WAITING,
         4},
        // A key during the delay leaves the trigger state at "seen".
        {"key in the delay",
         MODE_WAIT_TRIGGER,
         0x108,
         20,
         {w(5), w(6), w(7), w(8)},
         0,
         4,
         3,
         TRIGGER_SEEN,
         10},
        // A trigger outside 0 to 0x7FF never matches: only the key ends it.
        {"trigger 0x800",
         MODE_WAIT_TRIGGER,
         0x800,
         0,
         {w(5), w(6), w(7), w(8)},
         0,
         4,
         0,
         TRIGGER_WAITING,
         10},
    };
    for (const StoreCase& c : cases) {
        SCOPED_TRACE(c.name);
        reset_program_state();
        std::fill(std::begin(slots), std::end(slots), 0);
        record(c);
        EXPECT_EQ(std::vector<CapturedWord>(slots, slots + 4), c.slots);
        EXPECT_EQ(trace.write_index, c.write_index);
        EXPECT_EQ(trace.count, c.count);
        EXPECT_EQ(trace.trigger_position, c.trigger_position);
        EXPECT_EQ(settings.mode, c.mode_after);
        EXPECT_EQ(word_poll_count - 5u, c.words_read + (c.words_read == 10 ? 1 : 0))
            << "where recording stopped";
        trace.words = nullptr;
    }
}

TEST_F(RecordingTest, ResetsAreRecordedLikeWordsAndCanTrigger)
{
    // A no-pulse reset has the low 11 bits 0x7FE.
    replay("idle 1ms\nsync\nword 0x101\npulse zero\nidle 30ms\nsync\nword 0x102\n");
    timer_setup(0);
    trace.words = slots;
    trace.capacity = 4;
    settings.mode = MODE_WAIT_TRIGGER;
    settings.trigger_data = 0x7FE;
    settings.trigger_delay = 1;
    record_wait_trigger();
    EXPECT_EQ(std::vector<CapturedWord>(slots, slots + 4),
              (std::vector<CapturedWord>{0, 0x101, RESET_NO_PULSE, 0}));
    EXPECT_EQ(trace.trigger_position, 2);
    EXPECT_EQ(trace.count, 4);
    trace.words = nullptr;
}

TEST_F(RecordingTest, WithoutTraceMemoryTheModesReturnAtOnce)
{
    replay("idle 1ms\nsync\nword 0x101\n");
    timer_setup(0);
    for (int16_t mode : {MODE_FREE_RUN, MODE_WAIT_TRIGGER, MODE_ONE_SHOT}) {
        settings.mode = mode;
        uint64_t before = pc_at.now_ns;
        record_free_run();
        record_wait_trigger();
        record_one_shot();
        EXPECT_EQ(pc_at.now_ns, before) << "nothing read from the bus";
        EXPECT_EQ(trace.count, 0);
    }
}

}  // namespace
