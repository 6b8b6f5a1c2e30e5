// SPDX-License-Identifier: GPL-3.0-or-later
// Outputs that would overwrite the capture or one another are refused
// before anything is written; and a standard stream the program was started
// without takes none of its files' text.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "siggen.h"
#include "support/expected_texts.h"
#include "support/files.h"
#include "support/run_process.h"

namespace {

namespace fs = std::filesystem;

class OutputClash : public testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::path(testing::TempDir()) / "output_clash_XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        write_file(dir / "cap.vcd", capture());
    }
    void TearDown() override { fs::remove_all(dir); }

    static const std::string& capture()
    {
        static const std::string text = siggen::to_vcd("idle 1ms\nsync\nword 0x011\nword 0x121\n");
        return text;
    }
    // The monitor in `dir`, its standard input the file cap.vcd, through
    // the shell (`redirect` after the command).
    ProcessResult qarnbus(const std::vector<std::string>& args, const std::string& redirect)
    {
        std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\" " + redirect,
                                         QARNBUS_BINARY};
        argv.insert(argv.end(), args.begin(), args.end());
        return run_process(argv, "", dir.string());
    }
    fs::path dir;
};

// The same file as two outputs, or as an output and the capture: one line
// names both, status 1, and every file is as it was (a file that was not
// there is not created).  Compared as files, so another name for the same
// file is caught as well.
TEST_F(OutputClash, AnOutputThatIsTheCaptureOrAnotherOutputIsRefused)
{
    const std::string kCapture = "the capture on standard input";
    struct {
        std::vector<std::string> args;
        std::string refusal;  // "A and B"
        bool exists;          // x is there before the run
    } const cases[] = {
        {{"-m0", "--words=cap.vcd"}, "--words=cap.vcd and " + kCapture, true},
        {{"-m0", "--vcd=./cap.vcd"}, "--vcd=./cap.vcd and " + kCapture, true},
        {{"-m1", "-ocap.vcd"}, "-ocap.vcd and " + kCapture, true},
        {{"-m1", "--words=x", "--vcd=x"}, "--vcd=x and --words=x", true},
        {{"-m1", "--words=x", "--vcd=x"}, "--vcd=x and --words=x", false},
        {{"-m1", "--vcd=x", "--words=./x"}, "--vcd=x and --words=./x", false},
        {{"-m1", "-ox", "--words=x"}, "-ox and --words=x", true},
        {{"-m1", "-ox", "--words=x"}, "-ox and --words=x", false},
        {{"-m1", "--vcd=x", "-o./x"}, "-o./x and --vcd=x", true},
        {{"-m1", "-ohard", "--vcd=x"}, "-ohard and --vcd=x", true},
        {{"-m3", "-oy", "-ox", "--words=x"}, "-ox and --words=x", false},
        {{"-m0", "--pulses=cap.vcd"}, "--pulses=cap.vcd and " + kCapture, true},
        {{"-m0", "--report=./cap.vcd"}, "--report=./cap.vcd and " + kCapture, true},
        {{"-m1", "--words=x", "--pulses=x"}, "--pulses=x and --words=x", false},
        {{"-m1", "--report=x", "-ohard"}, "-ohard and --report=x", true},
        {{"-m1", "--pulses=./x", "--report=x"}, "--report=x and --pulses=./x", false},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const std::string& a : c.args)
            shown += a + " ";
        SCOPED_TRACE(shown + (c.exists ? "(x there)" : "(x not there)"));
        fs::remove(dir / "x");
        fs::remove(dir / "y");
        fs::remove(dir / "hard");
        if (c.exists) {
            write_file(dir / "x", "a listing of an earlier run\r\n");
            fs::create_hard_link(dir / "x", dir / "hard");
        }
        ProcessResult r = qarnbus(c.args, "< cap.vcd");
        EXPECT_EQ(r.exit_status, 1);
        EXPECT_EQ(r.err, "qarnbus: " + c.refusal + " are the same file; nothing is written\n");
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(read_file(dir / "cap.vcd"), capture());
        EXPECT_EQ(fs::exists(dir / "x"), c.exists);
        if (c.exists) {
            EXPECT_EQ(read_file(dir / "x"), "a listing of an earlier run\r\n");
        }
        // An -o file before the refused one is opened, as the program opens
        // it, but not written.
        EXPECT_EQ(fs::exists(dir / "y") ? read_file(dir / "y") : "", "");
    }
}

