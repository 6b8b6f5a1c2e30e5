// SPDX-License-Identifier: GPL-3.0-or-later
// Pin 11 driven from the capture source as the machine's time reaches each change, idle after.
#include "platform/host/input/line_replay.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <utility>

#include "platform/host/console/console.h"
#include "platform/machine/pc_at.h"

namespace {

struct LineReplay {
    bool ended;                             // no change is left in the capture
    uint64_t end_ns;                        // the capture's end, once ended
    std::unique_ptr<CaptureSource> source;  // null: no capture, an idle line that never ends
};

LineReplay line_replay = {false, 0, nullptr};
bool faulted;
void (*line_watch)(uint64_t ns, bool low);
const CaptureCopy* line_copy;
void (*wait_interrupted)();
void (*wait_begins)();
void (*deferred_open)();  // opens the replay at the machine's first access

// The replay's tick, and its pace against the host's clock: machine time
// `from_ns` was reached at the host's `wall_ns`, and from then on machine
// time runs `thousandths` / 1000 times as fast as the host's clock.
struct ReplayClock {
    void (*tick)(uint64_t now, const CaptureSource* source);
    uint64_t due_ns;  // the next tick or pace, UINT64_MAX: neither
    uint64_t thousandths;
    bool started;
    uint64_t from_ns, wall_ns;
};

ReplayClock replay_clock = {nullptr, UINT64_MAX, 0, false, 0, 0};

__extension__ typedef unsigned __int128 Wide;

uint64_t host_clock_ns()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1'000'000'000 + static_cast<uint64_t>(now.tv_nsec);
}

