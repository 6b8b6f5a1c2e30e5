// SPDX-License-Identifier: GPL-3.0-or-later
// The word log: the decoder's watchers writing the --words and --pulses rows and the --vcd texts.
#include "platform/host/outputs/word_log.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "capture/capture.h"
#include "platform/host/console/console.h"
#include "platform/host/health/health.h"
#include "platform/host/input/input.h"
#include "platform/host/outputs/clips.h"
#include "platform/host/outputs/decimal_text.h"
#include "platform/host/outputs/vcd_output.h"
#include "platform/host/outputs/verdict_outputs.h"
#include "platform/machine/pc_at.h"

DecoderWatch decoder_watch = {nullptr, nullptr, nullptr};

namespace {

// A word is its start pulse, eleven data pulses and its stop pulse; a sync
// is twelve zeros and the result that ends them.  Either began with the
// 13th-last bit result at its return.
constexpr int kFramePulses = 13;
constexpr int kRingSize = 16;  // a power of two above kFramePulses

struct BitSeen {
    uint64_t ns;  // the falling edge of its pulse, or where its wait began
    BitResult result;
};

struct WordLog {
    LogFile words;
    LogFile pulses;
    LogFile report;
    ReportRun run;  // for the report's header
    bool stats;     // --stats is said at the end
    bool health;    // bus_stats is fed
    bool events;    // fault events are built (--against)
    void (*watch)(const ResultHealth& result);
    // The pulses are measured (pulse_widths.h) for every output.
    bool measuring;
    // The VCD's warning wire is high up to warning_end: a fault that begins
    // by then goes on with it.
    bool warning_high;
    uint64_t warning_end;

    // What the replay has applied, and the decoder's bit results.
    bool line_low;
    uint64_t last_fall_ns;
    uint64_t bit_begin_ns;
    BitSeen bits[kRingSize];
    uint64_t bits_seen;
};

WordLog word_log;

// The report's links to the clips, from the report's directory.
std::string report_clip_link(uint64_t row)
{
    return clips_link(row, word_log.report.name.c_str());
}

const BitSeen& bit_back(int n)  // n = 1: the last bit result
{
    return word_log.bits[(word_log.bits_seen - n) & (kRingSize - 1)];
}

// ---- Text ----

// What the live display shows for `w`, without its leading blank.
// Three hexadecimal digits, as the display's " %03X" prints a word; once
// for every word, so not through snprintf.
void put_hex3(char* out, uint16_t v)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    out[0] = kHex[v >> 8 & 0xF];
    out[1] = kHex[v >> 4 & 0xF];
    out[2] = kHex[v & 0xF];
    out[3] = '\0';
}

void display_text(CapturedWord w, char* out, size_t size)
{
    switch (w) {
    case USER_KEY_ABORT:
        std::snprintf(out, size, "user key abort");
        return;
    case RESET_LONG_PULSE:
        std::snprintf(out, size, "reset (long pulse)");
        return;
    case RESET_NO_PULSE:
        std::snprintf(out, size, "reset (no pulse)");
        return;
    case 0:
        std::snprintf(out, size, "syn");
        return;
    default:
        if (w < 0)
            std::snprintf(out, size, "0x%04X ??? error unknown", static_cast<uint16_t>(w));
        else if (size >= 4)
            put_hex3(out, static_cast<uint16_t>(w & 0xFFF));
        return;
    }
}

const char* anomaly_name(BitResult r)
{
    switch (r) {
    case WARN_TOO_LONG:
        return "too long pulse";
    case WARN_TOO_SHORT:
        return "too short pulse";
    case WARN_VOLATILE_0:
        return "volatile 0";
    case WARN_VOLATILE_1:
        return "volatile 1";
    default:
        return nullptr;
    }
}

// The anomalies of a framed word, pulse by pulse, from its bit results.
// A data bit that read a spike is named so: what happened on the line.
std::string warning_names(uint16_t spike_bits)
{
    std::string names;
    for (int bit = 0; bit < kFramePulses - 2; bit++) {
        const char* name =
            spike_bits >> bit & 1 ? "spike" : anomaly_name(bit_back(kFramePulses - 1 - bit).result);
        if (name)
            names += std::string(names.empty() ? "" : "; ") + name + " (bit " +
                     std::to_string(bit) + ")";
    }
    if (bit_back(1).result == BIT_ZERO)
        names += names.empty() ? "stop bit lost" : "; stop bit lost";
    return names;
}

const char* category_name(int category)
{
    static const char* const kNames[] = {"address", "command", "data", "3", "4", "5", "6", "7"};
    return kNames[category & WORD_CATEGORY_MASK];
}

// ---- Numbers ----

// A row is formatted by hand: printf would cost more than the decoding of
// the pulses it reports.

