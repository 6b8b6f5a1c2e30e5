// SPDX-License-Identifier: GPL-3.0-or-later
// The host's long options: taken out of the argument vector before the
// program's own parser sees it, and --help and --version of the real binary.
#include <gtest/gtest.h>

#include <algorithm>

#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "platform/host/host_options.h"
#include "support/expected_texts.h"
#include "support/run_process.h"
#include "support/scratch_dir_test.h"

namespace {

struct TakeCase {
    const char* name;
    std::vector<std::string> args;  // after the program name
    int result;                     // what take_host_options returns
    std::vector<std::string> left;  // the arguments the program gets
    const char* line;
    const char* words;
    bool help;
};

void PrintTo(const TakeCase& c, std::ostream* os)
{
    *os << c.name;
}

class TakeHostOptions : public testing::TestWithParam<TakeCase> {};

TEST_P(TakeHostOptions, LeavesTheRest)
{
    const TakeCase& c = GetParam();
    host_options = HostOptions{};
    std::vector<std::string> storage = c.args;
    storage.insert(storage.begin(), "qarnbus");
    std::vector<char*> argv;
    for (std::string& a : storage)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    testing::internal::CaptureStderr();
    int result = take_host_options(static_cast<int>(storage.size()), argv.data());
    std::string err = testing::internal::GetCapturedStderr();

    ASSERT_EQ(result, c.result);
    EXPECT_EQ(err.empty(), result >= 0) << err;
    if (result < 0)
        return;
    std::vector<std::string> left(argv.begin() + 1, argv.begin() + result);
    EXPECT_EQ(left, c.left);
    EXPECT_EQ(argv[static_cast<size_t>(result)], nullptr);
    EXPECT_STREQ(host_options.line, c.line);
    EXPECT_STREQ(host_options.words, c.words);
    EXPECT_EQ(host_options.help, c.help);
}

const TakeCase kTakeCases[] = {
    {"NoHostOptions", {"-m0", "-t0x205"}, 3, {"-m0", "-t0x205"}, nullptr, nullptr, false},
    {"LineAnywhere", {"-m0", "--line=D3", "-d5"}, 3, {"-m0", "-d5"}, "D3", nullptr, false},
    {"LastOneWins", {"--line=a", "--line=tb.dut.busy"}, 1, {}, "tb.dut.busy", nullptr, false},
    {"EqualsInValue", {"--words=a=b.csv"}, 1, {}, nullptr, "a=b.csv", false},
    {"HelpFlag", {"--help", "-m1"}, 2, {"-m1"}, nullptr, nullptr, true},
    {"UnknownLong",
     {"--frob", "--lines=x", "--"},
     4,
     {"--frob", "--lines=x", "--"},
     nullptr,
     nullptr,
     false},
    {"SingleDash", {"-line=D3", "-help"}, 3, {"-line=D3", "-help"}, nullptr, nullptr, false},
    {"ValueMissing", {"--line"}, -1, {}, nullptr, nullptr, false},
    {"ValueEmpty", {"--vcd="}, -1, {}, nullptr, nullptr, false},
    {"FlagWithValue", {"--help=yes"}, -1, {}, nullptr, nullptr, false},
};

INSTANTIATE_TEST_SUITE_P(Args, TakeHostOptions, testing::ValuesIn(kTakeCases),
                         [](const testing::TestParamInfo<TakeCase>& param) {
                             return std::string(param.param.name);
                         });

TEST(HostOptionsCli, HelpAndVersionExitZeroOnStandardOutput)
{
    ProcessResult help = run_process({QARNBUS_BINARY, "--help"}, "");
    EXPECT_EQ(help.exit_status, 0);
    EXPECT_EQ(help.err, "");
    for (const char* option : {"-m0", "-timer2", "-p<n>", "--line=NAME", "--words=FILE",
                               "--vcd=FILE", "--version", "Exit status", "man qarnbus"})
        EXPECT_NE(help.out.find(option), std::string::npos) << option;

    ProcessResult version = run_process({QARNBUS_BINARY, "--version", "-m0"}, "");
    EXPECT_EQ(version.exit_status, 0);
    EXPECT_EQ(version.out, "qarnbus " QARNBUS_VERSION "\n");
    EXPECT_EQ(version.err, "");
}

TEST(HostOptionsCli, MisusedHostOptionIsABadCommandLine)
{
    ProcessResult r = run_process({QARNBUS_BINARY, "--words"}, "");
    EXPECT_EQ(r.exit_status, 255);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "qarnbus: --words needs a value: --words=FILE\n");
}

TEST(HostOptionsCli, ShortHelpKeepsTheUsageScreenAndItsStatus)
{
    ProcessResult r = run_process({QARNBUS_BINARY, "-h"}, "");
    EXPECT_EQ(r.exit_status, 255);
    EXPECT_EQ(r.out.rfind(" qarn-bus monitor\n qarnbus.exe version " QARNBUS_VERSION "\n", 0), 0u);
}

