// SPDX-License-Identifier: GPL-3.0-or-later
// --clips: a ring of the capture's last changes and of the host's tracks, cut into a VCD per fault.
#include "platform/host/outputs/clips.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/host/console/console.h"
#include "platform/host/input/input.h"

namespace {

// The save file shows this much of the line around the fault.
constexpr uint64_t kViewAroundNs = 1000000;  // 1 ms
// The size of the arrays indexed by a HostVar's number, here and in clip_tracks.
constexpr int kHostTracks = 3;
constexpr uint64_t kSecondNs = 1000000000;

struct RingChange {
    uint64_t ns;
    uint32_t var;  // its identifier's index
    std::string value;
};

struct PendingClip {
    FaultEvent event;
    uint64_t from_ns, to_ns;
    std::string name;  // without .vcd
};

// Everything --clips holds between a successful clips_expect and clips_finish or clips_reset.
// History enters at the back of each deque and let_go takes it from the front, folding what it
// drops into the "before" values, so a clip can still tell what held at its start.
struct Clips {
    std::string dir;
    uint32_t kinds = 0;
    uint64_t max = kDefaultClipsMax;
    LogFile index;

    // The capture's declarations, and its identifiers with their values
    // before the ring's oldest change.
    std::vector<VcdClipDeclaration> declarations;
    // ids and before run in parallel: the index that id_index and RingChange::var hold is good for
    // both.
    std::vector<std::string> ids;
    std::unordered_map<std::string, uint32_t> id_index;
    std::vector<std::string> before;  // empty: no value yet
    std::deque<RingChange> ring;
    // Without declarations, the line as the replay applied it.
    bool line_low_before = false;
    std::deque<std::pair<uint64_t, bool>> line_ring;
    // The host's tracks: results' texts, the pulse and warning changes
    // (and the values of these before the oldest held), the syncs' starts.
    std::deque<VcdClipResult> results;
    std::deque<VcdClipHostChange> host;
    std::string host_before[kHostTracks] = {"", "0", ""};
    // When each value of host_before was set. Host changes may come out of time order, and this
    // keeps an older one from replacing a newer.
    uint64_t host_before_ns[kHostTracks] = {0, 0, 0};
    std::deque<uint64_t> syncs;

