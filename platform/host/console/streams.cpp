// SPDX-License-Identifier: GPL-3.0-or-later
// The streams under the DOS calls and the host's own lines: text mode,
// pieces that end on a line break, and a blocked write that a signal
// interrupts.
#include "platform/host/console/streams.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "platform/host/console/progress.h"

DosStream console_stdout = {STDOUT_FILENO, false, "standard output", 0, nullptr, {}, false, 0};
DosStream console_stderr = {STDERR_FILENO, false, "error stream", 0, nullptr, {}, false, 0};

namespace {

bool console_is_terminal;
void (*interrupted_write_hook)();

// Standard output written while the run goes on is the display's: when
// standard output fails then, the display ends.  A recording writes there
// only before and after, and goes on.
bool in_run;
bool stdout_written_in_run;
bool (*stream_tap)(bool stdout, const char* text, size_t n);

void note_error(DosStream* s, int error)
{
    if (!s->error)
        s->error = error ? error : EIO;
}

// Output goes out in pieces of at most PIPE_BUF bytes that end at a line
// break where the text has one: a pipe takes such a piece whole or not at
// all, so whatever has gone out, into a file or a pipe, ends on a whole
// line unless the text itself did not.
constexpr size_t kPieceSize = PIPE_BUF;

size_t piece_length(const std::string& text, size_t from, bool whole_lines)
{
    size_t n = std::min(kPieceSize, text.size() - from);
    if (n == text.size() - from && !whole_lines)
        return n;
    size_t newline = text.rfind('\n', from + n - 1);
    if (newline != std::string::npos && newline >= from)
        return newline + 1 - from;
    // A line longer than a piece cannot go out whole.
    return whole_lines && n < kPieceSize ? 0 : n;
}

// Writes the held text out: all of it, or with `whole_lines` up to its
// last line break.  A signal that interrupts a blocked write is acted on
// there, through the hook: Ctrl-C and a signal that ends the process do not
// wait for a reader that never reads.
void write_out(DosStream* s, bool whole_lines)
{
    size_t done = 0;
    while (done < s->held.size() && !s->abandoned) {
        size_t n = piece_length(s->held, done, whole_lines);
        if (n == 0)
            break;
        ssize_t written = write(s->fd, s->held.data() + done, n);
        if (written > 0) {
            done += static_cast<size_t>(written);
        } else if (written < 0 && errno == EINTR) {
            if (interrupted_write_hook) {
                s->abandoned = true;
                interrupted_write_hook();
                s->abandoned = false;
            }
        } else {
            note_error(s, written < 0 ? errno : EIO);
            done = s->held.size();
        }
    }
    s->held.erase(0, done);
}

void put(DosStream* s, const char* text, size_t n)
{
    if (s->sink) {
        s->sink->append(text, n);
        return;
    }
    if (s->abandoned || n == 0)
        return;
    if (s == &console_stderr)
        progress_yield(text[n - 1] == '\n');
    if (s == &console_stdout && in_run)
        stdout_written_in_run = true;
    s->last = text[n - 1];
    if (stream_tap && (s == &console_stdout || s == &console_stderr) &&
        stream_tap(s == &console_stdout, text, n))
        return;
    s->held.append(text, n);
    // The error stream is not held back; a terminal gets each line as it
    // ends.
    if (s == &console_stderr)
        write_out(s, false);
    else if (s->held.size() >= kPieceSize ||
             (s == &console_stdout && console_is_terminal && std::memchr(text, '\n', n)))
        write_out(s, true);
}

}  // namespace

void streams_open()
{
    console_is_terminal = isatty(STDOUT_FILENO);
}

void stream_write(DosStream* s, const char* text, size_t n)
{
    if (!s->text_mode) {
        put(s, text, n);
        return;
    }
    const char* end = text + n;
    while (text < end) {
        const char* newline = static_cast<const char*>(std::memchr(text, '\n', end - text));
        if (!newline) {
            put(s, text, end - text);
            return;
        }
        put(s, text, newline - text);
        put(s, "\r\n", 2);
        text = newline + 1;
    }
}

void stream_vprintf(DosStream* s, const char* format, va_list args)
{
    char small[512];
    va_list again;
    va_copy(again, args);
    int n = std::vsnprintf(small, sizeof small, format, args);
    if (n < 0) {
        va_end(again);
        return;
    }
    if (static_cast<size_t>(n) < sizeof small) {
        stream_write(s, small, n);
    } else {
        std::string large(n + 1, '\0');
        std::vsnprintf(large.data(), large.size(), format, again);
        stream_write(s, large.data(), n);
    }
    va_end(again);
}

void stream_flush(DosStream* s)
{
    if (!s->sink)
        write_out(s, false);
}

void stream_end_on_whole_line(DosStream* s)
{
    if (!s->sink && !s->abandoned)
        write_out(s, true);
}

void streams_flush_terminal()
{
    if (console_is_terminal)
        stream_flush(&console_stdout);
}

void streams_end_terminal_line()
{
    // A terminal is the controlling one of the session it names.
    if (!console_is_terminal || !console_stdout.last || console_stdout.last == '\n' ||
        console_stdout.sink || tcgetsid(STDOUT_FILENO) != getsid(0))
        return;
    int fd = open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return;
    while (write(fd, "\n", 1) < 0 && errno == EINTR) {}
    close(fd);
}

void streams_on_interrupted_write(void (*hook)())
{
    interrupted_write_hook = hook;
}

void streams_in_run(bool on)
{
    in_run = on;
}

bool streams_stdout_written_in_run()
{
    return stdout_written_in_run;
}

void host_message(const char* format, ...)
{
    va_list args, again;
    va_start(args, format);
    va_copy(again, args);
    char small[512];
    int n = std::vsnprintf(small, sizeof small, format, args);
    std::string text;
    if (n >= static_cast<int>(sizeof small)) {
        text.resize(static_cast<size_t>(n) + 1);
        std::vsnprintf(text.data(), text.size(), format, again);
        text.resize(static_cast<size_t>(n));
    } else if (n > 0) {
        text.assign(small, static_cast<size_t>(n));
    }
    va_end(again);
    va_end(args);
    // One line whatever the text holds: a control byte from a name (a
    // newline in $TMPDIR) is shown escaped.
    std::string line = "qarnbus: ";
    for (char c : text) {
        unsigned char u = static_cast<unsigned char>(c);
        if (c == '\n') {
            line += "\\n";
        } else if (c == '\r') {
            line += "\\r";
        } else if ((u < 0x20 && c != '\t') || u == 0x7f) {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", u);
            line += hex;
        } else {
            line += c;
        }
    }
    line += '\n';
    put(&console_stderr, line.data(), line.size());
}

void host_stdout_reader_gone()
{
    if (!console_stdout.error)
        console_stdout.error = EPIPE;
}

void streams_tap(bool (*tap)(bool stdout, const char* text, size_t n))
{
    stream_tap = tap;
}

void streams_reset()
{
    stream_tap = nullptr;
    for (DosStream* s : {&console_stdout, &console_stderr}) {
        s->error = 0;
        s->sink = nullptr;
        s->held.clear();
        s->abandoned = false;
        s->last = 0;
    }
    stdout_written_in_run = false;
}
