// SPDX-License-Identifier: GPL-3.0-or-later
// The recording modes end to end: the program on generated captures, the
// listing on standard output or appended to a file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "siggen.h"
#include "support/expected_texts.h"
#include "support/files.h"
#include "support/run_process.h"

namespace {

ProcessResult qarnbus(std::vector<std::string> args, const std::string& traffic)
{
    return run_qarnbus(args, siggen::to_vcd(traffic));
}

// When the capture ends the line idles: the word being read becomes a
// no-pulse reset, and the end counts as a key at the next 16th poll.
TEST(RecordingCli, FreeRunRecordsUntilTheCaptureEnds)
{
    ProcessResult r = qarnbus({"-m1"},
                              "idle 1ms\nsync\nword 0x010\nword 0x120\nword 0x231\n"
                              "word 0x232 b3=50us\nword 0x507\n");
    EXPECT_EQ(r.exit_status, 0) << r.err;
    // The host's line counts what the decoder returned before the capture's
    // end: the no-pulse reset comes after it, from the idle line.
    EXPECT_EQ(r.err, std::string(kSizeReport) +
                         "qarnbus: capture ended at 0:00:00.030: 5 words (1 flagged), 1 sync, 0 "
                         "resets\n");
    EXPECT_EQ(r.out, std::string(kListingHeader) +
                         "\n 000000: sync"
                         "\n 000001: 0x10 0x20 0x31 0x32 (warning 5:too short pulse)"
                         "\n 000005: 101 0x07"
                         "\n 000006: 111 0xFE reset (no pulse)");
}

TEST(RecordingCli, WaitTriggerEndsTenWordsAfterItAndMarksIt)
{
    std::string traffic =
        "idle 1ms\nsync\nword 0x010\nword 0x120\n"
        "word 0x205\n"  // the trigger
        "repeat 12\nword 0x2AA\nend\n";
    std::filesystem::path dir = testing::TempDir() + "recording_cli_trigger";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    std::vector<std::string> args = {"-m2", "-t0x205", "-d10", "-otrace.dat"};
    ProcessResult r = run_qarnbus(args, siggen::to_vcd(traffic), dir.string());
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    std::string expected = std::string(kListingHeader) +
                           "\r\n -00003: sync"
                           "\r\n -00002: 0x10 0x20 0x05 <- trigger data"
                           "\r\n 000001:            0xAA 0xAA 0xAA 0xAA 0xAA 0xAA 0xAA 0xAA 0xAA"
                           " 0xAA";
    EXPECT_EQ(read_file(dir / "trace.dat"), expected);

    // A second run appends to the same file, on its last line.
    r = run_qarnbus(args, siggen::to_vcd(traffic), dir.string());
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(read_file(dir / "trace.dat"), expected + expected);
}

TEST(RecordingCli, OneShotStopsWhenTheBufferIsFull)
{
    ProcessResult r = qarnbus({"-b4"},
                              "idle 1ms\nsync\nword 0x011\nword 0x121\nword 0x222\n"
                              "word 0x223\nword 0x224\n");
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.err, "trace memory size = 4 word\npush any key to abort\n");
    EXPECT_EQ(r.out, std::string(kListingHeader) +
                         "\n 000000: sync"
                         "\n 000001: 0x11 0x21 0x22");
}

TEST(RecordingCli, AFileWithTextIsContinuedOnItsLastLine)
{
    std::filesystem::path file = testing::TempDir() + "recording_cli_append.dat";
    {
        std::ofstream old(file, std::ios::binary | std::ios::trunc);
        old << "first run\r\nno newline at the end";
    }
    ProcessResult r =
        qarnbus({"-m1", "-o" + file.string()}, "idle 1ms\nsync\nword 0x011\nword 0x121\n");
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(read_file(file), std::string("first run\r\nno newline at the end") + kListingHeader +
                                   "\r\n 000000: sync"
                                   "\r\n 000001: 0x11 0x21"
                                   "\r\n 000003: 111 0xFE reset (no pulse)");
}

TEST(RecordingCli, AListingThatCannotBeWrittenEndsWithStatus1)
{
    std::string traffic = "idle 1ms\nsync\nrepeat 20\nword 0x2AA\nend\n";
    ProcessResult r = qarnbus({"-m1", "-o/dev/full"}, traffic);
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.err, kSizeReport +
                         std::string("qarnbus: capture ended at 0:00:00.119: 20 words, 1 sync, 0 "
                                     "resets\nqarnbus: /dev/full: No space left on device\n"));

    // The same run to a file that takes it is a success.
    std::filesystem::path file = testing::TempDir() + "recording_cli_full.dat";
    std::filesystem::remove(file);
    r = qarnbus({"-m1", "-o" + file.string()}, traffic);
    EXPECT_EQ(r.exit_status, 0) << r.err;
}

TEST(RecordingCli, NoTraceMemoryListsAnEmptyTrace)
{
    for (const char* mode : {"-m1", "-m2", "-m3"}) {
        SCOPED_TRACE(mode);
        ProcessResult r = qarnbus({"-b0", mode}, "idle 1ms\nsync\nword 0x011\n");
        EXPECT_EQ(r.exit_status, 0) << r.err;
        EXPECT_EQ(r.err, "Not enough memory.push any key to abort\n");
        EXPECT_EQ(r.out, kListingHeader);
    }
}

}  // namespace
