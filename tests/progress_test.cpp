// SPDX-License-Identifier: GPL-3.0-or-later
// The text of a long replay's status line: the capture time reached, the
// capture's length (marked ~ while estimated), the part done and the speed.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/host/console/progress.h"

namespace {

constexpr uint64_t kSecond = 1'000'000'000;

TEST(ProgressText, ShowsTimeLengthPartAndSpeed)
{
    struct {
        uint64_t now, total;
        bool estimated;
        uint64_t wall;
        const char* text;
    } const cases[] = {
        {90 * kSecond, 3600 * kSecond, false, kSecond,
         "qarnbus: capture 0:01:30 of 1:00:00, 2%, 90x real time"},
        {3600 * kSecond, 3600 * kSecond, false, 8 * kSecond,
         "qarnbus: capture 1:00:00 of 1:00:00, 100%, 450x real time"},
        // An estimate never says done: the capture may be longer than it.
        {3600 * kSecond, 3600 * kSecond, true, 8 * kSecond,
         "qarnbus: capture 1:00:00 of ~1:00:00, 99%, 450x real time"},
        // Under ten times real time, a decimal.
        {5 * kSecond, 0, true, 2 * kSecond, "qarnbus: capture 0:00:05, 2.5x real time"},
        {20 * kSecond, 0, true, 2 * kSecond, "qarnbus: capture 0:00:20, 10x real time"},
        {36000 * kSecond + kSecond / 2, 0, true, 0, "qarnbus: capture 10:00:00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(progress_text(c.now, c.total, c.estimated, c.wall), c.text);
    }
}

}  // namespace