// A capture given as an argument: after the usage screen, one line that
// says where captures go, only when the refused argument names a file.
struct HintCase {
    const char* name;
    std::vector<std::string> args;  // "CAPTURE" is the existing capture file
    const char* hint;               // the line expected after the usage screen, or ""
};

void PrintTo(const HintCase& c, std::ostream* os)
{
    *os << c.name;
}

class CaptureHint : public ScratchDirTest, public testing::WithParamInterface<HintCase> {};

TEST_P(CaptureHint, OnlyForARefusedFile)
{
    const HintCase& c = GetParam();
    {
        std::ofstream(dir + "/capture.vcd") << "$var wire 1 ! busy $end\n";
    }
    std::ofstream(dir + "/-x.vcd").flush();
    std::vector<std::string> argv{QARNBUS_BINARY};
    for (const std::string& a : c.args)
        argv.push_back(a == "CAPTURE" ? "capture.vcd" : a);
    ProcessResult with = run_process(argv, "", dir);

    std::vector<std::string> plain{QARNBUS_BINARY, "-q"};
    ProcessResult usage = run_process(plain, "", dir);
    EXPECT_EQ(with.exit_status, 255);
    // The usage screen byte for byte, after any line of the program's own
    // ("Port base address 000", "master mode not available").
    EXPECT_TRUE(with.out.ends_with(usage.out)) << "the usage screen changed";
    EXPECT_LE(std::count(with.out.begin(), with.out.end(), '\n'),
              std::count(usage.out.begin(), usage.out.end(), '\n') + 1);
    // The program's own messages, then the hint as the last line, the one
    // line of the host's.
    std::string hint = c.hint;
    size_t host_lines = 0;
    for (size_t at = 0; (at = with.err.find("qarnbus: ", at)) != std::string::npos; at++)
        host_lines += at == 0 || with.err[at - 1] == '\n';
    // One line, or two where one would pass 80 columns.
    size_t hint_lines = 0;
    for (size_t at = 0; (at = hint.find("qarnbus: ", at)) != std::string::npos; at++)
        hint_lines++;
    EXPECT_EQ(host_lines, hint_lines) << with.err;
    for (size_t at = 0, end; at < with.err.size(); at = end + 1) {
        end = with.err.find('\n', at);
        if (with.err.compare(at, 9, "qarnbus: ") == 0) {
            EXPECT_LE(end - at, 80u) << with.err.substr(at, end - at);
        }
    }
    if (!hint.empty()) {
        EXPECT_TRUE(with.err.ends_with(hint + "\n")) << with.err;
    }
}

