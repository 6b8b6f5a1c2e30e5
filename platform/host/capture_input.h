// SPDX-License-Identifier: GPL-3.0-or-later
// Where the capture comes from and which source reads it, as the host's
// options and the input say, handed to the line replay.
#include "platform/machine/outside_core.h"
#ifndef QARNBUS_PLATFORM_HOST_CAPTURE_INPUT_H
#define QARNBUS_PLATFORM_HOST_CAPTURE_INPUT_H

#include <string_view>

// Opens the file that --input names ("-": standard input).  False, after a
// message on the error stream, when it cannot be opened for reading.
bool capture_input_open();

// The descriptor the capture is read from: --input's file, or standard
// input.
int capture_input_fd();

// Makes ready the capture that --driver (a device: found, opened, set up
// and acquiring) or --input-format (an input module) names.  False, after a
// message on the error stream, when it cannot be had: the program ends
// before the run.
bool capture_prepare();

// True when the capture comes from a device, not from the input.
bool capture_from_device();

// Replays the capture read from fd, which stays open for the run: the
// line as --line names it, a key on the keyboard ending a capture that
// stalls, and the status line for a capture file.  The source is the one
// capture_prepare() made ready, or else the one the input's first bytes
// call for: a sigrok session file, or VCD.  The input is first read, and
// the capture's header with it, at the machine's first access.
void capture_open_fd(int fd);

// Replays the VCD capture in `text`, which must outlive the replay.
void capture_open_text(std::string_view text);

#endif
