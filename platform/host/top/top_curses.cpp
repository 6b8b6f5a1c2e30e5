// SPDX-License-Identifier: GPL-3.0-or-later
// The live view's terminal through ncurses (newterm on the terminal's own
// descriptor, never on standard output).
#include "platform/host/top/top_curses.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include <sys/ioctl.h>
#include <unistd.h>

#include <curses.h>
#include <term.h>

namespace {

// Drives one ncurses screen on a given descriptor, with its state in a single `curses` object that
// the functions below share. A caller tests the terminal with curses_usable(), opens it, then
// alternates curses_size() and curses_draw() until curses_close(). A window change only sets a
// flag, which the next curses_size() acts on. The leave and enter strings are prepared at opening,
// so that leaving takes nothing but write().
struct Curses {
    SCREEN* screen;
    FILE* out;
    FILE* in;
    int fd;
    bool colours;
    // What leaves the view's screen and what enters it again, written with
    // write() so that a signal handler can: the library's own calls cannot.
    char leave[128];
    size_t leave_size;
    char enter[128];
    size_t enter_size;
};

Curses curses;
volatile sig_atomic_t resized;

// From 1: pair 0 is the terminal's own default colours.
enum Pair : short { kPairOk = 1, kPairMarginal, kPairFailing, kPairMessage };

extern "C" void on_window_change(int)
{
    resized = 1;
}

// The terminal's string capability `name`, or "" where it has none.
const char* capability(const char* name)
{
    char* s = tigetstr(const_cast<char*>(name));
    // tigetstr() gives -1 for a name that is no string capability and null for one the terminal
    // lacks; both become "", which join() adds as nothing.
    return s && s != reinterpret_cast<char*>(-1) ? s : "";
}

// Stops before a part that would not fit whole, so no escape sequence is cut: with 120 of 128
// bytes used, a part of 8 is left out. The result has no terminating null; the returned size goes
// with it.
size_t join(char* out, size_t room, std::initializer_list<const char*> parts)
{
    size_t n = 0;
    for (const char* part : parts) {
        size_t length = std::strlen(part);
        if (n + length >= room)
            break;
        std::memcpy(out + n, part, length);
        n += length;
    }
    return n;
}

// Without colours, marginal and failing still differ, by bold against bold standout.
attr_t attribute(Tint tint)
{
    bool c = curses.colours;
    switch (tint) {
    case Tint::kTitle:
        return A_REVERSE | A_BOLD;
    case Tint::kHeads:
        return A_BOLD;
    case Tint::kOk:
        return c ? COLOR_PAIR(kPairOk) | A_BOLD : A_NORMAL;
    case Tint::kMarginal:
        return c ? COLOR_PAIR(kPairMarginal) | A_BOLD : A_BOLD;
    case Tint::kFailing:
        return c ? COLOR_PAIR(kPairFailing) | A_BOLD : A_BOLD | A_STANDOUT;
    case Tint::kKeys:
        return A_REVERSE;
    case Tint::kMessage:
        return c ? COLOR_PAIR(kPairMessage) : A_NORMAL;
    default:
        return A_NORMAL;
    }
}

void write_all(const char* text, size_t n)
{
    while (n > 0) {
        // write() may take only part of the text; an error ends the attempt.
        ssize_t written = write(curses.fd, text, n);
        if (written <= 0)
            return;
        text += written;
        n -= static_cast<size_t>(written);
    }
}

}  // namespace

bool curses_built(std::string*)
{
    return true;
}

bool curses_usable(int fd, std::string* why)
{
    // Given somewhere to put the error, setupterm() returns it; with null it would print a message
    // and exit the process.
    int error = 0;
    if (setupterm(nullptr, fd, &error) != OK) {
        const char* type = std::getenv("TERM");
        *why = error == -1 ? "no terminfo database"
                           : std::string("TERM '") + (type ? type : "") + "' is not known";
        return false;
    }
    // Read before del_curterm() frees the description it comes from.
    bool addressable = *capability("cup") != '\0';
    const char* type = std::getenv("TERM");
    del_curterm(cur_term);
    if (!addressable) {
        *why = std::string("TERM '") + (type ? type : "") + "' cannot move the cursor";
        return false;
    }
    return true;
}

