// SPDX-License-Identifier: GPL-3.0-or-later
// The command line: each argument list against the settings it leaves, the
// text on both console streams, where the listing would go, and the result.
// The usage screen, byte for byte.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "run/settings.h"
#include "support/files.h"
#include "support/scratch_dir_test.h"

namespace {

namespace fs = std::filesystem;

// Settings as parse_options leaves them; the defaults unless a case says.
struct Fields {
    // The designated initializers in the table name only the fields that change, and C++ requires
    // them in the order of declaration here.
    int16_t mode = MODE_ONE_SHOT;
    // Signed, so a trigger word with the top bit set reads back negative: -t65535 leaves -1.
    int16_t trigger_data = 0;
    // Holds the low 16 bits of the number as a signed value: 40000 becomes 40000 - 65536 = -25536.
    int16_t trigger_delay = 0;
    // Wider than the other numbers: 500000 is kept whole, and larger values than 2147483647 are
    // held at that limit.
    int32_t trace_size = 4096;
    uint16_t timer_channel = 0;
    // Unsigned, so -p-1 leaves 0xFFFF where the signed fields would show -1.
    uint16_t port_base = 0x378;
};

// One command line with everything that can be observed after parsing it. The last two members
// have defaults, so cases that leave no file open can stop at the error text.
struct OptionCase {
    // Becomes the last part of the test's name, so it must be unique in the table and made of
    // letters and digits.
    const char* name;
    // Without the program name, which the test puts in front.
    std::vector<std::string> args;  // "@" stands for a fresh empty directory
    // 0 when the whole list was examined, even if an output file could not be opened; -1 when an
    // argument ended the parsing, the help letters included.
    int result;
    Fields fields;
    // "@" is replaced here and in the error text too, since messages repeat the path as it was
    // given.
    std::string out;
    std::string err;
    // Null also covers a file that was opened and then closed again by an unknown option.
    const char* output_file = nullptr;  // in the directory; null: standard output
    // Counts descriptors, not only the current output: two -o options that both succeed leave 2.
    int files_open = 0;                 // files parse_options left open
};

// Where the expected value equals the default, many cases first set another one, as in -d5 before
// -dabc: the 0 then shows that the option wrote it. The clamped delays follow from two steps:
// 99999999999 is held at 0x7FFFFFFF, whose low 16 bits are 0xFFFF, or -1, while the negative limit
// 0x80000000 leaves 0.
const OptionCase kCases[] = {
    // Nothing to examine.
    {"NoArguments", {}, 0, {}, "", ""},

    // Neither '-' nor '/' first, or a second character that is no option.
    {"NoDashFirst", {"m1"}, -1, {}, "", "unknown option m1\n"},
    {"EmptyArgument", {""}, -1, {}, "", "unknown option \n"},
    {"DashAlone", {"-"}, -1, {}, "", "unknown option -\n"},
    {"SlashAlone", {"/"}, -1, {}, "", "unknown option /\n"},
    {"UpperCaseM", {"-M0"}, -1, {}, "", "unknown option -M0\n"},
    {"UpperCaseB", {"-B100"}, -1, {}, "", "unknown option -B100\n"},
    {"LetterQ", {"-q"}, -1, {}, "", "unknown option -q\n"},
    {"LetterR", {"-r"}, -1, {}, "", "unknown option -r\n"},
    {"LetterX", {"-x"}, -1, {}, "", "unknown option -x\n"},
    {"UpperCaseOOpensNothing", {"-O@/f"}, -1, {}, "", "unknown option -O@/f\n"},

    // -b: a decimal digit third, read as strtol base 0, 32 bits.
    {"SizeDecimal", {"-b1024"}, 0, {.trace_size = 1024}, "", ""},
    {"SizeZero", {"-b0"}, 0, {.trace_size = 0}, "", ""},
    {"SizeOctal", {"-b010"}, 0, {.trace_size = 8}, "", ""},
    {"SizeHex", {"-b0x10"}, 0, {.trace_size = 16}, "", ""},
    {"SizeStopsAtLetter", {"-b12k"}, 0, {.trace_size = 12}, "", ""},
    {"SizeBeyond16Bits", {"-b500000"}, 0, {.trace_size = 500000}, "", ""},
    {"SizeClampedHigh", {"-b99999999999"}, 0, {.trace_size = 2147483647}, "", ""},
    {"SizeJustBeyond32Bits", {"-b2147483648"}, 0, {.trace_size = 2147483647}, "", ""},
    {"SizeBinaryPrefixIsNoPrefix", {"-b0b101"}, 0, {.trace_size = 0}, "", ""},
    {"SizeWithSlash", {"/b100"}, 0, {.trace_size = 100}, "", ""},
    {"SizeMissing", {"-b"}, -1, {}, "", ""},
    {"SizeValueSeparate", {"-b", "100"}, -1, {}, "", ""},
    {"SizeSpaceThenDigit", {"-b 100"}, -1, {}, "", ""},
    {"SizeNegative", {"-b-5"}, -1, {}, "", ""},
    {"SizePlus", {"-b+5"}, -1, {}, "", ""},
    {"SizeLetter", {"-bx"}, -1, {}, "", ""},
    {"SizeHighByte80", {"-b\x80"}, -1, {}, "", ""},
    {"SizeHighByteB9", {"-b\xb9"}, -1, {}, "", ""},

    // -m: low 16 bits of the number; "master" named; anything else silent.
    {"ModeDisplay", {"-m0"}, 0, {.mode = 0}, "", ""},
    {"ModeWithSlash", {"/m0"}, 0, {.mode = 0}, "", ""},
    {"ModeWaitTrigger", {"-m2"}, 0, {.mode = 2}, "", ""},
    {"ModeOctal", {"-m010"}, 0, {.mode = 8}, "", ""},
    {"ModeHexAllOnes", {"-m0xffff"}, 0, {.mode = -1}, "", ""},
    {"ModeLow16Bits", {"-m65537"}, 0, {.mode = 1}, "", ""},
    {"ModeNegativeIsNoDigit", {"-m-1"}, -1, {}, "", ""},
    {"ModeMissing", {"-m"}, -1, {}, "", ""},
    {"ModeMaster", {"-master"}, -1, {}, "master mode not available\n", ""},
    {"ModeMasterWithSlash", {"/master"}, -1, {}, "master mode not available\n", ""},
    {"ModeMasterLonger", {"-master2"}, -1, {}, "", ""},
    {"ModeMasterShorter", {"-maste"}, -1, {}, "", ""},

    // -t: the trigger word, or the timer channel by name.
    {"TriggerHex", {"-t0x0009"}, 0, {.trigger_data = 9}, "", ""},
    {"TriggerData", {"-t0x205"}, 0, {.trigger_data = 0x205}, "", ""},
    {"TriggerLow16Bits", {"-t65535"}, 0, {.trigger_data = -1}, "", ""},
    {"TriggerStopsAtLetter", {"-t1x"}, 0, {.trigger_data = 1}, "", ""},
    {"TriggerUpperCaseBinaryPrefix", {"-t0B1"}, 0, {.trigger_data = 0}, "", ""},
    {"TriggerUpperCaseHexPrefix", {"-t0X1f"}, 0, {.trigger_data = 0x1F}, "", ""},
    {"TriggerHexPrefixNoDigits", {"-t0xg"}, 0, {.trigger_data = 0}, "", ""},
    {"TimerZero", {"-timer2", "-timer0"}, 0, {.timer_channel = 0}, "", ""},
    {"TimerTwo", {"-timer2"}, 0, {.timer_channel = 2}, "", ""},
    {"TimerLastWins", {"-timer0", "-timer2"}, 0, {.timer_channel = 2}, "", ""},
    {"TimerNoNumber", {"-timer"}, -1, {}, "", ""},
    {"TimerLonger", {"-timer20"}, -1, {}, "", ""},
    {"TimerOne", {"-timer1"}, -1, {}, "", ""},
    {"TriggerMissing", {"-t"}, -1, {}, "", ""},
    {"TimerUpperCase", {"-tImer2"}, -1, {}, "", ""},

    // -d: no digit test; strtol's own rules, then the low 16 bits.
    {"DelayDecimal", {"-d10"}, 0, {.trigger_delay = 10}, "", ""},
    {"DelayStopsAtExponent", {"-d1e3"}, 0, {.trigger_delay = 1}, "", ""},
    {"DelayMostNegative16", {"-d-32768"}, 0, {.trigger_delay = -32768}, "", ""},
    {"DelayLow16Bits", {"-d40000"}, 0, {.trigger_delay = -25536}, "", ""},
    {"DelayLeadingSpace", {"-d -7"}, 0, {.trigger_delay = -7}, "", ""},
    {"DelayPlus", {"-d+12"}, 0, {.trigger_delay = 12}, "", ""},
    {"DelayOctal", {"-d077"}, 0, {.trigger_delay = 63}, "", ""},
    {"DelayOctalStopsAtNine", {"-d5", "-d09"}, 0, {.trigger_delay = 0}, "", ""},
    {"DelayNoDigitsIsZero", {"-d5", "-d"}, 0, {.trigger_delay = 0}, "", ""},
    {"DelayLettersAreZero", {"-d5", "-dabc"}, 0, {.trigger_delay = 0}, "", ""},
    {"DelayClampedLow", {"-d5", "-d-99999999999"}, 0, {.trigger_delay = 0}, "", ""},
    {"DelayClampedHigh", {"-d99999999999"}, 0, {.trigger_delay = -1}, "", ""},
    {"DelayMostNegative32", {"-d-2147483648"}, 0, {.trigger_delay = 0}, "", ""},
    {"DelayWhiteSpaceThenSignedHex", {"-d\t\n-0x10"}, 0, {.trigger_delay = -16}, "", ""},
    {"DelaySpaceAfterSign", {"-d5", "-d- 7"}, 0, {.trigger_delay = 0}, "", ""},
    {"DelayTwoSignsAreNoNumber", {"-d5", "-d+-7"}, 0, {.trigger_delay = 0}, "", ""},
    {"DelayBinaryPrefixIsNoPrefix", {"-d5", "-d0b101"}, 0, {.trigger_delay = 0}, "", ""},

    // -p: the port base, reported in hex.
    {"PortLpt2", {"-p0x278"}, 0, {.port_base = 0x278}, "Port base address 278\n", ""},
    {"PortUpperCaseHex", {"-p0x3bc"}, 0, {.port_base = 0x3BC}, "Port base address 3BC\n", ""},
    {"PortZeroPadded", {"-p16"}, 0, {.port_base = 0x10}, "Port base address 010\n", ""},
    {"PortMissing", {"-p"}, 0, {.port_base = 0}, "Port base address 000\n", ""},
    {"PortLow16Bits", {"-p0x12345"}, 0, {.port_base = 0x2345}, "Port base address 2345\n", ""},
    {"PortNegative", {"-p-1"}, 0, {.port_base = 0xFFFF}, "Port base address FFFF\n", ""},
    {"PortBinaryPrefixIsNoPrefix", {"-p0b101"}, 0, {.port_base = 0}, "Port base address 000\n", ""},
    {"PortUpperCaseBinaryPrefix", {"-p0B1"}, 0, {.port_base = 0}, "Port base address 000\n", ""},
    {"PortTwice",
     {"-p0x278", "-p0x3bc"},
     0,
     {.port_base = 0x3BC},
     "Port base address 278\nPort base address 3BC\n",
     ""},

    // -s and the help letters.
    {"Slave", {"-slave"}, -1, {}, "slave mode not available\n", ""},
    {"SlaveWithSlash", {"/slave"}, -1, {}, "slave mode not available\n", ""},
    {"SlaveLonger", {"-slaves"}, -1, {}, "", ""},
    {"SAlone", {"-s"}, -1, {}, "", ""},
    {"Question", {"-?"}, -1, {}, "", ""},
    {"HelpLower", {"-h"}, -1, {}, "", ""},
    {"HelpUpper", {"-H"}, -1, {}, "", ""},
    {"HelpWord", {"/help"}, -1, {}, "", ""},

    // Arguments behind a failing one are not examined; earlier ones stay.
    {"StopsAtUnknown", {"-m1", "x", "-m2"}, -1, {.mode = 1}, "", "unknown option x\n"},
    {"StopsAtSilentFailure", {"-d3", "-h", "-x"}, -1, {.trigger_delay = 3}, "", ""},
    {"StopsAtTimerName", {"-timer2", "-timer5", "-m1"}, -1, {.timer_channel = 2}, "", ""},
    {"StopsAtMaster",
     {"-p0x278", "-master", "-slave"},
     -1,
     {.port_base = 0x278},
     "Port base address 278\nmaster mode not available\n",
     ""},
    {"AllOptions",
     {"-b2000", "-m2", "-t0x205", "-d10", "-timer2", "-p0x3bc", "-o@/trace.dat"},
     0,
     {.mode = 2,
      .trigger_data = 0x205,
      .trigger_delay = 10,
      .trace_size = 2000,
      .timer_channel = 2,
      .port_base = 0x3BC},
     "Port base address 3BC\n",
     "",
     "trace.dat",
     1},

    // -o: each opens its file for appending; the last decides; only an
    // unknown option closes the current one.
    {"OutputFile",
     {"-m2", "-t0x205", "-d10", "-o@/trace.dat"},
     0,
     {.mode = 2, .trigger_data = 0x205, .trigger_delay = 10},
     "",
     "",
     "trace.dat",
     1},
    {"OutputWithSlash", {"/o@/t.dat"}, 0, {}, "", "", "t.dat", 1},
    {"OutputCannotOpen",
     {"-o@/no/such/t.dat", "-m1"},
     0,
     {.mode = 1},
     "",
     "can't open @/no/such/t.dat\n"},
    {"OutputEmptyName", {"-o"}, 0, {}, "", "can't open \n"},
    {"OutputLastWins", {"-o@/a.dat", "-o@/b.dat"}, 0, {}, "", "", "b.dat", 2},
    {"OutputFailingLastIsStdout",
     {"-o@/a.dat", "-o@/no/b.dat"},
     0,
     {},
     "",
     "can't open @/no/b.dat\n",
     nullptr,
     1},
    {"OutputThenSucceeding",
     {"-o@/no/a.dat", "-o@/b.dat"},
     0,
     {},
     "",
     "can't open @/no/a.dat\n",
     "b.dat",
     1},
    {"OutputClosedByUnknownOption", {"-o@/a.dat", "-x"}, -1, {}, "", "unknown option -x\n"},
    {"OutputClosedByNoDash", {"-o@/a.dat", "junk"}, -1, {}, "", "unknown option junk\n"},
    {"OnlyCurrentOutputClosed",
     {"-o@/a.dat", "-o@/b.dat", "-M1"},
     -1,
     {},
     "",
     "unknown option -M1\n",
     nullptr,
     1},
    {"OutputKeptBySilentFailure", {"-o@/a.dat", "-m-1"}, -1, {}, "", "", "a.dat", 1},
    {"OutputKeptBySlave",
     {"-o@/a.dat", "-slave"},
     -1,
     {},
     "slave mode not available\n",
     "",
     "a.dat",
     1},
    {"OutputKeptByHelp", {"-o@/a.dat", "-?"}, -1, {}, "", "", "a.dat", 1},
};

// A case as a failure names it: its arguments.
void PrintTo(const OptionCase& c, std::ostream* os)
{
    *os << ::testing::PrintToString(c.args);
}

// Works on its own copy of the text; a text without "@" comes back unchanged.
std::string replace_dir(std::string text, const std::string& dir)
{
    // The search resumes behind the inserted path, so an "@" in the directory's own name is not
    // replaced again and the loop ends. With dir "/tmp/x", "-o@/t.dat" is changed at index 2 and
    // searched again from index 8.
    for (size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at + dir.size()))
        text.replace(at, 1, dir);
    return text;
}

