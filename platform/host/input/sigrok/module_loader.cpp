// SPDX-License-Identifier: GPL-3.0-or-later
// The loading of the modules (sigrok_module.h, session_module.h) into the
// program: from LIBDIR/qarnbus beside the program's BINDIR where it is
// installed, or from the program's own directory in the build tree.
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/host/input/sigrok/session_module.h"
#include "platform/host/input/sigrok/sigrok_module.h"

namespace {

// The directory of the running program, with its '/'.
std::string program_directory()
{
    char path[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return "";
    std::string dir(path, static_cast<size_t>(n));
    return dir.substr(0, dir.rfind('/') + 1);
}

// The entry `entry` of the module `file`, or null with why in *fault.
void* module_entry(const char* file, const char* entry, std::string* fault)
{
    const std::string dir = program_directory();
    std::string said;
    for (const std::string& path :
         {dir + QARNBUS_MODULE_DIR "/" + file, dir + file}) {
        if (access(path.c_str(), F_OK) != 0)
            continue;
        void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        void* symbol = handle ? dlsym(handle, entry) : nullptr;
        if (symbol)
            return symbol;
        const char* error = dlerror();
        said = error ? error : path + ": no entry";
    }
    *fault = std::string("cannot load ") + file + ": " +
             (said.empty() ? std::string("not beside the program nor in its library") : said);
    return nullptr;
}

const SigrokModule* sigrok_loaded = nullptr;
const SessionModule* session_loaded = nullptr;

}  // namespace

const SigrokModule* sigrok_module(std::string* fault)
{
    if (!sigrok_loaded) {
        auto entry = reinterpret_cast<const SigrokModule* (*)()>(
            module_entry("libqarnbus-sigrok.so", "qarnbus_sigrok_module", fault));
        sigrok_loaded = entry ? entry() : nullptr;
    }
    return sigrok_loaded;
}

const SigrokModule* sigrok_module_loaded()
{
    return sigrok_loaded;
}

const SessionModule* session_module(std::string* fault)
{
    if (!session_loaded) {
        auto entry = reinterpret_cast<const SessionModule* (*)()>(
            module_entry("libqarnbus-sessions.so", "qarnbus_session_module", fault));
        session_loaded = entry ? entry() : nullptr;
    }
    return session_loaded;
}

bool session_reader_forced_off()
{
    const char* reader = std::getenv("QARNBUS_SESSION_READER");
    return reader && std::strcmp(reader, "libsigrok") == 0;
}
