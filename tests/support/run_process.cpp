#include "support/run_process.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

[[noreturn]] void fail(const char* what)
{
    throw std::runtime_error(std::string("run_process: ") + what + ": " + std::strerror(errno));
}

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

// Standard input comes from an unlinked temporary file, so that the child
// can read it at its own pace and the parent never blocks writing it.
int stdin_file(std::string_view data)
{
    const char* dir = std::getenv("TMPDIR");
    std::string path = std::string(dir && *dir ? dir : "/tmp") + "/run_process_XXXXXX";
    int fd = ::mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0)
        fail("mkostemp");
    ::unlink(path.c_str());
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ::close(fd);
            fail("write stdin file");
        }
        done += static_cast<size_t>(n);
    }
    if (::lseek(fd, 0, SEEK_SET) != 0) {
        ::close(fd);
        fail("lseek");
    }
    return fd;
}

void write_all(int fd, const char* text)
{
    size_t n = std::strlen(text);
    while (n > 0) {
        ssize_t w = ::write(fd, text, n);
        if (w <= 0)
            return;
        text += w;
        n -= static_cast<size_t>(w);
    }
}

// In the child, between fork and exec: async-signal-safe calls only.
[[noreturn]] void exec_child(char* const* args, const char* cwd, int in, int out, int err)
{
    // A session of its own has no controlling terminal: a program under
    // test cannot take the keyboard of the terminal the tests run in.
    ::setsid();
    if (::dup2(in, STDIN_FILENO) < 0 || ::dup2(out, STDOUT_FILENO) < 0 ||
        ::dup2(err, STDERR_FILENO) < 0)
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

// Reads both pipes until both are at their end, whichever fills first.
void collect(int out_fd, int err_fd, std::string& out, std::string& err)
{
    struct pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    std::string* sinks[2] = {&out, &err};
    int open_count = 2;
    char buffer[4096];
    while (open_count > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            fail("poll");
        }
        for (int i = 0; i < 2; i++) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                fds[i].fd = -1;
                open_count--;
                continue;
            }
            sinks[i]->append(buffer, static_cast<size_t>(n));
        }
    }
}

}  // namespace

ProcessResult run_process(const std::vector<std::string>& argv, std::string_view stdin_data,
                          const std::string& cwd)
{
    if (argv.empty())
        throw std::invalid_argument("run_process: no program given");

    // Everything the child needs is made before the fork.
    std::vector<std::string> copies(argv);
    std::vector<char*> args;
    for (std::string& a : copies)
        args.push_back(a.data());
    args.push_back(nullptr);

    Fd in(stdin_file(stdin_data));
    int out_pipe[2], err_pipe[2];
    if (::pipe2(out_pipe, O_CLOEXEC) != 0)
        fail("pipe");
    Fd out_read(out_pipe[0]), out_write(out_pipe[1]);
    if (::pipe2(err_pipe, O_CLOEXEC) != 0)
        fail("pipe");
    Fd err_read(err_pipe[0]), err_write(err_pipe[1]);

    pid_t pid = ::fork();
    if (pid < 0)
        fail("fork");
    if (pid == 0)
        exec_child(args.data(), cwd.empty() ? nullptr : cwd.c_str(), in.get(), out_write.get(),
                   err_write.get());

    in.reset();
    out_write.reset();
    err_write.reset();

    ProcessResult result;
    collect(out_read.get(), err_read.get(), result.out, result.err);

    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            fail("waitpid");
    }
    if (WIFEXITED(status)) {
        result.exit_status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    return result;
}
