// SPDX-License-Identifier: GPL-3.0-or-later
// The --vcd file: the capture's header and changes copied, the results' text merged in time order.
#include "platform/host/outputs/vcd_output.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/host/console/console.h"
#include "platform/host/input/input.h"
#include "platform/host/outputs/decimal_text.h"
#include "platform/host/outputs/gtkw_file.h"
#include "platform/host/outputs/spill_queue.h"

namespace {

// A variable of the host's: a string, or one of bits whose changes are
// written as a value of the variable's size (a wire of 1: "0", "1").
struct HostVarDeclaration {
    const char* type;
    const char* size;
    const char* name;
    bool shown;  // in the save file
    bool text;   // shown as its text
};
// In HostVar's order.
constexpr HostVarDeclaration kHostVars[] = {
    {"string", "0", "word", true, true},
    {"wire", "1", "warning", true, false},
    {"string", "0", "pulse", true, true},
};
constexpr size_t kHostVarCount = sizeof kHostVars / sizeof kHostVars[0];

// The save file shows the first results that are words or syncs, with a
// margin of a fiftieth of their span on either side.
constexpr int kViewResults = 4;
constexpr uint64_t kViewMarginDivisor = 50;

// The body goes through a buffer of its own: one change is a few bytes, and
// a stdio call for each would cost more than the change.
constexpr size_t kBufferSize = 1 << 16;
constexpr size_t kTimeMax = 24;  // '#', 20 digits, '\n'
// A timestamp is written as the digits of ns / kTimeSplit, kept from the
// timestamp before, and eight digits of the rest.
constexpr uint64_t kTimeSplit = 100000000;

// Without the capture's declarations the file has the line, and the host's
// variables after it.
constexpr char kLineId = '!';

struct LineChange {
    uint64_t ns;
    bool low;
    bool valid;
};

struct HostChange {
    uint64_t ns;
    HostVar var;
    char value[24];  // blanks as '_'
};

struct VcdOutput {
    LogFile vcd;
    LogFile gtkw;
    std::string vcd_path;      // absolute, for the save file
    std::string early_header;  // what came of the header before the file was created
    char buffer[kBufferSize];
    size_t used = 0;

    // The header: the capture's declarations are written as they come; the
    // host's scope and the header's end once they are over.
    bool copying = false;  // the source hands over its declarations
    bool header_done = false;
    size_t longest_id = 0;  // of the capture's identifiers
    std::set<std::string> top_scopes;
    std::vector<size_t> scope_ends;  // of scope_path, before each open scope
    std::string scope_path;
    std::string line_trace;  // the line, as GTKWave names it
    std::string host_scope;
    std::string host_ids[kHostVarCount];

    // The changes not yet written.  The line's last change may still be
    // replaced by another at its time; before it, the capture's changes
    // are held as records of their text, each after the time since the one
    // before (held_ns at the back, front_ns at the front).  The host's
    // changes, a few results' worth, wait in time order.
    LineChange line_last = {0, false, false};
    std::unique_ptr<SpillQueue> held;
    uint64_t held_ns = 0;
    uint64_t front_ns = 0;
    std::deque<HostChange> host_changes;
    uint64_t text_free_ns = 0;  // the end of the last result's text
    uint64_t written_ns = 0;    // the last timestamp written
    bool written_any = false;
    // The digits of written_ns / kTimeSplit, which change seldom.
    uint64_t split_high = 0;
    char split_text[20];
    size_t split_length = 0;

    // With --vcd-channels=LIST: the names asked for, each with whether a
    // variable took it, and the identifiers of the variables copied.
    bool choosing = false;
    std::vector<std::pair<std::string, bool>> chosen;
    std::unordered_set<std::string> copied_ids;
    std::vector<std::string> offered;  // every variable's name, for a near miss

    // The part of the time the save file shows; a clip's is fixed, with a
    // marker at its fault.
    int view_results = 0;
    uint64_t view_from_ns = 0;
    uint64_t view_to_ns = 0;
    bool view_fixed = false;
    uint64_t marker_ns = UINT64_MAX;

