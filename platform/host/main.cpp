// SPDX-License-Identifier: GPL-3.0-or-later
// The process's entry: the host's options, the capture opened, outputs claimed, then run_main.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/dos.h"
#include "platform/host/argument_hints.h"
#include "platform/host/capture_input.h"
#include "platform/host/capture_summary.h"
#include "platform/host/console/console.h"
#include "platform/host/health/health.h"
#include "platform/host/host.h"
#include "platform/host/host_options.h"
#include "platform/host/input/input.h"
#include "platform/host/outputs/outputs.h"
#include "platform/host/top/top.h"
#include "run/run.h"
#include "run/settings.h"

using namespace std::string_literals;

namespace {

// The command line as typed, for the report's header.
std::string typed_command;
VerdictOptions verdict_options;
BusFigures baseline_figures;

// The run's start in UTC, as ISO 8601: "2027-01-02T19:40:00Z".
std::string utc_now()
{
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

RunIdentity run_identity(const CommandLine& line)
{
    RunIdentity id;
    const char* input = host_options.input;
    if (input && std::strcmp(input, "-") != 0)
        id.file = input;
    id.source = host_options.driver ? "device " + std::string(host_options.driver)
                : host_options.input_format
                    ? "input format " + std::string(host_options.input_format)
                    : "file";
    if (host_options.line)
        id.line = host_options.line;
    id.command.assign(line.typed.begin(), line.typed.end());
    id.date = utc_now();
    return id;
}

// --baseline's summary read into baseline_figures; false after a message.
bool read_baseline()
{
    const char* name = host_options.baseline;
    if (!name)
        return true;
    std::ifstream in(name);
    if (!in) {
        host_message("cannot open %s: %s", name, std::strerror(errno));
        return false;
    }
    std::stringstream text;
    text << in.rdbuf();
    std::string error;
    if (!verdict_baseline_read(text.str(), &baseline_figures, &error)) {
        host_message("--baseline=%s: %s", name, error.c_str());
        return false;
    }
    verdict_options.baseline = &baseline_figures;
    verdict_options.baseline_name = name;
    return true;
}

void verdict_from_options(const CommandLine& line)
{
    verdict_options.summary = host_options.summary;
    verdict_options.intervals = host_options.intervals;
    verdict_options.interval_ns = host_options.interval_ns;
    verdict_options.stats = host_options.stats;
    verdict_options.thresholds = host_options.thresholds;
    verdict_options.identity = run_identity(line);
    verdict_options.totals = capture_summary_totals;
}

// --pace, in thousandths of the bus's speed; 0: as fast as it can.
uint64_t pace_thousandths;

// The capture as the view's header names it.
std::string capture_name()
{
    if (host_options.driver)
        return "--driver="s + host_options.driver;
    if (host_options.input && std::strcmp(host_options.input, "-") != 0)
        return host_options.input;
    return "standard input";
}

// The host's own outputs, claimed in main and created once the program's -o
// file has been checked against them: a file they share is refused before
// either is touched.  The count of the capture's end follows the decoder beside the
// word log.
// The host's output that "-" sends to standard output, or null.
const char* output_on_stdout;

// The program's own text on standard output during or after the run (the
// display, or a listing without -o), named; null when there is none.
const char* own_text_on_stdout()
{
    if (settings.mode == MODE_DISPLAY)
        return "the display";
    if (settings.mode >= MODE_FREE_RUN && settings.mode <= MODE_ONE_SHOT &&
        settings.output == dos_stdout)
        return "the listing";
    return nullptr;
}

void create_host_outputs()
{
    // Known once the program has read its command line: "-" would mix the
    // host's output into the program's.
    if (const char* own = output_on_stdout ? own_text_on_stdout() : nullptr) {
        host_message("%s=- and %s both on standard output: give %s a file", output_on_stdout, own,
                     std::strcmp(own, "the display") == 0 ? "it" : "one");
        dos_exit(1);
    }
    HealthOutputs health = {host_options.pulses, host_options.stats,
                            host_options.report, host_options.top ? top_result : nullptr,
                            &verdict_options,    capture_name(),
                            typed_command};
    if (!word_log_open(host_options.words, host_options.vcd, host_options.gtkw, health))
        dos_exit(1);
    capture_summary_open();
    // A device runs at its own pace.
    if (pace_thousandths && !capture_from_device())
        line_replay_pace(pace_thousandths);
    if (host_options.top) {
        progress_close();
        top_open(capture_name(), capture_from_device());
        line_replay_tick(top_replay_tick);
    }
}

// --against's channels, taken from the capture's copy before its header is
// read; false after a message.
bool expect_against()
{
    uint64_t before = kDefaultWindowNs, after = kDefaultWindowNs;
    if (host_options.against_window) {
        std::string fault;
        if (!host_options.against) {
            host_message(
                "--against-window=%s is the window of --against=CHANNELS, which is not "
                "asked for",
                host_options.against_window);
            return false;
        }
        if (!association_window_parse(host_options.against_window, &before, &after, &fault)) {
            host_message("%s", fault.c_str());
            return false;
        }
    }
    association_expect(host_options.against, before, after);
    return true;
}

// "-" is standard output, no file to claim.  A file claimed is checked at
// once: one that cannot be written refuses the run before any is emptied.
bool claim(const char* option, const char* name)
{
    return !name || std::strcmp(name, "-") == 0 ||
           output_claim((option + "="s + name).c_str(), name);
}

bool check(const char* name)
{
    return !name || std::strcmp(name, "-") == 0 || output_check(name);
}

// Each line of `text` ("\n" between them; none when it is empty).
void for_each_line(const std::string& text, void (*say)(const std::string& line))
{
    for (size_t begin = 0; begin < text.size();) {
        size_t end = std::min(text.find('\n', begin), text.size());
        say(text.substr(begin, end - begin));
        begin = end + 1;
    }
}

void say_line(const std::string& line)
{
    host_message("%s", line.c_str());
}

}  // namespace

int main(int argc, char** argv)
{
    host_hold_standard_descriptors();
    CommandLine line;
    line.typed.assign(argv, argv + argc);
    for (int i = 0; i < argc; i++) {
        if (i > 0)
            typed_command += ' ';
        typed_command += argv[i];
    }
    argc = take_host_options(argc, argv);
    if (argc < 0)
        return 255;
    if (host_options.help) {
        print_host_help();
        return 0;
    }
    if (host_options.version) {
        print_host_version();
        return 0;
    }
    line.program.assign(argv, argv + argc);
    if (host_options.pace)
        parse_pace(host_options.pace, &pace_thousandths);
    std::string no_top;
    if (host_options.top && !top_check(&no_top)) {
        host_message("%s", no_top.c_str());
        return 255;
    }
    // One output at most on standard output.
    const char*& on_stdout = output_on_stdout;
    const std::pair<const char*, const char*> dashed[] = {
        {"--words", host_options.words},        {"--vcd", host_options.vcd},
        {"--gtkw", host_options.gtkw},          {"--pulses", host_options.pulses},
        {"--report", host_options.report},      {"--summary", host_options.summary},
        {"--intervals", host_options.intervals}};
    for (const auto& [option, name] : dashed) {
        if (!name || std::strcmp(name, "-") != 0)
            continue;
        if (on_stdout) {
            host_message("%s=- and %s=- cannot both write to standard output", on_stdout, option);
            return 1;
        }
        on_stdout = option;
    }
    // The view is drawn on the terminal: an output there would be drawn over.
    if (host_options.top && on_stdout && isatty(STDOUT_FILENO)) {
        host_message("--top and %s=- both on the terminal: give %s a file or a pipe", on_stdout,
                     on_stdout);
        return 1;
    }
    verdict_from_options(line);
    if (!read_baseline() || !capture_input_open() || !capture_prepare())
        return 1;
    output_guard_input(capture_input_fd(), capture_input_fd() == STDIN_FILENO
                                               ? "the capture on standard input"
                                               : ("--input="s + host_options.input).c_str());
    if (!output_claim_stream(STDOUT_FILENO, "standard output") ||
        !output_claim_stream(STDERR_FILENO, "the error stream"))
        return 1;
    for (const auto& [option, name] : dashed)
        if (!claim(option, name))
            return 1;
    for (const auto& [option, name] : dashed)
        if (!check(name))
            return 1;
    if (host_options.vcd_channels && !host_options.vcd) {
        host_message("--vcd-channels=%s says what --vcd=FILE copies, which is not asked for",
                     host_options.vcd_channels);
        return 1;
    }
    vcd_output_channels(host_options.vcd_channels);
    if (!word_log_expect(host_options.vcd, host_options.gtkw))
        return 1;
    if (!expect_against() ||
        !clips_expect(host_options.clips, host_options.clip_on, host_options.clips_max))
        return 1;
    line_finder_classes(capture_summary_in_bus_class);
    dos_startup();
    dos_at_run_start(create_host_outputs);
    // Said once the program's first lines are out, if it accepts them all.
    for_each_line(slash_path_hint(line, argc), host_message_after_first_lines);
    int status = run_main(argc, argv);
    if (status < 0) {
        std::string hint = refused_argument_hint(line, refused_argument);
        if (hint.empty())
            hint = slash_path_hint(line, refused_argument);
        for_each_line(hint, say_line);
    }
    dos_exit(status);
}
