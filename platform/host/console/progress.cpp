// SPDX-License-Identifier: GPL-3.0-or-later
// The status line of a replay: when it is shown, its text, drawn and erased on the error stream.
#include "platform/host/console/progress.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

uint64_t progress_due_ns = UINT64_MAX;

namespace {

// The replay reports every 10 ms of machine time: many times in a quarter
// second at any speed it reaches, and one read of the host's clock costs
// nothing next to the 10,000 port accesses in between.
constexpr uint64_t kTickNs = 10'000'000;
constexpr uint64_t kRedrawNs = 250'000'000;
// A replay over within half a second shows no line at all.
constexpr uint64_t kFirstDrawNs = 500'000'000;
// The longest line drawn; a narrower terminal gets it cut to its width.
constexpr size_t kMaxColumns = 120;
constexpr size_t kMinColumns = 20;

__extension__ typedef unsigned __int128 Wide;

struct Progress {
    int fd;                 // the error stream; -1: no status line
    uint64_t file_bytes;    // of the capture, from where the replay began
    uint64_t start_ns;      // host's clock at the start
    uint64_t next_draw_ns;  // host's clock
    bool at_line_start;     // the error stream's last text ended a line
};

Progress progress = {-1, 0, 0, 0, true};
// Columns of the screen's line that hold the status line; 0: none shown.
volatile sig_atomic_t shown;

uint64_t host_clock_ns()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1'000'000'000 + static_cast<uint64_t>(now.tv_nsec);
}

void write_all(const char* text, size_t n)
{
    while (n > 0) {
        ssize_t written = write(progress.fd, text, n);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        text += written;
        n -= static_cast<size_t>(written);
    }
}

std::string clock_time(uint64_t ns)
{
    uint64_t seconds = ns / 1'000'000'000;
    char text[32];
    std::snprintf(text, sizeof text, "%llu:%02u:%02u",
                  static_cast<unsigned long long>(seconds / 3600),
                  static_cast<unsigned>(seconds / 60 % 60), static_cast<unsigned>(seconds % 60));
    return text;
}

// Drawn over the line shown, from its first column; the blanks after a
// shorter text clear the rest of the longer one.  Only a job in the
// terminal's foreground draws, as a background job must not write over the
// screen of another program.
void draw(const std::string& text)
{
    if (tcgetpgrp(progress.fd) != getpgrp())
        return;
    struct winsize size;
    size_t columns = ioctl(progress.fd, TIOCGWINSZ, &size) == 0 && size.ws_col ? size.ws_col : 80;
    if (columns < kMinColumns)
        return;
    size_t n = std::min({text.size(), columns - 1, kMaxColumns});
    size_t old = static_cast<size_t>(shown);
    char line[kMaxColumns + 1];
    line[0] = '\r';
    std::memcpy(line + 1, text.data(), n);
    size_t width = std::max(n, old);
    std::memset(line + 1 + n, ' ', width - n);
    shown = static_cast<sig_atomic_t>(width);
    write_all(line, 1 + width);
}

}  // namespace

void progress_open(int capture_fd)
{
    struct stat capture, err, out;
    if (fstat(capture_fd, &capture) != 0 || !S_ISREG(capture.st_mode))
        return;
    if (!isatty(STDERR_FILENO) || fstat(STDERR_FILENO, &err) != 0)
        return;
    if (isatty(STDOUT_FILENO) && fstat(STDOUT_FILENO, &out) == 0 && out.st_rdev == err.st_rdev)
        return;
    off_t at = lseek(capture_fd, 0, SEEK_CUR);
    progress.fd = STDERR_FILENO;
    progress.file_bytes =
        at >= 0 && capture.st_size > at ? static_cast<uint64_t>(capture.st_size - at) : 0;
    progress.start_ns = host_clock_ns();
    progress.next_draw_ns = progress.start_ns + kFirstDrawNs;
    progress.at_line_start = true;
    progress_due_ns = kTickNs;
}

void progress_tick(uint64_t now, const ReplayReach& reach)
{
    progress_due_ns = now + kTickNs;
    uint64_t clock = host_clock_ns();
    if (clock < progress.next_draw_ns || !progress.at_line_start)
        return;
    progress.next_draw_ns = clock + kRedrawNs;
    // Until its end is read the capture's length is estimated, unless the
    // source knows it: its last time read, scaled by the file's size over
    // the bytes read to it.
    uint64_t total = reach.ended ? reach.read_ns : reach.length_ns;
    bool estimated = total == 0 && !reach.ended;
    if (estimated) {
        uint64_t consumed = reach.bytes_read;
        total = consumed
                    ? static_cast<uint64_t>(Wide(reach.read_ns) * progress.file_bytes / consumed)
                    : 0;
    }
    draw(progress_text(now, total, estimated, clock - progress.start_ns));
}

void progress_yield(bool ends_line)
{
    if (progress.fd < 0)
        return;
    progress_erase();
    progress.at_line_start = ends_line;
}

void progress_erase()
{
    size_t width = static_cast<size_t>(shown);
    if (width == 0)
        return;
    int saved_errno = errno;
    char blank[kMaxColumns + 2];
    blank[0] = '\r';
    std::memset(blank + 1, ' ', width);
    blank[width + 1] = '\r';
    shown = 0;
    write_all(blank, width + 2);
    errno = saved_errno;
}

void progress_close()
{
    if (progress.fd >= 0)
        progress_erase();
    progress = {-1, 0, 0, 0, true};
    progress_due_ns = UINT64_MAX;
}

std::string progress_text(uint64_t now_ns, uint64_t total_ns, bool estimated, uint64_t wall_ns)
{
    std::string text = "qarnbus: capture ";
    text += clock_time(now_ns);
    if (total_ns) {
        uint64_t percent =
            now_ns >= total_ns ? 100 : static_cast<uint64_t>(Wide(now_ns) * 100 / total_ns);
        if (estimated)
            percent = std::min<uint64_t>(percent, 99);
        text += estimated ? " of ~" : " of ";
        text += clock_time(total_ns);
        text += ", " + std::to_string(percent) + "%";
    }
    if (wall_ns) {
        uint64_t tenths = static_cast<uint64_t>(Wide(now_ns) * 10 / wall_ns);
        char speed[40];
        if (tenths < 100)
            std::snprintf(speed, sizeof speed, ", %u.%ux real time",
                          static_cast<unsigned>(tenths / 10), static_cast<unsigned>(tenths % 10));
        else
            std::snprintf(speed, sizeof speed, ", %llux real time",
                          static_cast<unsigned long long>(tenths / 10));
        text += speed;
    }
    return text;
}
