// SPDX-License-Identifier: GPL-3.0-or-later
// run_child: runs a program with standard input from a file and standard
// output to another (stderr is discarded), in a session of its own so that
// it finds no terminal, and prints its wall time in seconds, its peak
// resident memory in KiB (ru_maxrss from wait4) and its exit status.
//
//   run_child INPUT OUTPUT PROGRAM [ARG...]
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

double seconds_now()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: run_child INPUT OUTPUT PROGRAM [ARG...]\n");
        return 2;
    }
    int in = open(argv[1], O_RDONLY | O_CLOEXEC);
    int out = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (in < 0 || out < 0 || null < 0) {
        std::fprintf(stderr, "run_child: %s\n", std::strerror(errno));
        return 2;
    }
    double start = seconds_now();
    pid_t pid = fork();
    if (pid < 0) {
        std::fprintf(stderr, "run_child: fork: %s\n", std::strerror(errno));
        return 2;
    }
    if (pid == 0) {
        setsid();
        dup2(in, STDIN_FILENO);
        dup2(out, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        execvp(argv[3], argv + 3);
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) < 0) {
        if (errno != EINTR) {
            std::fprintf(stderr, "run_child: wait4: %s\n", std::strerror(errno));
            return 2;
        }
    }
    double wall = seconds_now() - start;
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::printf("%.3f %ld %d\n", wall, usage.ru_maxrss, code);
    return 0;
}
