// SPDX-License-Identifier: GPL-3.0-or-later
// The live display: what mode 0 prints for the traffic on the line.
#include <gtest/gtest.h>

#include "capture/capture.h"
#include "support/bus_test.h"
#include "support/expected_texts.h"
#include "trace/trace.h"

namespace {

class DisplayTest : public BusTest {
protected:
    void SetUp() override
    {
        BusTest::SetUp();
        timer_setup(0);
    }
};

TEST_F(DisplayTest, WhatEachKindOfTrafficShows)
{
    struct {
        const char* traffic;
        const char* shown;
    } const cases[] = {
        {"sync\nword 0x012\nword 0x134\nword 0x2AB\n", " !!! syn 012 134 2AB"},
        // A too-short pulse in a 0 bit sets the warning flag; the code is not shown.
        {"sync\nword 0x2AB b2=50us\n", " !!! syn AAB"},
        {"sync\nword 0x000\n", " !!! syn syn"},
        {"sync\nword 0x1AA stoplost\nword 0x123\nsync\nword 0x2AB\n", " !!! syn 9AA !!! syn 2AB"},
        {"sync\nword 0x012\npulse zero\npulse 900us\nidle 30ms\nsync\nword 0x013\n",
         " !!! syn 012\n 0xFFD reset (long pulse)\n 0xFFE reset (no pulse)\n !!! syn 013"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.traffic);
        reset_program_state();
        out.clear();
        dos_capture_console(&out, &err);
        timer_setup(0);
        replay(std::string("idle 1ms\n") + c.traffic);
        run_display();
        EXPECT_EQ(out, std::string(c.shown) + kDisplayAtCaptureEnd);
    }
}

TEST_F(DisplayTest, ALineHolds19ItemsAndAResetEndsTheLineFirst)
{
    replay(
        "idle 1ms\nsync\nrepeat 20\nword 0x201\nend\n"
        "pulse zero\nidle 30ms\nsync\nword 0x202\n");
    run_display();
    std::string first_line = " !!! syn";
    for (int i = 0; i < 17; i++)
        first_line += " 201";
    EXPECT_EQ(out, first_line + "\n 201 201 201\n 0xFFE reset (no pulse)\n !!! syn 202" +
                       kDisplayAtCaptureEnd);
}

TEST_F(DisplayTest, AKeyPressEndsTheDisplayOnALineOfItsOwn)
{
    replay("idle 1ms\nsync\nrepeat 30\nword 0x155\nend\n");
    keyboard_press_at(0);
    run_display();
    // The sync was the first poll, the key is seen at the 16th.
    std::string shown = " !!! syn";
    for (int i = 0; i < 14; i++)
        shown += " 155";
    EXPECT_EQ(out, shown + "\n 0xFF7 user key abort\n");
    EXPECT_EQ(err, "");
}

}  // namespace