const HintCase kHintCases[] = {
    {"FileAlone",
     {"CAPTURE"},
     "qarnbus: captures are read from standard input: qarnbus < capture.vcd"},
    {"FileAmongOptions",
     {"-m0", "CAPTURE", "-d3"},
     "qarnbus: captures are read from standard input: qarnbus -m0 -d3 < capture.vcd"},
    {"HostOptionsKept",
     {"--line=D3", "-m1", "CAPTURE"},
     "qarnbus: captures are read from standard input:\n"
     "qarnbus: qarnbus --line=D3 -m1 < capture.vcd"},
    {"EmptyArgumentQuoted",
     {"CAPTURE", ""},
     "qarnbus: captures are read from standard input: qarnbus '' < capture.vcd"},
    {"NoSuchFile", {"-m0", "missing.vcd"}, ""},
    {"EarlierRefused", {"-x", "CAPTURE"}, ""},
    {"Directory", {"-m0", "."}, ""},
    // Refused through the option letter that follows the dash: the file
    // -x.vcd exists, and the hint quotes nothing that needs no quotes.
    {"LooksLikeAnOption",
     {"-x.vcd"},
     "qarnbus: captures are read from standard input: qarnbus < -x.vcd"},
    // A value apart from its letter, and values that are no numbers.
    {"ModeApart", {"-m", "0"}, "qarnbus: -m takes its value right after the letter: -m0"},
    {"ModeAlone", {"-m"}, "qarnbus: -m takes its value right after the letter: -m0"},
    {"SizeApart", {"-b", "100"}, "qarnbus: -b takes its value right after the letter: -b100"},
    {"ModeNotANumber", {"-mx"}, "qarnbus: 'x' is not a number for -m"},
    {"SizeNotANumber", {"-bfoo"}, "qarnbus: 'foo' is not a number for -b"},
    {"TriggerNotANumber", {"-tfoo"}, "qarnbus: 'foo' is not a number for -t"},
    {"SlashesKept", {"/mx"}, "qarnbus: 'x' is not a number for /m"},
    {"ModeSigned", {"-m-1"}, "qarnbus: -m takes a number without a sign: -m0"},
    {"SizePlusSign", {"-b+5"}, "qarnbus: -b takes a number without a sign: -b4096"},
    {"NoSuchTimer", {"-timer1"}, "qarnbus: the timer is chosen with -timer0 or -timer2"},
    // Options whose value may be empty: the value is the next argument,
    // which the program refuses; a file of that name is the value still.
    {"OutputApart",
     {"-m1", "-o", "out.txt"},
     "qarnbus: -o takes its file name right after the letter: -oout.txt"},
    {"OutputApartNamesAFile",
     {"-m1", "-o", "CAPTURE"},
     "qarnbus: -o takes its file name right after the letter: -ocapture.vcd"},
    {"DelayApart", {"-m2", "-d", "10"}, "qarnbus: -d takes its value right after the letter: -d10"},
    {"PortApart", {"-p", "0x278"}, "qarnbus: -p takes its value right after the letter: -p0x278"},
    {"DelayThenAFile",
     {"-d", "CAPTURE"},
     "qarnbus: captures are read from standard input: qarnbus -d < capture.vcd"},
    // The monitor's own help.
    {"HelpH", {"-h"}, "qarnbus: for help, see qarnbus --help and man qarnbus"},
    {"HelpUpperH", {"-m1", "-H"}, "qarnbus: for help, see qarnbus --help and man qarnbus"},
    {"HelpQuestionMark", {"-?"}, "qarnbus: for help, see qarnbus --help and man qarnbus"},
    {"NoHelpInAPath",
     {"-m0", "/home/nobody/x.vcd"},
     "qarnbus: /home/nobody/x.vcd is no option of the monitor's\nqarnbus: qarnbus --help lists "
     "them"},
    {"NoHelpInAShortPath",
     {"-m0", "/hx.vcd"},
     "qarnbus: /hx.vcd is no option of the monitor's: "
     "qarnbus --help lists them"},
    // Long options that are none of the host's: the nearest of them, the
    // value kept where the line has room for it.
    {"LongLetterMissing",
     {"--stat"},
     "qarnbus: --stat: did you mean --stats? qarnbus --help has the list"},
    {"LongWithValue",
     {"-m0", "--word=w.csv"},
     "qarnbus: --word=w.csv: did you mean --words=w.csv? qarnbus --help has the list"},
    {"LongLettersSwapped",
     {"--inptu=a.vcd"},
     "qarnbus: --inptu=a.vcd: did you mean --input=a.vcd? qarnbus --help has the list"},
    {"LongCase", {"--Help"}, "qarnbus: --Help: did you mean --help? qarnbus --help has the list"},
    {"LongStart",
     {"--rep=r.html"},
     "qarnbus: --rep=r.html: did you mean --report=r.html? qarnbus --help has the list"},
    {"LongValueTooLongToRepeat",
     {"--word=/a/path/to/the/words/of/this/run/and/of/every/run/before.csv"},
     "qarnbus: --word=...: did you mean --words=...? qarnbus --help has the list"},
    {"LongNoneNear", {"--verbose"}, "qarnbus: --verbose is no option: qarnbus --help lists them"},
    {"DoubleDashAlone", {"--"}, ""},
    // Refusals that the program's own message explains.
    {"UnknownOption", {"-x"}, ""},
    {"MasterMode", {"-master"}, ""},
    {"SlaveMode", {"-slave"}, ""},
};

INSTANTIATE_TEST_SUITE_P(Args, CaptureHint, testing::ValuesIn(kHintCases),
                         [](const testing::TestParamInfo<HintCase>& param) {
                             return std::string(param.param.name);
                         });

#ifdef QARNBUS_HAVE_LIBSIGROK
// A value out of libsigrok's fixed sets, its formats and its drivers: the
// nearest of them, or where to find the list.
TEST(HostOptionsCli, ASigrokNameNearlyRightGetsTheNearestOne)
{
    const struct {
        const char* arg;
        const char* err;
    } cases[] = {
        {"--input-format=binry:numchannels=8",
         "qarnbus: --input-format: libsigrok has no format 'binry': did you mean binary?\n"},
        {"--input-format=VCD",
         "qarnbus: --input-format: libsigrok has no format 'VCD': did you mean vcd?\n"},
        {"--driver=demoo",
         "qarnbus: --driver: libsigrok has no driver 'demoo': did you mean demo?\n"},
        {"--driver=zzzzzz",
         "qarnbus: --driver: libsigrok has no driver named 'zzzzzz' (sigrok-cli -L lists them)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arg);
        ProcessResult r = run_process({QARNBUS_BINARY, c.arg, "-m0"}, "");
        EXPECT_EQ(r.exit_status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
    }
}
#endif

TEST(HostOptionsCli, CaptureOnStandardInputGetsNoTerminalHint)
{
    ProcessResult r = run_process({QARNBUS_BINARY, "-m0"}, "");
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.err, std::string("trace memory size = 4K word\npush any key to abort\n") +
                         kEmptyCaptureLine);
}

}  // namespace
