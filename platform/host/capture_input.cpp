// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/host/capture_input.h"

#include <memory>

#include "platform/host/host_options.h"
#include "platform/host/line_replay.h"
#include "platform/host/progress.h"
#include "platform/host/terminal.h"
#include "platform/host/vcd_reader.h"

void capture_open_fd(int fd)
{
    std::unique_ptr<CaptureSource> source = std::make_unique<VcdReader>(fd);
    if (host_options.line)
        source->set_line_name(host_options.line);
    source->set_stop_fd(terminal_keyboard_fd());
    line_replay_open(std::move(source));
    progress_open(fd);
}

void capture_open_text(std::string_view text)
{
    line_replay_open(std::make_unique<VcdReader>(text));
}
