// SPDX-License-Identifier: GPL-3.0-or-later
// The MS-DOS services the program uses, on this host.
//
// Console and file output, far memory, the keyboard status, the time of
// day, the Ctrl-C hook and the process exit.  A pending Ctrl-C is acted on
// only inside one of these calls (and while the machine waits for more
// capture input), never between two port operations, as DOS acts on it.
#pragma once

#include <cstdint>

struct DosStream;

extern DosStream* const dos_stdout;
extern DosStream* const dos_stderr;

// Formatted output to standard output, the error stream, or an open
// stream.  A file opened by dos_open_append is in text mode: each "\n" is
// written as CR LF.  Errors are not reported back; the process exit reports
// a stream whose output was lost.
void dos_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void dos_eprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void dos_fprintf(DosStream* stream, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Opens `name` for appending in text mode: created if missing, never
// truncated, every write at the end.  Null on failure.
DosStream* dos_open_append(const char* name);
void dos_close(DosStream* stream);

// Zero-filled far memory of `words` 16-bit words, one flat block; null when
// it cannot be had (or `words` is not positive).
int16_t* dos_alloc_words(int32_t words);
void dos_free(int16_t* block);

// INT 21h function 0Bh: is a key waiting?  The key stays in the buffer.  On
// this host the end of the capture also counts as a key.
bool dos_key_waiting();

// INT 21h function 2Dh: sets the DOS time of day; returns the carry flag,
// 1 when DOS refuses the time.
int dos_set_time(uint8_t hours, uint8_t minutes, uint8_t seconds, uint8_t hundredths);

// INT 21h function 2Ch: the DOS time of day.
struct DosTime {
    uint8_t hours, minutes, seconds, hundredths;
};
DosTime dos_get_time();

// INT 23h: `handler` is called when DOS acts on Ctrl-C.  Before it runs the
// default action is put back, so a second Ctrl-C ends the process at once.
void dos_set_break_handler(void (*handler)(int));

// Ends the process: open streams flushed, the terminal given back.
[[noreturn]] void dos_exit(int status);