// Reads the process's own descriptor list from Linux's /proc; without it the directory iterator
// throws and the test fails.
int count_open_fds()
{
    int n = 0;
    // The iterator holds a descriptor of its own while it reads, and that one is listed as well.
    // It is in each count alike, so only the difference between two calls is meaningful.
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd"))
        n++;
    return n;
}

// Runs once for each entry of the table, with a new fixture object and the directory that replaces
// "@". Fields a case does not name are expected at their defaults, so the settings must be at
// those defaults before the parse.
class OptionsTest : public ScratchDirTest, public ::testing::WithParamInterface<OptionCase> {};

TEST_P(OptionsTest, Parse)
{
    const OptionCase& c = GetParam();
    // Takes the place of argv[0], which is not examined as an option: with no further arguments
    // the result is 0 and no message appears.
    std::vector<std::string> args{"qarnbus"};
    for (const std::string& a : c.args)
        args.push_back(replace_dir(a, dir));
    // Filled only after args is complete. The pointers lead into its strings, and another
    // push_back on args could move them and leave the pointers dangling.
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    // Ends the array as C requires of argv; it is not part of the count, which comes from args.
    argv.push_back(nullptr);

    // Both counts are taken right next to the call, so descriptors the test program already holds
    // drop out of the difference.
    int fds_before = count_open_fds();
    int result = parse_options(static_cast<int>(args.size()), argv.data());
    int fds_after = count_open_fds();

    EXPECT_EQ(result, c.result);
    EXPECT_EQ(settings.mode, c.fields.mode);
    EXPECT_EQ(settings.trigger_data, c.fields.trigger_data);
    EXPECT_EQ(settings.trigger_delay, c.fields.trigger_delay);
    EXPECT_EQ(settings.trace_size, c.fields.trace_size);
    EXPECT_EQ(settings.timer_channel, c.fields.timer_channel);
    EXPECT_EQ(settings.port_base, c.fields.port_base);
    // The streams are compared whole, so an extra message fails the case as much as a missing one.
    EXPECT_EQ(out, replace_dir(c.out, dir));
    EXPECT_EQ(err, replace_dir(c.err, dir));
    // Checked before the output is closed further down, which would lower the number of open files
    // but not the count already taken.
    EXPECT_EQ(fds_after - fds_before, c.files_open);

    // With no file expected, the listing must go to standard output, and there is nothing to write
    // to or read back.
    if (!c.output_file) {
        EXPECT_EQ(settings.output, dos_stdout);
        return;
    }
    // These two end the test on failure, because the lines below would otherwise write to a
    // console stream and close it.
    ASSERT_NE(settings.output, dos_stdout);
    ASSERT_NE(settings.output, dos_stderr);
    // The listing's stream is the named file, appended to in text mode.
    dos_fprintf(settings.output, "mark\n");
    // Closed before the file is read back, so the check does not depend on when written text
    // reaches the disk.
    dos_close(settings.output);
    // The setting would otherwise go on naming a stream that is closed.
    settings.output = dos_stdout;
    // Text mode turns the newline into CR LF. Comparing the whole content also shows that parsing
    // itself wrote nothing to the file.
    EXPECT_EQ(read_file(fs::path(dir) / c.output_file), "mark\r\n");
}

