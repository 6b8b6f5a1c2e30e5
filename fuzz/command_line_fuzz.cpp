// SPDX-License-Identifier: GPL-3.0-or-later
// libFuzzer target: the command line.
//
// The input is split on NUL bytes into at most kMaxArguments arguments after
// the program name; each run starts from a fresh program state with the
// console collected in strings, and parse_options() must return 0 or -1 and
// leave settings that the run sequence can use.
//
// Files.  An -o argument makes parse_options() create the file it names,
// and a fuzzer would soon write "-o/etc/passwd" or "-o../x".  Two things keep
// it inside a scratch directory:
//  - In every -o value ("-o" or "/o", '/' may stand for '-') each '/' is
//    replaced by '_' before parse_options() sees it.  A name without '/' is
//    an entry of the working directory, and the only such names that are not
//    plain files there, "." and "..", are directories, which fopen() cannot
//    open for appending.  Replacing rather than rejecting keeps the rest of
//    the argument vector in play.
//  - At start the target changes into a fresh directory of its own under
//    $TMPDIR (or /tmp), removes each file an input created once the input
//    is done, and removes the directory at exit.  So a run leaves nothing
//    behind wherever it is started, and nothing it creates can collide with
//    files of the directory it was started in.  (Because of the change of
//    directory, paths given to the fuzzer itself must be absolute; fuzz/run.sh
//    passes them so.)
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/dos.h"
#include "platform/host/test_hooks.h"
#include "run/settings.h"
#include "support/program_state.h"

namespace {

constexpr size_t kMaxArguments = 16;

std::string scratch_dir;

[[noreturn]] void violated(const char* what, const std::string& detail = "")
{
    std::fprintf(stderr, "command_line_fuzz: %s%s%s\n", what, detail.empty() ? "" : ": ",
                 detail.c_str());
    std::abort();
}

void remove_scratch_dir()
{
    if (!scratch_dir.empty() && ::chdir("/") == 0)
        ::rmdir(scratch_dir.c_str());
}

bool is_output_option(const std::string& arg)
{
    return arg.size() >= 2 && (arg[0] == '-' || arg[0] == '/') && arg[1] == 'o';
}

// "Port base address 378": the 16-bit base in at least three hex digits.
bool is_port_message(const std::string& line)
{
    const std::string prefix = "Port base address ";
    if (line.compare(0, prefix.size(), prefix) != 0)
        return false;
    size_t digits = line.size() - prefix.size();
    if (digits < 3 || digits > 4)
        return false;
    return line.find_first_not_of("0123456789ABCDEF", prefix.size()) == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/command_line_fuzz_XXXXXX";
    if (!::mkdtemp(pattern.data()) || ::chdir(pattern.c_str()) != 0)
        violated("cannot make and enter a scratch directory", pattern);
    scratch_dir = pattern;
    std::atexit(remove_scratch_dir);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (scratch_dir.empty())
        violated("LLVMFuzzerInitialize did not run");

    std::vector<std::string> args{"qarnbus"};
    std::vector<std::string> files;  // -o names, as parse_options() sees them
    const char* p = reinterpret_cast<const char*>(data);
    const char* end = p + size;
    while (p <= end && args.size() <= kMaxArguments) {
        const char* nul = static_cast<const char*>(std::memchr(p, '\0', size_t(end - p)));
        const char* stop = nul ? nul : end;
        std::string arg(p, stop);
        if (is_output_option(arg)) {
            for (size_t i = 2; i < arg.size(); ++i)
                if (arg[i] == '/')
                    arg[i] = '_';
            files.push_back(arg.substr(2));
        }
        args.push_back(std::move(arg));
        if (!nul)
            break;
        p = nul + 1;
    }
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    reset_program_state();
    std::string out, err;
    dos_capture_console(&out, &err);
    int result = parse_options(static_cast<int>(args.size()), argv.data());

    if (result != 0 && result != -1)
        violated("parse_options returned neither 0 nor -1", std::to_string(result));
    // -b takes only a number that starts with a digit, clamped to 32 bits:
    // never negative.
    if (settings.trace_size < 0)
        violated("negative trace size", std::to_string(settings.trace_size));
    if (settings.timer_channel != 0 && settings.timer_channel != 2)
        violated("timer channel neither 0 nor 2", std::to_string(settings.timer_channel));
    if (!settings.output)
        violated("no output stream");
    if (files.empty() && settings.output != dos_stdout)
        violated("an output file without an -o argument");
    // Every line on standard output is one of the parser's own messages.
    for (size_t at = 0; at < out.size();) {
        size_t nl = out.find('\n', at);
        if (nl == std::string::npos)
            violated("console output without a line end", out.substr(at));
        std::string line = out.substr(at, nl - at);
        bool known = line == "master mode not available" || line == "slave mode not available" ||
                     is_port_message(line);
        if (!known)
            violated("unexpected console output", line);
        at = nl + 1;
    }

    reset_program_state();  // closes any file opened
    for (const std::string& name : files)
        ::unlink(name.c_str());
    return 0;
}
