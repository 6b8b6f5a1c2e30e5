// SPDX-License-Identifier: GPL-3.0-or-later
// Pin 11 driven from the capture source as the machine's time reaches each change, idle after.
#include "platform/host/input/line_replay.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <utility>
#include <vector>

#include "platform/host/console/console.h"
#include "platform/host/input/line_finder.h"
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
// The copies of the capture handed over: the source hands them to the
// one copy, or through `fan_out` when there are several.
std::vector<const CaptureCopy*> line_copies;

void fan_scope(std::string_view type, std::string_view name)
{
    for (const CaptureCopy* copy : line_copies)
        copy->scope(type, name);
}

void fan_upscope()
{
    for (const CaptureCopy* copy : line_copies)
        copy->upscope();
}

void fan_var(const CaptureVar& var)
{
    for (const CaptureCopy* copy : line_copies)
        copy->var(var);
}

std::string fan_declared()
{
    std::string first;
    for (const CaptureCopy* copy : line_copies)
        if (std::string fault = copy->declared(); first.empty())
            first = std::move(fault);
    return first;
}

void fan_change(uint64_t ns, std::string_view value, std::string_view id)
{
    for (const CaptureCopy* copy : line_copies)
        copy->change(ns, value, id);
}

constexpr CaptureCopy fan_out = {fan_scope, fan_upscope, fan_var, fan_declared, fan_change};
constexpr CaptureCopy fan_out_without_line = {fan_scope,    fan_upscope, fan_var,
                                              fan_declared, fan_change,  false};

// The one copy, or the fan out to them all.
const CaptureCopy* line_copy;

void update_line_copy()
{
    bool line = false;
    for (const CaptureCopy* copy : line_copies)
        line = line || copy->takes_line;
    if (line_copies.size() <= 1)
        line_copy = line_copies.empty() ? nullptr : line_copies[0];
    else
        line_copy = line ? &fan_out : &fan_out_without_line;
}
void (*wait_interrupted)();
void (*wait_begins)();
void (*deferred_open)();  // opens the replay at the machine's first access
LineChoice line_taken;    // the line the source took
bool have_line_taken;

// What the sources hand over goes to the judge of the other channels
// (line_finder.h) as well as to the copy, until the line's choice says
// whether there is anything to judge.
void chain_scope(std::string_view type, std::string_view name)
{
    line_finder_scope(name);
    if (line_copy)
        line_copy->scope(type, name);
}

void chain_upscope()
{
    line_finder_upscope();
    if (line_copy)
        line_copy->upscope();
}

void chain_var(const CaptureVar& var)
{
    line_finder_var(var);
    if (line_copy)
        line_copy->var(var);
}

std::string chain_declared()
{
    return line_copy ? line_copy->declared() : std::string();
}

void chain_change(uint64_t ns, std::string_view value, std::string_view id)
{
    line_finder_change(ns, value, id);
    if (line_copy)
        line_copy->change(ns, value, id);
}

constexpr CaptureCopy kChain = {chain_scope, chain_upscope, chain_var, chain_declared,
                                chain_change};
// The judge alone has no use for the line's own changes.
constexpr CaptureCopy kJudgeAlone = {chain_scope,    chain_upscope, chain_var,
                                     chain_declared, chain_change,  false};

// The copy a source is handed: through the judge while one may judge.
const CaptureCopy* copy_for_source()
{
    bool judge = line_finder_has_classes() && (!have_line_taken || line_finder_judging());
    if (!judge)
        return line_copy;
    return line_copy ? &kChain : &kJudgeAlone;
}

// A line taken as the first of several is judged against the others; any
// other choice needs no judge, and the source goes on without it (a VCD's
// changes of the line then take their quick path again).
void take_line(const LineChoice& choice)
{
    line_taken = choice;
    have_line_taken = true;
    line_finder_judge(choice.name.empty() && choice.candidates > 1);
    if (line_replay.source)
        line_replay.source->set_copy(copy_for_source());
}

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
    have_line_taken = false;
    line_finder_reset();
    if (some) {
        line_replay.source->set_line_hook(take_line);
        line_replay.source->set_note_hook(note_line);
        line_replay.source->set_remark_hook(note_line);
        line_replay.source->set_interrupt_hook(wait_interrupted);
        line_replay.source->set_wait_hook(wait_begins);
        line_replay.source->set_copy(copy_for_source());
    }
}

const LineChoice* bus_line_taken()
{
    return have_line_taken ? &line_taken : nullptr;
}

std::string bus_line_said()
{
    if (!have_line_taken)
        return "";
    const LineChoice& c = line_taken;
    std::string line = quote(c.shown);
    if (!c.name.empty())
        return line + ", named by --line=" + c.name +
               (c.other_matches ? " (the first of " + std::to_string(c.other_matches + 1) + ")"
                                : "");
    if (c.candidates > 1)
        return line + ", the first of " + std::to_string(c.candidates) +
               " one-bit variables (no --line)";
    return line + ", the only one-bit variable";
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

void line_replay_copy_add(const CaptureCopy* copy)
{
    line_copies.push_back(copy);
    update_line_copy();
    if (line_replay.source)
        line_replay.source->set_copy(copy_for_source());
}

void line_replay_copy_remove(const CaptureCopy* copy)
{
    std::erase(line_copies, copy);
    update_line_copy();
    if (line_replay.source)
        line_replay.source->set_copy(copy_for_source());
}

void line_replay_word_decoded()
{
    if (!line_finder_judging())
        return;
    line_finder_judge(false);
    if (line_replay.source)
        line_replay.source->set_copy(copy_for_source());
}
