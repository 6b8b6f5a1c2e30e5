#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/dos.h"
#include "platform/host/capture_input.h"
#include "platform/host/host.h"
#include "platform/host/host_options.h"
#include "platform/host/output_guard.h"
#include "platform/host/word_log.h"
#include "run/run.h"
#include "run/settings.h"

using namespace std::string_literals;

namespace {

// An argument as the shell would need it typed.
std::string shell_quoted(const std::string& arg)
{
    if (!arg.empty() && arg.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                              "0123456789_-+=/.,:@%") == std::string::npos)
        return arg;
    std::string quoted = "'";
    for (char c : arg) {
        if (c == '\'')
            quoted.append("'\\''");
        else
            quoted.push_back(c);
    }
    quoted.push_back('\'');
    return quoted;
}

// A capture named as an argument, which the program refused: says where
// captures go, with the user's other arguments in place.
void hint_capture_argument(const std::vector<char*>& args, const char* refused)
{
    struct stat st;
    if (stat(refused, &st) != 0 || S_ISDIR(st.st_mode))
        return;
    std::string command = "qarnbus";
    for (size_t i = 1; i < args.size(); i++)
        if (args[i] != refused) {
            command.push_back(' ');
            command.append(shell_quoted(args[i]));
        }
    host_message("captures are read from standard input: %s < %s", command.c_str(),
                 shell_quoted(refused).c_str());
}

// The host's own outputs are claimed (in main) before the program opens its
// -o file, and created once that has been checked against them: a file they
// share is refused before either is touched.  An output named by the option
// --NAME=FILE is claimed as "--NAME=FILE", the label output_open is given.
void create_host_outputs()
{
    if (!word_log_open(host_options.words, host_options.vcd,
                       {host_options.pulses, host_options.stats, host_options.report}))
        dos_exit(1);
}

}  // namespace

int main(int argc, char** argv)
{
    host_hold_standard_descriptors();
    const std::vector<char*> args(argv, argv + argc);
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
    if (!capture_input_open())
        return 1;
    output_guard_input(capture_input_fd(), capture_input_fd() == STDIN_FILENO
                                               ? "the capture on standard input"
                                               : ("--input="s + host_options.input).c_str());
    const std::pair<const char*, const char*> outputs[] = {{"--words=", host_options.words},
                                                           {"--vcd=", host_options.vcd},
                                                           {"--pulses=", host_options.pulses},
                                                           {"--report=", host_options.report}};
    for (const auto& [option, name] : outputs)
        if (name && !output_claim((option + std::string(name)).c_str(), name))
            return 1;
    dos_startup();
    dos_at_run_start(create_host_outputs);
    int status = run_main(argc, argv);
    if (status < 0)
        hint_capture_argument(args, argv[refused_argument]);
    dos_exit(status);
}
