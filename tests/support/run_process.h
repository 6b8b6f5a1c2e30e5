// Runs a program as a child process, without a shell: its standard input
// fed from a string, its standard output and error stream collected.
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct ProcessResult {
    int exit_status = -1;  // the exit status 0..255, or -1 if a signal ended it
    int signal = 0;        // the signal that ended it, or 0
    std::string out;
    std::string err;
};

// argv[0] is the path of the program (no PATH search).  The child runs in
// `cwd` when it is not empty.  If the program cannot be started, the result
// is exit status 127 with the reason on `err`.
ProcessResult run_process(const std::vector<std::string>& argv, std::string_view stdin_data,
                          const std::string& cwd = "");
