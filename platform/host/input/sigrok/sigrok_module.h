// SPDX-License-Identifier: GPL-3.0-or-later
// The capture sources through libsigrok as a module of their own,
// libqarnbus-sigrok.so, loaded only when a run needs one: a plain VCD run
// does not pay for libsigrok and the libraries it brings (their loading
// alone is some 10 M instructions and 5 MiB).  The module is found next
// to the program (the build tree) or in its library directory
// (LIBDIR/qarnbus, installed) by the wing's face (sigrok.cpp); it calls
// back into the program, which exports its symbols for it.
#include "platform/machine/outside_core.h"
#ifndef QARNBUS_PLATFORM_HOST_INPUT_SIGROK_SIGROK_MODULE_H
#define QARNBUS_PLATFORM_HOST_INPUT_SIGROK_SIGROK_MODULE_H

#include <memory>
#include <string>

#include "platform/host/input/input.h"

struct SigrokModule {
    // A sigrok session file on fd, of which `head` has been read.
    std::unique_ptr<CaptureSource> (*session_file)(int fd, std::string head);
    // The device --driver names, found, opened, set up as `config` says and
    // acquiring, the line named `line` (null: the first); or null, after
    // the source is gone, with why in *fault.
    std::unique_ptr<CaptureSource> (*device)(const char* driver, const char* config,
                                             const char* line, std::string* fault);
    // The input module --input-format names, over fd; or null, with why in
    // *fault.
    std::unique_ptr<CaptureSource> (*input_module)(int fd, const char* format, std::string* fault);
    // Closes libsigrok's context: the state of a fresh process.
    void (*close)();
};

// The module's entry, which the module defines.
extern "C" const SigrokModule* qarnbus_sigrok_module();

#endif
