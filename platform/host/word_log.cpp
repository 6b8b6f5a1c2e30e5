#include "platform/host/word_log.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <string>

#include <unistd.h>

#include "capture/capture.h"
#include "platform/host/bus_stats.h"
#include "platform/host/host.h"
#include "platform/host/line_replay.h"
#include "platform/host/output_guard.h"
#include "platform/host/pulse_widths.h"
#include "platform/host/spill_queue.h"
#include "platform/host/test_hooks.h"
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

struct LogFile {
    std::FILE* file;
    std::string name;
};

struct LineChange {
    uint64_t ns;
    bool low;
    bool valid;
};

struct TextChange {
    uint64_t ns;
    char text[20];  // "" between results
};

// The VCD's body goes through a buffer of its own: one change is a few
// bytes, and a stdio call for each would cost more than the change.
constexpr size_t kVcdBufferSize = 1 << 16;
constexpr size_t kVcdChangeMax = 48;  // a timestamp and a change

struct VcdBuffer {
    char bytes[kVcdBufferSize];
    size_t used;
};

struct WordLog {
    LogFile words;
    LogFile vcd;
    LogFile pulses;
    bool health;  // bus_stats is fed
    VcdBuffer vcd_buffer;

    // What the replay has applied, and the decoder's bit results.
    bool line_low;
    uint64_t last_fall_ns;
    uint64_t bit_begin_ns;
    BitSeen bits[kRingSize];
    uint64_t bits_seen;

    // The VCD's changes not yet written: a result's start lies up to
    // kFramePulses bit results in the past, so the line waits until no
    // result still to come can begin before it.  The line's last change
    // may still be replaced by another at its time; before it, the changes
    // are held as records of their text, each after the time since the one
    // before (held_ns at the back, front_ns at the front).
    LineChange line_last;
    std::unique_ptr<SpillQueue> held;
    uint64_t held_ns;
    uint64_t front_ns;
    std::deque<TextChange> text_changes;
    uint64_t text_free_ns;  // the end of the last result's text
    uint64_t written_ns;    // the last timestamp written
    bool written_any;
    // The digits of written_ns / kTimeSplit, which change seldom.
    uint64_t split_high;
    char split_text[20];
    size_t split_length;
};

