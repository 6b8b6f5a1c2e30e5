// SPDX-License-Identifier: GPL-3.0-or-later
// Outputs that would overwrite the capture or one another.
//
// Every output file is claimed by its name before anything is created or
// emptied, and opened through output_open, which checks the file once more
// by its device and inode.  An output that is the capture's file, or the
// file of another output, is refused with one line on the error stream that
// names both.  Only regular files and names still to be created are
// compared: a device or a fifo may well take two outputs.
//
// A host output joins the check with output_claim before the program runs
// (main.cpp claims them all before the program opens its -o file) and
// output_open, with the same label, when it is created.
#include "platform/machine/outside_core.h"
#ifndef QARNBUS_PLATFORM_HOST_CONSOLE_OUTPUT_GUARD_H
#define QARNBUS_PLATFORM_HOST_CONSOLE_OUTPUT_GUARD_H

// The capture is read from `fd`; `label` names it in a message ("the
// capture on standard input").
void output_guard_input(int fd, const char* label);

// Claims the file open on `fd`, standard output or the error stream, which
// `label` names ("standard output"): false, after the message, when it is
// the capture's file.  The two streams are not compared with each other
// (`> log 2>&1`), but every output claimed later is compared with them.  A
// message that would go onto the capture through the error stream goes to
// the terminal instead, or nowhere.
bool output_claim_stream(int fd, const char* label);

// Claims the file `name` for the output that `label` names in a message
// ("--words=x").  False, after the message, when it is the capture's file or
// that of an output claimed before.  Outputs of the same `kind` are not
// compared with one another (the program's -o files, of which only the
// last is written to).
bool output_claim(const char* label, const char* name, const char* kind = "");

// Whether `name` can be opened for writing, found out without changing
// anything: a regular file is opened without being emptied, a missing one
// created and removed at once; a device or a fifo is not opened.  False,
// after "cannot create NAME: REASON", when it cannot, so that a run that
// would be refused is refused before any output is emptied.
bool output_check(const char* name);

struct OutputFile {
    int fd;        // open for writing, or -1 (errno says why, unless refused)
    bool refused;  // the file turned out to be the capture's or another output's
};

// Opens `name` for writing, claimed first if it is not yet: appended to, or
// emptied, but only once the open file has passed the check.  Created if
// missing, with the mode 0666 less the umask.
OutputFile output_open(const char* label, const char* name, bool append, const char* kind = "");

// `hook` runs when a signal interrupts the open of an output that waits (a
// fifo with no reader yet), before the open is tried again: the host acts
// on the signal there (one that ends the process ends it).
void output_guard_on_interrupt(void (*hook)());

// Forgets the claims and the capture: the state of a fresh process.
void output_guard_reset();

#endif