    // Written to a pipe, a fifo or a terminal: in pieces that a pipe takes
    // whole.  The file ends at its last whole timestamp once `cut` (the
    // write deadline passed); `error` is that of a write that failed.
    bool piped = false;
    bool cut = false;
    // The source declared variables after the header was written: they are
    // not in the file, which the run says.
    bool late = false;
    int error = 0;
    unsigned since_clock = 0;  // records since the clock was last read
};

std::unique_ptr<VcdOutput> output;
std::string channels_asked = "all";  // --vcd-channels
size_t held_memory_limit = SpillQueue::kMemoryLimit;
size_t held_chunk_size = SpillQueue::kChunkSize;

// The monotonic time after which nothing more is written (0: none), set
// when the exit's time limit is near; atomic, as a signal handler sets it.
std::atomic<uint64_t> write_deadline{0};
// The deadline is looked at once in this many records.
constexpr unsigned kRecordsPerClock = 4096;

uint64_t monotonic_ns()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000 + static_cast<uint64_t>(now.tv_nsec);
}

// ---- The body ----

// The next piece of text[from, end) to write: at most `limit` bytes that
// end where a timestamp begins, else at a line break, so that a file cut
// between two pieces ends at a whole timestamp.
size_t piece_length(const char* text, size_t from, size_t end, size_t limit)
{
    size_t n = std::min(limit, end - from);
    if (n == end - from)
        return n;
    for (size_t i = from + n; i > from + 1; i--)
        if (text[i - 1] == '\n' && text[i] == '#')
            return i - from;
    const void* newline = memrchr(text + from, '\n', n);
    return newline ? static_cast<size_t>(static_cast<const char*>(newline) + 1 - (text + from)) : n;
}

// Where the buffer's last timestamp begins, whose changes may go on in
// the next buffer: after the last line break that a '#' follows.  0 when
// the buffer holds one timestamp or none.
size_t last_timestamp(const char* text, size_t size)
{
    for (size_t i = size; i-- > 1;)
        if (text[i] == '#' && text[i - 1] == '\n')
            return i;
    return 0;
}

// The buffer written out on the file's descriptor (the header before it
// through stdio): all of it, or without `all` up to its last timestamp,
// which waits for the rest of its changes.  Past the write deadline the
// rest is dropped: the file ends at its last whole timestamp.
void write_buffer(bool all = true)
{
    VcdOutput& o = *output;
    std::fflush(o.vcd.file);
    int fd = fileno(o.vcd.file);
    size_t end = all ? o.used : last_timestamp(o.buffer, o.used);
    if (end == 0)
        end = o.used;
    size_t done = 0;
    while (done < end && !o.cut && !o.error) {
        uint64_t deadline = write_deadline.load(std::memory_order_relaxed);
        size_t n = piece_length(o.buffer, done, end, o.piped ? PIPE_BUF : end);
        if (deadline) {
            uint64_t now = monotonic_ns();
            pollfd ready{fd, POLLOUT, 0};
            int waited =
                now < deadline ? poll(&ready, 1, static_cast<int>((deadline - now) / 1000000)) : 0;
            if (waited == 0) {
                o.cut = true;
                break;
            }
        }
        ssize_t written = write(fd, o.buffer + done, n);
        if (written > 0)
            done += static_cast<size_t>(written);
        else if (!(written < 0 && errno == EINTR && write_deadline.load()))
            o.error = written < 0 ? errno : EIO;  // a signal that sets no deadline: as stdio
    }
    if (o.cut || o.error) {
        o.used = 0;
        return;
    }
    std::memmove(o.buffer, o.buffer + end, o.used - end);
    o.used -= end;
}

// Room for a timestamp and `size` bytes more.
char* room(size_t size)
{
    if (output->used > kBufferSize - kTimeMax - size)
        write_buffer(false);
    if (output->used > kBufferSize - kTimeMax - size)
        write_buffer();  // one timestamp's changes fill the buffer
    return output->buffer + output->used;
}

void commit(const char* end)
{
    output->used = static_cast<size_t>(end - output->buffer);
}

