#include "platform/host/terminal.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "platform/host/test_hooks.h"

namespace {

int keyboard_fd = -1;
bool keyboard_owned;  // opened here, closed at the end
volatile bool taken;  // the terminal's settings were changed
struct termios saved;
uint64_t scripted_press_ns = UINT64_MAX;

void take_terminal()
{
    struct termios raw = saved;
    // ISIG stays on: Ctrl-C still raises SIGINT.
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(keyboard_fd, TCSANOW, &raw) == 0)
        taken = true;
}

}  // namespace

void terminal_open_keyboard(int fd)
{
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
    // A job in the background would be stopped by changing the terminal;
    // it still sees key presses, in whatever mode the terminal is.
    if (tcgetpgrp(fd) == getpgrp())
        take_terminal();
}

bool terminal_key_waiting()
{
    if (keyboard_fd < 0)
        return false;
    int pending = 0;
    return ioctl(keyboard_fd, FIONREAD, &pending) == 0 && pending > 0;
}

int terminal_keyboard_fd()
{
    return keyboard_fd;
}

void terminal_restore()
{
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
    if (taken)
        tcflush(keyboard_fd, TCIFLUSH);
    terminal_restore();
}

void terminal_resume()
{
    if (keyboard_fd >= 0 && !taken && tcgetpgrp(keyboard_fd) == getpgrp())
        take_terminal();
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