// A symbolic link to a file not yet there passes the check by name, as
// another name in the directory; the file it creates is checked once open.
TEST_F(OutputClash, ADanglingLinkAndTheFileItNamesAreRefused)
{
    fs::create_symlink("x", dir / "link");
    const std::vector<std::string> cases[] = {
        {"-m0", "--words=link", "--vcd=x"},
        {"-m0", "--vcd=x", "--words=link"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(args[1]);
        fs::remove(dir / "x");
        ProcessResult r = qarnbus(args, "< cap.vcd");
        EXPECT_EQ(r.exit_status, 1);
        EXPECT_EQ(r.err,
                  "trace memory size = 4K word\nqarnbus: --vcd=x and --words=link are the "
                  "same file; nothing is written\n");
        EXPECT_EQ(fs::exists(dir / "x") ? read_file(dir / "x") : "", "");
    }
}

// The host's line after a run to the end of cap.vcd.
const std::string kCaptureEnd =
    "qarnbus: capture ended at 0:00:00.015: 2 words, 1 sync, 0 resets\n";

// What may take two outputs: a device, and -o files of which only the last
// is written to.
TEST_F(OutputClash, ADeviceOrAnEarlierListingFileMayBeShared)
{
    const std::vector<std::string> cases[] = {
        {"-m1", "--words=/dev/null", "--vcd=/dev/null", "-o/dev/null"},
        {"-m1", "-ox", "-ox"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(args.back());
        fs::remove(dir / "x");
        ProcessResult r = qarnbus(args, "< cap.vcd");
        EXPECT_EQ(r.exit_status, 0);
        EXPECT_EQ(r.err, kSizeReport + kCaptureEnd);
    }
    EXPECT_EQ(read_file(dir / "x").rfind(kListingHeader, 0), 0u);
}

// "-" for a host output shares standard output with the program's own
// text where there is some: the display, a listing without -o.  Refused
// there, once the program has read its command line (its size report
// out), before any output is made; taken where standard output is free.
TEST_F(OutputClash, DashIsRefusedWhereTheProgramWritesStandardOutput)
{
    const struct {
        std::vector<std::string> args;
        std::string err;  // the host's line after the size report, or "" if taken
    } cases[] = {
        {{"-m0", "--report=-"},
         "qarnbus: --report=- and the display both on standard output: give it a file\n"},
        {{"-m0", "-ox", "--words=-"},
         "qarnbus: --words=- and the display both on standard output: give it a file\n"},
        {{"-m1", "--pulses=-"},
         "qarnbus: --pulses=- and the listing both on standard output: give one a file\n"},
        {{"-m2", "--vcd=-"},
         "qarnbus: --vcd=- and the listing both on standard output: give one a file\n"},
        {{"--words=-"},
         "qarnbus: --words=- and the listing both on standard output: give one a file\n"},
        {{"-m3", "-ox", "--words=-"}, ""},
        {{"-m4", "--words=-"}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        fs::remove(dir / "x");
        ProcessResult r = qarnbus(c.args, "< cap.vcd");
        if (c.err.empty()) {
            EXPECT_EQ(r.exit_status, 0) << r.err;
            EXPECT_EQ(r.out.rfind("start_s,end_s,", 0), 0u) << r.out;
        } else {
            EXPECT_EQ(r.exit_status, 1);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, "trace memory size = 4K word\n" + c.err);
            EXPECT_FALSE(fs::exists(dir / "x") && !read_file(dir / "x").empty());
        }
    }
}

// A standard stream closed at the start is held by /dev/null: the files
// the host opens first get other numbers, and hold their own text only.
TEST_F(OutputClash, AClosedStandardStreamTakesNoFilesText)
{
    const std::string kCsvHeader =
        "start_s,end_s,result,text,category,payload,warnings,address,zero_min_us,zero_max_us,"
        "one_min_us,one_max_us\n";
    struct {
        const char* redirect;
        int status;
        std::string out;
        std::string err;
        size_t rows;  // of --words, after its header
    } const cases[] = {
        {"< cap.vcd 0<&-", 0, kListingHeader, kSizeReport + std::string(kEmptyCaptureLine), 1},
        {"< cap.vcd 1>&-", 1, "",
         kSizeReport + kCaptureEnd + "qarnbus: standard output: Bad file descriptor\n", 5},
        {"< cap.vcd 2>&-", 0,
         std::string(kListingHeader) +
             "\n 000000: sync\n 000001: 0x11 0x21\n 000003: 111 0xFE reset (no pulse)",
         "", 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.redirect);
        ProcessResult r = qarnbus({"-m1", "--words=w.csv", "--vcd=w.vcd"}, c.redirect);
        EXPECT_EQ(r.exit_status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        std::string csv = read_file(dir / "w.csv");
        ASSERT_EQ(csv.rfind(kCsvHeader, 0), 0u) << csv;
        EXPECT_EQ(static_cast<size_t>(std::count(csv.begin(), csv.end(), '\n')), 1 + c.rows) << csv;
        std::string vcd = read_file(dir / "w.vcd");
        EXPECT_EQ(vcd.rfind("$version qarnbus ", 0), 0u) << vcd.substr(0, 80);
        EXPECT_EQ(vcd.find("trace memory"), std::string::npos);
        EXPECT_EQ(vcd.find(" 000000:"), std::string::npos);
    }
}

}  // namespace