char* put_time(char* p, uint64_t ns)
{
    VcdOutput& o = *output;
    if (o.written_any && ns == o.written_ns)
        return p;
    o.written_ns = ns;
    o.written_any = true;
    *p++ = '#';
    uint64_t high = ns / kTimeSplit;
    if (high == 0) {
        p = put_decimal(p, ns);
    } else {
        if (high != o.split_high || o.split_length == 0) {
            o.split_high = high;
            o.split_length = static_cast<size_t>(put_decimal(o.split_text, high) - o.split_text);
        }
        std::memcpy(p, o.split_text, o.split_length);
        p = put_eight_digits(p + o.split_length, static_cast<uint32_t>(ns % kTimeSplit));
    }
    *p++ = '\n';
    return p;
}

// ---- The held changes ----

// A record: the time since the record before, seven bits a byte, low
// first, the last byte's top bit clear; then the change's text and '\n'.
constexpr size_t kTimeDeltaMax = 10;

void hold_change(uint64_t ns, std::string_view value, std::string_view id)
{
    VcdOutput& o = *output;
    bool blank = value.size() > 1 || (value.size() == 1 && (value[0] | 0x20) == 's');
    char* p = o.held->room(kTimeDeltaMax + value.size() + blank + id.size() + 1);
    char* start = p;
    uint64_t delta = ns - o.held_ns;
    while (delta >= 0x80) {
        *p++ = static_cast<char>(delta | 0x80);
        delta >>= 7;
    }
    *p++ = static_cast<char>(delta);
    std::memcpy(p, value.data(), value.size());
    p += value.size();
    if (blank)
        *p++ = ' ';
    std::memcpy(p, id.data(), id.size());
    p += id.size();
    *p++ = '\n';
    o.held->push(static_cast<size_t>(p - start));
    o.held_ns = ns;
}

void hold_line_last()
{
    char value = output->line_last.low ? '0' : '1';
    hold_change(output->line_last.ns, std::string_view(&value, 1), std::string_view(&kLineId, 1));
    output->line_last.valid = false;
}

// The oldest held change: its time, and its text with the '\n'.
struct HeldChange {
    uint64_t ns;
    std::string_view text;
    size_t size;  // of the record
};

bool held_front(HeldChange& change)
{
    std::string_view bytes = output->held->front();
    if (bytes.empty())
        return false;
    uint64_t delta = 0;
    size_t i = 0;
    for (int shift = 0;; shift += 7) {
        uint8_t byte = static_cast<uint8_t>(bytes[i++]);
        delta |= static_cast<uint64_t>(byte & 0x7F) << shift;
        if (!(byte & 0x80))
            break;
    }
    size_t end = bytes.find('\n', i);
    change = {output->front_ns + delta, bytes.substr(i, end + 1 - i), end + 1};
    return true;
}

// False after a message when held changes were lost; a temporary file
// that could not be written is only noted, as memory took its place.
bool held_changes_kept()
{
    const SpillQueue& held = *output->held;
    if (held.fault().empty())
        return true;
    host_message("%s: %s%s", output->vcd.name.c_str(), held.fault().c_str(),
                 held.lost() ? "" : " (the changes were held in memory)");
    return !held.lost();
}

// ---- The header ----

void put_header(const std::string& text)
{
    if (output->vcd.file)
        std::fputs(text.c_str(), output->vcd.file);
    else
        output->early_header += text;
}

// The host's scope, named apart from the capture's top scopes.
std::string host_scope_name()
{
    std::string name = "qarnbus";
    for (int n = 2; output->top_scopes.count(name); n++)
        name = "qarnbus" + std::to_string(n);
    return name;
}

