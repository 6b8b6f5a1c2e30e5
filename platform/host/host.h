// SPDX-License-Identifier: GPL-3.0-or-later
// The host's top, under the DOS services: what it does before the
// program's entry, its lines held until the program's first, and Ctrl-C.
// Its own lines go through host_message (console/streams.h).
#include "platform/machine/outside_core.h"
#ifndef QARNBUS_PLATFORM_HOST_HOST_H
#define QARNBUS_PLATFORM_HOST_HOST_H

#include <string>

// The first thing the process does: a standard descriptor it was started
// without is held by /dev/null, so that no file opened later takes its
// number and gets the text meant for the closed stream.
void host_hold_standard_descriptors();

// `hook` runs once, when the program installs its break handler: its
// command line has been read (its -o file opened and checked) and its run
// begins.  The host creates its own outputs then.
void dos_at_run_start(void (*hook)());

// What DOS and the C runtime have ready before the program's entry: the
// machine powered on at the host's local time, the capture on standard
// input, the keyboard, the signals.
void dos_startup();

// A host line (without "qarnbus: ") held until the program's first lines
// are out: said after the first message once the run has begun.
void host_message_after_first_lines(const std::string& line);

// What the Ctrl-C signal does: noted for the next DOS call while a handler
// is installed, the default action otherwise.
void dos_ctrl_c();

#endif
