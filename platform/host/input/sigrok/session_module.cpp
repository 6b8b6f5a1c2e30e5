// SPDX-License-Identifier: GPL-3.0-or-later
// program that loaded it.
#include "platform/host/input/sigrok/session_module.h"

#include "platform/host/input/sigrok/session_reader.h"

namespace {

// Gives the program its way into this library: one exported C function returns a constant table
// whose single entry builds a SessionReader, the head moved into it.
std::unique_ptr<CaptureSource> reader(int fd, std::string head, unsigned threads,
                                      SessionFallback fallback)
{
    return std::make_unique<SessionReader>(fd, std::move(head), threads, fallback);
}

const SessionModule kModule = {reader};

}  // namespace

extern "C" const SessionModule* qarnbus_session_module()
{
    return &kModule;
}
