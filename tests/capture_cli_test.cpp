// The capture on standard input end to end: every producer's dialect of the
// same traffic shows the same words; a malformed capture ends the capture.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "support/run_process.h"
#include "support/expected_texts.h"
#include "support/files.h"

namespace {

TEST(CaptureCli, EveryDialectOfTheSameTrafficShowsTheSameWords)
{
    const char* dialects[] = {
        "bus_icarus.vcd",      "bus_sigrok_1mhz.vcd", "bus_sigrok_10mhz.vcd",
        "bus_fst2vcd.vcd",     "bus_lxt2vcd.vcd",
    };
    for (const char* name : dialects) {
        SCOPED_TRACE(name);
        std::string capture = read_fixture(name);
        ASSERT_FALSE(capture.empty());
        ProcessResult r = run_qarnbus({"-m0"}, capture);
        EXPECT_EQ(r.exit_status, 0) << r.err;
        EXPECT_EQ(r.out, std::string(" !!! syn 012 134 2AB") + kDisplayAtCaptureEnd);
        EXPECT_EQ(r.err, kSizeReport);
    }
}

TEST(CaptureCli, AMalformedCaptureEndsAtItsFaultTheRunGoesOn)
{
    // The Icarus capture with its timestamps going backwards near the end.
    std::string capture = read_fixture("bus_icarus.vcd");
    ASSERT_EQ(capture.back(), '\n');
    long line = 1 + std::count(capture.begin(), capture.end(), '\n');
    capture += "#5\n0!\n";
    ProcessResult r = run_qarnbus({"-m1"}, capture);
    EXPECT_EQ(r.exit_status, 2);
    std::string message = "qarnbus: capture line " + std::to_string(line) + ": ";
    EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("backwards"), std::string::npos) << r.err;
    const std::string before = std::string(kListingHeader) +
                               "\n 000000: sync"
                               "\n 000001: 0x12 0x34 0xAB";
    EXPECT_EQ(r.out.rfind(before, 0), 0u) << "the words before the fault are listed";
}

TEST(CaptureCli, AnEmptyInputIsACaptureThatEndedAtOnce)
{
    ProcessResult r = run_qarnbus({"-m0"});
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.out, kDisplayOfNoTraffic);
}

}  // namespace