    std::deque<PendingClip> pending;
    uint64_t written = 0, not_written = 0;
    // Set once a clip could not be written and not cleared again; it makes clips_finish return
    // false.
    bool lost = false;
    std::set<std::string> names;
    std::unordered_map<uint64_t, std::string> by_row;  // the first clip of a result's faults
};

// Null when --clips is off. The public functions test it, but the copy_ functions do not: they are
// registered only while it is set.
std::unique_ptr<Clips> clips;

// ---- What the source hands over ----

void copy_scope(std::string_view type, std::string_view name)
{
    clips->declarations.push_back(
        {VcdClipDeclaration::kScope, std::string(type), "", "", std::string(name), "", false});
}

void copy_upscope()
{
    clips->declarations.push_back({VcdClipDeclaration::kUpscope, "", "", "", "", "", false});
}

void copy_var(const CaptureVar& var)
{
    Clips& c = *clips;
    c.declarations.push_back({VcdClipDeclaration::kVar, std::string(var.type),
                              std::string(var.size), std::string(var.id),
                              std::string(var.reference), std::string(var.range), var.line});
    // Several declarations may share an identifier. Each is kept for the clip's header, but only
    // the first gets an index: two variables declared with "!" both follow one value. The size is
    // read before the push, so it is the new entry's position.
    if (c.id_index.emplace(var.id, c.ids.size()).second) {
        c.ids.emplace_back(var.id);
        c.before.emplace_back();
    }
}

std::string copy_declared()
{
    return {};
}

void copy_change(uint64_t ns, std::string_view value, std::string_view id)
{
    // A change of an identifier that was not declared has no index and is dropped.
    auto at = clips->id_index.find(std::string(id));
    if (at != clips->id_index.end())
        clips->ring.push_back({ns, at->second, std::string(value)});
}

constexpr CaptureCopy kCopy = {copy_scope, copy_upscope, copy_var, copy_declared, copy_change};

// ---- A clip ----

std::string seconds_text(uint64_t ns, int decimals)
{
    char text[40];
    // Digits past the last decimal are cut, not rounded: with 6 decimals scale ends at 1000, and
    // 12345678901 ns gives 12 and 345678901 / 1000 = 345678, so "0012.345678".
    uint64_t scale = 1;
    for (int i = decimals; i < 9; i++)
        scale *= 10;
    std::snprintf(text, sizeof text, "%04llu.%0*llu",
                  static_cast<unsigned long long>(ns / kSecondNs), decimals,
                  static_cast<unsigned long long>(ns % kSecondNs / scale));
    return text;
}

// "0012.345678-spike-0x21", unique among the clips.
std::string clip_name(const FaultEvent& e)
{
    std::string base =
        seconds_text(e.ns, 6) + "-" + fault_kind_name(e.kind) + "-" + owner_text(e.owner);
    std::string name = base;
    // A second fault with the same time, kind and owner gets "-2", the next "-3", so no clip
    // overwrites another of this run.
    for (int n = 2; clips->names.contains(name); n++)
        name = base + "-" + std::to_string(n);
    clips->names.insert(name);
    return name;
}

// The capture's changes over the clip, each variable's value at its start
// first.
void clip_changes(VcdClip& clip, uint64_t from, uint64_t to)
{
    const Clips& c = *clips;
    // Without declarations there are no identifiers to copy, so the clip shows the line's levels
    // from line_ring instead.
    if (c.declarations.empty()) {
        bool low = c.line_low_before;
        auto at = c.line_ring.begin();
        for (; at != c.line_ring.end() && at->first < from; ++at)
            low = at->second;
        clip.line.emplace_back(from, low);
        for (; at != c.line_ring.end() && at->first <= to; ++at)
            clip.line.push_back(*at);
        return;
    }
    // Worked out on a copy: clips may overlap, and the next one needs the same history from its
    // own start.
    std::vector<std::string> value = c.before;
    auto at = c.ring.begin();
    for (; at != c.ring.end() && at->ns < from; ++at)
        value[at->var] = at->value;
    // A variable that has had no value yet is left out rather than given an invented one.
    for (size_t i = 0; i < c.ids.size(); i++)
        if (!value[i].empty())
            clip.changes.push_back({from, value[i], c.ids[i]});
    for (; at != c.ring.end() && at->ns <= to; ++at)
        clip.changes.push_back({at->ns, at->value, c.ids[at->var]});
}

// Fills the clip with the host's tracks. Results that overlap it are trimmed to its bounds: one
// from 900 to 1100 in a clip from 1000 to 2000 is shown from 1000 to 1100.
void clip_tracks(VcdClip& clip, uint64_t from, uint64_t to)
{
    const Clips& c = *clips;
    for (const VcdClipResult& r : c.results)
        if (r.end_ns > from && r.start_ns < to)
            clip.results.push_back({std::max(r.start_ns, from), std::min(r.end_ns, to), r.text});
    std::string value[kHostTracks];
    uint64_t value_ns[kHostTracks];
    for (int v = 0; v < kHostTracks; v++) {
        value[v] = c.host_before[v];
        value_ns[v] = c.host_before_ns[v];
    }
    // The whole deque is searched, as its order is not relied on: with changes at 50 and then 40
    // and a clip from 60, the one at 50 wins. Of two at the same time, the one added later wins.
    for (const VcdClipHostChange& h : c.host) {
        int v = static_cast<int>(h.var);
        if (h.ns < from && h.ns >= value_ns[v]) {
            value[v] = h.value;
            value_ns[v] = h.ns;
        }
    }
    for (int v = 0; v < kHostTracks; v++)
        if (static_cast<HostVar>(v) != HostVar::kWord)
            clip.host.push_back({from, static_cast<HostVar>(v), value[v]});
    for (const VcdClipHostChange& h : c.host)
        if (h.ns >= from && h.ns <= to)
            clip.host.push_back(h);
}

// The fields must keep the order of the header line that clips_expect writes. A fault without a
// row or a sync loss leaves that field blank.
void write_index_row(const std::string& file, const PendingClip& p)
{
    const FaultEvent& e = p.event;
    std::string cause =
        e.sync_loss == SyncLoss::kNone ? "" : sync_loss_text(e.sync_loss, e.glitch_ns);
    std::string row = file + "," + fault_kind_name(e.kind) + "," + seconds_text(e.ns, 9) + "," +
                      seconds_text(e.end_ns, 9) + "," + owner_text(e.owner) + "," +
                      (e.row ? std::to_string(e.row) : "") + "," + cause + "," +
                      seconds_text(p.from_ns, 9) + "," + seconds_text(p.to_ns, 9) + "\n";
    std::fputs(row.c_str(), clips->index.file);
}

void write_clip(const PendingClip& p)
{
    Clips& c = *clips;
    const std::string& name = p.name;
    std::string vcd = c.dir + "/" + name + ".vcd";
    std::string gtkw = c.dir + "/" + name + ".gtkw";
    // The clip borrows the two paths and the declarations, so the strings above must live until
    // vcd_output_clip returns.
    VcdClip clip{vcd.c_str(), gtkw.c_str(), &c.declarations, {}, {}, {},
                 {},          p.from_ns,    p.to_ns,         0,  0,  0};
    clip_changes(clip, p.from_ns, p.to_ns);
    clip_tracks(clip, p.from_ns, p.to_ns);
    const FaultEvent& e = p.event;
    // The comparison keeps the unsigned subtraction from wrapping: a fault at 0.4 ms has no full
    // millisecond before it, so the view starts at 0 or at the clip's start, if later.
    clip.view_from_ns = std::max(p.from_ns, e.ns > kViewAroundNs ? e.ns - kViewAroundNs : 0);
    clip.view_to_ns = std::min(p.to_ns, std::max(e.end_ns, e.ns) + kViewAroundNs);
    clip.marker_ns = e.ns;
    // A clip that fails gets no index row and is not counted as written; later clips are still
    // tried.
    if (!vcd_output_clip(clip)) {
        c.lost = true;
        return;
    }
    c.written++;
    write_index_row(name + ".vcd", p);
}

// Lets go of what no clip to come needs: all before `cut`.
void let_go(uint64_t cut)
{
    Clips& c = *clips;
    // The value moves to before as its change leaves the ring, so clip_changes finds the same
    // state whether or not the change is still held.
    for (; !c.ring.empty() && c.ring.front().ns < cut; c.ring.pop_front())
        c.before[c.ring.front().var] = std::move(c.ring.front().value);
    for (; !c.line_ring.empty() && c.line_ring.front().first < cut; c.line_ring.pop_front())
        c.line_low_before = c.line_ring.front().second;
    while (!c.results.empty() && c.results.front().end_ns < cut)
        c.results.pop_front();
    for (; !c.host.empty() && c.host.front().ns < cut; c.host.pop_front()) {
        const VcdClipHostChange& h = c.host.front();
        int v = static_cast<int>(h.var);
        if (h.ns >= c.host_before_ns[v]) {
            c.host_before[v] = h.value;
            c.host_before_ns[v] = h.ns;
        }
    }
    // Syncs are kept longer than the rest, by the longest lead. The sum is on this side so that a
    // small cut cannot wrap below zero.
    while (!c.syncs.empty() && c.syncs.front() + kClipLeadMaxNs < cut)
        c.syncs.pop_front();
}

}  // namespace

