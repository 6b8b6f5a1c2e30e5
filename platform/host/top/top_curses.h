// SPDX-License-Identifier: GPL-3.0-or-later
// The live view's lines on the terminal, through ncurses: a screen of its
// own on the terminal's descriptor, redrawn by difference (no flicker),
// left and entered again from the alternate screen.  Built without ncurses,
// none of it is usable and top_check() says so.
#include "platform/machine/outside_core.h"
#ifndef QARNBUS_PLATFORM_HOST_TOP_TOP_CURSES_H
#define QARNBUS_PLATFORM_HOST_TOP_TOP_CURSES_H

#include <string>
#include <vector>

#include "platform/host/top/top_screen.h"

// Whether the build has the terminal library; otherwise false, with what
// to do.
bool curses_built(std::string* why);

// Whether the terminal on `fd` (its type from TERM) can show the view;
// otherwise false, with the reason.
bool curses_usable(int fd, std::string* why);

// Takes the terminal on `fd` for the view: the alternate screen, no cursor.
bool curses_open(int fd);
// The screen's size, as the terminal says it now (after a resize too).
void curses_size(int* rows, int* columns);
// True once the terminal's size changed since the last curses_size().
bool curses_resized();
// Draws `lines` from the top, what changed only.
void curses_draw(const std::vector<ScreenLine>& lines);
// Gives the terminal back: the screen as before the view, the cursor.
void curses_close();

// Leaves the view's screen at once, from a signal handler: the normal
// screen, the cursor and plain text back.
void curses_leave();
// After curses_leave(), when the process has the terminal again: the
// view's screen back, drawn whole at the next curses_draw().
void curses_enter_again();

#endif
