// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/host/capture_input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/host/host.h"
#include "platform/host/host_options.h"
#include "platform/host/line_replay.h"
#include "platform/host/progress.h"
#include "platform/host/terminal.h"
#include "platform/host/vcd_reader.h"

namespace {

int input_fd = STDIN_FILENO;

}  // namespace

bool capture_input_open()
{
    const char* name = host_options.input;
    input_fd = STDIN_FILENO;
    if (!name || std::strcmp(name, "-") == 0)
        return true;
    int fd = open(name, O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd >= 0 && fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        close(fd);
        fd = -1;
        errno = EISDIR;
    }
    if (fd < 0) {
        host_message("cannot open %s: %s", name, std::strerror(errno));
        return false;
    }
    input_fd = fd;
    return true;
}

int capture_input_fd()
{
    return input_fd;
}

void capture_open_fd(int fd)
{
    std::unique_ptr<CaptureSource> source = std::make_unique<VcdReader>(fd);
    if (host_options.line)
        source->set_line_name(host_options.line);
    source->set_stop_fd(terminal_keyboard_fd(), terminal_in_foreground);
    line_replay_open(std::move(source));
    progress_open(fd);
    line_replay_begin();
}

void capture_open_text(std::string_view text)
{
    line_replay_open(std::make_unique<VcdReader>(text));
}
