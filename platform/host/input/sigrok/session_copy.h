// SPDX-License-Identifier: GPL-3.0-or-later
// A session file that comes on a pipe, copied whole to a temporary file
// that is unlinked at once: a zip archive is read from its end, so both
// session readers need it in a file.
#include "platform/machine/outside_core.h"
#ifndef QARNBUS_PLATFORM_HOST_INPUT_SIGROK_SESSION_COPY_H
#define QARNBUS_PLATFORM_HOST_INPUT_SIGROK_SESSION_COPY_H

#include <cstdint>
#include <string>

#include "platform/host/input/input.h"

enum class SessionCopy {
    kCopied,   // *copy_fd holds the input, its offset after `head`
    kStopped,  // a key was pressed while the pipe stalled: the capture ends
    kFailed,   // *fault says why ("cannot copy it from the pipe: ...")
};

// Copies `head` (the input's first bytes, read already) and the rest of
// fd to a new temporary file in $TMPDIR (or /tmp), waiting for input as
// `hooks` say; *bytes counts what was read.  *copy_fd is set (and the
// caller's to close) whenever the file was made.
SessionCopy copy_session_input(int fd, const std::string& head, const CaptureHooks& hooks,
                               int* copy_fd, uint64_t* bytes, std::string* fault);

#endif
