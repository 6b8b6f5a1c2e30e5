// The built program as a process: its exit status and what it writes on
// its standard output, its error stream and its output file, with the
// capture on standard input.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/scratch_dir_test.h"
#include "support/run_process.h"
#include "support/expected_texts.h"
#include "support/files.h"

namespace {

namespace fs = std::filesystem;

class CliTest : public ScratchDirTest {};

TEST_F(CliTest, RunOnAnEmptyCaptureEndsWithStatusZero)
{
    struct {
        std::vector<std::string> args;
        std::string out;
        std::string err;
    } const cases[] = {
        {{"-b1024", "-m4"}, "", "trace memory size = 1024 word\npush any key to abort\n"},
        {{"-m3"}, kListingHeader, kSizeReport},
        {{}, kListingHeader, kSizeReport},
        {{"-m0"}, kDisplayOfNoTraffic, kSizeReport},
        {{"-b0", "-m1"}, kListingHeader, "Not enough memory.push any key to abort\n"},
        {{"-o" + dir + "/no/t.dat", "-m2"}, kListingHeader,
         "can't open " + dir + "/no/t.dat\n" + kSizeReport},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "args " << testing::PrintToString(c.args));
        ProcessResult r = run_qarnbus(c.args);
        EXPECT_EQ(r.exit_status, 0);
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.out, c.out);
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
        EXPECT_EQ(r.err, kSizeReport);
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
