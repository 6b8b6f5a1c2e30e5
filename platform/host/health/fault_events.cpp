// SPDX-License-Identifier: GPL-3.0-or-later
// Fault events: each result that shows a fault, with the pulse that caused it, and glitches alone.
#include "platform/host/health/fault_events.h"

#include <algorithm>
#include <deque>
#include <vector>

#include "platform/host/console/console.h"
#include "platform/host/input/input.h"

namespace {

constexpr const char* kKindNames[kFaultKinds] = {"spike",        "split",        "merged",
                                                 "out-of-class", "missing-stop", "no-pulse",
                                                 "idle",         "long-pulse",   "end"};

// The first faulty pulse of a result still to come.
struct Cause {
    uint64_t row;
    FaultEvent event;
};

struct FaultEvents {
    void (*on_event)(const FaultEvent&) = nullptr;
    std::deque<Cause> causes;  // rows ascending
    bool held = false;         // a loss of sync by no pulse, until a pulse follows
    FaultEvent held_event{};
    // A faulty result that no pulse of it explains, until the next pulse:
    // a glitch that ended its last pulse early (a split sync read as a
    // word) comes with the pulse after it.
    bool unexplained = false;
    FaultEvent unexplained_event{};
    // The end of the last spike: a pulse that falls soon after it is split
    // from it by no glitch of its own.
    uint64_t spike_end_ns = UINT64_MAX;
};

FaultEvents events;

void emit(const FaultEvent& event)
{
    if (events.on_event)
        events.on_event(event);
}

void release_unexplained()
{
    if (!events.unexplained)
        return;
    events.unexplained = false;
    emit(events.unexplained_event);
}

void release_held(FaultKind kind)
{
    if (!events.held)
        return;
    events.held = false;
    events.held_event.kind = kind;
    emit(events.held_event);
}

bool read_out_of_class(BitResult r)
{
    return r == WARN_TOO_SHORT || r == WARN_VOLATILE_0 || r == WARN_VOLATILE_1 ||
           r == WARN_TOO_LONG;
}

// The event a pulse makes on its own, if it is faulty: a glitch at its
// instant, or a pulse read out of class.
bool pulse_event(const Pulse& p, FaultEvent* event)
{
    *event = {p.fall_ns,   p.fall_ns + p.width_ns, FaultKind::kSpike, p.word, p.owner,
              p.glitch_ns, SyncLoss::kNone};
    switch (p.glitch) {
    case Glitch::kSpikeRead:
    case Glitch::kSpikeMissed:
        if (p.glitch_at_ns)
            event->ns = p.glitch_at_ns;
        return true;
    case Glitch::kSplit:
        // The gap before this part, which began where the first part rose.
        event->kind = FaultKind::kSplit;
        event->ns = p.fall_ns - std::min<uint64_t>(p.glitch_ns, p.fall_ns);
        return true;
    case Glitch::kMerged:
        event->kind = FaultKind::kMerged;
        event->ns = p.glitch_at_ns ? p.glitch_at_ns : p.fall_ns;
        return true;
    case Glitch::kSplitFirst:
        return false;  // the next part carries the split
    case Glitch::kNone:
        break;
    }
    event->kind = FaultKind::kOutOfClass;
    return p.word != 0 && !p.hunting && read_out_of_class(p.read_as);
}

// The kind of a faulty result that no pulse of it explains.
FaultKind result_kind(const ResultHealth& r)
{
    if (r.w == RESET_LONG_PULSE)
        return FaultKind::kLongPulse;
    switch (r.sync_loss) {
    case SyncLoss::kMissingStop:
        return FaultKind::kMissingStop;
    case SyncLoss::kNoPulse:
        return FaultKind::kNoPulse;
    case SyncLoss::kIdle:
        return FaultKind::kIdle;
    case SyncLoss::kSpikeRead:
        return FaultKind::kSpike;
    case SyncLoss::kSpikeSplit:
        return FaultKind::kSplit;
    default:
        return FaultKind::kOutOfClass;
    }
}

}  // namespace

const char* fault_kind_name(FaultKind kind)
{
    return kKindNames[static_cast<int>(kind)];
}

