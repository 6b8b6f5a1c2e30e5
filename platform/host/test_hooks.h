// SPDX-License-Identifier: GPL-3.0-or-later
// What tests change in the host: console output collected in strings
// instead of written, a limit on the far memory handed out, the process
// exit handed to `hook` (which must not return: it throws), scripted key
// presses, the memory of the --vcd file's held changes, and the state of a
// fresh process.
#include "platform/machine/outside_core.h"
#ifndef QARNBUS_PLATFORM_HOST_TEST_HOOKS_H
#define QARNBUS_PLATFORM_HOST_TEST_HOOKS_H

#include <cstddef>
#include <cstdint>
#include <string>

void dos_capture_console(std::string* out, std::string* err);
void dos_set_memory_limit(uint64_t bytes);
void dos_set_exit_hook(void (*hook)(int status));
void dos_reset();

// A key is waiting from machine time `ns` on, until the scripts are
// cleared (dos_reset clears them).
void keyboard_press_at(uint64_t ns);
void keyboard_script_clear();

// The memory the --vcd file's held changes may take before they go to a
// temporary file, in chunks of `chunk_size` (0: the usual figures), for
// the word log opened next.
void vcd_output_set_held_memory(size_t limit, size_t chunk_size);

#endif
