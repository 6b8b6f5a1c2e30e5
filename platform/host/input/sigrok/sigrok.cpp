// SPDX-License-Identifier: GPL-3.0-or-later
// The sources through libsigrok as the input/sigrok wing hands them out.
#include "platform/host/input/sigrok/sigrok.h"

#include "platform/host/input/sigrok/sigrok_device.h"
#include "platform/host/input/sigrok/sigrok_input_module.h"
#include "platform/host/input/sigrok/sigrok_session_file.h"
#ifdef QARNBUS_HAVE_SESSION_READER
#include "platform/host/input/sigrok/session_reader.h"
#endif

namespace {

// libsigrok's reader of a session file, which the program's own hands
// over to.
std::unique_ptr<CaptureSource> libsigrok_session_file(int fd, std::string head)
{
    return std::make_unique<SigrokSessionFile>(fd, std::move(head));
}

}  // namespace

std::unique_ptr<CaptureSource> sigrok_session_source(int fd, std::string_view head,
                                                     [[maybe_unused]] unsigned threads)
{
#ifdef QARNBUS_HAVE_SESSION_READER
    if (!session_reader_forced_off())
        return std::make_unique<SessionReader>(fd, std::string(head), threads,
                                               libsigrok_session_file);
#endif
    return libsigrok_session_file(fd, std::string(head));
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