// Seconds with 9 decimals: "12.000345678".
char* put_seconds(char* p, uint64_t ns)
{
    p = put_decimal(p, ns / kNsPerSecond);
    *p++ = '.';
    uint64_t fraction = ns % kNsPerSecond;
    for (int i = 8; i >= 0; i--) {
        p[i] = static_cast<char>('0' + fraction % 10);
        fraction /= 10;
    }
    return p + 9;
}

// Microseconds with 3 decimals: "300.512".
char* put_micros(char* p, uint64_t ns)
{
    p = put_decimal(p, ns / 1000);
    *p++ = '.';
    uint64_t fraction = ns % 1000;
    p[0] = static_cast<char>('0' + fraction / 100);
    p[1] = static_cast<char>('0' + fraction / 10 % 10);
    p[2] = static_cast<char>('0' + fraction % 10);
    return p + 3;
}

// "0x" and `digits` upper-case hexadecimal digits.
char* put_hex(char* p, uint32_t v, int digits)
{
    *p++ = '0';
    *p++ = 'x';
    for (int i = digits - 1; i >= 0; i--) {
        p[i] = "0123456789ABCDEF"[v & 0xF];
        v >>= 4;
    }
    return p + digits;
}

char* put_text(char* p, const char* text)
{
    while (*text)
        *p++ = *text++;
    return p;
}

// ---- CSV ----

// An address, or nothing for a pulse or result that no address sent.
char* put_address(char* p, int16_t address)
{
    return address < 0 ? p : put_hex(p, static_cast<uint32_t>(address), 2);
}

// A width column: empty when the word has no such pulse.
char* put_width_column(char* p, uint64_t ns)
{
    *p++ = ',';
    return ns ? put_micros(p, ns) : p;
}

void write_csv_row(uint64_t start_ns, uint64_t end_ns, CapturedWord w, const char* text,
                   const ResultHealth& health)
{
    char row[256];
    char* p = put_seconds(row, start_ns);
    *p++ = ',';
    p = put_seconds(p, end_ns);
    *p++ = ',';
    p = put_hex(p, static_cast<uint16_t>(w), 4);
    *p++ = ',';
    p = put_text(p, text);
    *p++ = ',';
    std::fwrite(row, 1, static_cast<size_t>(p - row), word_log.words.file);
    if (w > 0) {
        std::string rest = category_name(w >> WORD_CATEGORY_SHIFT);
        char payload[8];
        *put_hex(payload, w & WORD_PAYLOAD, 2) = '\0';
        rest =
            rest + "," + payload + "," + (w & WORD_WARNING ? warning_names(health.spike_bits) : "");
        std::fputs(rest.c_str(), word_log.words.file);
    } else {
        std::fputs(",,", word_log.words.file);
    }
    p = row;
    *p++ = ',';
    p = put_address(p, health.address);
    p = put_width_column(p, health.zero_min_ns);
    p = put_width_column(p, health.zero_max_ns);
    p = put_width_column(p, health.one_min_ns);
    p = put_width_column(p, health.one_max_ns);
    *p++ = '\n';
    std::fwrite(row, 1, static_cast<size_t>(p - row), word_log.words.file);
}

// ---- Pulses ----

void write_pulse_row(const Pulse& pulse)
{
    char row[128];
    char* p = put_seconds(row, pulse.fall_ns);
    *p++ = ',';
    p = put_micros(p, pulse.width_ns);
    *p++ = ',';
    p = put_text(p, pulse.glitch == Glitch::kSpikeRead ? "spike" : class_name(pulse.read_as));
    *p++ = ',';
    p = put_text(p, class_name(exact_class(pulse.width_ns)));
    *p++ = ',';
    p = put_address(p, pulse.owner);
    *p++ = ',';
    if (pulse.word)
        p = put_decimal(p, pulse.word);
    *p++ = '\n';
    std::fwrite(row, 1, static_cast<size_t>(p - row), word_log.pulses.file);
}

// The host's tracks go to the --vcd file and to the clips.
bool host_tracks()
{
    return vcd_output_is_open() || clips_expected();
}

void host_change(HostVar var, uint64_t ns, const char* value)
{
    if (vcd_output_is_open())
        vcd_output_change(var, ns, value);
    clips_host_change(var, ns, value);
}

