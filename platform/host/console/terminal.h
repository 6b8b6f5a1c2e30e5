// SPDX-License-Identifier: GPL-3.0-or-later
// The keyboard: the controlling terminal, in non-canonical mode without echo
// while the program runs, so that a key press is seen at once; the keys
// are consumed when the program ends, so that none reaches the next command.
#include "platform/machine/outside_core.h"
#ifndef QARNBUS_PLATFORM_HOST_CONSOLE_TERMINAL_H
#define QARNBUS_PLATFORM_HOST_CONSOLE_TERMINAL_H

#include <cstdint>

// Takes the keyboard from `fd` if it is a terminal in the foreground; with
// `fd` negative, from the controlling terminal.  Without one, no key is ever
// pressed.
void terminal_open_keyboard(int fd);

// True while a key press is waiting unread, and the process is in the
// terminal's foreground: in the background, what is typed is the shell's.
// With a key filter, the keys the filter takes are read and are no key
// waiting; the first it does not take is read too and counts as waiting
// until the end.
bool terminal_key_waiting();

// `own` (null: none) is given each key typed from now on, and says whether
// it is the host's own key (a key of the live view), which the program
// never sees.
void terminal_key_filter(bool (*own)(unsigned char key));

// `restore` (null: none) runs first whenever the terminal is given back:
// it must be safe in a signal handler.
void terminal_restore_hook(void (*restore)());
bool terminal_in_foreground();
// The keyboard's descriptor, -1 without one.
int terminal_keyboard_fd();

// Gives the terminal back as it was.  Safe in a signal handler; harmless
// when the terminal was never taken.
void terminal_restore();

// At the program's end: the keys pressed during the run are consumed, so
// that none reaches the shell, and the terminal is given back.  Safe in a
// signal handler.
void terminal_end();

// Takes the terminal again after the process was stopped and continued.
void terminal_resume();

// Takes the terminal if the process has come back to the foreground (a job
// started in the background, then brought back with fg); looks at most
// every 50 ms of the host's time.
void terminal_look();

// True once a key press scripted by a test is due at `now`.
bool keyboard_script_pressed(uint64_t now);
// Tests: a key is waiting from machine time `ns` on, until the scripts are
// cleared (dos_reset clears them).
void keyboard_press_at(uint64_t ns);
void keyboard_script_clear();

#endif
