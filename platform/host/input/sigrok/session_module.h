// SPDX-License-Identifier: GPL-3.0-or-later
// The session reader of the program's own (session_reader.h) as a module,
// libqarnbus-sessions.so, loaded for a session file only: a plain VCD run
// does not load libdeflate and ISA-L.  Found and loaded as the libsigrok
// module is (sigrok_module.h).
#include "platform/machine/outside_core.h"
#ifndef QARNBUS_PLATFORM_HOST_INPUT_SIGROK_SESSION_MODULE_H
#define QARNBUS_PLATFORM_HOST_INPUT_SIGROK_SESSION_MODULE_H

#include <memory>
#include <string>

#include "platform/host/input/input.h"

// libsigrok's reader of the session file on fd (at its offset after
// `head`), or null, with why in *fault, when there is none.
using SessionFallback = std::unique_ptr<CaptureSource> (*)(int fd, std::string head,
                                                           std::string* fault);

struct SessionModule {
    // The reader of the session file on fd, of which `head` has been read,
    // on `threads` threads, handing `fallback` what it does not take.
    std::unique_ptr<CaptureSource> (*reader)(int fd, std::string head, unsigned threads,
                                             SessionFallback fallback);
};

// The module's entry, which the module defines.
extern "C" const SessionModule* qarnbus_session_module();

#endif
