// SPDX-License-Identifier: GPL-3.0-or-later
// The status line of a long replay.  While a capture file is replayed with
// the error stream on a terminal and standard output elsewhere, one line on
// the error stream shows the capture time reached, the capture's length (an
// estimate from the file's size until its end is read), the part done and the
// replay speed.  It is erased before anything else goes to the error stream
// and at the end, so that the screen, and every stream that is not a
// terminal, ends byte for byte as it would without it.
#include "platform/machine/outside_core.h"
#ifndef QARNBUS_PLATFORM_HOST_CONSOLE_PROGRESS_H
#define QARNBUS_PLATFORM_HOST_CONSOLE_PROGRESS_H

#include <cstdint>
#include <string>

// How far the replay has read the capture, as the status line shows it.
struct ReplayReach {
    bool ended;           // the capture's end has been read
    uint64_t read_ns;     // the last time read: the capture's end, once ended
    uint64_t length_ns;   // the capture's length where the source knows it, else 0
    uint64_t bytes_read;  // of the capture's file, up to read_ns
};

// The machine time at which the replay next calls progress_tick():
// UINT64_MAX while there is no status line.  The replay also catches up by
// then, so that an idle line still reaches it.
extern uint64_t progress_due_ns;

// Shows the status line from now on if the capture on capture_fd is a
// regular file, the error stream a terminal and standard output not that
// terminal.
void progress_open(int capture_fd);

// At machine time `now`, at or past progress_due_ns: reads the host's clock
// and redraws the line, at most four times a second.
void progress_tick(uint64_t now, const ReplayReach& reach);

// Before text goes to the error stream: the line is erased, and drawn again
// only if the text ends a line.
void progress_yield(bool ends_line);

// Erases the line until the next redraw.  Safe in a signal handler.
void progress_erase();

// Erases the line for good; the state of a fresh process.
void progress_close();

// The line's text at machine time now_ns, wall_ns after the replay began,
// of a capture total_ns long (0: not known; estimated: from the file's size).
std::string progress_text(uint64_t now_ns, uint64_t total_ns, bool estimated, uint64_t wall_ns);

#endif