// Ends the header: the capture's scopes left open closed, the host's scope
// (with the line, when the source declared nothing), $enddefinitions.
void finish_header()
{
    VcdOutput& o = *output;
    if (o.header_done)
        return;
    o.header_done = true;
    for (; !o.scope_ends.empty(); o.scope_ends.pop_back())
        put_header("$upscope $end\n");
    o.host_scope = host_scope_name();
    std::string header;
    if (o.copying) {
        header = "$comment the capture's variables as its header declares them, and in " +
                 o.host_scope + " the text of each result of the decoder from its first edge " +
                 "to its return $end\n";
    } else {
        header =
            "$comment the bus line as the capture has it (x and z as 1), and the text of "
            "each result of the decoder from its first edge to its return $end\n";
    }
    header += "$scope module " + o.host_scope + " $end\n";
    // Longer than any of the capture's: no identifier of its is taken.
    std::string prefix(o.longest_id, '!');
    if (!o.copying) {
        header += std::string("$var wire 1 ") + kLineId + " line $end\n";
        o.line_trace = o.host_scope + ".line";
        o.line_last = {0, false, true};  // the line idles high before the capture says otherwise
    }
    for (size_t i = 0; i < kHostVarCount; i++) {
        o.host_ids[i] = prefix + static_cast<char>('"' + i);
        header += std::string("$var ") + kHostVars[i].type + " " + kHostVars[i].size + " " +
                  o.host_ids[i] + " " + kHostVars[i].name + " $end\n";
    }
    header += "$upscope $end\n$enddefinitions $end\n";
    put_header(header);
}

// ---- What the source hands over ----

void copy_scope(std::string_view type, std::string_view raw_name)
{
    VcdOutput& o = *output;
    if (o.header_done) {
        o.late = true;
        return;
    }
    std::string name = vcd_output_safe_name(raw_name);
    o.copying = true;
    if (o.scope_ends.empty())
        o.top_scopes.emplace(name);
    o.scope_ends.push_back(o.scope_path.size());
    if (!o.scope_path.empty())
        o.scope_path += '.';
    o.scope_path += name;
    std::string declaration = "$scope ";
    declaration.append(type).append(" ").append(name).append(" $end\n");
    put_header(declaration);
}

void copy_upscope()
{
    VcdOutput& o = *output;
    if (o.scope_ends.empty())
        return;  // a stray one, which the reader passes over
    o.scope_path.resize(o.scope_ends.back());
    o.scope_ends.pop_back();
    put_header("$upscope $end\n");
}

// With --vcd-channels=LIST: whether the list names the variable, which is
// marked as taken; the line is copied whatever the list.
bool chosen_var(const CaptureVar& var, const std::string& reference)
{
    VcdOutput& o = *output;
    std::string ranged = reference + std::string(var.range);
    std::string path = o.scope_path.empty() ? ranged : o.scope_path + "." + ranged;
    o.offered.push_back(ranged);
    bool named = false;
    for (auto& [name, taken] : o.chosen)
        if (name == reference || name == ranged || name == path) {
            taken = true;
            named = true;
        }
    if (!named && !var.line)
        return false;
    o.copied_ids.emplace(var.id);
    return true;
}

void copy_var(const CaptureVar& var)
{
    VcdOutput& o = *output;
    if (o.header_done) {
        o.late = true;
        return;
    }
    if (o.choosing && !chosen_var(var, vcd_output_safe_name(var.reference)))
        return;
    o.copying = true;
    o.longest_id = std::max(o.longest_id, var.id.size());
    std::string reference = vcd_output_safe_name(var.reference);
    std::string declaration = "$var ";
    for (std::string_view word :
         {var.type, var.size, var.id, std::string_view(reference), var.range}) {
        if (word.empty())
            continue;
        declaration.append(word);
        declaration.push_back(' ');
    }
    declaration.append("$end\n");
    put_header(declaration);
    if (var.line && o.line_trace.empty()) {
        if (!o.scope_path.empty())
            o.line_trace.append(o.scope_path).push_back('.');
        o.line_trace.append(reference).append(var.range);
    }
}

std::string copy_declared()
{
    VcdOutput& o = *output;
    std::vector<std::string_view> names(o.offered.begin(), o.offered.end());
    names.insert(names.end(), {"line", "all"});
    for (const auto& [name, taken] : o.chosen) {
        if (taken)
            continue;
        std::string_view near = nearest_name(name, names);
        host_message("--vcd-channels: the capture has no variable %s%s%s", quote(name).c_str(),
                     near.empty() ? "" : ": did you mean ",
                     near.empty() ? "" : (std::string(near) + "?").c_str());
    }
    finish_header();
    return {};
}

void copy_change(uint64_t ns, std::string_view value, std::string_view id)
{
    VcdOutput& o = *output;
    if (o.choosing && !o.copied_ids.contains(std::string(id)))
        return;
    hold_change(ns, value, id);
}

