// SPDX-License-Identifier: GPL-3.0-or-later
// The order of a run: the command line, the trace memory and its report,
// the timer, the mode; and the listing appended to a DOS text file.  Every
// run here is on a capture that has ended at time 0, so a run ends at its
// first look at the keyboard.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/host/host.h"
#include "run/settings.h"
#include "support/expected_texts.h"
#include "support/files.h"
#include "support/run_process.h"
#include "support/scratch_dir_test.h"
#include "trace/trace.h"

namespace {

namespace fs = std::filesystem;

class RunMainTest : public ScratchDirTest {
protected:
    // A fresh process for the next case of a table.
    void fresh()
    {
        reset_program_state();
        out.clear();
        err.clear();
        dos_capture_console(&out, &err);
        dos_set_exit_hook(throw_process_exit);
    }

    int run(std::vector<std::string> args)
    {
        args.insert(args.begin(), "qarnbus");
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        return run_main(static_cast<int>(args.size()), argv.data());
    }

    // The process exit that follows run_main: open files flushed; the
    // status it reports.
    static int exit_with(int status)
    {
        try {
            dos_exit(status);
        } catch (const ProcessExit& e) {
            return e.status;
        }
    }

    // The usage screen as print_usage writes it.
    std::string usage_text()
    {
        std::string usage, unused;
        dos_capture_console(&usage, &unused);
        print_usage();
        dos_capture_console(&out, &err);
        return usage;
    }
};

TEST_F(RunMainTest, TraceMemorySizeReport)
{
    struct {
        std::vector<std::string> args;
        uint64_t memory_limit;  // bytes; 0: no limit
        const char* report;     // on the error stream, before "push any key"
        int32_t trace_size;     // what the run leaves in the settings
    } const cases[] = {
        {{}, 0, "trace memory size = 4K word\n", 4096},
        {{"-b1"}, 0, "trace memory size = 1 word\n", 1},
        {{"-b1024"}, 0, "trace memory size = 1024 word\n", 1024},
        {{"-b1025"}, 0, "trace memory size = 1K word\n", 1025},
        {{"-b2047"}, 0, "trace memory size = 1K word\n", 2047},
        {{"-b2048"}, 0, "trace memory size = 2K word\n", 2048},
        {{"-b6000"}, 0, "trace memory size = 5K word\n", 6000},
        {{"-b0"}, 0, "Not enough memory.", 0},
        // The size shrinks by 4096 words until it fits: 500000, 495904, ...
        {{"-b500000"}, 600000, "trace memory size = 292K word\n", 299296},
        {{"-b300000"}, 600000, "trace memory size = 292K word\n", 300000},
        {{"-b300001"}, 600000, "trace memory size = 288K word\n", 295905},
        {{"-b4097"}, 2, "trace memory size = 1 word\n", 1},
        {{"-b4096"}, 8190, "Not enough memory.", 0},
        {{}, 1, "Not enough memory.", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "args " << testing::PrintToString(c.args) << ", limit " << c.memory_limit);
        fresh();
        if (c.memory_limit)
            dos_set_memory_limit(c.memory_limit);
        EXPECT_EQ(run(c.args), 0);
        EXPECT_EQ(err, std::string(c.report) + kPushAnyKey);
        EXPECT_EQ(settings.trace_size, c.trace_size);
        // The run gives its trace memory back.
        EXPECT_EQ(trace.words, nullptr);
        // One-shot, the default mode: with or without memory, the listing.
        EXPECT_EQ(out, kListingHeader);
    }
}

TEST_F(RunMainTest, NoSizeFitsUnderALimitBelowEveryAttempt)
{
    // 5000, 904: neither fits in 50 words; the next attempt is not positive.
    dos_set_memory_limit(100);
    EXPECT_EQ(run({"-b5000", "-m1"}), 0);
    EXPECT_EQ(err, std::string("Not enough memory.") + kPushAnyKey);
    EXPECT_EQ(trace.capacity, 0);
    EXPECT_EQ(out, kListingHeader);
}

TEST_F(RunMainTest, ModeDecidesWhatStandardOutputShows)
{
    struct {
        std::vector<std::string> args;
        const char* out;
    } const cases[] = {
        // The display: sync lost before the first word, then the key.
        {{"-m0"}, kDisplayOfNoTraffic},
        {{"-m1"}, kListingHeader},
        {{"-m2"}, kListingHeader},
        {{"-m3"}, kListingHeader},
        {{}, kListingHeader},
        {{"-m4"}, ""},
        {{"-m0xffff"}, ""},
        {{"-m0x10001"}, kListingHeader},  // low 16 bits: free run
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "args " << testing::PrintToString(c.args));
        fresh();
        EXPECT_EQ(run(c.args), 0);
        EXPECT_EQ(out, c.out);
        EXPECT_EQ(err, kSizeReport);
        // The run used the machine: the timer was set up and restored.
        EXPECT_GT(pc_at.now_ns, 0u);
    }
}

