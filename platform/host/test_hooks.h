// SPDX-License-Identifier: GPL-3.0-or-later
// What tests change in the host: console output collected in strings
// instead of written, a limit on the far memory handed out, the process
// exit handed to `hook` (which must not return: it throws), and the state
// of a fresh process; with the wings' own: scripted key presses
// (terminal.h) and the memory of the --vcd file's held changes
// (vcd_output.h).
#include "platform/machine/outside_core.h"
#ifndef QARNBUS_PLATFORM_HOST_TEST_HOOKS_H
#define QARNBUS_PLATFORM_HOST_TEST_HOOKS_H

#include <cstdint>
#include <string>

#include "platform/host/console/console.h"
#include "platform/host/outputs/outputs.h"

void dos_capture_console(std::string* out, std::string* err);
void dos_set_memory_limit(uint64_t bytes);
void dos_set_exit_hook(void (*hook)(int status));
void dos_reset();

#endif
