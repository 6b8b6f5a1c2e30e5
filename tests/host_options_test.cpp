// The host's long options: taken out of the argument vector before the
// program's own parser sees it, and --help and --version of the real binary.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/host/host_options.h"
#include "support/run_process.h"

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

class TakeHostOptions : public testing::TestWithParam<TakeCase> {};

TEST_P(TakeHostOptions, LeavesTheProgramItsOwnArguments)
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
    {"ValueKeepsItsEquals", {"--words=a=b.csv"}, 1, {}, nullptr, "a=b.csv", false},
    {"HelpFlag", {"--help", "-m1"}, 2, {"-m1"}, nullptr, nullptr, true},
    {"UnknownReachesTheProgram", {"--frob", "--lines=x", "--"}, 4, {"--frob", "--lines=x", "--"},
     nullptr, nullptr, false},
    {"SingleDashIsTheProgramsOwn", {"-line=D3", "-help"}, 3, {"-line=D3", "-help"}, nullptr,
     nullptr, false},
    {"ValueMissing", {"--line"}, -1, {}, nullptr, nullptr, false},
    {"ValueEmpty", {"--vcd="}, -1, {}, nullptr, nullptr, false},
    {"FlagWithValue", {"--help=yes"}, -1, {}, nullptr, nullptr, false},
};

INSTANTIATE_TEST_SUITE_P(Cases, TakeHostOptions, testing::ValuesIn(kTakeCases),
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

}  // namespace
