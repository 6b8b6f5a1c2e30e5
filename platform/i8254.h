// Intel 8254 programmable interval timer, as wired in the PC/AT.
//
// Ports 0x40 to 0x42 are the data ports of counters 0 to 2, port 0x43 the
// control word register.  Counter 0 drives IRQ 0 (the BIOS tick), counter 1
// the DRAM refresh request, counter 2 the speaker; counter 2's gate is bit 0
// of port 0x61, the other gates are tied high.
//
// Nothing here ticks.  Each counter keeps the value of its counting element
// at the machine time it was loaded, and a read works the position out from
// the machine time of the read: ticks = elapsed ns x 1193182 / 10^9, rounded
// down, in integers.  That is the whole model of the input clock.
//
// Modelled: control words with the four access modes, the counter-latch
// command, the read-back command (status byte first), modes 0 and 3 with
// their OUT levels, the gate of mode 0 (suspends counting) and mode 3 (forces
// OUT high, reloads on its rising edge), the null-count flag, rising edges of
// counter 0's OUT as IRQ 0 requests.
// Reduced: mode 2 divides like mode 3 with a one-tick low pulse and no gate;
// modes 1, 4 and 5 count down like mode 0 and their OUT reads high; a count
// written without a new control word takes effect at once, where the
// datasheet has modes 2 and 3 wait for the end of the current period.
// Not modelled: BCD counting (the flag is kept and shown in the status byte).
#pragma once

#include <cstdint>

inline constexpr uint64_t kPitInputHz = 1193182;
inline constexpr uint64_t kNsPerSecond = 1000000000;

enum class PitMode : uint8_t {
    interrupt_on_terminal_count = 0,
    hardware_one_shot = 1,
    rate_generator = 2,
    square_wave = 3,
    software_strobe = 4,
    hardware_strobe = 5,
};

// Control word, port 0x43: SC1 SC0 RW1 RW0 M2 M1 M0 BCD.
enum class PitAccess : uint8_t { latch = 0, low = 1, high = 2, low_high = 3 };
inline constexpr uint8_t kPitSelectShift = 6;
inline constexpr uint8_t kPitAccessShift = 4;
inline constexpr uint8_t kPitModeShift = 1;
inline constexpr uint8_t kPitBcd = 0x01;
inline constexpr uint8_t kPitSelectReadBack = 3;

// Read-back command: 1 1 /COUNT /STATUS CNT2 CNT1 CNT0 0.
inline constexpr uint8_t kReadBackNoCount = 0x20;
inline constexpr uint8_t kReadBackNoStatus = 0x10;
inline constexpr uint8_t kReadBackCounter0 = 0x02;

// Status byte: OUTPUT NULL-COUNT RW1 RW0 M2 M1 M0 BCD.
inline constexpr uint8_t kStatusOutput = 0x80;
inline constexpr uint8_t kStatusNullCount = 0x40;

struct PitCounter {
    PitMode mode;
    PitAccess access;
    bool bcd;
    bool gate;
    uint32_t count_register;   // CR: the initial count, 1 to 65536
    bool waiting_for_count;    // control word written, count not yet complete
    bool write_high_next;      // low/high flip-flop of the write side
    bool read_high_next;       // low/high flip-flop of the read side
    uint8_t low_byte_written;  // first half of a low-then-high write

    // The counting element, as a signed distance to terminal count for the
    // down-counting modes: `base` at machine time `load_ns`.
    int64_t base;
    uint64_t load_ns;
    bool frozen;               // gate low: `base` holds the position

    uint16_t output_latch;     // OL
    bool count_latched;
    uint8_t status_latch;
    bool status_latched;
};

struct I8254 {
    PitCounter counter[3];
    uint64_t irq0_requests;    // rising edges of OUT 0 up to counter 0's load
};

// Input clock ticks in an interval of machine time, exactly.
inline uint64_t pit_ticks(uint64_t elapsed_ns)
{
    constexpr uint64_t fast_limit = UINT64_MAX / kPitInputHz;
    if (elapsed_ns < fast_limit)
        return elapsed_ns * kPitInputHz / kNsPerSecond;
    return elapsed_ns / kNsPerSecond * kPitInputHz +
           elapsed_ns % kNsPerSecond * kPitInputHz / kNsPerSecond;
}

inline uint64_t pit_ticks_since_load(const PitCounter& c, uint64_t now)
{
    if (c.frozen || c.waiting_for_count)
        return 0;
    return pit_ticks(now - c.load_ns);
}

// Counting element as read through the output latch.
//
//   mode 0:  OUT ____________________|‾‾‾‾‾‾‾‾‾   (low from the control word
//            CE  N  N-1  ...  1   0  FFFF ...    until terminal count)
//
//   mode 3:  OUT ‾‾‾‾‾‾‾‾‾‾|__________|‾‾‾‾‾‾‾‾‾‾|____   (N even: N/2 ticks
//            CE  N, N-2 ... 2, N, N-2 ... 2, ...          high, N/2 low)
inline uint16_t pit_counting_element(const PitCounter& c, uint64_t now)
{
    uint64_t ticks = pit_ticks_since_load(c, now);
    switch (c.mode) {
    case PitMode::rate_generator:
        return static_cast<uint16_t>(c.count_register - ticks % c.count_register);
    case PitMode::square_wave:
        return static_cast<uint16_t>(c.count_register - 2 * ticks % c.count_register);
    default:
        return static_cast<uint16_t>(static_cast<uint64_t>(c.base) - ticks);
    }
}

bool pit_output(const PitCounter& c, uint64_t now);

inline void pit_latch_count(PitCounter& c, uint64_t now)
{
    // A second latch before the first has been read is ignored.
    if (c.count_latched)
        return;
    c.output_latch = pit_counting_element(c, now);
    c.count_latched = true;
    c.read_high_next = false;
}

void pit_write_control(I8254& pit, uint8_t value, uint64_t now);
void pit_write_count(I8254& pit, int index, uint8_t value, uint64_t now);

// The latch command and the count write of a running mode-0 measurement are
// the hot path; everything else goes through the out-of-line functions.
inline void pit_write(I8254& pit, uint16_t port, uint8_t value, uint64_t now)
{
    if (port == 0x43) {
        uint8_t select = value >> kPitSelectShift;
        if (select != kPitSelectReadBack &&
            static_cast<PitAccess>((value >> kPitAccessShift) & 3) == PitAccess::latch)
            pit_latch_count(pit.counter[select], now);
        else
            pit_write_control(pit, value, now);
        return;
    }
    pit_write_count(pit, port - 0x40, value, now);
}

inline uint8_t pit_read(I8254& pit, uint16_t port, uint64_t now)
{
    PitCounter& c = pit.counter[port - 0x40];
    if (c.status_latched) {
        c.status_latched = false;
        return c.status_latch;
    }
    uint16_t value = c.count_latched ? c.output_latch : pit_counting_element(c, now);
    bool high;
    switch (c.access) {
    case PitAccess::high:
        high = true;
        c.count_latched = false;
        break;
    case PitAccess::low_high:
        high = c.read_high_next;
        c.read_high_next = !c.read_high_next;
        if (high)
            c.count_latched = false;
        break;
    default:
        high = false;
        c.count_latched = false;
        break;
    }
    return static_cast<uint8_t>(high ? value >> 8 : value);
}

// The gate input of a counter (only counter 2's is not tied high).
void pit_set_gate(PitCounter& c, bool level, uint64_t now);

// IRQ 0 requests raised by counter 0 since power-on, up to `now`.
uint64_t pit_irq0_requests(const I8254& pit, uint64_t now);

void pit_power_on(I8254& pit);