// Waits until the host's clock has caught up with machine time `now`, in
// pieces of at most kPaceLookNs.
void pace_to(uint64_t now)
{
    ReplayClock& c = replay_clock;
    if (!c.started) {
        c.started = true;
        c.from_ns = now;
        c.wall_ns = host_clock_ns();
        return;
    }
    uint64_t target =
        c.wall_ns + static_cast<uint64_t>(Wide(now - c.from_ns) * 1000 / c.thousandths);
    for (uint64_t clock = host_clock_ns(); clock < target; clock = host_clock_ns()) {
        uint64_t wait = std::min(target - clock, kPaceLookNs);
        struct timespec piece = {static_cast<time_t>(wait / 1'000'000'000),
                                 static_cast<long>(wait % 1'000'000'000)};
        nanosleep(&piece, nullptr);
        if (wait_interrupted)
            wait_interrupted();
    }
}

void replay_clock_due(uint64_t now)
{
    ReplayClock& c = replay_clock;
    c.due_ns = c.tick || c.thousandths ? now + kReplayTickNs : UINT64_MAX;
    if (c.thousandths)
        pace_to(now);
    if (c.tick)
        c.tick(now, line_replay.source.get());
}

// Once the capture has ended the bus is idle: the line reads high, and a
// pulse that the capture leaves open ends at the capture's end.
void replay_stopped(const CaptureSource& source)
{
    line_replay.ended = true;
    lpt1_pin11.low = false;
    line_replay.end_ns = source.end_time();
    if (source.failed() && !faulted) {
        faulted = true;
        // What to do about it may follow on lines of their own.
        const std::string& fault = source.error();
        for (size_t begin = 0; begin < fault.size();) {
            size_t end = std::min(fault.find('\n', begin), fault.size());
            host_message("%s", fault.substr(begin, end - begin).c_str());
            begin = end + 1;
        }
    }
}

// A note or a remark, on a line of its own.
void note_line(const char* note)
{
    host_message("%s", note);
}

void catch_up(uint64_t now)
{
    CaptureSource* source = line_replay.source.get();
    if (!source)
        return;
    uint64_t pending;
    while ((pending = source->pending_time()) <= now) {
        source->apply_pending();
        if (line_watch)
            line_watch(pending, source->line_low());
    }
    lpt1_pin11.low = source->line_low();
    if (now >= progress_due_ns) {
        bool ended = source->ended();
        progress_tick(now, {ended, source->end_time(), ended ? 0 : source->length_ns(),
                            source->bytes_consumed()});
    }
    if (now >= replay_clock.due_ns)
        replay_clock_due(now);
    lpt1_pin11.next_change_ns = std::min({pending, progress_due_ns, replay_clock.due_ns});
    if (pending == kCaptureEnd)
        replay_stopped(*source);
}

void open_deferred()
{
    void (*open)() = deferred_open;
    deferred_open = nullptr;
    machine_first_access = nullptr;
    open();
}

// The line's catch-up until the replay is open: the first read of the pin.
void catch_up_first(uint64_t now)
{
    open_deferred();
    if (now >= lpt1_pin11.next_change_ns)
        lpt1_pin11.catch_up(now);
}

}  // namespace

bool bus_capture_ended(uint64_t now)
{
    if (now >= lpt1_pin11.next_change_ns)
        lpt1_pin11.catch_up(now);
    return line_replay.ended && now >= line_replay.end_ns;
}

uint64_t bus_capture_end_reached()
{
    return line_replay.ended ? line_replay.end_ns : UINT64_MAX;
}

bool bus_capture_empty()
{
    return line_replay.ended && line_replay.source && line_replay.source->bytes_consumed() == 0;
}

const CaptureSource* line_replay_source()
{
    return line_replay.source.get();
}

bool bus_capture_faulted()
{
    return faulted;
}

void line_replay_open(std::unique_ptr<CaptureSource> source)
{
    bool some = source != nullptr;
    deferred_open = nullptr;
    machine_first_access = nullptr;
    line_replay = {false, 0, std::move(source)};
    lpt1_pin11 = {some ? 0 : UINT64_MAX, false, catch_up};
    faulted = false;
    if (some) {
        line_replay.source->set_note_hook(note_line);
        line_replay.source->set_remark_hook(note_line);
        line_replay.source->set_interrupt_hook(wait_interrupted);
        line_replay.source->set_wait_hook(wait_begins);
        line_replay.source->set_copy(line_copy);
    }
}

void line_replay_wait_hooks(void (*interrupted)(), void (*begins)())
{
    wait_interrupted = interrupted;
    wait_begins = begins;
}

void line_replay_begin()
{
    CaptureSource* source = line_replay.source.get();
    if (!source)
        return;
    source->begin();
    if (source->ended())
        replay_stopped(*source);
}

void line_replay_open_at_first_access(void (*open)())
{
    line_replay_open(nullptr);
    deferred_open = open;
    lpt1_pin11 = {0, false, catch_up_first};
    machine_first_access = open_deferred;
}

bool line_replay_wait_for_input(int fd, int stop_fd, bool (*heard)())
{
    CaptureHooks hooks;
    hooks.wait_interrupted = wait_interrupted;
    hooks.wait_begins = wait_begins;
    hooks.stop_fd = stop_fd;
    hooks.stop_fd_heard = heard;
    return capture_wait_for_input(fd, hooks);
}

void line_replay_idle()
{
    line_replay_open(nullptr);
}

void line_replay_stop()
{
    if (line_replay.source)
        line_replay.source->stop();
}

void line_replay_release()
{
    line_replay.source.reset();
}

void line_replay_watch(void (*watch)(uint64_t ns, bool low))
{
    line_watch = watch;
}

void line_replay_pace(uint64_t thousandths)
{
    replay_clock.thousandths = thousandths;
    replay_clock.started = false;
    replay_clock.due_ns = thousandths || replay_clock.tick ? 0 : UINT64_MAX;
    lpt1_pin11.next_change_ns = std::min(lpt1_pin11.next_change_ns, replay_clock.due_ns);
}

void line_replay_tick(void (*tick)(uint64_t now, const CaptureSource* source))
{
    replay_clock.tick = tick;
    replay_clock.due_ns = tick || replay_clock.thousandths ? 0 : UINT64_MAX;
    lpt1_pin11.next_change_ns = std::min(lpt1_pin11.next_change_ns, replay_clock.due_ns);
}

void line_replay_copy(const CaptureCopy* copy)
{
    line_copy = copy;
    if (line_replay.source)
        line_replay.source->set_copy(copy);
}