constexpr CaptureCopy kCopy = {copy_scope, copy_upscope, copy_var, copy_declared, copy_change};

// ---- The save file ----

// The line and the shown variables, over the first words (the whole run
// if there are none).
void write_save_file(uint64_t end_ns)
{
    VcdOutput& o = *output;
    GtkwView view{o.vcd_path, {{o.line_trace, false}}, 0, end_ns};
    for (size_t i = 0; i < kHostVarCount; i++)
        if (kHostVars[i].shown)
            view.traces.push_back({o.host_scope + "." + kHostVars[i].name, kHostVars[i].text});
    if (o.view_fixed) {
        view.from_ns = o.view_from_ns;
        view.to_ns = o.view_to_ns;
        view.marker_ns = o.marker_ns;
    } else if (o.view_results > 0) {
        uint64_t margin = (o.view_to_ns - o.view_from_ns) / kViewMarginDivisor;
        view.from_ns = o.view_from_ns > margin ? o.view_from_ns - margin : 0;
        view.to_ns = o.view_to_ns + margin;
    }
    write_gtkw(o.gtkw.file, view);
}

}  // namespace

std::string vcd_output_safe_name(std::string_view name)
{
    std::string safe;
    auto plain = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_' || c == '\\';
    };
    safe.reserve(name.size() + 1);
    if (name.empty() || !plain(name[0]))
        safe.push_back('_');
    for (char c : name)
        safe.push_back(static_cast<unsigned char>(c) <= ' ' || c == '\x7f' ? '_' : c);
    return safe;
}

void vcd_output_channels(const char* channels)
{
    channels_asked = channels ? channels : "all";
}

bool vcd_output_expect(const char* vcd_file, const char* gtkw_file)
{
    if (gtkw_file && !vcd_file) {
        host_message("--gtkw=%s is a save file for the VCD of --vcd=FILE, which is not asked for",
                     gtkw_file);
        return false;
    }
    if (!vcd_file)
        return true;
    output = std::make_unique<VcdOutput>();
    output->held = std::make_unique<SpillQueue>(held_memory_limit, held_chunk_size);
    output->early_header = "$version qarnbus " QARNBUS_VERSION " $end\n$timescale 1ns $end\n";
    vcd_output_change(HostVar::kWord, 0, "");
    vcd_output_change(HostVar::kWarning, 0, "0");
    vcd_output_change(HostVar::kPulse, 0, "");
    if (channels_asked == "line")
        return true;
    if (channels_asked != "all") {
        output->choosing = true;
        for (size_t begin = 0; begin <= channels_asked.size();) {
            size_t end = std::min(channels_asked.find(',', begin), channels_asked.size());
            if (end > begin)
                output->chosen.emplace_back(channels_asked.substr(begin, end - begin), false);
            begin = end + 1;
        }
    }
    line_replay_copy_add(&kCopy);
    return true;
}

bool vcd_output_open(const char* vcd_file, const char* gtkw_file)
{
    if (output && output->vcd.file)
        vcd_output_close(0);
    if (!output && !vcd_output_expect(vcd_file, gtkw_file))
        return false;
    if (!vcd_file)
        return true;
    if (!log_file_create(output->vcd, "--vcd", vcd_file) ||
        !log_file_create(output->gtkw, "--gtkw", gtkw_file)) {
        log_file_close(output->vcd);
        line_replay_copy_remove(&kCopy);
        output.reset();
        return false;
    }
    struct stat st;
    output->piped = fstat(fileno(output->vcd.file), &st) == 0 && !S_ISREG(st.st_mode);
    // Standard output has no name for the save file to give.
    char path[PATH_MAX];
    if (std::strcmp(vcd_file, "-") != 0)
        output->vcd_path = realpath(vcd_file, path) ? path : vcd_file;
    put_header(std::exchange(output->early_header, std::string()));
    return true;
}

bool vcd_output_is_open()
{
    return output != nullptr;
}

void vcd_output_line(uint64_t ns, bool low)
{
    VcdOutput& o = *output;
    if (!o.header_done)
        finish_header();
    if (o.copying)
        return;
    if (o.line_last.valid && o.line_last.ns != ns)
        hold_line_last();
    o.line_last = {ns, low, true};
}

