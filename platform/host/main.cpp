#include <string>
#include <vector>

#include "platform/dos.h"
#include "platform/host/argument_hints.h"
#include "platform/host/capture_summary.h"
#include "platform/host/host.h"
#include "platform/host/host_options.h"
#include "platform/host/word_log.h"
#include "run/run.h"
#include "run/settings.h"

int main(int argc, char** argv)
{
    CommandLine line;
    line.typed.assign(argv, argv + argc);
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
    if (!word_log_open(host_options.words, host_options.vcd))
        return 1;
    dos_startup();
    capture_summary_open();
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
