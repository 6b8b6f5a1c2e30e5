// SPDX-License-Identifier: GPL-3.0-or-later
// The built program as a process: its exit status and what it writes on
// its standard output, its error stream and its output file, with the
// capture on standard input.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "siggen.h"
#include "support/expected_texts.h"
#include "support/files.h"
#include "support/run_process.h"
#include "support/scratch_dir_test.h"

namespace {

namespace fs = std::filesystem;

// On an empty capture; a run that hangs is killed after 20 s.
StreamedResult run_on_empty_capture(const std::vector<std::string>& args)
{
    StreamedRun run;
    run.timeout_seconds = 20;
    return run_qarnbus_streamed(args, run);
}

class CliTest : public ScratchDirTest {};

TEST_F(CliTest, RunOnAnEmptyCaptureEndsWithStatusZero)
{
    struct {
        std::vector<std::string> args;
        std::string out;
        std::string err;
    } const cases[] = {
        {{"-b1024", "-m4"}, "", "trace memory size = 1024 word\npush any key to abort\n"},
        {{"-m3"}, kListingHeader, std::string(kSizeReport) + kEmptyCaptureLine},
        {{}, kListingHeader, std::string(kSizeReport) + kEmptyCaptureLine},
        {{"-m0"}, kDisplayOfNoTraffic, std::string(kSizeReport) + kEmptyCaptureLine},
        // A recording without memory returns at once: the capture's end is
        // never met.
        {{"-b0", "-m1"}, kListingHeader, "Not enough memory.push any key to abort\n"},
        {{"-o" + dir + "/no/t.dat", "-m2"},
         kListingHeader,
         "can't open " + dir + "/no/t.dat\n" + kSizeReport + kEmptyCaptureLine},
        // The status read lands on the measuring counter's own data port,
        // whose bit 7 toggles: a pulse train without end.
        {{"-m0", "-p0x3F", "-timer0"},
         "Port base address 03F\n !!!\n 0xFF7 user key abort\n",
         std::string(kSizeReport) + kEmptyCaptureLine},
        {{"-m0", "-p0x41", "-timer2"},
         "Port base address 041\n !!!\n 0xFF7 user key abort\n",
         std::string(kSizeReport) + kEmptyCaptureLine},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "args " << testing::PrintToString(c.args));
        StreamedResult r = run_on_empty_capture(c.args);
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.exit_status, 0);
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
}

// An unbroken pulse train without end streamed through a pipe that never
// runs dry (the machine never waits for input): a Ctrl-C is still acted on,
// at the decoder's look at the keyboard inside the train.
TEST_F(CliTest, CtrlCEndsAnEndlessPulseTrainOnAPipe)
{
    struct {
        const char* name;
        const char* before;  // the traffic before the train
        uint64_t width_ns;   // of each pulse, with 100 us after it
    } const cases[] = {
        {"zeros while the decoder hunts for sync", "idle 1ms\n", 200000},
        {"ones before a word's start", "idle 1ms\nsync\n", 500000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string head = siggen::to_vcd(c.before);
        uint64_t t = std::stoull(head.substr(head.rfind('#') + 1));
        bool head_sent = false;
        std::string piece;
        StreamedRun run;
        run.timeout_seconds = 20;
        run.interrupt_after_bytes = 4 << 20;
        run.next_input = [&]() -> std::string_view {
            piece.clear();
            if (!head_sent) {
                head_sent = true;
                piece = head;
            }
            while (piece.size() < 65536) {
                piece += "0!\n#";
                piece += std::to_string(t += c.width_ns);
                piece += "\n1!\n#";
                piece += std::to_string(t += 100000);
                piece += '\n';
            }
            return piece;
        };
        StreamedResult r = run_process_streamed({QARNBUS_BINARY, "-m0"}, run);
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.exit_status, 3);
        EXPECT_EQ(r.err, "trace memory size = 4K word\npush any key to abort\nuser break\n");
        EXPECT_GE(r.in_bytes, uint64_t(4) << 20);
    }
}

// Standard input a pipe that never sends a byte and never ends: what comes
// before the program's first access to the machine does not wait for it
// (the usage screen, a refused command line with its hint).  A run that
// waits is ended after 20 s and fails.
TEST(CliStart, ARefusedCommandLineDoesNotWaitForTheCapture)
{
    const char* const never_sending =
        "f=$(mktemp -u) && mkfifo \"$f\" && exec 3<>\"$f\" && rm \"$f\" && "
        "exec timeout -s KILL 20 \"$0\" \"$@\" <&3 3<&-";
    const ProcessResult usage = run_qarnbus({"-q"});
    ASSERT_EQ(usage.exit_status, 255);
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"-x"}, "unknown option -x\n"},
        {{"-h"}, "qarnbus: for help, see qarnbus --help and man qarnbus\n"},
        {{"-m0", "--stat"},
         "unknown option --stat\nqarnbus: --stat: did you mean --stats? qarnbus --help has the "
         "list\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        std::vector<std::string> argv = {"/bin/sh", "-c", never_sending, QARNBUS_BINARY};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        ProcessResult r = run_process(argv, "");
        EXPECT_EQ(r.exit_status, 255);
        EXPECT_EQ(r.out, usage.out);
        EXPECT_EQ(r.err, c.err);
    }
}

TEST_F(CliTest, OutputFileIsAppendedToRunAfterRun)
{
    fs::path file = fs::path(dir) / "t.dat";
    for (int i = 1; i <= 2; i++) {
        SCOPED_TRACE(testing::Message() << "run " << i);
        ProcessResult r = run_qarnbus({"-o" + file.string(), "-m1"});
        EXPECT_EQ(r.exit_status, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, std::string(kSizeReport) + kEmptyCaptureLine);
    }
    EXPECT_EQ(read_file(file), std::string(kListingHeader) + kListingHeader);
}

TEST_F(CliTest, RelativeOutputFileIsInTheWorkingDirectory)
{
    ProcessResult r = run_qarnbus({"-otrace.dat", "-m3"}, "", dir);
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(read_file(fs::path(dir) / "trace.dat"), kListingHeader);
}

TEST(RunProcessTest, StandardInputAndStatusesReachTheCaller)
{
    // A program that echoes its input, larger than a pipe holds, on both
    // streams at once: neither side may block the other.
    std::string big(300000, 'q');
    ProcessResult r = run_process({"/bin/sh", "-c", "tee /dev/stderr; exit 7"}, big);
    EXPECT_EQ(r.exit_status, 7);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.out.size(), big.size());
    EXPECT_EQ(r.out, big);
    EXPECT_EQ(r.err, big);

    ProcessResult killed = run_process({"/bin/sh", "-c", "kill -TERM $$"}, "");
    EXPECT_EQ(killed.exit_status, -1);
    EXPECT_EQ(killed.signal, SIGTERM);

    ProcessResult missing = run_process({"/no/such/program"}, "");
    EXPECT_EQ(missing.exit_status, 127);
    EXPECT_NE(missing.err.find("/no/such/program"), std::string::npos);

    ProcessResult here = run_process({"/bin/pwd"}, "", "/");
    EXPECT_EQ(here.out, "/\n");
}

}  // namespace