// Checks the options, then makes the directory and the index. All is built in a local object, so a
// failure, which returns false after a message, leaves clips off. Without a directory it succeeds
// only if neither dependent option was given.
bool clips_expect(const char* dir, const char* clip_on, const char* clips_max)
{
    clips_reset();
    if (!dir) {
        const char* option = clip_on ? "--clip-on" : "--clips-max";
        if (clip_on || clips_max)
            host_message("%s=%s says what --clips=DIR clips, which is not asked for", option,
                         clip_on ? clip_on : clips_max);
        return !clip_on && !clips_max;
    }
    auto c = std::make_unique<Clips>();
    c->dir = *dir ? dir : ".";
    // "out//" becomes "out", while "/" alone stays as it is.
    while (c->dir.size() > 1 && c->dir.back() == '/')
        c->dir.pop_back();
    // One bit for each kind, at the kind's number, as clips_event tests it. Unless --clip-on says
    // otherwise, the end of traffic makes no clip.
    c->kinds = kAllFaultKinds & ~(1u << static_cast<int>(FaultKind::kEndOfTraffic));
    std::string fault;
    if (clip_on && !fault_kinds_parse(clip_on, &c->kinds, &fault)) {
        host_message("--clip-on=%s: %s", clip_on, fault.c_str());
        return false;
    }
    if (clips_max) {
        char* end = nullptr;
        // strtoull reports overflow only through errno, so it must be cleared first. It also
        // accepts "-1" and wraps it to the largest value, hence the test for a leading minus. A
        // count of 0 is accepted: faults are then only counted.
        errno = 0;
        unsigned long long n = std::strtoull(clips_max, &end, 10);
        if (!*clips_max || *end || errno || *clips_max == '-') {
            host_message("--clips-max=%s: give a count of clips, as 100", clips_max);
            return false;
        }
        c->max = n;
    }
    std::error_code error;
    std::filesystem::create_directories(c->dir, error);
    if (error || !std::filesystem::is_directory(c->dir)) {
        host_message("--clips=%s: cannot make the directory: %s", dir,
                     error ? error.message().c_str() : "a file of that name is in the way");
        return false;
    }
    std::string index = c->dir + "/index.csv";
    if (!log_file_create(c->index, "--clips", index.c_str()))
        return false;
    std::fputs("file,kind,time_s,end_s,address,row,cause,from_s,to_s\n", c->index.file);
    // clips must be set before the copy is registered, as its functions use it without a test.
    clips = std::move(c);
    line_replay_copy_add(&kCopy);
    return true;
}

