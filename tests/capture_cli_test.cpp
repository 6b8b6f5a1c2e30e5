// SPDX-License-Identifier: GPL-3.0-or-later
// The capture on standard input end to end: every producer's dialect of the
// same traffic shows the same words; a malformed capture ends the capture;
// a binary format is named.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "support/expected_texts.h"
#include "support/files.h"
#include "support/run_process.h"

namespace {

// The host's line after a run to the end of a bus fixture: with its words,
// and with another signal taken for the line.
const std::string kFixtureEnd =
    "qarnbus: capture ended at 0:00:00.022: 3 words, 1 sync, 0 resets\n";
const std::string kFixtureEndOffLine =
    "qarnbus: capture ended at 0:00:00.022: 0 words, 0 syncs, 0 resets\n";

TEST(CaptureCli, EveryDialectOfTheSameTrafficShowsTheSameWords)
{
    const char* dialects[] = {
        "bus_icarus.vcd",  "bus_sigrok_1mhz.vcd", "bus_sigrok_10mhz.vcd",
        "bus_fst2vcd.vcd", "bus_lxt2vcd.vcd",
    };
    for (const char* name : dialects) {
        SCOPED_TRACE(name);
        std::string capture = read_fixture(name);
        ASSERT_FALSE(capture.empty());
        ProcessResult r = run_qarnbus({"-m0"}, capture);
        EXPECT_EQ(r.exit_status, 0) << r.err;
        EXPECT_EQ(r.out, std::string(" !!! syn 012 134 2AB") + kDisplayAtCaptureEnd);
        EXPECT_EQ(r.err, kSizeReport + kFixtureEnd);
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

// words.vcd made into the binary formats of sigrok, GTKWave and the
// compressors: each is named, the run goes on as on a malformed capture, and
// the command that the message gives makes VCD of it (where the tool is
// installed) that shows what words.vcd shows.
TEST(CaptureCli, ABinaryInputIsNamedWithItsConverter)
{
    const std::string report = "trace memory size = 4K word\npush any key to abort\n";
    struct {
        const char* name;
        const char* what;  // the fault's line and those after it up to the command's
        const char* how;   // the command's line up to the command
        const char* tool;
    } const cases[] = {
#ifndef QARNBUS_HAVE_LIBSIGROK
        {"words.sr",
         "a zip archive, not VCD (a sigrok session file?)\nqarnbus: libsigrok reads them: "
         "install libsigrok-dev and build qarnbus again,\n",
         "or convert it: ", "sigrok-cli"},
#endif
        {"words.fst", "a GTKWave FST file, not VCD\n", "convert it: ", "fst2vcd"},
        {"words_whole.fst", "a GTKWave FST file, not VCD\n", "convert it: ", "fst2vcd"},
        {"words.lxt2", "a GTKWave LXT2 file, not VCD\n", "convert it: ", "lxt2vcd"},
        {"words.vzt", "a GTKWave VZT file, not VCD\n", "convert it: ", "vzt2vcd"},
        {"words.vcd.gz", "gzip data, not VCD\n", "decompress it: ", "zcat"},
        {"words.vcd.bz2", "bzip2 data, not VCD\n", "decompress it: ", "bzcat"},
        {"words.vcd.xz", "xz data, not VCD\n", "decompress it: ", "xzcat"},
        {"words.vcd.zst", "zstd data, not VCD\n", "decompress it: ", "zstdcat"},
    };
    const std::string fixtures = std::string(QARNBUS_SOURCE_DIR) + "/tests/fixtures/";
    ProcessResult plain = run_process({QARNBUS_BINARY, "-m0"}, read_fixture("words.vcd"));
    ASSERT_EQ(plain.exit_status, 0);
    ASSERT_NE(plain.out.find("syn 123 2AB"), std::string::npos) << plain.out;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string capture = read_fixture(c.name);
        ASSERT_FALSE(capture.empty());
        ProcessResult r = run_process({QARNBUS_BINARY, "-m1"}, capture);
        EXPECT_EQ(r.exit_status, 2);
        EXPECT_EQ(r.out, "          add  cmd  dat...");
        // The fault comes once the program first reaches the machine, the
        // command on the host's last line; every line within 80 columns.
        const std::string head = report + "qarnbus: capture line 1: " + c.what;
        ASSERT_EQ(r.err.substr(0, head.size()), head);
        ASSERT_EQ(r.err.back(), '\n');
        for (size_t at = 0, end; at < r.err.size(); at = end + 1) {
            end = r.err.find('\n', at);
            EXPECT_LE(end - at, 80u) << r.err.substr(at, end - at);
        }
        const size_t last = r.err.rfind('\n', r.err.size() - 2) + 1;
        const std::string command_head = std::string("qarnbus: ") + c.how;
        ASSERT_EQ(r.err.substr(last, command_head.size()), command_head) << r.err;

        // "tool ... FILE ... | qarnbus ...", run with the file and -m0.
        std::string command =
            r.err.substr(last + command_head.size(), r.err.size() - 1 - last - command_head.size());
        ASSERT_EQ(command.rfind(c.tool, 0), 0u) << command;
        const std::string tail = " | qarnbus ...";
        ASSERT_EQ(command.substr(command.size() - tail.size()), tail);
        command.resize(command.size() - tail.size());
        command.replace(command.find("FILE"), 4, "'" + fixtures + c.name + "'");
        if (run_process({"/bin/sh", "-c", std::string("command -v ") + c.tool}, "").exit_status) {
            std::cout << "  " << c.tool << " not installed: its command not tried\n";
            continue;
        }
        ProcessResult converted =
            run_process({"/bin/sh", "-c", command + " | '" + QARNBUS_BINARY + "' -m0"}, "");
        EXPECT_EQ(converted.exit_status, 0) << command << "\n" << converted.err;
        EXPECT_EQ(converted.out, plain.out) << command;
    }
}

#ifdef QARNBUS_HAVE_LIBSIGROK
// The session file that sigrok-cli made of words.vcd, read through
// libsigrok: the same words, from a file and from a pipe.
TEST(CaptureCli, ASessionFileIsReadAsTheCaptureItHolds)
{
    ProcessResult plain = run_process({QARNBUS_BINARY, "-m0"}, read_fixture("words.vcd"));
    ASSERT_EQ(plain.exit_status, 0);
    const std::string fixture = fixture_path("words.sr").string();
    ProcessResult file = run_process(
        {"/bin/sh", "-c", std::string("exec '") + QARNBUS_BINARY + "' -m0 < '" + fixture + "'"},
        "");
    ProcessResult pipe = run_process({QARNBUS_BINARY, "-m0"}, read_fixture("words.sr"));
    for (const ProcessResult& r : {file, pipe}) {
        EXPECT_EQ(r.exit_status, 0) << r.err;
        EXPECT_EQ(r.out, plain.out);
        EXPECT_EQ(r.err, plain.err);
    }
}
#endif

TEST(CaptureCli, TheBusLineByNameAmongOtherSignals)
{
    struct Case {
        const char* fixture;
        const char* line;  // the --line option, or nullptr
        bool decodes;      // the bus traffic is shown
        const char* note;  // on the error stream after the report
        const char* hint;  // after the end line: the line that carries the bus
    };
    const Case cases[] = {
        // Eight channels from sigrok-cli, the bus on D3, a clock on D0.
        {"bus_sigrok_8ch.vcd", nullptr, false,
         "qarnbus: bus line 'D0' (first of 8 one-bit variables; --line=NAME picks another)\n",
         "qarnbus: no word on line 'D0', first of 8; D3 has bus pulses: --line=D3?\n"},
        {"bus_sigrok_8ch.vcd", "--line=D3", true, "", ""},
        // A simulator dump that declares its clock first.
        {"bus_icarus_clk_first.vcd", nullptr, false,
         "qarnbus: bus line 'clk' (first of 4 one-bit variables; --line=NAME picks "
         "another)\n",
         "qarnbus: no word on line 'clk', first of 4; tb.dut.busy has bus pulses: "
         "--line=tb.dut.busy?\n"},
        {"bus_icarus_clk_first.vcd", "--line=tb.dut.busy", true, "", ""},
        {"bus_icarus_clk_first.vcd", "--line=busy", true,
         "qarnbus: bus line 'tb.dut.busy' (first of 2 one-bit variables named 'busy')\n", ""},
        // Named, it is the user's choice: no hint.
        {"bus_icarus_clk_first.vcd", "--line=tb.mon.busy", false, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fixture) + " " + (c.line ? c.line : ""));
        std::string capture = read_fixture(c.fixture);
        ASSERT_FALSE(capture.empty());
        std::vector<std::string> args = {"-m0"};
        if (c.line)
            args.push_back(c.line);
        ProcessResult r = run_qarnbus(args, capture);
        EXPECT_EQ(r.exit_status, 0);
        EXPECT_EQ(r.out == std::string(" !!! syn 012 134 2AB") + kDisplayAtCaptureEnd, c.decodes)
            << r.out;
        EXPECT_EQ(r.err, std::string(kSizeReport) + c.note +
                             (c.decodes ? kFixtureEnd : kFixtureEndOffLine) + c.hint);
        // The line the hint names decodes the bus.
        if (const char* at = std::strstr(c.hint, "--line=")) {
            std::string named(at, std::strchr(at, '?') - at);
            ProcessResult again = run_qarnbus({"-m0", named}, capture);
            EXPECT_EQ(again.out, std::string(" !!! syn 012 134 2AB") + kDisplayAtCaptureEnd);
        }
    }
}

// The traffic of words.vcd as bit 5 of a vector, its values in the short
// forms a simulator writes: the same words, and the bare name refused.
TEST(CaptureCli, ABitOfAVectorIsTheLine)
{
    std::string capture = read_fixture("words.vcd");
    const std::string one_bit = "$var wire 1 ! line $end";
    ASSERT_NE(capture.find(one_bit), std::string::npos);
    capture.replace(capture.find(one_bit), one_bit.size(), "$var wire 8 ! gpio [7:0] $end");
    for (size_t at = 0; (at = capture.find("!\n", at)) != std::string::npos; at += 2) {
        size_t begin = capture.rfind('\n', at) + 1;
        const char* value = capture[begin] == '1' ? "b100101 " : "b11011111 ";
        capture.replace(begin, at - begin, value);
        at += std::strlen(value) - (at - begin);
    }
    ProcessResult plain = run_qarnbus({"-m0"}, read_fixture("words.vcd"));
    ProcessResult bit = run_qarnbus({"-m0", "--line=bus.gpio[5]"}, capture);
    EXPECT_EQ(bit.exit_status, 0);
    EXPECT_EQ(bit.out, plain.out);
    EXPECT_EQ(bit.err, plain.err);
    ProcessResult bare = run_qarnbus({"-m1", "--line=gpio"}, capture);
    EXPECT_EQ(bare.exit_status, 2);
    EXPECT_EQ(bare.err, std::string(kSizeReport) +
                            "qarnbus: capture line 6: 'gpio' is 8 bits wide: name one bit, "
                            "--line=gpio[3]\n");
    // A bit the vector does not have: its bits, and one to name.
    for (const char* named : {"gpio[8]", "bus.gpio[8]"}) {
        ProcessResult outside = run_qarnbus({"-m1", std::string("--line=") + named}, capture);
        EXPECT_EQ(outside.exit_status, 2);
        std::string name(named, std::strchr(named, '[') - named);
        EXPECT_EQ(outside.err, std::string(kSizeReport) + "qarnbus: capture line 6: '" + name +
                                   "' has bits [7:0], not 8: --line=" + name + "[3]\n");
    }
}

// Real values of the line (a producer's analog channel on it): said once,
// with the line's number; the words and the status as without them.
TEST(CaptureCli, AValueOfTheLineThatIsNotABitIsSaidOnce)
{
    const std::string plain_capture = read_fixture("words.vcd");
    std::string capture = plain_capture;
    const std::string first = "#1000\n";
    ASSERT_NE(capture.find(first), std::string::npos);
    capture.insert(capture.find(first) + first.size(), "r1.5 !\nr0 !\n");
    const long line = 1 +
                      std::count(plain_capture.begin(),
                                 plain_capture.begin() + long(plain_capture.find(first)), '\n') +
                      1;
    ProcessResult plain = run_qarnbus({"-m0"}, plain_capture);
    ProcessResult r = run_qarnbus({"-m0"}, capture);
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.out, plain.out);
    EXPECT_EQ(r.err, std::string(kSizeReport) + "qarnbus: capture line " + std::to_string(line) +
                         ": the line has a value that is not a bit, 'r1.5': ignored\n" +
                         "qarnbus: capture ended at 0:00:00.017: 2 words, 1 sync, 0 resets\n");
}

