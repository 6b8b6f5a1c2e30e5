// SPDX-License-Identifier: GPL-3.0-or-later
// The sources through libsigrok as the input/sigrok wing hands them out.
#include "platform/host/input/sigrok/sigrok.h"

#include "platform/host/input/sigrok/sigrok_device.h"
#include "platform/host/input/sigrok/sigrok_input_module.h"
#include "platform/host/input/sigrok/sigrok_session_file.h"

std::unique_ptr<CaptureSource> sigrok_session_source(int fd, std::string_view head)
{
    return std::make_unique<SigrokSessionFile>(fd, std::string(head));
}

std::unique_ptr<CaptureSource> sigrok_input_source(int fd, const char* format, std::string* fault)
{
    auto input = std::make_unique<SigrokInputModule>(fd, format);
    if (!input->prepare(fault))
        return nullptr;
    return input;
}

std::unique_ptr<CaptureSource> sigrok_device_source(const char* driver, const char* config,
                                                    const char* line, std::string* fault)
{
    auto device = std::make_unique<SigrokDevice>(driver, config);
    if (line)
        device->set_line_name(line);
    if (!device->prepare(fault))
        return nullptr;
    return device;
}
