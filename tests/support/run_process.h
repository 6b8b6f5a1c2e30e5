// SPDX-License-Identifier: GPL-3.0-or-later
// Runs a program as a child process, without a shell: its standard input
// fed from a string, its standard output and error stream collected.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

struct ProcessResult {
    int exit_status = -1;  // the exit status 0..255, or -1 if a signal ended it
    int signal = 0;        // the signal that ended it, or 0
    std::string out;
    std::string err;
};

// What the child's standard output is.
enum class ChildStdout {
    kCollected,    // a pipe, read to its end
    kClosed,       // descriptor 1 closed before the program starts
    kReaderGone,   // a pipe whose read end is closed before the program starts
    kReaderQuits,  // a pipe whose reader takes `reader_bytes` bytes, then closes it
};

struct StreamedRun {
    std::string cwd;  // the child's working directory, when not empty
    ChildStdout stdout_mode = ChildStdout::kCollected;
    size_t reader_bytes = 0;       // for kReaderQuits
    size_t out_kept = 1 << 20;     // bytes of standard output kept; all are counted
    unsigned timeout_seconds = 0;  // if not 0, the child is killed after it (a hang)
    // If not 0, SIGINT (a Ctrl-C) is sent to the child once the pipe has
    // taken this many bytes of the input.
    uint64_t interrupt_after_bytes = 0;
    // Standard input, a pipe: each call gives the next piece of the stream,
    // an empty view ends it.  A piece need only stay valid until the next call.
    // Feeding stops early when the child closes its standard input or ends.
    std::function<std::string_view()> next_input;
};

struct StreamedResult : ProcessResult {
    uint64_t out_bytes = 0;       // everything the child wrote on standard output
    uint64_t in_bytes = 0;        // of the input stream, what the pipe took
    bool input_complete = false;  // the whole stream was taken
    bool timed_out = false;       // killed after timeout_seconds
    // The child's peak resident set size (wait4).  Linux carries the pages
    // the child shared with this process at the fork over the exec, so this
    // is the larger of the program's own peak and this process's size at
    // the fork: a bound below a limit holds for the program.
    long max_rss_kib = 0;
};

// argv[0] is the path of the program (no PATH search).  Its standard input
// is a pipe streamed from `run.next_input` while its output is read, so
// that neither needs to fit in memory.  If the program cannot be started,
// the result is exit status 127 with the reason on `err`.  Also reports the
// child's peak memory.
StreamedResult run_process_streamed(const std::vector<std::string>& argv, const StreamedRun& run);

// The plain run: standard input fed from `stdin_data`, the whole of the
// output kept.  The child runs in `cwd` when it is not empty.
ProcessResult run_process(const std::vector<std::string>& argv, std::string_view stdin_data,
                          const std::string& cwd = "");

// The monitor as built, with `args` after its name, in a plain or a
// streamed run.
ProcessResult run_qarnbus(std::vector<std::string> args, std::string_view stdin_data = "",
                          const std::string& cwd = "");
StreamedResult run_qarnbus_streamed(std::vector<std::string> args, const StreamedRun& run);

// A next_input for the given text, handed out in pieces of at most 64 KiB;
// the text must outlive the run.
std::function<std::string_view()> input_from(std::string_view text);
