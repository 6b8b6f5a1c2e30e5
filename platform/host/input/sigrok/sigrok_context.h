// SPDX-License-Identifier: GPL-3.0-or-later
// libsigrok in this process: its one context, opened on first use, and
// what it said.  Its log is kept from the error stream; the last error or
// warning it logged is at hand to say why a call failed.  With
// QARNBUS_SIGROK_LOG=N in the environment (0 to 5, as sigrok-cli's -l), its
// log up to level N goes to the error stream as "qarnbus: sigrok: ..."
// lines.
#include "platform/machine/outside_core.h"
#ifndef QARNBUS_PLATFORM_HOST_INPUT_SIGROK_SIGROK_CONTEXT_H
#define QARNBUS_PLATFORM_HOST_INPUT_SIGROK_SIGROK_CONTEXT_H

#include <csignal>
#include <string>

struct sr_context;

// The context, or null after a message in *fault when libsigrok cannot
// start.
sr_context* sigrok_context(std::string* fault);

// libsigrok's last error or warning since sigrok_said_clear(), without its
// module's name ("Cannot set 'samplerate' to 0."), or empty.
std::string sigrok_said();
void sigrok_said_clear();

// What a failed call returned, in libsigrok's words, with what it logged:
// "invalid argument (Cannot set 'samplerate' to 0.)".
std::string sigrok_error(int code);

// Closes the context; the state of a fresh process.
void sigrok_context_close();

// While one lives, the calling thread has every signal blocked but those
// of a fault, so that a thread that libsigrok or a library under it
// (libusb's event thread) starts meanwhile, which takes its mask, never
// runs a handler: the host's signals go to the main thread alone.
class SignalsBlocked {
public:
    SignalsBlocked();
    ~SignalsBlocked();
    SignalsBlocked(const SignalsBlocked&) = delete;
    SignalsBlocked& operator=(const SignalsBlocked&) = delete;

private:
    sigset_t before_;
};

#endif