void vcd_output_change(HostVar var, uint64_t ns, const char* value)
{
    std::deque<HostChange>& queue = output->host_changes;
    // In time order; a change of the variable at a time it already changes
    // at replaces that one.
    auto at = queue.end();
    while (at != queue.begin() && (at - 1)->ns > ns)
        --at;
    auto same = at;
    while (same != queue.begin() && (same - 1)->ns == ns && (same - 1)->var != var)
        --same;
    HostChange* change;
    if (same != queue.begin() && (same - 1)->ns == ns) {
        change = &*(same - 1);
    } else {
        change = &*queue.insert(at, HostChange{ns, var, {}});
    }
    // VCD values hold no white space.
    size_t i = 0;
    for (; value[i] && i + 1 < sizeof change->value; i++)
        change->value[i] = value[i] == ' ' ? '_' : value[i];
    change->value[i] = '\0';
}

void vcd_output_result(uint64_t start_ns, uint64_t end_ns, const char* text, bool first_words)
{
    VcdOutput& o = *output;
    // A start inside the previous result (the rest of a long pulse read as
    // the next pulse) waits for its end.
    if (start_ns < o.text_free_ns)
        start_ns = o.text_free_ns;
    vcd_output_change(HostVar::kWord, start_ns, text);
    if (end_ns > start_ns)
        vcd_output_change(HostVar::kWord, end_ns, "");
    o.text_free_ns = end_ns > start_ns ? end_ns : start_ns;
    if (first_words && o.view_results < kViewResults) {
        if (o.view_results++ == 0)
            o.view_from_ns = start_ns;
        o.view_to_ns = end_ns;
    }
}

void vcd_output_write_until(uint64_t bound)
{
    VcdOutput& o = *output;
    if (!o.header_done)
        finish_header();
    if (o.line_last.valid && o.line_last.ns < bound)
        hold_line_last();
    std::deque<HostChange>& host = o.host_changes;
    HeldChange held{};
    bool past_deadline = false;
    for (;;) {
        if (o.cut)
            return;
        bool held_next = held_front(held) && held.ns < bound;
        bool host_next = !host.empty() && host.front().ns < bound;
        if (held_next && host_next)
            held_next = held.ns <= host.front().ns;
        // Past the deadline, the file ends before the next timestamp.
        if (!past_deadline && ++o.since_clock >= kRecordsPerClock) {
            o.since_clock = 0;
            uint64_t deadline = write_deadline.load(std::memory_order_relaxed);
            past_deadline = deadline && monotonic_ns() >= deadline;
        }
        uint64_t next_ns = held_next ? held.ns : host_next ? host.front().ns : 0;
        if (past_deadline && (held_next || host_next) &&
            (!o.written_any || next_ns != o.written_ns)) {
            write_buffer();
            o.cut = true;
            return;
        }
        if (held_next) {
            char* p = put_time(room(held.text.size()), held.ns);
            std::memcpy(p, held.text.data(), held.text.size());
            commit(p + held.text.size());
            o.front_ns = held.ns;
            o.held->pop(held.size);
        } else if (host_next) {
            const HostChange& change = host.front();
            size_t var = static_cast<size_t>(change.var);
            const std::string& id = o.host_ids[var];
            char* p = put_time(room(sizeof change.value + id.size() + 3), change.ns);
            bool string = std::strcmp(kHostVars[var].type, "string") == 0;
            if (string)
                *p++ = 's';
            for (const char* t = change.value; *t; t++)
                *p++ = *t;
            if (string)
                *p++ = ' ';
            std::memcpy(p, id.data(), id.size());
            p += id.size();
            *p++ = '\n';
            commit(p);
            host.pop_front();
        } else {
            return;
        }
    }
}

void vcd_output_flush(uint64_t bound)
{
    if (!output)
        return;
    // While the capture's header is still being read nothing of the body
    // can be written.
    if (output->header_done) {
        vcd_output_write_until(bound);
        write_buffer();
    }
    log_file_flush(output->vcd);
}

