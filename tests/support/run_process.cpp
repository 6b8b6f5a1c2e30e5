// SPDX-License-Identifier: GPL-3.0-or-later
// A child process run with fork and exec, its input fed and its output read through pipes.
#include "support/run_process.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace {

// Runs a child process and exchanges data with it over three pipes from a single poll loop. The
// pipes are made before the fork; the child puts its ends on descriptors 0 to 2 and calls execv,
// while the parent closes those ends and then feeds input and drains both outputs until all its
// own ends are closed, or until a wait runs out. Only then is the child reaped and its status and
// peak memory recorded. The plain and the qarnbus runs are thin wrappers that end in this same
// loop.
[[noreturn]] void fail(const char* what)
{
    throw std::runtime_error(std::string("run_process: ") + what + ": " + std::strerror(errno));
}

// Owns one descriptor, with -1 for none. Copying is barred so that no descriptor is closed twice,
// and the destructor closes the pipe ends when fail() throws halfway through the setup.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    int get() const { return fd_; }
    void reset()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

void write_all(int fd, const char* text)
{
    size_t n = std::strlen(text);
    // A write may take only part of the text, so the rest is offered again; an error ends it
    // silently, as the child has nowhere else to report.
    while (n > 0) {
        ssize_t w = ::write(fd, text, n);
        if (w <= 0)
            return;
        text += w;
        n -= static_cast<size_t>(w);
    }
}

// The argument vector of execv, pointing into `copies`.
std::vector<char*> exec_args(std::vector<std::string>& copies)
{
    std::vector<char*> args;
    for (std::string& a : copies)
        args.push_back(a.data());
    // execv finds the end of the vector by this null pointer.
    args.push_back(nullptr);
    return args;
}

// In the child, between fork and exec: async-signal-safe calls only.
// Standard output is closed when `out` is negative; SIGPIPE is at its
// default action (a parent that feeds the child may ignore it).
[[noreturn]] void exec_child(char* const* args, const char* cwd, int in, int out, int err)
{
    // A session of its own has no controlling terminal: a program under
    // test cannot take the keyboard of the terminal the tests run in.
    ::setsid();
    struct sigaction default_action = {};
    default_action.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &default_action, nullptr);
    // The copies dup2 makes don't carry O_CLOEXEC, so they stay open over the exec while the
    // original pipe ends close.
    if (::dup2(in, STDIN_FILENO) < 0 || ::dup2(err, STDERR_FILENO) < 0)
        ::_exit(127);
    if (out >= 0 ? ::dup2(out, STDOUT_FILENO) < 0 : ::close(STDOUT_FILENO) != 0)
        ::_exit(127);
    if (cwd && ::chdir(cwd) != 0) {
        write_all(STDERR_FILENO, "run_process: cannot change to the working directory\n");
        ::_exit(127);
    }
    ::execv(args[0], args);
    write_all(STDERR_FILENO, "run_process: cannot execute ");
    write_all(STDERR_FILENO, args[0]);
    write_all(STDERR_FILENO, "\n");
    ::_exit(127);
}

// SIGPIPE ignored while it lives: a write to a child that has gone fails
// with EPIPE instead of ending the tests.
class IgnoreSigpipe {
public:
    IgnoreSigpipe()
    {
        struct sigaction ignore = {};
        ignore.sa_handler = SIG_IGN;
        ::sigaction(SIGPIPE, &ignore, &saved_);
    }
    IgnoreSigpipe(const IgnoreSigpipe&) = delete;
    IgnoreSigpipe& operator=(const IgnoreSigpipe&) = delete;
    ~IgnoreSigpipe() { ::sigaction(SIGPIPE, &saved_, nullptr); }

private:
    struct sigaction saved_;
};

int64_t monotonic_ms()
{
    struct timespec now;
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

}  // namespace