// The --vcd pulse's text: its class as read and its exact width in us with
// a decimal, "V0:303.6".  Only pulses a bit result read: the missed ones,
// which the line shows, come without bound from a line that toggles
// between polls, and would be held in memory.
void vcd_pulse(const Pulse& pulse)
{
    if (pulse.read_as == kPulseMissed)
        return;
    static constexpr struct {
        BitResult read_as;
        const char* name;
    } kShort[] = {{BIT_ZERO, "0"},
                  {BIT_ONE, "1"},
                  {WARN_TOO_SHORT, "short"},
                  {WARN_VOLATILE_0, "V0"},
                  {WARN_VOLATILE_1, "V1"},
                  {WARN_TOO_LONG, "long"},
                  {RESET_LONG_PULSE, "reset"}};
    const char* name = "?";
    for (const auto& c : kShort)
        if (c.read_as == pulse.read_as)
            name = c.name;
    if (pulse.glitch == Glitch::kSpikeRead)
        name = "spike";
    char text[32];
    uint64_t tenths = (pulse.width_ns + 50) / 100;
    char* p = put_text(text, name);
    *p++ = ':';
    p = put_decimal(p, tenths / 10);
    *p++ = '.';
    *p++ = static_cast<char>('0' + tenths % 10);
    *p = '\0';
    host_change(HostVar::kPulse, pulse.fall_ns, text);
    host_change(HostVar::kPulse, pulse.fall_ns + pulse.width_ns, "");
}

void on_pulse(const Pulse& pulse)
{
    if (host_tracks())
        vcd_pulse(pulse);
    if (word_log.pulses.file)
        write_pulse_row(pulse);
    if (word_log.health)
        bus_stats_pulse(pulse);
    if (verdict_is_open())
        verdict_pulse(pulse);
    if (word_log.events)
        fault_events_pulse(pulse);
}

void on_split_first(const Pulse& pulse)
{
    if (word_log.health)
        bus_stats_split_first(pulse);
}

void on_fault_event(const FaultEvent& event)
{
    association_event(event);
    clips_event(event);
}

// ---- Watchers ----

void on_line(uint64_t ns, bool low)
{
    if (vcd_output_is_open())
        vcd_output_line(ns, low);
    clips_line(ns, low);
    if (low == word_log.line_low)
        return;
    word_log.line_low = low;
    if (word_log.measuring)
        pulse_widths_line(ns, low, pc_at.now_ns);
    if (low)
        word_log.last_fall_ns = ns;
}

void on_bit_begins(void)
{
    word_log.bit_begin_ns = pc_at.now_ns;
}

void raise_warning(uint64_t start_ns, uint64_t end_ns)
{
    if (word_log.warning_high && start_ns <= word_log.warning_end) {
        word_log.warning_end = std::max(word_log.warning_end, end_ns);
        return;
    }
    if (end_ns <= start_ns)
        return;
    if (word_log.warning_high)
        host_change(HostVar::kWarning, word_log.warning_end, "0");
    host_change(HostVar::kWarning, start_ns, "1");
    word_log.warning_high = true;
    word_log.warning_end = end_ns;
}

// The warning wire falls once no fault to come can begin before its end.
void lower_warning(uint64_t bound)
{
    if (word_log.warning_high && word_log.warning_end < bound) {
        host_change(HostVar::kWarning, word_log.warning_end, "0");
        word_log.warning_high = false;
    }
}

// No result still to come can begin before the 13th-last bit result, and
// no pulse before the first not yet handed on.
uint64_t vcd_bound()
{
    uint64_t results = word_log.bits_seen >= kFramePulses ? bit_back(kFramePulses).ns : 0;
    return std::min(results, pulse_widths_pending_ns());
}

void on_bit_read(BitResult r)
{
    uint64_t ns = r == RESET_NO_PULSE ? word_log.bit_begin_ns : word_log.last_fall_ns;
    word_log.bits[word_log.bits_seen & (kRingSize - 1)] = {ns, r};
    word_log.bits_seen++;
    if (word_log.measuring)
        pulse_widths_bit_read(r);
    if (host_tracks())
        lower_warning(vcd_bound());
    if (word_log.events) {
        uint64_t events = fault_events_bound(vcd_bound());
        association_bound(events);
        clips_bound(vcd_bound(), events);
    }
    if (vcd_output_is_open())
        vcd_output_write_until(vcd_bound());
    if (verdict_is_open())
        verdict_until(vcd_bound());
}

void on_word_read(CapturedWord w)
{
    uint64_t end_ns = pc_at.now_ns;
    uint64_t start_ns = end_ns;
    if (w >= 0 && word_log.bits_seen >= kFramePulses)
        start_ns = bit_back(kFramePulses).ns;
    else if (w != USER_KEY_ABORT && word_log.bits_seen > 0)
        start_ns = bit_back(1).ns;
    ResultHealth health{};
    if (word_log.measuring)
        health = pulse_widths_result(w, start_ns, end_ns);
    if (word_log.health)
        bus_stats_result(health);
    if (word_log.events)
        fault_events_result(health);
    if (verdict_is_open())
        verdict_result(health);
    if (word_log.watch)
        word_log.watch(health);
    char text[32];
    display_text(w, text, sizeof text);
    if (word_log.words.file)
        write_csv_row(start_ns, end_ns, w, text, health);
    if (host_tracks()) {
        if (vcd_output_is_open())
            vcd_output_result(start_ns, end_ns, text, w >= 0);
        clips_result(start_ns, end_ns, text, w == 0);
        // A word with a warning, a lost sync and a reset raise the warning
        // wire from the result's start to its end.
        if ((w > 0 && (w & WORD_WARNING)) || health.sync_loss != SyncLoss::kNone ||
            w == RESET_NO_PULSE || w == RESET_LONG_PULSE)
            raise_warning(start_ns, end_ns);
    }
}

}  // namespace