// The same failure seen twice: from run_main, which must leave the machine
// and the memory alone, and from the built program, which exits with 255.
TEST_F(RunMainTest, CommandLineFailurePrintsUsageTouchesNothing)
{
    std::string usage = usage_text();
    ASSERT_FALSE(usage.empty());
    struct {
        std::vector<std::string> args;
        std::string out;  // before the usage screen
        std::string err;
        std::string hint;  // the binary's host line after the program's messages
    } const cases[] = {
        {{"-x"}, "", "unknown option -x\n", ""},
        {{"-m1", "trace.dat"}, "", "unknown option trace.dat\n", ""},
        {{"-m-1"}, "", "", "qarnbus: -m takes a number without a sign: -m0\n"},
        {{"-h"}, "", "", "qarnbus: for help, see qarnbus --help and man qarnbus\n"},
        {{"-b1024", "-h"}, "", "", "qarnbus: for help, see qarnbus --help and man qarnbus\n"},
        {{"-master"}, "master mode not available\n", "", ""},
        {{"-slave"}, "slave mode not available\n", "", ""},
        {{"-p0x278", "-slave"}, "Port base address 278\nslave mode not available\n", "", ""},
        {{"-o" + dir + "/no/t.dat", "x"},
         "",
         "can't open " + dir + "/no/t.dat\nunknown option x\n",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "args " << testing::PrintToString(c.args));
        fresh();
        EXPECT_EQ(run(c.args), -1);
        EXPECT_EQ(out, c.out + usage);
        EXPECT_EQ(err, c.err);
        EXPECT_EQ(pc_at.now_ns, 0u) << "a port was accessed";
        EXPECT_EQ(trace.words, nullptr);

        ProcessResult r = run_qarnbus(c.args);
        EXPECT_EQ(r.exit_status, 255);
        EXPECT_EQ(r.out, c.out + usage);
        EXPECT_EQ(r.err, c.err + c.hint);
    }
}

TEST_F(RunMainTest, UsageGoesToStandardOutputNotToTheOutputFile)
{
    fs::path file = fs::path(dir) / "t.dat";
    write_file(file, "abc");
    EXPECT_EQ(run({"-o" + file.string(), "-m1", "-h"}), -1);
    EXPECT_EQ(out, usage_text());
    EXPECT_EQ(read_file(file), "abc");
}

TEST_F(RunMainTest, ListingAppendedToOutputFileAfterItsLastByte)
{
    fs::path file = fs::path(dir) / "t.dat";
    write_file(file, "abc");
    EXPECT_EQ(exit_with(run({"-o" + file.string(), "-m1"})), 0);
    EXPECT_EQ(read_file(file), std::string("abc") + kListingHeader);
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, kSizeReport);

    // A second run, as after a fresh start.
    fresh();
    EXPECT_EQ(exit_with(run({"-m3", "-o" + file.string()})), 0);
    EXPECT_EQ(read_file(file), std::string("abc") + kListingHeader + kListingHeader);
    EXPECT_EQ(out, "");
}

