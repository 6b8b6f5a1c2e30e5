// SPDX-License-Identifier: GPL-3.0-or-later
// The process's entry: the host's options, the capture opened, outputs claimed, then run_main.
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/dos.h"
#include "platform/host/argument_hints.h"
#include "platform/host/capture_input.h"
#include "platform/host/capture_summary.h"
#include "platform/host/console/console.h"
#include "platform/host/host.h"
#include "platform/host/host_options.h"
#include "platform/host/outputs/outputs.h"
#include "run/run.h"
#include "run/settings.h"

using namespace std::string_literals;

namespace {

// The command line as typed, for the report's header.
std::string typed_command;

// The host's own outputs, claimed in main and created once the program's -o
// file has been checked against them: a file they share is refused before
// either is touched.  The count of the capture's end follows the decoder beside the
// word log.
void create_host_outputs()
{
    HealthOutputs health = {host_options.pulses, host_options.stats, host_options.report,
                            host_options.input, typed_command};
    if (!word_log_open(host_options.words, host_options.vcd, host_options.gtkw, health))
        dos_exit(1);
    capture_summary_open();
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
    // One output at most on standard output.
    const char* on_stdout = nullptr;
    const std::pair<const char*, const char*> dashed[] = {{"--words", host_options.words},
                                                          {"--vcd", host_options.vcd},
                                                          {"--gtkw", host_options.gtkw},
                                                          {"--pulses", host_options.pulses},
                                                          {"--report", host_options.report}};
    for (const auto& [option, name] : dashed) {
        if (!name || std::strcmp(name, "-") != 0)
            continue;
        if (on_stdout) {
            host_message("%s=- and %s=- cannot both write to standard output", on_stdout, option);
            return 1;
        }
        on_stdout = option;
    }
    if (!capture_input_open() || !capture_prepare())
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
    if (!word_log_expect(host_options.vcd, host_options.gtkw))
        return 1;
    dos_startup();
    dos_at_run_start(create_host_outputs);
    // Said once the program's first lines are out, if it accepts them all.
    std::string slash_hint = slash_path_hint(line, argc);
    if (!slash_hint.empty())
        host_message_after_first_lines(slash_hint);
    int status = run_main(argc, argv);
    if (status < 0) {
        std::string hint = refused_argument_hint(line, refused_argument);
        if (hint.empty())
            hint = slash_path_hint(line, refused_argument);
        if (!hint.empty())
            host_message("%s", hint.c_str());
    }
    dos_exit(status);
}
