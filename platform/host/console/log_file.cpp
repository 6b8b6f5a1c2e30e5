// SPDX-License-Identifier: GPL-3.0-or-later
// A host output file: created through the output guard; at its close a lost write is named.
#include "platform/host/console/log_file.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/host/console/output_guard.h"
#include "platform/host/console/streams.h"

bool log_file_create(LogFile& log, const char* option, const char* name)
{
    if (!name)
        return true;
    if (std::strcmp(name, "-") == 0) {
        log.file = stdout;
        log.name = "standard output";
        return true;
    }
    std::string label = std::string(option) + "=" + name;
    OutputFile out = output_open(label.c_str(), name, false);
    if (out.fd >= 0)
        log.file = fdopen(out.fd, "w");
    if (!log.file) {
        if (!out.refused)
            host_message("cannot create %s: %s", name, std::strerror(errno));
        if (out.fd >= 0)
            ::close(out.fd);
        return false;
    }
    log.name = name;
    return true;
}

void log_file_flush(LogFile& log)
{
    if (log.file)
        std::fflush(log.file);
}

bool log_file_close(LogFile& log)
{
    if (!log.file)
        return true;
    bool lost = std::fflush(log.file) != 0 || std::ferror(log.file);
    int error = errno;
    if (log.file == stdout) {
        // Standard output stays open; a reader that has gone ends the
        // process quietly (dos_exit).
        log.file = nullptr;
        if (lost && error == EPIPE) {
            host_stdout_reader_gone();
            return true;
        }
    } else {
        lost = std::fclose(log.file) != 0 || lost;
    }
    if (lost)
        host_message("%s: %s", log.name.c_str(), std::strerror(error ? error : EIO));
    log.file = nullptr;
    return !lost;
}