bool vcd_output_close(uint64_t end_ns)
{
    if (!output)
        return true;
    line_replay_copy_remove(&kCopy);
    if (!output->vcd.file) {  // expected, never created
        output.reset();
        return true;
    }
    vcd_output_write_until(UINT64_MAX);
    if (!output->cut)
        commit(put_time(room(0), end_ns > output->written_ns ? end_ns : output->written_ns));
    write_buffer();
    bool kept = held_changes_kept();
    if (output->late) {
        host_message(
            "%s: the capture declared variables after the file's header was written: "
            "they are not in it",
            output->vcd.name.c_str());
        kept = false;
    }
    if (output->cut) {
        host_message("%s: ends at its last whole timestamp: the exit had no time left for the rest",
                     output->vcd.name.c_str());
        kept = false;
    } else if (output->error) {
        host_message("%s: %s", output->vcd.name.c_str(), std::strerror(output->error));
        kept = false;
    }
    if (output->gtkw.file)
        write_save_file(output->written_ns);
    kept = log_file_close(output->vcd) && kept;
    kept = log_file_close(output->gtkw) && kept;
    output.reset();
    return kept;
}

void vcd_output_deadline(uint64_t monotonic_ns)
{
    write_deadline.store(monotonic_ns, std::memory_order_relaxed);
}

void vcd_output_set_held_memory(size_t limit, size_t chunk_size)
{
    held_memory_limit = limit ? limit : SpillQueue::kMemoryLimit;
    held_chunk_size = chunk_size ? chunk_size : SpillQueue::kChunkSize;
}

namespace {

// The clip's header, its changes and the host's tracks, into the output
// made current.
void fill_clip(const VcdClip& clip)
{
    if (clip.declarations && !clip.declarations->empty()) {
        for (const VcdClipDeclaration& d : *clip.declarations) {
            if (d.what == VcdClipDeclaration::kScope)
                copy_scope(d.type, d.reference);
            else if (d.what == VcdClipDeclaration::kUpscope)
                copy_upscope();
            else
                copy_var({d.type, d.size, d.id, d.reference, d.range, d.line});
        }
        copy_declared();
        for (const VcdClipChange& c : clip.changes)
            hold_change(c.ns, c.value, c.id);
    } else {
        for (const auto& [ns, low] : clip.line)
            vcd_output_line(ns, low);
    }
    for (const VcdClipResult& r : clip.results)
        vcd_output_result(r.start_ns, r.end_ns, r.text.c_str(), false);
    for (const VcdClipHostChange& h : clip.host)
        vcd_output_change(h.var, h.ns, h.value.c_str());
}

}  // namespace

bool vcd_output_clip(const VcdClip& clip)
{
    // The --vcd file's own output waits aside while the clip is written
    // through the same code.
    std::unique_ptr<VcdOutput> main = std::move(output);
    output = std::make_unique<VcdOutput>();
    output->held = std::make_unique<SpillQueue>(held_memory_limit, held_chunk_size);
    output->view_fixed = true;
    output->view_from_ns = clip.view_from_ns;
    output->view_to_ns = clip.view_to_ns;
    output->marker_ns = clip.marker_ns;
    bool kept = log_file_create(output->vcd, "--clips", clip.vcd_file) &&
                log_file_create(output->gtkw, "--clips", clip.gtkw_file);
    if (kept) {
        char path[PATH_MAX];
        output->vcd_path = realpath(clip.vcd_file, path) ? path : clip.vcd_file;
        put_header("$version qarnbus " QARNBUS_VERSION " $end\n$timescale 1ns $end\n");
        vcd_output_change(HostVar::kWord, clip.start_ns, "");
        vcd_output_change(HostVar::kWarning, clip.start_ns, "0");
        vcd_output_change(HostVar::kPulse, clip.start_ns, "");
        fill_clip(clip);
        if (!output->header_done)
            finish_header();
        vcd_output_write_until(UINT64_MAX);
        commit(put_time(room(0), std::max(clip.end_ns, output->written_ns)));
        write_buffer();
        kept = held_changes_kept();
        if (output->error) {
            host_message("%s: %s", output->vcd.name.c_str(), std::strerror(output->error));
            kept = false;
        }
        write_save_file(output->written_ns);
    }
    kept = log_file_close(output->vcd) && kept;
    kept = log_file_close(output->gtkw) && kept;
    output = std::move(main);
    return kept;
}
