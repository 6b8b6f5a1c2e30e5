// SPDX-License-Identifier: GPL-3.0-or-later
// A live capture from a device through libsigrok's driver: the device
// found and opened, configured, and acquiring with only the bus channel
// enabled where the driver allows it, its samples decoded as they come.
// The acquisition is stopped and the device closed however the capture
// ends: at the end of a limited acquisition, on a fault, on stop().
#include "platform/machine/outside_core.h"
#ifndef QARNBUS_PLATFORM_HOST_INPUT_SIGROK_SIGROK_DEVICE_H
#define QARNBUS_PLATFORM_HOST_INPUT_SIGROK_SIGROK_DEVICE_H

#include <string>

#include "platform/host/input/sigrok/sigrok_capture.h"

class SigrokDevice : public SigrokCapture {
public:
    // `driver` is "NAME[:conn=...]", `config` "KEY=VALUE[:KEY=VALUE...]"
    // or null, as sigrok-cli's -d and --config take them.
    SigrokDevice(std::string driver, const char* config);
    ~SigrokDevice() override;

    // Finds, opens and configures the device and starts the acquisition:
    // false, with one line's worth in *fault naming what failed in
    // libsigrok's words, when it cannot.  The line is chosen here, so
    // set_line_name() comes first.
    bool prepare(std::string* fault);

    // The bytes of samples that have come.
    uint64_t bytes_consumed() const override { return samples_.samples() * samples_.unitsize(); }

protected:
    bool open() override { return running_; }
    bool pump() override;
    void halt() override;

private:
    bool find_device(std::string* fault);
    bool configure(std::string* fault);
    void enable_line_only();

    std::string driver_;
    std::string config_;
    sr_dev_inst* device_ = nullptr;
    bool device_open_ = false;
    unsigned key_watch_ = 0;  // the GLib source that watches the keyboard
    // A key that ends the capture was pressed; the hook says which input
    // on the keyboard is one (null: any).
    struct KeyWatch {
        bool pressed = false;
        bool (*is_key)() = nullptr;
    };
    KeyWatch key_;
};

#endif
