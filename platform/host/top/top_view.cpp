// SPDX-License-Identifier: GPL-3.0-or-later
// The live view: its state, what it holds of the console, its keys, and
// the figures it gathers into a screen.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <deque>
#include <memory>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "platform/host/console/console.h"
#include "platform/host/input/input.h"
#include "platform/host/outputs/outputs.h"
#include "platform/host/top/top.h"
#include "platform/host/top/top_curses.h"
#include "platform/host/top/top_figures.h"
#include "platform/host/top/top_rows.h"
#include "platform/machine/pc_at.h"

namespace {

// A few redraws a second: the figures of an interval move slower than that.
constexpr uint64_t kRedrawNs = 200'000'000;
// The display's lines kept for the pane, more than any terminal shows.
constexpr size_t kPaneLines = 400;
// A held piece of text: its stream first, then up to this many bytes.
constexpr size_t kHeldPiece = 4096;
constexpr char kHeldStdout = 'o';
constexpr char kHeldStderr = 'e';

struct TopView {
    bool open;
    int fd;  // the terminal, /dev/tty
    std::string source;
    bool live;
    bool hold_stdout, hold_stderr;  // the stream is the terminal
    uint64_t opened_wall_ns, opened_machine_ns;
    uint64_t next_draw_ns;
    bool frozen, by_margin, ended;
    uint64_t ended_wall_ns;
    uint64_t intervals_seen;     // of those the figures closed, told to the rows
    volatile sig_atomic_t left;  // the screen was left for a signal
    std::string line_name;
    uint64_t samplerate_hz;
    std::deque<std::string> pane;
    std::string pane_partial;
    std::string message, message_partial;
    std::unique_ptr<SpillQueue> held;
    TopScreenData shown;  // what the screen shows, kept while frozen
};

TopView view;

bool top_console(bool stdout, const char* text, size_t n);

uint64_t wall_ns()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1'000'000'000 + static_cast<uint64_t>(now.tv_nsec);
}

// A held piece: its stream, its length in two bytes, its text.
constexpr size_t kPieceHead = 3;

void hold(char stream, const char* text, size_t n)
{
    while (n > 0) {
        size_t piece = std::min(n, kHeldPiece);
        char* room = view.held->room(piece + kPieceHead);
        room[0] = stream;
        room[1] = static_cast<char>(piece & 0xFF);
        room[2] = static_cast<char>(piece >> 8);
        std::copy(text, text + piece, room + kPieceHead);
        view.held->push(piece + kPieceHead);
        text += piece;
        n -= piece;
    }
}

void write_all(int fd, const char* text, size_t n)
{
    while (n > 0) {
        ssize_t written = write(fd, text, n);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        text += written;
        n -= static_cast<size_t>(written);
    }
}

// Each held piece to its stream, in the order they came.
void write_held()
{
    while (!view.held->empty()) {
        std::string_view pieces = view.held->front();
        size_t at = 0;
        while (at + kPieceHead <= pieces.size()) {
            size_t n = static_cast<unsigned char>(pieces[at + 1]) |
                       static_cast<size_t>(static_cast<unsigned char>(pieces[at + 2])) << 8;
            write_all(pieces[at] == kHeldStdout ? STDOUT_FILENO : STDERR_FILENO,
                      pieces.data() + at + kPieceHead, n);
            at += kPieceHead + n;
        }
        view.held->pop(at);
    }
}

// A line is shown up to the widest terminal's width; the rest of a longer
// one (no line break for ever) is not kept.
constexpr size_t kLineKept = 1024;

void take_lines(std::string& partial, const char* text, size_t n, void (*line)(std::string&&))
{
    for (size_t i = 0; i < n; i++) {
        if (text[i] == '\n') {
            line(std::move(partial));
            partial.clear();
        } else if (text[i] != '\r' && partial.size() < kLineKept) {
            partial += text[i];
        }
    }
}

void pane_line(std::string&& line)
{
    view.pane.push_back(std::move(line));
    if (view.pane.size() > kPaneLines)
        view.pane.pop_front();
}

void message_line(std::string&& line)
{
    view.message = std::move(line);
}

bool own_key(unsigned char key)
{
    switch (key) {
    case kTopSortKey:
    case kTopSortKey - 'a' + 'A':
        view.by_margin = !view.by_margin;
        break;
    case kTopFreezeKey:
    case kTopFreezeKey - 'a' + 'A':
        view.frozen = !view.frozen;
        break;
    default:
        return false;
    }
    view.next_draw_ns = 0;
    return true;
}

extern "C" void leave_screen()
{
    view.left = 1;
    curses_leave();
}

TopScreenData gather()
{
    TopScreenData d;
    d.source = view.source;
    d.line = view.line_name;
    d.samplerate_hz = view.samplerate_hz;
    // The machine runs on past the capture's end until the program looks.
    d.capture_ns = std::min(pc_at.now_ns, bus_capture_end_reached());
    d.live = view.live;
    // The speed of the replay, not of the hold after it.
    uint64_t wall = (view.ended ? view.ended_wall_ns : wall_ns()) - view.opened_wall_ns;
    d.speed = wall ? static_cast<double>(pc_at.now_ns - view.opened_machine_ns) /
                         static_cast<double>(wall)
                   : 0;
    TopBus bus = top_figures_bus();
    d.words_per_s = top_rate(bus.last.words, bus.interval_ns);
    d.load_permille = top_permille(bus.last.busy_ns, bus.interval_ns);
    // The counts are the health figures', as --stats says them at the end.
    BusSummary health = bus_stats_summary();
    d.words = health.words;
    d.flagged = health.warned_words;
    d.syncs = health.syncs;
    d.sync_losses = health.sync_losses_total;
    d.resets = health.resets_no_pulse + health.resets_long_pulse;
    d.ended = view.ended;
    d.by_margin = view.by_margin;
    top_rows(bus, &d.rows, &d.small_addresses);
    top_rows_sort(d.rows, view.by_margin);
    d.pane.assign(view.pane.begin(), view.pane.end());
    if (!view.pane_partial.empty())
        d.pane.push_back(view.pane_partial);
    d.pane_title = view.hold_stdout ? "the program's display (standard output)"
                                    : "the program's display (standard output goes elsewhere)";
    d.message = view.message_partial.empty() ? view.message : view.message_partial;
    return d;
}