StreamedResult run_process_streamed(const std::vector<std::string>& argv, const StreamedRun& run)
{
    if (argv.empty())
        throw std::invalid_argument("run_process_streamed: no program given");
    // Copied before the fork, because the child must not allocate, and execv wants pointers to
    // writable characters.
    std::vector<std::string> copies(argv);
    std::vector<char*> args = exec_args(copies);

    IgnoreSigpipe ignore_sigpipe;
    int in_pipe[2], out_pipe[2], err_pipe[2];
    if (::pipe2(in_pipe, O_CLOEXEC) != 0)
        fail("pipe");
    Fd in_read(in_pipe[0]), in_write(in_pipe[1]);
    // With a blocking descriptor, a piece larger than the pipe's room could stall this process
    // while the child waits for its output to be read, and neither would go on.
    if (::fcntl(in_write.get(), F_SETFL, O_NONBLOCK) != 0)
        fail("fcntl");
    if (::pipe2(out_pipe, O_CLOEXEC) != 0)
        fail("pipe");
    Fd out_read(out_pipe[0]), out_write(out_pipe[1]);
    if (run.stdout_mode == ChildStdout::kReaderGone)
        out_read.reset();
    if (run.stdout_mode == ChildStdout::kClosed) {
        out_read.reset();
        out_write.reset();
    }
    if (::pipe2(err_pipe, O_CLOEXEC) != 0)
        fail("pipe");
    Fd err_read(err_pipe[0]), err_write(err_pipe[1]);

    pid_t pid = ::fork();
    if (pid < 0)
        fail("fork");
    if (pid == 0)
        exec_child(args.data(), run.cwd.empty() ? nullptr : run.cwd.c_str(), in_read.get(),
                   out_write.get(), err_write.get());
    // The parent must drop its copies of the child's ends: while it held a write end, the reads
    // below would never see the end of the output.
    in_read.reset();
    out_write.reset();
    err_write.reset();

    StreamedResult result;
    const int64_t deadline =
        run.timeout_seconds ? monotonic_ms() + int64_t(run.timeout_seconds) * 1000 : 0;
    std::string_view piece;
    bool interrupted = false;
    char buffer[65536];
    for (;;) {
        // The next piece is asked for only when the last is used up, since a piece is valid only
        // until the next call.
        if (in_write.get() >= 0 && piece.empty()) {
            piece = run.next_input ? run.next_input() : std::string_view();
            if (piece.empty()) {
                in_write.reset();
                result.input_complete = true;
            }
        }
        // A closed Fd gives -1 here, which poll skips and reports with no events.
        struct pollfd fds[3] = {
            {in_write.get(), POLLOUT, 0}, {out_read.get(), POLLIN, 0}, {err_read.get(), POLLIN, 0}};
        if (fds[0].fd < 0 && fds[1].fd < 0 && fds[2].fd < 0)
            break;
        int wait_ms = -1;
        if (deadline) {
            // Held at 0 once the deadline has passed, as a negative wait would mean no limit.
            wait_ms = int(std::max<int64_t>(0, deadline - monotonic_ms()));
        }
        int ready = ::poll(fds, 3, wait_ms);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            fail("poll");
        }
        if (ready == 0) {
            ::kill(pid, SIGKILL);
            result.timed_out = true;
            break;
        }
        // Any event counts, not just POLLOUT: when the child has closed its input, poll reports an
        // error, and the write then fails and closes this end.
        if (fds[0].revents) {
            ssize_t n = ::write(in_write.get(), piece.data(), piece.size());
            if (n > 0) {
                piece.remove_prefix(size_t(n));
                result.in_bytes += uint64_t(n);
                if (run.interrupt_after_bytes && !interrupted &&
                    result.in_bytes >= run.interrupt_after_bytes) {
                    ::kill(pid, SIGINT);
                    interrupted = true;
                }
            } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                in_write.reset();  // the child has closed its standard input
            }
        }
        if (fds[1].revents) {
            size_t want = sizeof buffer;
            // With reader_bytes at 100000, a full first read of 65536 leaves at most 34464 for the
            // next; at the limit the pipe is closed, so the difference can't go below zero.
            if (run.stdout_mode == ChildStdout::kReaderQuits)
                want = std::min<uint64_t>(want, run.reader_bytes - result.out_bytes);
            ssize_t n = want ? ::read(out_read.get(), buffer, want) : 0;
            if (n > 0) {
                // Output past out_kept is still read and counted, so the child doesn't block on a
                // full pipe. With out_kept 10 and 8 bytes held, a read of 5 keeps 2 and counts 5.
                size_t room =
                    result.out.size() < run.out_kept ? run.out_kept - result.out.size() : 0;
                result.out.append(buffer, std::min(size_t(n), room));
                result.out_bytes += uint64_t(n);
            }
            if (n == 0 || (n < 0 && errno != EINTR) ||
                (run.stdout_mode == ChildStdout::kReaderQuits &&
                 result.out_bytes >= run.reader_bytes))
                out_read.reset();
        }
        if (fds[2].revents) {
            ssize_t n = ::read(err_read.get(), buffer, sizeof buffer);
            if (n > 0)
                result.err.append(buffer, size_t(n));
            else if (n == 0 || errno != EINTR)
                err_read.reset();
        }
    }

    int status = 0;
    struct rusage usage = {};
    while (::wait4(pid, &status, 0, &usage) < 0) {
        if (errno != EINTR)
            fail("wait4");
    }
    result.max_rss_kib = usage.ru_maxrss;
    if (WIFEXITED(status)) {
        result.exit_status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    return result;
}

std::function<std::string_view()> input_from(std::string_view text)
{
    // The lambda keeps its own shrinking view: 150000 bytes come as 65536, 65536 and 18928, then
    // an empty piece that ends the input.
    return [text]() mutable {
        std::string_view piece = text.substr(0, 65536);
        text.remove_prefix(piece.size());
        return piece;
    };
}

ProcessResult run_process(const std::vector<std::string>& argv, std::string_view stdin_data,
                          const std::string& cwd)
{
    StreamedRun run;
    run.cwd = cwd;
    // No limit on the output kept, and timeout_seconds stays 0, so a child that hangs hangs the
    // caller too.
    run.out_kept = SIZE_MAX;
    run.next_input = input_from(stdin_data);
    return run_process_streamed(argv, run);
}

ProcessResult run_qarnbus(std::vector<std::string> args, std::string_view stdin_data,
                          const std::string& cwd)
{
    args.insert(args.begin(), QARNBUS_BINARY);
    return run_process(args, stdin_data, cwd);
}

StreamedResult run_qarnbus_streamed(std::vector<std::string> args, const StreamedRun& run)
{
    args.insert(args.begin(), QARNBUS_BINARY);
    return run_process_streamed(args, run);
}
