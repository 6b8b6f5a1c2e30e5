// SPDX-License-Identifier: GPL-3.0-or-later
// The sources through libsigrok as the input/sigrok wing hands them out:
// from the modules (sigrok_module.h, session_module.h), loaded into the
// program when a run first needs one, from LIBDIR/qarnbus beside the
// program's BINDIR where it is installed, or from the program's own
// directory in the build tree.
#include "platform/host/input/sigrok/sigrok.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/host/console/console.h"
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
    for (const std::string& path : {dir + QARNBUS_MODULE_DIR "/" + file, dir + file}) {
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

const SigrokModule* sigrok_module(std::string* fault)
{
    if (!sigrok_loaded) {
        auto entry = reinterpret_cast<const SigrokModule* (*)()>(
            module_entry("libqarnbus-sigrok.so", "qarnbus_sigrok_module", fault));
        sigrok_loaded = entry ? entry() : nullptr;
    }
    return sigrok_loaded;
}

// libsigrok's reader of a session file, which the program's own hands
// over to; null, with why in *fault, when its module cannot be loaded.
std::unique_ptr<CaptureSource> libsigrok_session_file(int fd, std::string head, std::string* fault)
{
    const SigrokModule* sigrok = sigrok_module(fault);
    return sigrok ? sigrok->session_file(fd, std::move(head)) : nullptr;
}

#ifdef QARNBUS_HAVE_SESSION_READER
const SessionModule* session_module(std::string* fault)
{
    static const SessionModule* loaded = nullptr;
    if (!loaded) {
        auto entry = reinterpret_cast<const SessionModule* (*)()>(
            module_entry("libqarnbus-sessions.so", "qarnbus_session_module", fault));
        loaded = entry ? entry() : nullptr;
    }
    return loaded;
}

// QARNBUS_SESSION_READER=libsigrok: libsigrok's reader for every session
// file, as the tests compare the two.
bool session_reader_forced_off()
{
    const char* reader = std::getenv("QARNBUS_SESSION_READER");
    return reader && std::strcmp(reader, "libsigrok") == 0;
}
#endif

}  // namespace

std::unique_ptr<CaptureSource> sigrok_session_source(int fd, std::string_view head,
                                                     [[maybe_unused]] unsigned threads)
{
    std::string fault;
#ifdef QARNBUS_HAVE_SESSION_READER
    if (!session_reader_forced_off()) {
        if (const SessionModule* sessions = session_module(&fault))
            return sessions->reader(fd, std::string(head), threads, libsigrok_session_file);
        host_message("%s", fault.c_str());
    }
#endif
    if (std::unique_ptr<CaptureSource> source =
            libsigrok_session_file(fd, std::string(head), &fault))
        return source;
    host_message("%s", fault.c_str());
    return vcd_source(fd, head);
}

std::unique_ptr<CaptureSource> sigrok_input_source(int fd, const char* format, std::string* fault)
{
    const SigrokModule* sigrok = sigrok_module(fault);
    return sigrok ? sigrok->input_module(fd, format, fault) : nullptr;
}

std::unique_ptr<CaptureSource> sigrok_device_source(const char* driver, const char* config,
                                                    const char* line, std::string* fault)
{
    const SigrokModule* sigrok = sigrok_module(fault);
    return sigrok ? sigrok->device(driver, config, line, fault) : nullptr;
}

void sigrok_context_close()
{
    if (sigrok_loaded)
        sigrok_loaded->close();
}
