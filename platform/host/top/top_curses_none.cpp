// SPDX-License-Identifier: GPL-3.0-or-later
// The live view's terminal in a build without ncurses: never usable.
#include "platform/host/top/top_curses.h"

bool curses_built(std::string* why)
{
    *why = "--top needs ncurses: install libncurses-dev and rebuild";
    return false;
}

bool curses_usable(int, std::string*)
{
    return false;
}

bool curses_open(int)
{
    return false;
}

void curses_size(int* rows, int* columns)
{
    *rows = 0;
    *columns = 0;
}

bool curses_resized()
{
    return false;
}

void curses_draw(const std::vector<ScreenLine>&) {}

void curses_close() {}

void curses_leave() {}

void curses_enter_again() {}