WordLog word_log;
size_t held_memory_limit = SpillQueue::kMemoryLimit;
size_t held_chunk_size = SpillQueue::kChunkSize;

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
std::string warning_names()
{
    std::string names;
    for (int bit = 0; bit < kFramePulses - 2; bit++) {
        const char* name = anomaly_name(bit_back(kFramePulses - 1 - bit).result);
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

// A row or a change is formatted by hand: printf would cost more than the
// decoding of the pulses it reports.
// "00" to "99": two digits for each division, as a timestamp of the VCD
// has up to 20 of them and comes with every change of the line.
constexpr struct DigitPairs {
    char pair[200];
    constexpr DigitPairs() : pair()
    {
        for (int i = 0; i < 100; i++) {
            pair[2 * i] = static_cast<char>('0' + i / 10);
            pair[2 * i + 1] = static_cast<char>('0' + i % 10);
        }
    }
} kDigitPairs;

char* put_decimal(char* p, uint64_t v)
{
    char digits[20];
    char* d = digits + sizeof digits;
    while (v >= 100) {
        d -= 2;
        std::memcpy(d, &kDigitPairs.pair[2 * (v % 100)], 2);
        v /= 100;
    }
    if (v >= 10) {
        d -= 2;
        std::memcpy(d, &kDigitPairs.pair[2 * v], 2);
    } else {
        *--d = static_cast<char>('0' + v);
    }
    size_t n = static_cast<size_t>(digits + sizeof digits - d);
    std::memcpy(p, d, n);
    return p + n;
}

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

char* put_address(char* p, int16_t address)
{
    return address == kNoAddress ? p : put_hex(p, static_cast<uint32_t>(address), 2);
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
        rest = rest + "," + payload + "," + (w & WORD_WARNING ? warning_names() : "");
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
    p = put_text(p, class_name(pulse.read_as));
    *p++ = ',';
    p = put_text(p, class_name(exact_class(pulse.width_ns)));
    *p++ = ',';
    p = put_address(p, pulse.address);
    *p++ = ',';
    if (pulse.word)
        p = put_decimal(p, pulse.word);
    *p++ = '\n';
    std::fwrite(row, 1, static_cast<size_t>(p - row), word_log.pulses.file);
}

void on_pulse(const Pulse& pulse)
{
    if (word_log.pulses.file)
        write_pulse_row(pulse);
    if (word_log.health)
        bus_stats_pulse(pulse);
}

// ---- VCD ----

constexpr char kLineId = '!';
constexpr char kTextId = '"';

void write_vcd_header()
{
    std::fprintf(word_log.vcd.file,
                 "$version qarnbus %s $end\n"
                 "$comment the bus line as the capture has it (x and z as 1), and the text of "
                 "each result of the decoder from its first edge to its return $end\n"
                 "$timescale 1ns $end\n"
                 "$scope module qarnbus $end\n"
                 "$var wire 1 %c line $end\n"
                 "$var string 0 %c word $end\n"
                 "$upscope $end\n"
                 "$enddefinitions $end\n",
                 QARNBUS_VERSION, kLineId, kTextId);
}

void vcd_write_buffer()
{
    std::fwrite(word_log.vcd_buffer.bytes, 1, word_log.vcd_buffer.used, word_log.vcd.file);
    word_log.vcd_buffer.used = 0;
}

// Room for one more change.
char* vcd_room()
{
    if (word_log.vcd_buffer.used > kVcdBufferSize - kVcdChangeMax)
        vcd_write_buffer();
    return word_log.vcd_buffer.bytes + word_log.vcd_buffer.used;
}

// A timestamp is written as the digits of ns / kTimeSplit, kept from the
// timestamp before, and eight digits of the rest.
constexpr uint64_t kTimeSplit = 100000000;

char* put_eight_digits(char* p, uint32_t v)
{
    for (int i = 6; i >= 0; i -= 2) {
        std::memcpy(p + i, &kDigitPairs.pair[2 * (v % 100)], 2);
        v /= 100;
    }
    return p + 8;
}

char* put_time(char* p, uint64_t ns)
{
    if (word_log.written_any && ns == word_log.written_ns)
        return p;
    word_log.written_ns = ns;
    word_log.written_any = true;
    *p++ = '#';
    uint64_t high = ns / kTimeSplit;
    if (high == 0) {
        p = put_decimal(p, ns);
    } else {
        if (high != word_log.split_high || word_log.split_length == 0) {
            word_log.split_high = high;
            word_log.split_length =
                static_cast<size_t>(put_decimal(word_log.split_text, high) - word_log.split_text);
        }
        std::memcpy(p, word_log.split_text, word_log.split_length);
        p = put_eight_digits(p + word_log.split_length, static_cast<uint32_t>(ns % kTimeSplit));
    }
    *p++ = '\n';
    return p;
}

// ---- The held changes ----

// A record: the time since the record before, seven bits a byte, low
// first, the last byte's top bit clear; then the change's text and '\n'.

void hold_change(uint64_t ns, const char* text, size_t size)
{
    char* p = word_log.held->room(10 + size + 1);
    char* start = p;
    uint64_t delta = ns - word_log.held_ns;
    while (delta >= 0x80) {
        *p++ = static_cast<char>(delta | 0x80);
        delta >>= 7;
    }
    *p++ = static_cast<char>(delta);
    std::memcpy(p, text, size);
    p[size] = '\n';
    word_log.held->push(static_cast<size_t>(p + size + 1 - start));
    word_log.held_ns = ns;
}

void hold_line_last()
{
    const char change[2] = {word_log.line_last.low ? '0' : '1', kLineId};
    hold_change(word_log.line_last.ns, change, sizeof change);
    word_log.line_last.valid = false;
}

// The oldest held change: its time, and its text with the '\n'.
struct HeldChange {
    uint64_t ns;
    std::string_view text;
    size_t size;  // of the record
};

bool held_front(HeldChange& change)
{
    std::string_view bytes = word_log.held->front();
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
    change = {word_log.front_ns + delta, bytes.substr(i, end + 1 - i), end + 1};
    return true;
}

// Writes, in time order, every change before `bound`.
void write_vcd_until(uint64_t bound)
{
    if (word_log.line_last.valid && word_log.line_last.ns < bound)
        hold_line_last();
    std::deque<TextChange>& text = word_log.text_changes;
    HeldChange held{};
    for (;;) {
        bool held_next = held_front(held) && held.ns < bound;
        bool text_next = !text.empty() && text.front().ns < bound;
        if (held_next && text_next)
            held_next = held.ns <= text.front().ns;
        char* p = vcd_room();
        if (held_next) {
            p = put_time(p, held.ns);
            std::memcpy(p, held.text.data(), held.text.size());
            p += held.text.size();
            word_log.front_ns = held.ns;
            word_log.held->pop(held.size);
        } else if (text_next) {
            p = put_time(p, text.front().ns);
            *p++ = 's';
            for (const char* t = text.front().text; *t; t++)
                *p++ = *t;
            *p++ = ' ';
            *p++ = kTextId;
            *p++ = '\n';
            text.pop_front();
        } else {
            return;
        }
        word_log.vcd_buffer.used = static_cast<size_t>(p - word_log.vcd_buffer.bytes);
    }
}

// No result still to come can begin before the 13th-last bit result.
uint64_t vcd_bound()
{
    return word_log.bits_seen >= kFramePulses ? bit_back(kFramePulses).ns : 0;
}

void queue_text(uint64_t ns, const char* text)
{
    std::deque<TextChange>& queue = word_log.text_changes;
    if (queue.empty() || queue.back().ns != ns)
        queue.push_back({ns, {}});
    TextChange& change = queue.back();
    // VCD values hold no white space.
    size_t i = 0;
    for (; text[i] && i + 1 < sizeof change.text; i++)
        change.text[i] = text[i] == ' ' ? '_' : text[i];
    change.text[i] = '\0';
}

// A result's text from its start to its end; a start inside the previous
// result (the rest of a long pulse read as the next pulse) waits for its end.
void queue_result(uint64_t start_ns, uint64_t end_ns, const char* text)
{
    if (start_ns < word_log.text_free_ns)
        start_ns = word_log.text_free_ns;
    queue_text(start_ns, text);
    if (end_ns > start_ns)
        queue_text(end_ns, "");
    word_log.text_free_ns = end_ns > start_ns ? end_ns : start_ns;
}

// ---- Watchers ----

void on_line(uint64_t ns, bool low)
{
    if (low == word_log.line_low)
        return;
    word_log.line_low = low;
    pulse_widths_line(ns, low);
    if (low)
        word_log.last_fall_ns = ns;
    if (!word_log.vcd.file)
        return;
    if (word_log.line_last.valid && word_log.line_last.ns != ns)
        hold_line_last();
    word_log.line_last = {ns, low, true};
}

void on_bit_begins(void)
{
    word_log.bit_begin_ns = pc_at.now_ns;
}

void on_bit_read(BitResult r)
{
    uint64_t ns = r == RESET_NO_PULSE ? word_log.bit_begin_ns : word_log.last_fall_ns;
    word_log.bits[word_log.bits_seen & (kRingSize - 1)] = {ns, r};
    word_log.bits_seen++;
    pulse_widths_bit_read(r);
    if (word_log.vcd.file)
        write_vcd_until(vcd_bound());
}

void on_word_read(CapturedWord w)
{
    uint64_t end_ns = pc_at.now_ns;
    uint64_t start_ns = end_ns;
    if (w >= 0 && word_log.bits_seen >= kFramePulses)
        start_ns = bit_back(kFramePulses).ns;
    else if (w != USER_KEY_ABORT && word_log.bits_seen > 0)
        start_ns = bit_back(1).ns;
    ResultHealth health = pulse_widths_result(w, start_ns, end_ns);
    if (word_log.health)
        bus_stats_result(health);
    char text[32];
    display_text(w, text, sizeof text);
    if (word_log.words.file)
        write_csv_row(start_ns, end_ns, w, text, health);
    if (word_log.vcd.file)
        queue_result(start_ns, end_ns, text);
}

bool create(LogFile& log, const char* option, const char* name)
{
    if (!name)
        return true;
    if (std::strcmp(name, "-") == 0) {
        log.file = stdout;
        log.name = "standard output";
        return true;
    }
    std::string label = std::string(option) + "=" + name;
    OutputFile out = output_open(label.c_str(), name, false);
    if (out.fd >= 0)
        log.file = fdopen(out.fd, "w");
    if (!log.file) {
        if (!out.refused)
            host_message("cannot create %s: %s", name, std::strerror(errno));
        if (out.fd >= 0)
            ::close(out.fd);
        return false;
    }
    log.name = name;
    return true;
}

void flush(LogFile& log)
{
    if (log.file)
        std::fflush(log.file);
}

// False after a message when held changes were lost; a temporary file
// that could not be written is only noted, as memory took its place.
bool held_changes_kept()
{
    const SpillQueue& held = *word_log.held;
    if (held.fault().empty())
        return true;
    host_message("%s: %s%s", word_log.vcd.name.c_str(), held.fault().c_str(),
                 held.lost() ? "" : " (the changes were held in memory)");
    return !held.lost();
}

// False after a message when a write to the file failed.
bool close(LogFile& log)
{
    if (!log.file)
        return true;
    bool lost = std::fflush(log.file) != 0 || std::ferror(log.file);
    int error = errno;
    if (log.file == stdout) {
        // Standard output stays open; a reader that has gone ends the
        // process quietly (dos_exit).
        log.file = nullptr;
        if (lost && error == EPIPE) {
            host_stdout_reader_gone();
            return true;
        }
    } else {
        lost = std::fclose(log.file) != 0 || lost;
    }
    if (lost)
        host_message("%s: %s", log.name.c_str(), std::strerror(error ? error : EIO));
    log.file = nullptr;
    return !lost;
}

}  // namespace

bool word_log_open(const char* words_file, const char* vcd_file, const HealthOutputs& health)
{
    word_log_close();
    if (!create(word_log.words, "--words", words_file) ||
        !create(word_log.vcd, "--vcd", vcd_file) ||
        !create(word_log.pulses, "--pulses", health.pulses) ||
        !bus_stats_open(health.stats, health.report)) {
        word_log_close();
        return false;
    }
    word_log.health = health.stats || health.report;
    if (!words_file && !vcd_file && !health.pulses && !word_log.health)
        return true;
    pulse_widths_start(on_pulse);
    if (word_log.words.file)
        std::fputs(
            "start_s,end_s,result,text,category,payload,warnings,address,zero_min_us,"
            "zero_max_us,one_min_us,one_max_us\n",
            word_log.words.file);
    if (word_log.pulses.file)
        std::fputs("start_s,width_us,read_as,exact_class,address,word\n", word_log.pulses.file);
    if (word_log.vcd.file) {
        write_vcd_header();
        word_log.held = std::make_unique<SpillQueue>(held_memory_limit, held_chunk_size);
        // The line idles high before the capture says otherwise.
        word_log.line_last = {0, false, true};
        word_log.text_changes.push_back({0, ""});
    }
    decoder_watch = {on_bit_begins, on_bit_read, on_word_read};
    line_replay_watch(on_line);
    return true;
}

void word_log_flush()
{
    if (word_log.vcd.file) {
        write_vcd_until(vcd_bound());
        vcd_write_buffer();
    }
    flush(word_log.words);
    flush(word_log.vcd);
    flush(word_log.pulses);
}

bool word_log_close()
{
    decoder_watch = {nullptr, nullptr, nullptr};
    line_replay_watch(nullptr);
    pulse_widths_finish();
    bool kept = bus_stats_close();
    if (word_log.vcd.file) {
        write_vcd_until(UINT64_MAX);
        char* p = put_time(vcd_room(),
                           pc_at.now_ns > word_log.written_ns ? pc_at.now_ns : word_log.written_ns);
        word_log.vcd_buffer.used = static_cast<size_t>(p - word_log.vcd_buffer.bytes);
        vcd_write_buffer();
        kept = held_changes_kept();
    }
    kept = close(word_log.words) && kept;
    kept = close(word_log.vcd) && kept;
    kept = close(word_log.pulses) && kept;
    word_log = WordLog{};
    return kept;
}

void word_log_set_held_memory(size_t limit, size_t chunk_size)
{
    held_memory_limit = limit ? limit : SpillQueue::kMemoryLimit;
    held_chunk_size = chunk_size ? chunk_size : SpillQueue::kChunkSize;
}
