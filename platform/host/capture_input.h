// SPDX-License-Identifier: GPL-3.0-or-later
// Which source reads the capture, as the host's options and the input say,
// handed to the line replay.
#include "platform/machine/outside_core.h"
#ifndef QARNBUS_PLATFORM_HOST_CAPTURE_INPUT_H
#define QARNBUS_PLATFORM_HOST_CAPTURE_INPUT_H

#include <string_view>

// Replays the capture read from fd, which stays open for the run: the
// line as --line names it, a key on the keyboard ending a capture that
// stalls, and the status line for a capture file.
void capture_open_fd(int fd);

// Replays the VCD capture in `text`, which must outlive the replay.
void capture_open_text(std::string_view text);

#endif
