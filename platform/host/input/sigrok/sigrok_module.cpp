// SPDX-License-Identifier: GPL-3.0-or-later
// The entry of libqarnbus-sigrok.so: its capture sources, made for the
// program that loaded it.
#include "platform/host/input/sigrok/sigrok_module.h"

#include "platform/host/input/sigrok/sigrok_context.h"
#include "platform/host/input/sigrok/sigrok_device.h"
#include "platform/host/input/sigrok/sigrok_input_module.h"
#include "platform/host/input/sigrok/sigrok_session_file.h"

namespace {

// Nothing is checked here: the file is first examined in the source's open(), so its faults show
// up there and not as a null.
std::unique_ptr<CaptureSource> session_file(int fd, std::string head)
{
    return std::make_unique<SigrokSessionFile>(fd, std::move(head));
}

std::unique_ptr<CaptureSource> device(const char* driver, const char* config, const char* line,
                                      std::string* fault)
{
    auto source = std::make_unique<SigrokDevice>(driver, config);
    if (line)
        source->set_line_name(line);
    // On failure the unique_ptr destroys the source, and *fault already holds the reason.
    if (!source->prepare(fault))
        return nullptr;
    return source;
}

std::unique_ptr<CaptureSource> input_module(int fd, const char* format, std::string* fault)
{
    auto source = std::make_unique<SigrokInputModule>(fd, format);
    if (!source->prepare(fault))
        return nullptr;
    return source;
}

// Filled by position, so the order must follow the fields of SigrokModule.
const SigrokModule kModule = {session_file, device, input_module, sigrok_context_close};

}  // namespace

// C linkage keeps the name unmangled, which is how the loader's dlsym() finds it. The table is
// static and stays valid while the library is loaded.
extern "C" const SigrokModule* qarnbus_sigrok_module()
{
    return &kModule;
}
