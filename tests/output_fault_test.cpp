// SPDX-License-Identifier: GPL-3.0-or-later
// Output that cannot be written, and the largest settings, end to end: the
// program as a process, with its listing file or its standard output
// failing, and with a 2^31-word trace memory or a 32768-word trigger delay.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "siggen.h"
#include "support/expected_texts.h"
#include "support/files.h"
#include "support/run_process.h"

namespace {

namespace fs = std::filesystem;

// Generous: only a hang gets near it.
constexpr unsigned kHangSeconds = 300;

const std::string& traffic()
{
    static const std::string capture =
        siggen::to_vcd("idle 1ms\nsync\nword 0x011\nword 0x121\nword 0x222\n");
    return capture;
}
const std::string kListing = std::string(kListingHeader) +
                             "\n 000000: sync"
                             "\n 000001: 0x11 0x21 0x22"
                             "\n 000004: 111 0xFE reset (no pulse)";
// The host's line after a run to the end of traffic(): the reset comes from
// the idle line after it.
const std::string kTrafficEnd =
    "qarnbus: capture ended at 0:00:00.020: 3 words, 1 sync, 0 resets\n";

StreamedResult qarnbus(std::vector<std::string> args, StreamedRun run)
{
    run.timeout_seconds = kHangSeconds;
    return run_qarnbus_streamed(args, run);
}

class OutputFault : public testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::path(testing::TempDir()) / "output_fault_XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};

// A listing file that cannot be opened: the run says so and lists on
// standard output.  Every one of these fails for root too (the tests run as
// root in CI, where a file's mode does not stop a write).
TEST_F(OutputFault, AFileThatCannotOpenGivesWayToStandardOutput)
{
    write_file(dir / "plain", "a file\n");
    const std::string cases[] = {
        dir.string(),                            // a directory
        (dir / "plain" / "trace.dat").string(),  // a file as a directory
        (dir / std::string(300, 'n')).string(),  // a name too long
        "/proc/version",                         // the kernel's, read-only
    };
    for (const std::string& name : cases) {
        SCOPED_TRACE(name);
        StreamedRun run;
        run.next_input = input_from(traffic());
        StreamedResult r = qarnbus({"-m1", "-o" + name}, run);
        EXPECT_EQ(r.exit_status, 0);
        EXPECT_EQ(r.out, kListing);
        EXPECT_EQ(r.err, "can't open " + name + "\n" + kSizeReport + kTrafficEnd);
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

// A listing that opens but cannot be written ends the run with status 1 and
// the name of what failed with the reason, after the capture's end; a
// recording goes on to its end whatever standard output does.
TEST_F(OutputFault, AListingThatCannotBeWrittenEndsWithStatus1)
{
    struct {
        const char* name;
        std::vector<std::string> args;
        ChildStdout stdout_mode;
        std::string message;
    } const cases[] = {
        {"a full device",
         {"-m3", "-o/dev/full"},
         ChildStdout::kCollected,
         kTrafficEnd + "qarnbus: /dev/full: No space left on device\n"},
        {"standard output closed",
         {"-m1"},
         ChildStdout::kClosed,
         kTrafficEnd + "qarnbus: standard output: Bad file descriptor\n"},
        {"standard output closed, display",
         {"-m0"},
         ChildStdout::kClosed,
         kTrafficEnd + "qarnbus: standard output: Bad file descriptor\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StreamedRun run;
        run.stdout_mode = c.stdout_mode;
        run.next_input = input_from(traffic());
        StreamedResult r = qarnbus(c.args, run);
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.exit_status, 1);
        EXPECT_EQ(r.err, kSizeReport + c.message);
        EXPECT_EQ(r.out_bytes, 0u);
    }
}

// With standard output closed a listing file does not take its place: the
// file holds the listing alone, and only what was meant for standard output
// is lost.  The recording goes on to the capture's end, also when the one
// line it wrote there fails while a live capture stalls (the capture comes
// in two pieces, a pause between).
TEST_F(OutputFault, AFileListingWithStandardOutputClosed)
{
    struct {
        std::vector<std::string> args;
        int status;
        std::string message;
    } const cases[] = {
        {{"-m1"}, 0, kTrafficEnd},
        {{"-m1", "-p0x378"}, 1, kTrafficEnd + "qarnbus: standard output: Bad file descriptor\n"},
    };
    const std::string& capture = traffic();
    const size_t half = capture.rfind("\n#", capture.size() / 2) + 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.size());
        fs::path file = dir / ("closed" + std::to_string(c.args.size()) + ".dat");
        std::vector<std::string> args = c.args;
        args.push_back("-o" + file.string());
        StreamedRun run;
        run.stdout_mode = ChildStdout::kClosed;
        int pieces = 0;
        run.next_input = [&]() -> std::string_view {
            switch (pieces++) {
            case 0:
                return std::string_view(capture).substr(0, half);
            case 1:
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                return std::string_view(capture).substr(half);
            default:
                return {};
            }
        };
        StreamedResult r = qarnbus(args, run);
        EXPECT_EQ(r.exit_status, c.status);
        EXPECT_EQ(r.err, kSizeReport + c.message);
        std::string listing = read_file(file);
        std::string expected = kListing;
        for (size_t at = 0; (at = expected.find('\n', at)) != std::string::npos; at += 2)
            expected.replace(at, 1, "\r\n");
        EXPECT_EQ(listing, expected);
    }
}

// Standard output whose reader goes away ends the run at once, quietly, as
// SIGPIPE ends a tool that leaves it in place: no message, and the end by
// that signal (status 141 in the shell).  The display ends as a key would,
// long before the capture ends: the display of the capture is many times
// what a pipe holds, so a run that went on would block or read all of it.
// A listing on standard output ends the same way.
TEST_F(OutputFault, AReaderOfStandardOutputThatHasGoneEndsTheRunQuietly)
{
    const std::string capture = siggen::to_vcd("idle 1ms\nsync\nrepeat 40000\nword random\nend\n");
    struct {
        const char* name;
        std::vector<std::string> args;
        ChildStdout stdout_mode;
        size_t reader_bytes;
    } const cases[] = {
        {"display, gone before the run", {"-m0"}, ChildStdout::kReaderGone, 0},
        {"display, gone after 4 KiB", {"-m0"}, ChildStdout::kReaderQuits, 4096},
        {"listing, gone before the run", {"-m2", "-t0x121"}, ChildStdout::kReaderGone, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StreamedRun run;
        run.stdout_mode = c.stdout_mode;
        run.reader_bytes = c.reader_bytes;
        run.next_input = input_from(capture);
        StreamedResult r = qarnbus(c.args, run);
        ASSERT_FALSE(r.timed_out);
        EXPECT_EQ(r.signal, SIGPIPE);
        EXPECT_EQ(r.err, kSizeReport);
        if (c.args[0] == "-m0") {
            EXPECT_LT(r.in_bytes, capture.size() / 2);
        }
        EXPECT_EQ(r.out_bytes, c.reader_bytes);
        EXPECT_EQ(r.out.substr(0, 8), c.reader_bytes ? " !!! syn" : "");
    }
}

// The host's outputs on standard output end the same way when their reader
// has gone, the report as the rest: the listing goes to -o, so that
// standard output carries only the output under test.
TEST_F(OutputFault, AHostOutputWhoseReaderHasGoneEndsTheRunQuietly)
{
    for (const char* option : {"--words=-", "--pulses=-", "--report=-"}) {
        SCOPED_TRACE(option);
        StreamedRun run;
        run.stdout_mode = ChildStdout::kReaderGone;
        run.next_input = input_from(traffic());
        StreamedResult r = qarnbus({"-m1", "-o" + (dir / "trace.txt").string(), option}, run);
        ASSERT_FALSE(r.timed_out);
        EXPECT_EQ(r.signal, SIGPIPE);
        EXPECT_EQ(r.err, kSizeReport + kTrafficEnd) << "no message";
    }
}

// A full disk is no reader that has gone: the message and status 1 stay.
TEST_F(OutputFault, AFullDiskIsReportedWhereAGoneReaderIsNot)
{
    StreamedRun run;
    run.next_input = input_from(traffic());
    StreamedResult r = qarnbus({"-m1", "-o/dev/full"}, run);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.err, kSizeReport + kTrafficEnd + "qarnbus: /dev/full: No space left on device\n");
}

// The largest trace memory, 2^31 - 1 words: 4 GiB asked for and granted,
// but only the words recorded are ever touched.
TEST_F(OutputFault, TheLargestTraceMemoryIsTouchedOnlyAtItsWords)
{
    struct {
        const char* mode;
        std::string out;
    } const cases[] = {
        {"-m0", std::string(" !!! syn 011 121 222") + kDisplayAtCaptureEnd},
        {"-m1", kListing},
        {"-m3", kListing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        StreamedRun run;
        run.next_input = input_from(traffic());
        StreamedResult r = qarnbus({"-b2147483647", c.mode}, run);
        EXPECT_EQ(r.exit_status, 0);
        EXPECT_EQ(r.err,
                  "trace memory size = 2097151K word\npush any key to abort\n" + kTrafficEnd);
        EXPECT_EQ(r.out, c.out);
#ifndef QARNBUS_SANITIZED
        // (AddressSanitizer writes the shadow of the whole block, 512 MiB.)
        EXPECT_LT(r.max_rss_kib, 64 * 1024);
#endif
    }
}

// -d-32768 is a delay of 32768 words: the 16-bit count runs from 0x8000
// down.  The capture has more words after the trigger than that, and the
// buffer room for all of them.
TEST_F(OutputFault, TheLongestTriggerDelayRecords32768Words)
{
    const std::string capture =
        siggen::to_vcd("idle 1ms\nsync\nword 0x010\nword 0x205\nrepeat 33000\nword 0x2AA\nend\n");
    StreamedRun run;
    run.next_input = input_from(capture);
    StreamedResult r = qarnbus({"-m2", "-t0x205", "-d-32768", "-b40000"}, run);
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.err, "trace memory size = 39K word\npush any key to abort\n");
    const std::string before = std::string(kListingHeader) +
                               "\n -00002: sync"
                               "\n -00001: 0x10"
                               "\n 000000:            0x05 <- trigger data"
                               "\n 000001:           ";
    ASSERT_EQ(r.out.substr(0, before.size()), before);
    std::string after = r.out.substr(before.size());
    size_t words = 0;
    for (size_t at = 0; at < after.size(); at += 5, words++)
        ASSERT_EQ(after.compare(at, 5, " 0xAA"), 0) << "at word " << words;
    EXPECT_EQ(words, 32768u);
}

}  // namespace
