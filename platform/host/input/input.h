// SPDX-License-Identifier: GPL-3.0-or-later
// The input wing: the capture sources behind one interface
// (capture_source.h), the VCD source (vcd_reader.h) and the replay of the
// bus line onto the printer port's pin 11 (line_replay.h).  Over the
// console and the machine; the sources through libsigrok (input/sigrok/)
// build on its interface, and the host's top chooses among them.
#include "platform/machine/outside_core.h"
#ifndef QARNBUS_PLATFORM_HOST_INPUT_INPUT_H
#define QARNBUS_PLATFORM_HOST_INPUT_INPUT_H

#include "platform/host/input/capture_source.h"
#include "platform/host/input/line_finder.h"
#include "platform/host/input/line_replay.h"
#include "platform/host/input/vcd_reader.h"

#endif
