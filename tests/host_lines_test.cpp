// SPDX-License-Identifier: GPL-3.0-or-later
// The host's lines after a run, on the real binary: the capture's end with
// what the decoder returned up to it, an empty capture, and a capture
// named as an option of the DOS form; and where they do not belong.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "platform/host/capture_summary.h"
#include "platform/host/input/input.h"
#include "platform/host/input/vcd_reader.h"
#include "platform/host/test_hooks.h"
#include "siggen.h"
#include "support/expected_texts.h"
#include "support/program_state.h"
#include "support/run_process.h"

namespace {

// Two syncs, three words (one with a too-short pulse, its warning flag
// set) and a no-pulse reset before the capture's end; the second no-pulse
// reset comes from the idle line after it, and is not counted.
const char* const kTraffic =
    "idle 1ms\nsync\nword 0x010\nword 0x121 b0=60us\npulse 1ms\nidle 30ms\nsync\nword 0x232\n"
    "idle 30ms\n";

struct EndCase {
    const char* name;
    std::vector<std::string> args;
    std::string capture;
    int status;
    std::string out;      // byte for byte
    std::string program;  // the program's lines on the error stream
    std::string line;     // the host's line after them, or ""
};

TEST(CaptureEndLine, SaysWhatTheDecoderReturnedOnceTheRunIsOver)
{
    const std::string capture = siggen::to_vcd(kTraffic);
    const std::string display =
        " !!! syn 010 920\n 0xFFE reset (no pulse)\n !!! syn 232\n 0xFFE reset (no pulse)\n !!!\n"
        " 0xFF7 user key abort\n";
    const std::string ten = "trace memory size = 10 word\npush any key to abort\n";
    const std::string ended =
        "qarnbus: capture ended at 0:00:00.085: 3 words (1 flagged), 2 syncs, 1 reset\n";
    const EndCase cases[] = {
        {"display", {"-m0"}, capture, 0, display, kSizeReport, ended},
        {"free run", {"-m1", "-b10"}, capture, 0, "", ten, ended},
        {"empty", {"-m0"}, "", 0, kDisplayOfNoTraffic, kSizeReport, kEmptyCaptureLine},
        // A header alone is not empty: a capture that ended at time 0.
        {"header alone",
         {"-m0"},
         "$timescale 1us $end\n$var wire 1 ! line $end\n$enddefinitions $end\n",
         0,
         kDisplayOfNoTraffic,
         kSizeReport,
         "qarnbus: capture ended at 0:00:00.000: 0 words, 0 syncs, 0 resets\n"},
        // Not where the capture's end did not end the run: a one-shot trace
        // full before it, a mode with no capture, a fault (its line says
        // where the capture ended).
        {"one-shot full first",
         {"-m3", "-b2"},
         capture,
         0,
         "",
         "trace memory size = 2 word\npush any key to abort\n",
         ""},
        {"no capture mode", {"-m4"}, capture, 0, "", kSizeReport, ""},
        {"malformed", {"-m0"}, capture + "#5\n1!\n", 2, display, kSizeReport, ""},
    };
    for (const EndCase& c : cases) {
        SCOPED_TRACE(c.name);
        ProcessResult r = run_qarnbus(c.args, c.capture);
        EXPECT_EQ(r.exit_status, c.status) << r.err;
        if (c.args[0] == "-m0") {
            EXPECT_EQ(r.out, c.out);
        }
        EXPECT_EQ(r.err.rfind(c.program, 0), 0u) << r.err;
        if (c.status == 2) {
            EXPECT_EQ(r.err.find("qarnbus: capture ended"), std::string::npos) << r.err;
        } else {
            EXPECT_EQ(r.err, c.program + c.line);
        }
    }
}

// One line whatever its length, so that a script reads it (grep
// 'capture ended' keeps the counts), in the documented shape.
TEST(CaptureEndLine, IsOneLineInAShapeAScriptReads)
{
    const std::regex shape(
        "capture ended at [0-9]+:[0-5][0-9]:[0-5][0-9]\\.[0-9]{3}: "
        "[0-9]+ words?( \\([0-9]+ flagged\\))?, [0-9]+ syncs?, [0-9]+ resets?");
    const struct {
        uint64_t end_ns, words, flagged, syncs, resets;
        const char* line;
    } cases[] = {
        {2'001'000'000, 42, 3, 5, 2,
         "capture ended at 0:00:02.001: 42 words (3 flagged), 5 syncs, 2 resets"},
        {3'600'000'000'000, 1, 0, 1, 1, "capture ended at 1:00:00.000: 1 word, 1 sync, 1 reset"},
        {150'573'000'000, 26000, 5457, 1, 0,
         "capture ended at 0:02:30.573: 26000 words (5457 flagged), 1 sync, 0 resets"},
        {99 * 3'600'000'000'000ull, 123456789, 12345678, 1234567, 123456,
         "capture ended at 99:00:00.000: 123456789 words (12345678 flagged), 1234567 syncs, "
         "123456 resets"},
    };
    for (const auto& c : cases) {
        std::string line = capture_summary_format(c.end_ns, c.words, c.flagged, c.syncs, c.resets);
        EXPECT_EQ(line, c.line);
        EXPECT_TRUE(std::regex_match(line, shape)) << line;
    }
}

// The line taken and how, as a report names it: by --line, the first of
// several, the only one; nothing before the header is read.
TEST(BusLineSaid, NamesTheLineAndHowItWasChosen)
{
    const std::string header = "$timescale 1us $end\n$scope module tb $end\n";
    const std::string three =
        "$var wire 1 ! clk $end\n$var wire 1 \" busy $end\n"
        "$scope module mon $end\n$var wire 1 # busy $end\n$upscope $end\n";
    const std::string end = "$upscope $end\n$enddefinitions $end\n#0\n1!\n";
    const struct {
        std::string vars;
        const char* line;  // --line, or null
        const char* said;
    } cases[] = {
        {three, nullptr, "'clk', the first of 3 one-bit variables (no --line)"},
        {three, "busy", "'tb.busy', named by --line=busy (the first of 2)"},
        {three, "tb.mon.busy", "'tb.mon.busy', named by --line=tb.mon.busy"},
        {"$var wire 1 ! line $end\n", nullptr, "'line', the only one-bit variable"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.said);
        reset_program_state();
        std::string out, err;
        dos_capture_console(&out, &err);
        EXPECT_EQ(bus_line_said(), "");
        const std::string text = header + c.vars + end;
        auto source = std::make_unique<VcdReader>(text);
        if (c.line)
            source->set_line_name(c.line);
        line_replay_open(std::move(source));
        EXPECT_EQ(bus_line_taken(), nullptr);
        line_replay_begin();
        ASSERT_NE(bus_line_taken(), nullptr);
        EXPECT_EQ(bus_line_said(), c.said);
    }
    reset_program_state();
}

// A path that begins with '/' is an option of the DOS form to the program:
// /dev/null is /d, the trigger delay.  The run goes on as the program read
// it; after the program's first lines the host says how, and where a
// capture goes.
TEST(SlashPathLine, SaysHowTheProgramReadIt)
{
    ProcessResult r = run_qarnbus({"-m0", "/dev/null"}, "");
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.out, kDisplayOfNoTraffic);
    EXPECT_EQ(r.err, std::string(kSizeReport) +
                         "qarnbus: /dev/null was read as the option /d (trigger delay)\n"
                         "qarnbus: a capture goes on standard input: qarnbus -m0 < /dev/null\n" +
                         kEmptyCaptureLine);

    // A path that names no file, or a dash option: no such line.
    for (const char* arg : {"/dev/no-such-file", "-d0"}) {
        SCOPED_TRACE(arg);
        ProcessResult plain = run_qarnbus({"-m0", arg}, "");
        EXPECT_EQ(plain.err, std::string(kSizeReport) + kEmptyCaptureLine);
    }
}

}  // namespace
