// SPDX-License-Identifier: GPL-3.0-or-later
// Which source reads the capture, as the host's options and the input say,
// handed to the line replay.
#include "platform/machine/outside_core.h"
#ifndef QARNBUS_PLATFORM_HOST_CAPTURE_INPUT_H
#define QARNBUS_PLATFORM_HOST_CAPTURE_INPUT_H

#include <string_view>

// Makes ready the capture that --driver (a device: found, opened, set up
// and acquiring) or --input-format (an input module) names.  False, after a
// message on the error stream, when it cannot be had: the program ends
// before the run.
bool capture_prepare();

// True when the capture comes from a device, not from standard input.
bool capture_from_device();

// Replays the capture read from fd, which stays open for the run: the
// line as --line names it, a key on the keyboard ending a capture that
// stalls, and the status line for a capture file.  The source is the one
// capture_prepare() made ready, or else the input's first bytes say: a
// sigrok session file, or VCD.
void capture_open_fd(int fd);

// Replays the VCD capture in `text`, which must outlive the replay.
void capture_open_text(std::string_view text);

#endif