bool clips_expected()
{
    return clips != nullptr;
}

// Queues a clip instead of writing it, because the changes after the fault may still be to come;
// clips_bound or clips_finish writes it.
void clips_event(const FaultEvent& event)
{
    if (!clips || !(clips->kinds & (1u << static_cast<int>(event.kind))))
        return;
    Clips& c = *clips;
    // Queued clips count towards the maximum too, or a burst of faults could pass it before any
    // was written.
    if (c.written + c.pending.size() >= c.max) {
        c.not_written++;
        return;
    }
    uint64_t from = event.ns > kClipLeadMaxNs ? event.ns - kClipLeadMaxNs : 0;
    // Starts the clip shortly before the newest sync that precedes the fault, if the longest lead
    // allows. Were that lead 5 ms and the margin 1 ms, a fault at 20 ms would start from 15 ms; a
    // sync at 18 ms moves this to 17 ms, but one at 15.5 ms leaves it.
    for (auto at = c.syncs.rbegin(); at != c.syncs.rend(); ++at) {
        if (*at < event.ns) {
            if (*at >= from + kClipLeadMarginNs)
                from = *at - kClipLeadMarginNs;
            break;
        }
    }
    std::string name = clip_name(event);
    // emplace keeps the first clip when a row has several faults. The name is settled now, so
    // clips_link can give it before the file exists.
    if (event.row)
        c.by_row.emplace(event.row, name + ".vcd");
    // The larger of the two times counts, so an event whose end lies before its start still gets
    // its tail.
    c.pending.push_back({event, from, std::max(event.end_ns, event.ns) + kClipTailNs, name});
}

namespace {

// The file `name` in the clips' directory as a path from the directory of
// `from_file`.
std::string path_from(const char* from_file, const std::string& name)
{
    namespace fs = std::filesystem;
    std::error_code error;
    // weakly_canonical accepts paths whose last parts do not exist yet, which a queued clip or an
    // unwritten report needs.
    fs::path dir = fs::weakly_canonical(fs::absolute(from_file, error).parent_path(), error);
    fs::path file = fs::weakly_canonical(fs::absolute(clips->dir + "/" + name, error), error);
    fs::path relative = file.lexically_relative(dir);
    // From /a/report/x.html, a clip in /a/clips is ../clips/NAME. An empty result means that no
    // relative path exists, and the full one is given.
    return relative.empty() ? file.string() : relative.string();
}

}  // namespace

