// SPDX-License-Identifier: GPL-3.0-or-later
// The keyboard on the controlling terminal: taken, read without waiting, given back, scripted keys.
#include "platform/host/console/terminal.h"

#include <csignal>
#include <ctime>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

int keyboard_fd = -1;
bool keyboard_owned;  // opened here, closed at the end
volatile bool taken;  // the terminal's settings were changed
// The process group was the terminal's foreground when last looked at; the
// keys pressed meanwhile are the process's, not the shell's.
volatile bool foreground;
struct termios saved;
// Given back for good at the program's end: a continue after it does not
// take the terminal again.
volatile sig_atomic_t given_back;
uint64_t scripted_press_ns = UINT64_MAX;
bool (*key_filter)(unsigned char key);
bool program_key;  // a key the filter did not take was read
void (*restore_hook)();

// A job in the background that the shell brings back (fg) is not told
// so by a signal: it looks, this often, while it has not the terminal.
constexpr uint64_t kLookEveryMs = 50;
uint64_t last_look_ms;

// Taken from the settings the terminal has now: those the shell gives a
// job in the foreground, which the end of the run puts back.
void take_terminal()
{
    if (given_back || tcgetattr(keyboard_fd, &saved) != 0)
        return;
    struct termios raw = saved;
    // ISIG stays on: Ctrl-C still raises SIGINT.
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    // Taken before it is changed: a handler that gives it back meanwhile
    // (a signal that ends the process) finds it to give back.
    taken = true;
    if (tcsetattr(keyboard_fd, TCSANOW, &raw) != 0)
        taken = false;
}

}  // namespace

void terminal_open_keyboard(int fd)
{
    given_back = 0;
    if (fd < 0) {
        fd = open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC);
        if (fd < 0)
            return;
        keyboard_owned = true;
    }
    keyboard_fd = fd;
    if (!isatty(fd) || tcgetattr(fd, &saved) != 0) {
        keyboard_fd = -1;
        if (keyboard_owned)
            close(fd);
        return;
    }
    // A job in the background leaves the terminal alone (changing it would
    // stop the job) until it comes to the foreground; what is typed
    // meanwhile is the shell's.
    foreground = tcgetpgrp(fd) == getpgrp();
    if (foreground)
        take_terminal();
}

bool terminal_key_waiting()
{
    if (keyboard_fd < 0 || !foreground)
        return false;
    if (program_key)
        return true;
    int pending = 0;
    if (ioctl(keyboard_fd, FIONREAD, &pending) != 0 || pending <= 0)
        return false;
    if (!key_filter)
        return true;
    for (; pending > 0; pending--) {
        unsigned char key;
        if (read(keyboard_fd, &key, 1) != 1)
            return false;
        if (!key_filter(key)) {
            program_key = true;
            return true;
        }
    }
    return false;
}

void terminal_key_filter(bool (*own)(unsigned char key))
{
    key_filter = own;
    program_key = false;
}

void terminal_restore_hook(void (*restore)())
{
    restore_hook = restore;
}

int terminal_keyboard_fd()
{
    return keyboard_fd;
}

void terminal_restore()
{
    if (restore_hook)
        restore_hook();
    // TCSANOW: TCSAFLUSH would wait for the output to drain, and output
    // stopped by Ctrl-S never does.
    if (taken) {
        tcsetattr(keyboard_fd, TCSANOW, &saved);
        taken = false;
    }
}

void terminal_end()
{
    // Only a terminal taken in the foreground: the input of a background
    // job's terminal belongs to the foreground program.
    given_back = 1;
    if (taken)
        tcflush(keyboard_fd, TCIFLUSH);
    terminal_restore();
}

void terminal_resume()
{
    if (keyboard_fd < 0 || taken)
        return;
    foreground = tcgetpgrp(keyboard_fd) == getpgrp();
    if (foreground)
        take_terminal();
}

bool terminal_in_foreground()
{
    return foreground;
}

void terminal_look()
{
    if (keyboard_fd < 0 || taken)
        return;
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    uint64_t now_ms = static_cast<uint64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
    if (now_ms - last_look_ms < kLookEveryMs)
        return;
    last_look_ms = now_ms;
    // A stop or a continue that comes meanwhile waits: it changes the
    // terminal too.
    sigset_t stops, before;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTSTP);
    sigaddset(&stops, SIGCONT);
    sigprocmask(SIG_BLOCK, &stops, &before);
    terminal_resume();
    sigprocmask(SIG_SETMASK, &before, nullptr);
}

void keyboard_press_at(uint64_t ns)
{
    if (ns < scripted_press_ns)
        scripted_press_ns = ns;
}

bool keyboard_script_pressed(uint64_t now)
{
    return now >= scripted_press_ns;
}

void keyboard_script_clear()
{
    scripted_press_ns = UINT64_MAX;
}
