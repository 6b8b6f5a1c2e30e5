// The capture on standard input end to end: every producer's dialect of the
// same traffic shows the same words; a malformed capture ends the capture.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_process.h"

namespace {

std::string fixture(const char* name)
{
    std::ifstream in(std::filesystem::path(QARNBUS_SOURCE_DIR) / "tests/fixtures" / name,
                     std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(CaptureCli, EveryDialectOfTheSameTrafficShowsTheSameWords)
{
    const char* dialects[] = {
        "bus_icarus.vcd",      "bus_sigrok_1mhz.vcd", "bus_sigrok_10mhz.vcd",
        "bus_fst2vcd.vcd",     "bus_lxt2vcd.vcd",
    };
    for (const char* name : dialects) {
        SCOPED_TRACE(name);
        std::string capture = fixture(name);
        ASSERT_FALSE(capture.empty());
        ProcessResult r = run_process({QARNBUS_BINARY, "-m0"}, capture);
        EXPECT_EQ(r.exit_status, 0) << r.err;
        EXPECT_EQ(r.out, " !!! syn 012 134 2AB\n 0xFFE reset (no pulse)\n !!!\n"
                         " 0xFF7 user key abort\n");
        EXPECT_EQ(r.err, "trace memory size = 4K word\npush any key to abort\n");
    }
}

TEST(CaptureCli, AMalformedCaptureEndsWhereItsFaultIsAndTheRunGoesOn)
{
    // The Icarus capture with its timestamps going backwards near the end.
    std::string capture = fixture("bus_icarus.vcd");
    ASSERT_EQ(capture.back(), '\n');
    long line = 1 + std::count(capture.begin(), capture.end(), '\n');
    capture += "#5\n0!\n";
    ProcessResult r = run_process({QARNBUS_BINARY, "-m1"}, capture);
    EXPECT_EQ(r.exit_status, 2);
    std::string message = "qarnbus: capture line " + std::to_string(line) + ": ";
    EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("backwards"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.rfind("          add  cmd  dat...\n 000000: sync\n 000001: 0x12 0x34 0xAB", 0),
              0u)
        << "the words before the fault are listed";
}

constexpr const char* kReport = "trace memory size = 4K word\npush any key to abort\n";
constexpr const char* kBusWords =
    " !!! syn 012 134 2AB\n 0xFFE reset (no pulse)\n !!!\n 0xFF7 user key abort\n";

TEST(CaptureCli, TheBusLineByNameAmongOtherSignals)
{
    struct Case {
        const char* fixture;
        const char* line;  // the --line option, or nullptr
        bool decodes;      // the bus traffic is shown
        const char* note;  // on the error stream after the report
    };
    const Case cases[] = {
        // Eight channels from sigrok-cli, the bus on D3, a clock on D0.
        {"bus_sigrok_8ch.vcd", nullptr, false,
         "qarnbus: bus line 'D0' (the first of 8 one-bit variables; --line=NAME picks another)\n"},
        {"bus_sigrok_8ch.vcd", "--line=D3", true, ""},
        // A simulator dump that declares its clock first.
        {"bus_icarus_clk_first.vcd", nullptr, false,
         "qarnbus: bus line 'clk' (the first of 4 one-bit variables; --line=NAME picks "
         "another)\n"},
        {"bus_icarus_clk_first.vcd", "--line=tb.dut.busy", true, ""},
        {"bus_icarus_clk_first.vcd", "--line=busy", true,
         "qarnbus: bus line 'tb.dut.busy' (the first of 2 one-bit variables named 'busy')\n"},
        {"bus_icarus_clk_first.vcd", "--line=tb.mon.busy", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fixture) + " " + (c.line ? c.line : ""));
        std::string capture = fixture(c.fixture);
        ASSERT_FALSE(capture.empty());
        std::vector<std::string> argv = {QARNBUS_BINARY, "-m0"};
        if (c.line)
            argv.push_back(c.line);
        ProcessResult r = run_process(argv, capture);
        EXPECT_EQ(r.exit_status, 0);
        EXPECT_EQ(r.out == kBusWords, c.decodes) << r.out;
        EXPECT_EQ(r.err, std::string(kReport) + c.note);
    }
}

TEST(CaptureCli, ALineNamedThatIsNotThereIsAMalformedCapture)
{
    ProcessResult r = run_process({QARNBUS_BINARY, "-m1", "--line=tb.dut.bsy"},
                                  fixture("bus_icarus_clk_first.vcd"));
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_EQ(r.err, std::string(kReport) +
                         "qarnbus: capture line 25: no 1-bit variable named 'tb.dut.bsy'; the "
                         "header has 'tb.clk', 'tb.rst', 'tb.dut.clk', 'tb.dut.rst', "
                         "'tb.dut.busy', 'tb.mon.clk', 'tb.mon.busy'\n");
    EXPECT_EQ(r.out, "          add  cmd  dat...") << "the run goes on to its listing";
}

TEST(CaptureCli, AnEmptyInputIsACaptureThatEndedAtOnce)
{
    ProcessResult r = run_process({QARNBUS_BINARY, "-m0"}, "");
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.out, " !!!\n 0xFF7 user key abort\n");
}

}  // namespace
