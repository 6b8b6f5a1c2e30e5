// SPDX-License-Identifier: GPL-3.0-or-later
// The input wing: the capture sources behind one interface
// (capture_source.h), the VCD source, and the replay of the bus line onto
// the printer port's pin 11 (line_replay.h).  Over the console and the
// machine; the sources through libsigrok (input/sigrok/) build on its
// interface, and the host's top chooses among them.
#include "platform/machine/outside_core.h"
#ifndef QARNBUS_PLATFORM_HOST_INPUT_INPUT_H
#define QARNBUS_PLATFORM_HOST_INPUT_INPUT_H

#include <memory>
#include <string_view>

#include "platform/host/input/capture_source.h"
#include "platform/host/input/line_finder.h"
#include "platform/host/input/line_replay.h"

// The VCD source (vcd_reader.h) of the capture read from `fd`, whose first
// bytes `head` have been read already; of the text `text`, which must
// outlive it.
std::unique_ptr<CaptureSource> vcd_source(int fd, std::string_view head);
std::unique_ptr<CaptureSource> vcd_source(std::string_view text);

#endif
