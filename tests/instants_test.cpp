// SPDX-License-Identifier: GPL-3.0-or-later
// Exact instants on the machine's nanosecond clock: a change at time t is
// seen by a sample at t, the capture has ended at its last timestamp, and
// the clock's update-in-progress bit rises 244 us before the second.
#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>

#include "platform/host/capture_input.h"
#include "platform/host/input/line_replay.h"
#include "platform/machine/mc146818.h"
#include "platform/machine/printer_port.h"
#include "support/machine_test.h"

namespace {

class InstantsTest : public MachineTest {};

TEST_F(InstantsTest, EachStateBeginsExactlyAtItsInstant)
{
    // 1 us ticks: low from 5 us to 10 us, the capture's end at 12 us.
    static constexpr std::string_view kCapture =
        "$timescale 1 us $end $var wire 1 ! line $end $enddefinitions $end\n"
        "#0 1!\n#5 0!\n#10 1!\n#12\n";
    // The clock is started 1 s before 10:00:00.
    constexpr uint64_t kSecond = 1000000000;
    enum Probe { kLineLow, kCaptureEnded, kUpdateInProgress };
    struct {
        Probe probe;
        uint64_t ns;  // machine time; increasing, as the replay only goes forward
        bool expected;
    } const cases[] = {
        {kLineLow, 4999, false},
        {kLineLow, 5000, true},
        {kLineLow, 9999, true},
        {kLineLow, 10000, false},
        {kCaptureEnded, 11999, false},
        {kCaptureEnded, 12000, true},
        {kUpdateInProgress, kSecond - 245000, false},
        {kUpdateInProgress, kSecond - 244000, true},
    };
    capture_open_text(kCapture);
    Mc146818 rtc;
    rtc_power_on(rtc, (9 * 3600 + 59 * 60 + 59) * kSecond);
    rtc_write(rtc, 0x70, kRtcRegisterA);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "probe " << c.probe << " at " << c.ns << " ns");
        switch (c.probe) {
        case kLineLow:
            EXPECT_EQ(lpt_pin11_low(c.ns), c.expected);
            break;
        case kCaptureEnded:
            EXPECT_EQ(bus_capture_ended(c.ns), c.expected);
            break;
        case kUpdateInProgress:
            EXPECT_EQ((rtc_read(rtc, 0x71, c.ns) & kRtcUpdateInProgress) != 0, c.expected);
            break;
        }
    }
}

}  // namespace