TEST_F(RunMainTest, ListingFallsBackToStdoutIfTheFileCannotOpen)
{
    std::string name = dir + "/no/t.dat";
    EXPECT_EQ(run({"-o" + name, "-m1"}), 0);
    EXPECT_EQ(out, kListingHeader);
    EXPECT_EQ(err, "can't open " + name + "\n" + kSizeReport);
}

class TextFileTest : public RunMainTest {};

TEST_F(TextFileTest, NewlinesBecomeCrLfAndTextIsAppended)
{
    std::string long_line(600, 'x');  // longer than the formatting buffer
    struct {
        const char* name;
        const char* before;  // null: the file does not exist
        std::vector<std::string> writes;
        std::string after;
    } const cases[] = {
        {"existing", "abc", {"x\ny\n"}, "abcx\r\ny\r\n"},
        {"missing", nullptr, {"x\ny\n"}, "x\r\ny\r\n"},
        {"empty", "", {"\n\n"}, "\r\n\r\n"},
        {"no newline", "abc", {"def"}, "abcdef"},
        {"several writes", "1\r\n", {"2", "\n3\n", "\n"}, "1\r\n2\r\n3\r\n\r\n"},
        {"newline in an argument", "", {"p\nq"}, "p\r\nq"},
        {"long text",
         "",
         {long_line + "\n" + long_line + "\n"},
         long_line + "\r\n" + long_line + "\r\n"},
        {"CR LF already there", "", {"a\r\n"}, "a\r\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path file = fs::path(dir) / "f.dat";
        fs::remove(file);
        if (c.before)
            write_file(file, c.before);
        DosStream* stream = dos_open_append(file.c_str());
        ASSERT_NE(stream, nullptr);
        for (const std::string& w : c.writes)
            dos_fprintf(stream, "%s", w.c_str());
        dos_close(stream);
        EXPECT_EQ(read_file(file), c.after);
    }
}

TEST_F(TextFileTest, NewlinesInTheFormatItselfBecomeCrLf)
{
    fs::path file = fs::path(dir) / "f.dat";
    DosStream* stream = dos_open_append(file.c_str());
    ASSERT_NE(stream, nullptr);
    dos_fprintf(stream, "x\ny\n");
    dos_fprintf(stream, "\n %06ld: 0x%02X", 7L, 0x2A);
    dos_close(stream);
    EXPECT_EQ(read_file(file), "x\r\ny\r\n\r\n 000007: 0x2A");
}

TEST_F(TextFileTest, EveryWriteGoesToTheEndEvenWithTwoStreams)
{
    fs::path file = fs::path(dir) / "f.dat";
    DosStream* first = dos_open_append(file.c_str());
    DosStream* second = dos_open_append(file.c_str());
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    dos_fprintf(first, "1\n");
    dos_close(first);
    dos_fprintf(second, "2\n");
    dos_close(second);
    EXPECT_EQ(read_file(file), "1\r\n2\r\n");
}

// A signal that ends the process (SIGTERM) is acted on at the next DOS
// call: the lines a file holds in memory are written first, then the
// signal's own end; the text of that call is not.
TEST_F(TextFileTest, ASignalThatEndsTheProcessWritesTheHeldLinesFirst)
{
    fs::path file = fs::path(dir) / "f.dat";
    EXPECT_EXIT(
        {
            dos_startup();
            DosStream* stream = dos_open_append(file.c_str());
            dos_fprintf(stream, " 000000: sync\n 000001: 0x12");
            std::raise(SIGTERM);
            dos_fprintf(stream, " 0x34\n");
        },
        testing::KilledBySignal(SIGTERM), "");
    EXPECT_EQ(read_file(file), " 000000: sync\r\n");
}

TEST_F(TextFileTest, OpenFailsWhereNoFileCanBe)
{
    for (const std::string& name : {dir + "/no/f.dat", dir, std::string()}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(dos_open_append(name.c_str()), nullptr);
    }
    EXPECT_FALSE(fs::exists(dir + "/no"));
}

}  // namespace
