// SPDX-License-Identifier: GPL-3.0-or-later
// The host's hints on a command line: what a refused argument lacked, and
// where a capture goes when one was named as an argument.  The program's
// own messages and usage screen stay as they are; a hint is one line after
// them.
#include "platform/machine/outside_core.h"
#ifndef QARNBUS_PLATFORM_HOST_ARGUMENT_HINTS_H
#define QARNBUS_PLATFORM_HOST_ARGUMENT_HINTS_H

#include <string>
#include <vector>

struct CommandLine {
    std::vector<const char*> typed;    // as typed, the host's options included
    std::vector<const char*> program;  // the program's arguments, argv[0] first
};

// The hint for the program's argument `refused`, or "" when the program's
// own message says enough.  A hint is one line, or lines joined by "\n"
// where one would pass 80 columns.
std::string refused_argument_hint(const CommandLine& line, int refused);

// The hint for the first of the program's arguments before `accepted_end`
// that begins with '/' and names an existing file, which the program takes
// for an option of the DOS form (/data/x.vcd is /d), or "": how it was
// read, then on a line of its own where a capture goes.
std::string slash_path_hint(const CommandLine& line, int accepted_end);

#endif
