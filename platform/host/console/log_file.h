// SPDX-License-Identifier: GPL-3.0-or-later
// A file the host writes of its own (--words, --vcd, --gtkw): created before
// the run, and a write that failed named at its close.
#include "platform/machine/outside_core.h"
#ifndef QARNBUS_PLATFORM_HOST_CONSOLE_LOG_FILE_H
#define QARNBUS_PLATFORM_HOST_CONSOLE_LOG_FILE_H

#include <cstdio>
#include <string>

struct LogFile {
    std::FILE* file = nullptr;  // null: not wanted
    std::string name;
};

// Creates the file `name` (null: none wanted; "-": standard output) for the
// option that `option` names ("--words"), through the check that it
// clobbers neither the capture nor another output.  False after a message.
bool log_file_create(LogFile& log, const char* option, const char* name);
void log_file_flush(LogFile& log);
// False after a message when a write to the file failed.
bool log_file_close(LogFile& log);

#endif