INSTANTIATE_TEST_SUITE_P(Arguments, OptionsTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<OptionCase>& param_info) {
                             // Replaces the running index in the test's name, so a case can be
                             // picked by name, as in Arguments/OptionsTest.Parse/SizeHex.
                             return std::string(param_info.param.name);
                         });

// A fixture of its own, since GoogleTest does not allow TEST_F and TEST_P in the same suite, and
// the usage screen needs neither a directory nor parameters.
class UsageTest : public MachineTest {};

TEST_F(UsageTest, ScreenOnStandardOutputByteForByte)
{
    // Spacing and spelling are part of the comparison, so a change to any word of the screen has
    // to be made here too. Lines end in a plain newline in the captured console text, unlike the
    // CR LF found in a file.
    const char* const expected =
        " qarn-bus monitor\n"
        " qarnbus.exe version 0.1.7\n"
        "\n"
        " AT pararel port BUSY(11p)  --- connect to qarn-bus\n"
        " usage:\n"
        "  >qarnbus [option]\n"
        "\n"
        " options:\n"
        "    -b[size]  set trace memory size (default 4K)\n"
        "    -m0       display\n"
        "    -m1       free run\n"
        "    -m2       wait trigger data\n"
        "    -m3       1 shot trace          (default)\n"
        "    -t[n]     trigger data [n]      (default 0x000)\n"
        "              category summary 0x0XX address\n"
        "                               0x1XX command\n"
        "                               0x2XX data\n"
        "    -timer0   use timer CH 0\n"
        "    -timer2   use timer CH 2        (default)\n"
        "    -d[n]     trigger delay [n]     (default 0)\n"
        "    -o[file]  output to [file]      (default stdout)\n"
        "\n"
        " exsample:\n"
        "  >qarnbus -m0\n"
        "  >qarnbus -otrace.dat -m1\n"
        "  >qarnbus -otrace.dat -m2\n"
        "  >qarnbus -otrace.dat -m3 -t0x0009 -d100\n";
    print_usage();
    EXPECT_EQ(out, expected);
    // The screen goes to standard output alone, so redirecting that stream catches all of it.
    EXPECT_EQ(err, "");
}

}  // namespace
