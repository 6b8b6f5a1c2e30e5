// SPDX-License-Identifier: GPL-3.0-or-later
// The loading of libqarnbus-sigrok.so (sigrok_module.h), into the program.
#include <dlfcn.h>
#include <unistd.h>

#include <climits>

#include "platform/host/input/sigrok/sigrok_module.h"

namespace {

// Set by the first load that works and handed out from then on. A failed load leaves it null, so a
// later call tries again.
const SigrokModule* loaded = nullptr;

// The directory of the running program, with its '/'.
std::string program_directory()
{
    char path[PATH_MAX];
    // readlink() adds no terminating zero, so the string below is built from the length it
    // returns.
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return "";
    std::string dir(path, static_cast<size_t>(n));
    // For "/opt/bin/prog" the last '/' is at 8, so the first 9 characters, "/opt/bin/", remain.
    return dir.substr(0, dir.rfind('/') + 1);
}

}  // namespace

const SigrokModule* sigrok_module(std::string* fault)
{
    if (loaded)
        return loaded;
    // Installed: LIBDIR/qarnbus from the program's BINDIR; built: beside it.
    const std::string dir = program_directory();
    std::string said;
    for (const std::string& path : {dir + QARNBUS_SIGROK_MODULE_DIR "/" QARNBUS_SIGROK_MODULE,
                                    dir + QARNBUS_SIGROK_MODULE}) {
        // An absent file leaves said empty, so the "not found" text appears only when neither
        // place has the module.
        if (access(path.c_str(), F_OK) != 0)
            continue;
        // RTLD_NOW resolves the symbols here, so that a missing one fails the load with a message
        // rather than a call in mid-capture.
        void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        auto* entry = handle ? reinterpret_cast<const SigrokModule* (*)()>(
                                   dlsym(handle, "qarnbus_sigrok_module"))
                             : nullptr;
        if (entry) {
            // The handle is kept open, since the table and its functions live in the library.
            loaded = entry();
            return loaded;
        }
        const char* error = dlerror();
        said = error ? error : path + ": no entry";
    }
    *fault = "cannot load " QARNBUS_SIGROK_MODULE ": " +
             (said.empty() ? std::string("not found beside the program or in its library") : said);
    return nullptr;
}

const SigrokModule* sigrok_module_loaded()
{
    // Asks without loading: null when no load has succeeded.
    return loaded;
}
