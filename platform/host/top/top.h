// SPDX-License-Identifier: GPL-3.0-or-later
// --top: a live view of the bus on the controlling terminal, drawn through
// ncurses on /dev/tty so that standard output stays the program's.  A
// header with the capture and the bus's figures, a row per address with
// its traffic and the health wing's figures and verdict, the latest lines
// of the program's display, the error stream's latest line and the view's
// keys.  While it is up, what the program and the host write to the
// terminal is held, and written out in order when it closes; a stream that
// is a file or a pipe gets its bytes as without the view.
//
// The view's own keys (kTopSortKey, kTopFreezeKey) are taken by the host
// through the keyboard's filter (terminal.h): the program never sees them.
// Every other key is the program's, as without the view.
#include "platform/machine/outside_core.h"
#ifndef QARNBUS_PLATFORM_HOST_TOP_TOP_H
#define QARNBUS_PLATFORM_HOST_TOP_TOP_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/host/health/health.h"

class CaptureSource;

// Whether the view can be had: a controlling terminal that the terminal
// library can drive.  Otherwise false, with what is missing in `why`.
bool top_check(std::string* why);

// Opens the view; `source` names the capture ("standard input",
// "--input=cap.vcd", "--driver=demo"), `live` when it is a device.
// Nothing happens when top_check() fails.
void top_open(const std::string& source, bool live);
bool top_is_open();

// A result of the decoder with its health (pulse_widths.h).
void top_result(const ResultHealth& result);
// The replay's tick (line_replay.h): machine time has reached `now`.
void top_replay_tick(uint64_t now, const CaptureSource* source);
// Redraws the view when a redraw is due (a few times a second) and takes
// the view's keys; cheap when none is.
void top_tick();

// The capture ended the run: the view holds its final figures until a key,
// or until `interrupted` (checked whenever a signal comes) says so.
void top_hold(bool (*interrupted)());

// Closes the view: the terminal as it was, then what the view held, in
// the order it came.
void top_close();

// The state of a fresh process.
void top_reset();

#endif
