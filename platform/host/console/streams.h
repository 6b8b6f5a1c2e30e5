// SPDX-License-Identifier: GPL-3.0-or-later
// The streams under the DOS calls (standard output, the error stream, the
// program's -o files) as DOS writes them, and the host's own lines on the
// error stream.  A signal that interrupts a blocked write is handed to a
// hook that the DOS calls install, which acts on it there.
#include "platform/machine/outside_core.h"
#ifndef QARNBUS_PLATFORM_HOST_CONSOLE_STREAMS_H
#define QARNBUS_PLATFORM_HOST_CONSOLE_STREAMS_H

#include <cstdarg>
#include <cstddef>
#include <string>

struct DosStream {
    int fd;
    bool text_mode;     // "\n" written as CR LF
    std::string name;   // as the error message names it
    int error;          // errno of the first write that failed, or 0
    std::string* sink;  // tests: collect the text here instead
    std::string held;   // written by the program, not yet out
    bool abandoned;     // a write blocked when the process came to an end
    char last;          // the last byte written, 0 before any
};

extern DosStream console_stdout;
extern DosStream console_stderr;

// Notes whether standard output is a terminal, which gets each line as it
// ends.
void streams_open();

// Writes `text` to the stream: held, and written out in whole lines as
// pieces fill; the error stream at once, after the status line is erased.
void stream_write(DosStream* s, const char* text, size_t n);
void stream_vprintf(DosStream* s, const char* format, va_list args)
    __attribute__((format(printf, 2, 0)));

// Writes out all that the stream holds.
void stream_flush(DosStream* s);
// Writes out what the stream holds up to its last line break, unless its
// writes were abandoned: the stream ends on a whole line.
void stream_end_on_whole_line(DosStream* s);
// Standard output on a terminal is written out, before the keyboard is
// looked at.
void streams_flush_terminal();
// On the controlling terminal the host's lines and the shell's prompt are
// not glued to the listing's last line: when standard output is that
// terminal, a newline written to /dev/tty ends an unfinished one, so that
// standard output carries the program's bytes alone whatever it is.  After
// standard output is flushed.
void streams_end_terminal_line();

// `hook` acts on a signal that interrupted a blocked write (a Ctrl-C, a
// signal that ends the process), so that the write does not wait for a
// reader that never reads.  Meanwhile the stream's writes are dropped.
void streams_on_interrupted_write(void (*hook)());

// While `on`, a write to standard output counts as written during the run
// (the display's, which ends when standard output fails).
void streams_in_run(bool on);
bool streams_stdout_written_in_run();

// A line of the host layer's own on the error stream, "qarnbus: " first.
void host_message(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The columns of a host line after "qarnbus: ", in 80.
inline constexpr size_t kHostColumns = 80 - 9;

// A write to standard output outside the DOS calls (the word log's "-")
// found its reader gone.
void host_stdout_reader_gone();

// `tap` (null: none) is handed the text of standard output (`stdout`
// true) and of the error stream before they hold it; the text it takes
// (true) is not written.  The live view holds the terminal's text so.
void streams_tap(bool (*tap)(bool stdout, const char* text, size_t n));

// The streams as a fresh process has them.
void streams_reset();

#endif
