// SPDX-License-Identifier: GPL-3.0-or-later
// The capture's source chosen by --input-format or --driver, or else by the input's first bytes.
#include "platform/host/capture_input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "platform/host/console/console.h"
#include "platform/host/host_options.h"
#include "platform/host/input/input.h"
#include "platform/host/input/sigrok/sigrok.h"

namespace {

// Chooses where the capture is read from and which CaptureSource reads it, then hands that source
// to the line replay. Calls build on one another through the state here: capture_input_open() sets
// input_fd, capture_prepare() may build a source on it, and capture_open_fd() takes that source or
// picks one from the input's first bytes.
int input_fd = STDIN_FILENO;

// The source that --input-format or --driver names, made ready before the
// run; null for the others, which the input's first bytes choose.
std::unique_ptr<CaptureSource> prepared;
// Stays true after capture_open_fd() has moved the source out of prepared, so it can still be
// asked then.
bool prepared_device;

// A zip archive's first bytes: a sigrok session file.
constexpr std::string_view kZipSignature = "PK\x03\x04";

// The input's first bytes, up to the signature's length or its end.  Read
// at the machine's first access, as the capture's header is, and awaited
// as the header is: Ctrl-C acted on, a key ending the capture.
std::string read_head(int fd)
{
    std::string head(kZipSignature.size(), '\0');
    size_t got = 0;
    while (got < head.size() &&
           line_replay_wait_for_input(fd, terminal_keyboard_fd(), terminal_in_foreground)) {
        ssize_t n = read(fd, head.data() + got, head.size() - got);
        if (n > 0)
            got += static_cast<size_t>(n);
        else if (n == 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK))
            break;  // the end, or a fault that the reader meets again
    }
    head.resize(got);
    return head;
}

// At the process's exit, before any object with a destructor is gone: a
// source through libsigrok frees what libsigrok holds for it, and
// libsigrok logs and calls back while it does.
void release_sources()
{
    prepared.reset();
    line_replay_release();
#ifdef QARNBUS_HAVE_LIBSIGROK
    sigrok_context_close();
#endif
}

// Registered after every object of static duration is made, so that it
// runs before their destructors.
void release_sources_at_exit()
{
    static bool registered = false;
    if (!registered)
        registered = std::atexit(release_sources) == 0;
}

std::unique_ptr<CaptureSource> source_for(int fd)
{
    std::string head = read_head(fd);
#ifdef QARNBUS_HAVE_LIBSIGROK
    if (head == kZipSignature)
        return sigrok_session_source(fd, head, host_threads());
#endif
    return vcd_source(fd, head);
}

}  // namespace

bool capture_input_open()
{
    const char* name = host_options.input;
    input_fd = STDIN_FILENO;
    if (!name || std::strcmp(name, "-") == 0)
        return true;
    int fd = open(name, O_RDONLY | O_CLOEXEC);
    struct stat st;
    // Opening a directory read-only succeeds, so it is caught here. EISDIR is set after close(),
    // which may change errno.
    if (fd >= 0 && fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        close(fd);
        fd = -1;
        errno = EISDIR;
    }
    if (fd < 0) {
        host_message("cannot open %s: %s", name, std::strerror(errno));
        return false;
    }
    input_fd = fd;
    return true;
}

int capture_input_fd()
{
    return input_fd;
}

bool capture_prepare()
{
    const char* needs = host_options.driver         ? "--driver"
                        : host_options.input_format ? "--input-format"
                                                    : nullptr;
    if (!needs)
        return true;
#ifdef QARNBUS_HAVE_LIBSIGROK
    release_sources_at_exit();
    std::string fault;
    if (host_options.driver) {
        prepared = sigrok_device_source(host_options.driver, host_options.config, host_options.line,
                                        &fault);
        prepared_device = true;
    } else {
        prepared = sigrok_input_source(input_fd, host_options.input_format, &fault);
    }
    if (!prepared)
        host_message("%s", fault.c_str());
    return prepared != nullptr;
#else
    host_message("%s needs libsigrok: install libsigrok-dev and rebuild", needs);
    return false;
#endif
}

bool capture_from_device()
{
    return prepared_device;
}

namespace {

// At the machine's first access: the source chosen, its header read.
void open_input()
{
    release_sources_at_exit();
    std::unique_ptr<CaptureSource> source = prepared ? std::move(prepared) : source_for(input_fd);
    if (host_options.line)
        source->set_line_name(host_options.line);
    source->set_stop_fd(terminal_keyboard_fd(), terminal_in_foreground, terminal_key_waiting);
    line_replay_open(std::move(source));
    // --top shows the capture's time and speed itself, on the terminal the
    // status line would be drawn over.
    if (!prepared_device && !host_options.top)
        progress_open(input_fd);
    line_replay_begin();
}

}  // namespace

void capture_open_fd(int fd)
{
    input_fd = fd;
    line_replay_open_at_first_access(open_input);
}

void capture_open_text(std::string_view text)
{
    line_replay_open(vcd_source(text));
}
