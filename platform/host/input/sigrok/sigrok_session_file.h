// SPDX-License-Identifier: GPL-3.0-or-later
// A sigrok session file (.sr, what PulseView saves and sigrok-cli -o
// writes) read through libsigrok.  libsigrok opens the file by name and
// needs the zip directory at its end, so a regular file is read in place
// and a pipe is first copied to an unlinked temporary file.  The zip
// directory also tells the capture's length before its samples come.
#include "platform/machine/outside_core.h"
#ifndef QARNBUS_PLATFORM_HOST_INPUT_SIGROK_SIGROK_SESSION_FILE_H
#define QARNBUS_PLATFORM_HOST_INPUT_SIGROK_SIGROK_SESSION_FILE_H

#include <string>

#include "platform/host/input/sigrok/sigrok_capture.h"

struct sr_dev_inst;

class SigrokSessionFile : public SigrokCapture {
public:
    // Reads the session file on fd (left open), of which `head`, its first
    // bytes, has been read already.
    SigrokSessionFile(int fd, std::string head);
    ~SigrokSessionFile() override;

protected:
    bool open() override;
    bool pump() override { return iterate(true); }
    // The device that loading the session opened is closed too.
    void halt() override;

private:
    bool copy_input();
    bool load(const std::string& path);

    int fd_;
    std::string head_;
    int copy_fd_ = -1;               // the unlinked copy of a pipe's input
    sr_dev_inst* device_ = nullptr;  // open while not null
};

#endif