bool word_log_expect(const char* vcd_file, const char* gtkw_file)
{
    return vcd_output_expect(vcd_file, gtkw_file);
}

namespace {

// Stops following the decoder and ends what the log feeds but the VCD;
// false after a message when something was lost.
bool stop_log()
{
    decoder_watch = {nullptr, nullptr, nullptr};
    line_replay_watch(nullptr);
    if (word_log.measuring)
        pulse_widths_finish();
    if (word_log.events) {
        fault_events_finish();
        uint64_t end = bus_capture_end_reached();
        association_finish(end != UINT64_MAX ? end : pc_at.now_ns);
    }
    // Whoever closes the figures says them: --stats and --against's table,
    // then what the verdict adds to it and its thresholds, then the page,
    // which draws the trend and the baseline.
    if (word_log.stats)
        bus_stats_print();
    if (word_log.events)
        association_print();
    bool kept = verdict_close();
    if (word_log.report.file)
        write_health_report(word_log.report.file, word_log.run);
    verdict_forget();
    bus_stats_close();
    if (word_log.events)
        association_reset();
    return kept;
}

bool close_own_files()
{
    bool kept = log_file_close(word_log.words);
    kept = log_file_close(word_log.pulses) && kept;
    kept = log_file_close(word_log.report) && kept;
    word_log = WordLog{};
    return kept;
}

}  // namespace

bool word_log_open(const char* words_file, const char* vcd_file, const char* gtkw_file,
                   const HealthOutputs& health)
{
    // What --vcd takes of the capture may have begun before: it stays.
    stop_log();
    close_own_files();
    if (!log_file_create(word_log.words, "--words", words_file) ||
        !vcd_output_open(vcd_file, gtkw_file) ||
        !log_file_create(word_log.pulses, "--pulses", health.pulses) ||
        !log_file_create(word_log.report, "--report", health.report) ||
        (health.verdict && (verdict_wanted(*health.verdict) || health.report) &&
         !verdict_open(*health.verdict)) ||
        ((health.stats || health.report || health.watch || verdict_is_open()) &&
         !bus_stats_open(health.report != nullptr))) {
        word_log_close();
        return false;
    }
    word_log.stats = health.stats;
    word_log.run = {health.capture, health.command, nullptr, {}};
    if (health.report && clips_expected()) {
        word_log.run.clip_link = report_clip_link;
        word_log.run.clips_index = clips_index_link(word_log.report.name.c_str());
    }
    // The live view reads the figures as they grow.
    word_log.health = health.stats || health.report || health.watch || verdict_is_open();
    word_log.watch = health.watch;
    word_log.events = association_expected() || clips_expected();
    if (!words_file && !vcd_file && !health.pulses && !word_log.health && !word_log.events)
        return true;
    // The VCD's pulse variable is measured too.
    word_log.measuring =
        words_file || vcd_file || health.pulses || word_log.health || word_log.events;
    if (word_log.measuring)
        pulse_widths_start(on_pulse, on_split_first);
    if (word_log.events)
        fault_events_start(on_fault_event);
    if (word_log.words.file)
        std::fputs(
            "start_s,end_s,result,text,category,payload,warnings,address,zero_min_us,"
            "zero_max_us,one_min_us,one_max_us\n",
            word_log.words.file);
    if (word_log.pulses.file)
        std::fputs("start_s,width_us,read_as,exact_class,address,word\n", word_log.pulses.file);
    decoder_watch = {on_bit_begins, on_bit_read, on_word_read};
    line_replay_watch(on_line);
    return true;
}

void word_log_flush()
{
    if (verdict_is_open()) {
        verdict_until(vcd_bound());
        verdict_flush();
    }
    if (host_tracks())
        lower_warning(vcd_bound());
    vcd_output_flush(vcd_bound());
    log_file_flush(word_log.words);
    log_file_flush(word_log.pulses);
}

bool word_log_close()
{
    bool kept = stop_log();
    if (host_tracks())
        lower_warning(UINT64_MAX);
    if (word_log.events && clips_expected()) {
        uint64_t end = bus_capture_end_reached();
        kept = clips_finish(end != UINT64_MAX ? end : pc_at.now_ns) && kept;
    }
    kept = vcd_output_close(pc_at.now_ns) && kept;
    return close_own_files() && kept;
}