bool fault_kinds_parse(std::string_view list, uint32_t* kinds, std::string* fault)
{
    *kinds = 0;
    std::vector<std::string_view> names(std::begin(kKindNames), std::end(kKindNames));
    names.push_back("all");
    for (size_t begin = 0; begin <= list.size();) {
        size_t end = std::min(list.find(',', begin), list.size());
        std::string_view name = list.substr(begin, end - begin);
        begin = end + 1;
        if (name == "all") {
            *kinds = kAllFaultKinds;
            continue;
        }
        auto at = std::find(std::begin(kKindNames), std::end(kKindNames), name);
        if (!name.empty() && at != std::end(kKindNames)) {
            *kinds |= 1u << (at - std::begin(kKindNames));
            continue;
        }
        std::string_view near = nearest_name(name, names);
        *fault = "no fault kind " + quote(name) +
                 (near.empty() ? std::string(": the kinds are spike, split, merged, out-of-class, "
                                             "missing-stop, no-pulse, idle, long-pulse, end")
                               : ": did you mean " + std::string(near) + "?");
        return false;
    }
    return true;
}

void fault_events_start(void (*on_event)(const FaultEvent&))
{
    events = FaultEvents{};
    events.on_event = on_event;
}

void fault_events_pulse(const Pulse& pulse)
{
    if (events.held && pulse.fall_ns > events.held_event.ns)
        release_held(FaultKind::kNoPulse);
    FaultEvent event;
    bool faulty = pulse_event(pulse, &event);
    if (faulty && event.kind == FaultKind::kSplit && event.ns == events.spike_end_ns)
        faulty = false;
    if (faulty && event.kind == FaultKind::kSpike)
        events.spike_end_ns = pulse.fall_ns + pulse.width_ns;
    if (events.unexplained) {
        FaultEvent& u = events.unexplained_event;
        if (faulty && event.kind != FaultKind::kOutOfClass && event.ns <= u.end_ns) {
            u.kind = event.kind;
            u.ns = event.ns;
            u.glitch_ns = event.glitch_ns;
            release_unexplained();
            return;
        }
        release_unexplained();
    }
    if (!faulty)
        return;
    if (pulse.word == 0) {
        emit(event);
        return;
    }
    // A glitch explains a pulse read out of class, not the other way round.
    if (events.causes.empty() || events.causes.back().row < pulse.word)
        events.causes.push_back({pulse.word, event});
    else if (events.causes.back().row == pulse.word &&
             events.causes.back().event.kind == FaultKind::kOutOfClass &&
             event.kind != FaultKind::kOutOfClass)
        events.causes.back().event = event;
}

void fault_events_result(const ResultHealth& r)
{
    release_unexplained();
    // Causes of results that came and went (a pulse handed on late) are
    // glitches of their own.
    while (!events.causes.empty() && events.causes.front().row < r.row) {
        emit(events.causes.front().event);
        events.causes.pop_front();
    }
    bool have_cause = !events.causes.empty() && events.causes.front().row == r.row;
    FaultEvent event{};
    if (have_cause) {
        event = events.causes.front().event;
        events.causes.pop_front();
    }
    bool warned = r.w > 0 && (r.w & WORD_WARNING);
    bool faulty = warned || r.sync_loss != SyncLoss::kNone || r.w == RESET_LONG_PULSE;
    if (!faulty) {
        if (have_cause && event.kind != FaultKind::kOutOfClass)
            emit(event);
        return;
    }
    if (!have_cause)
        event = {r.start_ns, r.end_ns, result_kind(r), r.row, r.owner, r.glitch_ns, r.sync_loss};
    event.end_ns = std::max(event.end_ns, r.end_ns);
    event.row = r.row;
    event.owner = r.owner;
    event.sync_loss = r.sync_loss;
    if (r.w == RESET_NO_PULSE || r.sync_loss == SyncLoss::kNoPulse) {
        // The end of traffic, unless a pulse follows.
        release_held(FaultKind::kNoPulse);
        events.held = true;
        events.held_event = event;
        return;
    }
    if (!have_cause && r.w != RESET_LONG_PULSE) {
        events.unexplained = true;
        events.unexplained_event = event;
        return;
    }
    emit(event);
}

uint64_t fault_events_bound(uint64_t outside)
{
    uint64_t bound = outside;
    if (!events.causes.empty())
        bound = std::min(bound, events.causes.front().event.ns);
    if (events.held)
        bound = std::min(bound, events.held_event.ns);
    if (events.unexplained)
        bound = std::min(bound, events.unexplained_event.ns);
    return bound;
}

void fault_events_finish()
{
    release_unexplained();
    while (!events.causes.empty()) {
        emit(events.causes.front().event);
        events.causes.pop_front();
    }
    release_held(FaultKind::kEndOfTraffic);
    events = FaultEvents{};
}