TEST(CaptureCli, ALineNamedThatIsNotThereIsAMalformedCapture)
{
    ProcessResult r =
        run_qarnbus({"-m1", "--line=tb.dut.bsy"}, read_fixture("bus_icarus_clk_first.vcd"));
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_EQ(r.err, std::string(kSizeReport) +
                         "qarnbus: capture line 25: no 1-bit variable named 'tb.dut.bsy'\n"
                         "qarnbus: did you mean --line=tb.dut.busy?\n");
    // None near: the header's 1-bit variables, as many as 80 columns take.
    ProcessResult none =
        run_qarnbus({"-m1", "--line=strobe"}, read_fixture("bus_icarus_clk_first.vcd"));
    EXPECT_EQ(none.exit_status, 2);
    EXPECT_EQ(none.err,
              std::string(kSizeReport) +
                  "qarnbus: capture line 25: no 1-bit variable named 'strobe'\n"
                  "qarnbus: the header has 'tb.clk', 'tb.rst', 'tb.dut.clk' and 4 more\n");
    EXPECT_EQ(r.out, kListingHeader) << "the run goes on to its listing";
}

// --input=FILE reads the capture from FILE: the same run as with the file on
// standard input (the line, its note, a fault), whatever standard input
// holds; "-" is standard input.
TEST(CaptureCli, TheCaptureFromAFileNamedByInput)
{
    const std::string malformed = testing::TempDir() + "capture_cli_input_malformed.vcd";
    write_file(malformed, read_fixture("bus_icarus.vcd") + "#5\n0!\n");
    struct Case {
        std::string file;
        std::vector<std::string> args;
    } const cases[] = {
        {fixture_path("bus_sigrok_8ch.vcd"), {"-m0", "--line=D3"}},
        {fixture_path("bus_sigrok_8ch.vcd"), {"-m0"}},
        {fixture_path("bus_icarus_clk_first.vcd"), {"-m1", "--line=tb.dut.bsy"}},
        {malformed, {"-m1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        std::string capture = read_file(c.file);
        ProcessResult piped = run_qarnbus(c.args, capture);
        std::vector<std::string> args = c.args;
        args.push_back("--input=" + c.file);
        ProcessResult named = run_qarnbus(args, "not a capture");
        EXPECT_EQ(named.exit_status, piped.exit_status);
        EXPECT_EQ(named.out, piped.out);
        EXPECT_EQ(named.err, piped.err);
        args.back() = "--input=-";
        ProcessResult dash = run_qarnbus(args, capture);
        EXPECT_EQ(dash.out, piped.out);
        EXPECT_EQ(dash.err, piped.err);
    }
}

TEST(CaptureCli, AnInputThatCannotBeOpenedOrIsAnOutputEndsBeforeTheRun)
{
    const std::string missing = testing::TempDir() + "capture_cli_no_such.vcd";
    std::filesystem::remove(missing);
    struct {
        std::string file;
        const char* why;
    } const cases[] = {
        {missing, "No such file or directory"},
        {QARNBUS_SOURCE_DIR "/tests/fixtures", "Is a directory"},
    };
    for (const auto& c : cases) {
        ProcessResult r = run_qarnbus({"-m0", "--input=" + c.file}, read_fixture("words.vcd"));
        EXPECT_EQ(r.exit_status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "qarnbus: cannot open " + c.file + ": " + c.why + "\n");
    }
    // An output that is the capture's file is refused, the capture kept.
    const std::string capture = testing::TempDir() + "capture_cli_input_output.vcd";
    write_file(capture, read_fixture("words.vcd"));
    ProcessResult r = run_qarnbus({"-m0", "--input=" + capture, "--words=" + capture});
    EXPECT_EQ(r.exit_status, 1);
    // Too long for one line of 80 columns: the options, then each file.
    EXPECT_EQ(r.err,
              "qarnbus: --words and --input are the same file; nothing is written:\n"
              "qarnbus: --words=" +
                  capture + "\nqarnbus: --input=" + capture + "\n");
    EXPECT_EQ(read_file(capture), read_fixture("words.vcd"));
}

TEST(CaptureCli, AnEmptyInputIsACaptureThatEndedAtOnce)
{
    ProcessResult r = run_qarnbus({"-m0"});
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.out, kDisplayOfNoTraffic);
}

}  // namespace