// The intervals the figures closed since the rows last heard.
void intervals_closed()
{
    uint64_t closed = top_figures_bus().intervals;
    top_rows_intervals_closed(closed - view.intervals_seen);
    view.intervals_seen = closed;
}

void draw()
{
    if (view.left) {
        if (!terminal_in_foreground())
            return;
        view.left = 0;
        curses_enter_again();
    }
    bool frozen = view.frozen && !view.ended;
    if (!frozen || view.shown.source.empty())
        view.shown = gather();
    view.shown.frozen = frozen;
    view.shown.ended = view.ended;
    view.shown.by_margin = view.by_margin;
    int rows, columns;
    curses_size(&rows, &columns);
    curses_draw(top_screen_lines(view.shown, rows, columns));
    top_rows_drawn();
}

}  // namespace

bool top_check(std::string* why)
{
    if (!curses_built(why))
        return false;
    int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        *why = "--top needs a terminal: --stats or --summary=FILE give the figures";
        return false;
    }
    std::string what;
    bool usable = curses_usable(fd, &what);
    close(fd);
    if (!usable)
        *why = "--top: " + what + ": --stats, --summary=FILE";
    return usable;
}

void top_open(const std::string& source, bool live)
{
    int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return;
    if (!curses_open(fd)) {
        close(fd);
        return;
    }
    view.open = true;
    view.fd = fd;
    view.source = source;
    view.live = live;
    view.hold_stdout = isatty(STDOUT_FILENO);
    view.hold_stderr = isatty(STDERR_FILENO);
    view.opened_wall_ns = wall_ns();
    view.opened_machine_ns = pc_at.now_ns;
    view.next_draw_ns = 0;
    view.held = std::make_unique<SpillQueue>();
    top_figures_start();
    top_rows_reset();
    view.intervals_seen = 0;
    terminal_key_filter(own_key);
    terminal_restore_hook(leave_screen);
    streams_tap(top_console);
    top_tick();
}

bool top_is_open()
{
    return view.open;
}

namespace {

// Text that the program (`stdout`: on standard output) or the host writes
// while the view is up: shown in the view, and held for later when the
// stream is the terminal.
bool top_console(bool stdout, const char* text, size_t n)
{
    if (stdout)
        take_lines(view.pane_partial, text, n, pane_line);
    else
        take_lines(view.message_partial, text, n, message_line);
    bool held = stdout ? view.hold_stdout : view.hold_stderr;
    if (held)
        hold(stdout ? kHeldStdout : kHeldStderr, text, n);
    return held;
}

}  // namespace

void top_result(const ResultHealth& result)
{
    if (!view.open)
        return;
    top_figures_result(result, bus_capture_end_reached());
    intervals_closed();
}

void top_replay_tick(uint64_t now, const CaptureSource* source)
{
    if (!view.open)
        return;
    top_figures_time(now, bus_capture_end_reached());
    intervals_closed();
    if (source) {
        view.line_name = source->line_shown();
        view.samplerate_hz = source->samplerate();
    }
    top_tick();
}

void top_tick()
{
    if (!view.open)
        return;
    uint64_t now = wall_ns();
    if (now < view.next_draw_ns && !curses_resized())
        return;
    // The view's keys are taken here; a key for the program stays waiting.
    terminal_key_waiting();
    view.next_draw_ns = now + kRedrawNs;
    draw();
}

void top_hold(bool (*interrupted)())
{
    if (!view.open)
        return;
    view.ended = true;
    view.ended_wall_ns = wall_ns();
    view.frozen = false;
    top_figures_time(pc_at.now_ns, bus_capture_end_reached());
    intervals_closed();
    draw();
    int keyboard = terminal_keyboard_fd();
    while (keyboard >= 0 && !interrupted()) {
        pollfd p = {keyboard, POLLIN, 0};
        int ready = poll(&p, 1, static_cast<int>(kRedrawNs / 1'000'000));
        if (ready > 0 && terminal_key_waiting())
            return;
        if (ready > 0 && !(p.revents & POLLIN))
            return;  // the keyboard has gone
        draw();
    }
}

void top_close()
{
    if (!view.open)
        return;
    terminal_restore_hook(nullptr);
    terminal_key_filter(nullptr);
    streams_tap(nullptr);
    curses_close();
    close(view.fd);
    view.open = false;
    write_held();
    top_reset();
}

void top_reset()
{
    terminal_restore_hook(nullptr);
    terminal_key_filter(nullptr);
    streams_tap(nullptr);
    view.open = false;
    view.source.clear();
    view.pane.clear();
    view.pane_partial.clear();
    view.message.clear();
    view.message_partial.clear();
    view.held.reset();
    view.shown = TopScreenData{};
    view.frozen = view.by_margin = view.ended = false;
    view.left = 0;
    view.line_name.clear();
    view.samplerate_hz = 0;
    top_rows_reset();
}