bool curses_open(int fd)
{
    // The library's own handler would wait for a read of a key; the view
    // asks the size at each draw instead.
    struct sigaction action = {};
    action.sa_handler = on_window_change;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGWINCH, &action, nullptr);
    curses.fd = fd;
    // Duplicates, so that the fclose() calls in curses_close() leave the caller's descriptor open.
    curses.out = fdopen(dup(fd), "w");
    curses.in = fdopen(dup(fd), "r");
    if (!curses.out || !curses.in)
        return false;
    curses.screen = newterm(nullptr, curses.out, curses.in);
    if (!curses.screen)
        return false;
    set_term(curses.screen);
    curses.colours = has_colors();
    if (curses.colours) {
        start_color();
        // Makes -1 valid in init_pair(): the terminal's own background.
        use_default_colors();
        init_pair(kPairOk, COLOR_GREEN, -1);
        init_pair(kPairMarginal, COLOR_YELLOW, -1);
        init_pair(kPairFailing, COLOR_RED, -1);
        init_pair(kPairMessage, COLOR_CYAN, -1);
    }
    curs_set(0);
    leaveok(stdscr, TRUE);
    // After newterm(), which loads the description that capability() reads.
    curses.leave_size = join(curses.leave, sizeof curses.leave,
                             {capability("sgr0"), capability("cnorm"), capability("rmcup")});
    curses.enter_size =
        join(curses.enter, sizeof curses.enter, {capability("smcup"), capability("civis")});
    return true;
}

// term.h names its capabilities as macros (lines, columns): the names
// here keep clear of them.
void curses_size(int* height, int* width)
{
    struct winsize size;
    // A size of zero is ignored; resizeterm() brings LINES and COLS up to date.
    if (resized && ioctl(curses.fd, TIOCGWINSZ, &size) == 0 && size.ws_row && size.ws_col &&
        (size.ws_row != LINES || size.ws_col != COLS))
        resizeterm(size.ws_row, size.ws_col);
    resized = 0;
    *height = LINES;
    *width = COLS;
}

void curses_draw(const std::vector<ScreenLine>& screen)
{
    // werase(), as wclear() would force a full repaint.
    werase(stdscr);
    int y = 0;
    for (const ScreenLine& line : screen) {
        // One write per run of equal tints: tints 1 1 3 3 3 give two characters at column 0 and
        // three at column 2. `tints` needs an entry for each byte of `text`, and the byte offset
        // serves as the column.
        for (size_t i = 0; i < line.text.size();) {
            size_t j = i;
            while (j < line.text.size() && line.tints[j] == line.tints[i])
                j++;
            wattrset(stdscr, attribute(static_cast<Tint>(line.tints[i])));
            mvwaddnstr(stdscr, y, static_cast<int>(i), line.text.data() + i,
                       static_cast<int>(j - i));
            i = j;
        }
        y++;
    }
    wattrset(stdscr, A_NORMAL);
    wnoutrefresh(stdscr);
    doupdate();
}

void curses_close()
{
    if (!curses.screen)
        return;
    endwin();
    // Before the streams close, since the screen uses them.
    delscreen(curses.screen);
    std::fclose(curses.out);
    std::fclose(curses.in);
    // The null screen makes a second close, or a later curses_leave(), do nothing.
    curses = Curses{};
    signal(SIGWINCH, SIG_DFL);
}

void curses_leave()
{
    if (curses.screen)
        write_all(curses.leave, curses.leave_size);
}

void curses_enter_again()
{
    if (!curses.screen)
        return;
    // The terminal's modes as the library had them for the view, which the
    // shell's replaced meanwhile.
    reset_prog_mode();
    write_all(curses.enter, curses.enter_size);
    // The library's record of the terminal no longer holds, so the next refresh must repaint
    // everything.
    clearok(curscr, TRUE);
}

bool curses_resized()
{
    return resized != 0;
}
