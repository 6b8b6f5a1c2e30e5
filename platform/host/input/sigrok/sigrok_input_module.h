// SPDX-License-Identifier: GPL-3.0-or-later
// A capture in one of sigrok's input formats (binary, csv, vcd, ...) read
// from a file descriptor through libsigrok's input module of that name, fed
// as the input arrives, so that a live pipe is decoded as it comes.
#include "platform/machine/outside_core.h"
#ifndef QARNBUS_PLATFORM_HOST_INPUT_SIGROK_SIGROK_INPUT_MODULE_H
#define QARNBUS_PLATFORM_HOST_INPUT_SIGROK_SIGROK_INPUT_MODULE_H

#include <string>

#include "platform/host/input/sigrok/sigrok_capture.h"

struct sr_input;
typedef struct _GString GString;

class SigrokInputModule : public SigrokCapture {
public:
    // Reads fd (left open) as `format` says: "NAME[:KEY=VALUE...]", the
    // module and its options as sigrok-cli's -I takes them.
    SigrokInputModule(int fd, std::string format);
    ~SigrokInputModule() override;

    // Finds the module and sets its options: false, with one line's worth
    // in *fault ("no input format named 'bin'"), when it cannot.
    bool prepare(std::string* fault);

protected:
    bool open() override;
    bool pump() override;

private:
    bool send();

    int fd_;
    std::string format_;
    const sr_input* input_ = nullptr;
    GString* block_ = nullptr;
    bool device_added_ = false;
    bool input_ended_ = false;
};

#endif