// Empty when the row has no clip. It must be asked before clips_finish, which drops the table of
// rows.
std::string clips_link(uint64_t row, const char* from_file)
{
    if (!clips)
        return {};
    auto at = clips->by_row.find(row);
    return at == clips->by_row.end() ? std::string() : path_from(from_file, at->second);
}

std::string clips_index_link(const char* from_file)
{
    return clips ? path_from(from_file, "index.csv") : std::string();
}

void clips_line(uint64_t ns, bool low)
{
    // Once there are declarations, copy_change records the line's changes with all others and this
    // ring is not needed.
    if (clips && clips->declarations.empty())
        clips->line_ring.emplace_back(ns, low);
}

void clips_result(uint64_t start_ns, uint64_t end_ns, const char* text, bool sync)
{
    if (!clips)
        return;
    clips->results.push_back({start_ns, end_ns, text});
    if (sync)
        clips->syncs.push_back(start_ns);
}

void clips_host_change(HostVar var, uint64_t ns, const char* value)
{
    if (clips)
        clips->host.push_back({ns, var, value});
}

// Writes the clips that end before tracks_ns, then frees history that neither a queued clip nor a
// fault from events_ns on can need. The caller must therefore send no later event with a time
// before events_ns: its lead may be gone.
void clips_bound(uint64_t tracks_ns, uint64_t events_ns)
{
    if (!clips)
        return;
    Clips& c = *clips;
    // Only the front is tested. A long clip there holds back shorter ones behind it, but their
    // history stays, as the cut below respects every clip still queued.
    while (!c.pending.empty() && c.pending.front().to_ns < tracks_ns) {
        write_clip(c.pending.front());
        c.pending.pop_front();
    }
    uint64_t cut = events_ns > kClipLeadMaxNs + kClipLeadMarginNs
                       ? events_ns - kClipLeadMaxNs - kClipLeadMarginNs
                       : 0;
    for (const PendingClip& p : c.pending)
        cut = std::min(cut, p.from_ns);
    let_go(cut);
}

// Writes what is still queued, reports the counts and turns clips off. True when clips are off, or
// when every clip tried and the index were written.
bool clips_finish(uint64_t end_ns)
{
    if (!clips)
        return true;
    Clips& c = *clips;
    line_replay_copy_remove(&kCopy);
    for (; !c.pending.empty(); c.pending.pop_front()) {
        PendingClip& p = c.pending.front();
        // The capture may end before the tail does, so the clip ends there too, but not before its
        // own start.
        p.to_ns = std::max(p.from_ns, std::min(p.to_ns, end_ns));
        write_clip(p);
    }
    std::string where = c.dir + "/index.csv";
    if (c.written == 0 && c.not_written == 0)
        host_message("--clips: no fault to clip in the capture: %s lists none", where.c_str());
    else
        host_message("--clips: %llu clip%s of faults, listed in %s",
                     static_cast<unsigned long long>(c.written), c.written == 1 ? "" : "s",
                     where.c_str());
    if (c.not_written)
        host_message("--clips: %llu more fault%s not clipped: --clips-max=%llu",
                     static_cast<unsigned long long>(c.not_written), c.not_written == 1 ? "" : "s",
                     static_cast<unsigned long long>(c.max));
    // The close comes first in the condition, so the index is closed even when a clip was lost.
    bool kept = log_file_close(c.index) && !c.lost;
    clips.reset();
    return kept;
}

// Drops the state without writing the queued clips or reporting. clips_expect calls it first, so a
// second setup does not leave the copy registered or the old index open.
void clips_reset()
{
    if (!clips)
        return;
    line_replay_copy_remove(&kCopy);
    log_file_close(clips->index);
    clips.reset();
}
