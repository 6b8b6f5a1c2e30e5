// SPDX-License-Identifier: GPL-3.0-or-later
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
//
// A program that measures time with a counter polls it: it restarts the
// counter in mode 0 (a control word, a count in two bytes), then latches it
// and reads the latched count, low byte then high byte, over and over.
// Those accesses have inline fast paths in i8254_fast_path.h, each one test
// of the counter's state byte and, for the latch, one multiply-high.  Any
// access can also go through pit_read and pit_write, which follow the
// datasheet step by step and give the same result.
#include "platform/machine/outside_core.h"
#ifndef QARNBUS_PLATFORM_MACHINE_I8254_H
#define QARNBUS_PLATFORM_MACHINE_I8254_H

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
inline constexpr uint8_t kPitAccessBits = 0x30;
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

// A counter's state in one byte: the RW field of its last control word, the
// low/high flip-flops of the read and the write side, the two latches in
// front of the read side, and whether the counting element runs down.  (An
// enum, not a uint8_t: a store to it cannot change machine time or any other
// variable.)
enum class PitState : uint8_t {
    access = 0x03,          // RW1 RW0, a PitAccess
    read_high = 0x04,       // read flip-flop: the high byte is next
    write_high = 0x08,      // write flip-flop: the high byte is next
    count_latched = 0x10,   // OL holds a latched count
    status_latched = 0x20,  // the status byte is read first
    counts_down = 0x40,     // CE = base - ticks since load_ns: a mode that
                            // counts down (0, 1, 4, 5), loaded, gate high
};

constexpr PitState operator|(PitState a, PitState b)
{
    return static_cast<PitState>(static_cast<uint8_t>(a) | static_cast<uint8_t>(b));
}
constexpr PitState operator&(PitState a, PitState b)
{
    return static_cast<PitState>(static_cast<uint8_t>(a) & static_cast<uint8_t>(b));
}
constexpr PitState operator^(PitState a, PitState b)
{
    return static_cast<PitState>(static_cast<uint8_t>(a) ^ static_cast<uint8_t>(b));
}
constexpr PitState operator~(PitState a)
{
    return static_cast<PitState>(~static_cast<uint8_t>(a));
}
constexpr bool any(PitState a)
{
    return a != PitState{};
}
constexpr PitState state_of(PitAccess access)
{
    return static_cast<PitState>(access);
}

struct PitCounter {
    // The counting element, as a signed distance to terminal count for the
    // down-counting modes: `base` at machine time `load_ns`.
    int64_t base;
    uint64_t load_ns;
    uint32_t count_register;  // CR: the initial count, 1 to 65536
    uint16_t output_latch;    // OL
    PitState state;
    PitMode mode;
    bool gate;
    bool bcd;
    bool waiting_for_count;     // control word written, count not yet complete
    bool frozen;                // gate low: `base` holds the position
    uint16_t low_byte_written;  // first half of a low-then-high write (not a
                                // uint8_t, which could alias machine time)
    uint8_t status_latch;
};

struct I8254 {
    PitCounter counter[3];
    uint64_t irq0_requests;  // rising edges of OUT 0 up to counter 0's load
};

// Input clock ticks in an interval of machine time, exactly.
//
// Below kPitTicksFastLimit (over four hours) the quotient is one
// multiply-high.  With K = ceil(2^73 x 1193182 / 10^9), K / 2^73 exceeds
// 1193182 / 10^9 by less than 2^-73 of a tick per ns, so over an interval
// of e < 2^73 / (5 x 10^8) ns it adds less than 1 / (5 x 10^8) of a tick;
// and e x 1193182 / 10^9 = e x 596591 / (5 x 10^8) lies at least that far
// below the next integer.  So floor(e x K / 2^73) = floor(e x 1193182 /
// 10^9).  Longer intervals take the exact split into seconds.
inline constexpr int kPitTicksShift = 9;  // 64 + 9 = 73
inline constexpr uint64_t kPitTicksFastLimit = UINT64_MAX / kPitInputHz;

// ceil(2^73 x a / d) with a / d = 1193182 / 10^9 = 596591 / (5 x 10^8), by
// long division in 64 bits: 2^73 x a = (a x 2^43) x 2^30.
constexpr uint64_t pit_ticks_factor()
{
    constexpr uint64_t a = kPitInputHz / 2, d = kNsPerSecond / 2;
    uint64_t x = a << 43;
    uint64_t remainder = x % d << 30;
    return (x / d << 30) + (remainder + d - 1) / d;
}
inline constexpr uint64_t kPitTicksFactor = pit_ticks_factor();
static_assert(kPitInputHz % 2 == 0 && kPitInputHz / 2 < (uint64_t{1} << 20),
              "a x 2^43 fits in 64 bits");
static_assert(kPitTicksFastLimit < (uint64_t{1} << 63) / (kNsPerSecond / 2) << 10,
              "below the limit e < 2^73 / (5 x 10^8)");

__extension__ typedef unsigned __int128 PitProduct;

inline uint64_t pit_ticks_fast(uint64_t elapsed_ns)
{
    return static_cast<uint64_t>(static_cast<PitProduct>(elapsed_ns) * kPitTicksFactor >> 64) >>
           kPitTicksShift;
}

inline uint64_t pit_ticks(uint64_t elapsed_ns)
{
    if (elapsed_ns < kPitTicksFastLimit)
        return pit_ticks_fast(elapsed_ns);
    return elapsed_ns / kNsPerSecond * kPitInputHz +
           elapsed_ns % kNsPerSecond * kPitInputHz / kNsPerSecond;
}

inline uint64_t pit_ticks_since_load(const PitCounter& c, uint64_t now)
{
    if (c.frozen || c.waiting_for_count)
        return 0;
    return pit_ticks(now - c.load_ns);
}

inline bool pit_counts_down_once(PitMode mode)
{
    return mode != PitMode::rate_generator && mode != PitMode::square_wave;
}

// Called whenever the mode, the gate or the loaded count changes.
inline void pit_update_counting(PitCounter& c)
{
    bool down = !c.waiting_for_count && !c.frozen && pit_counts_down_once(c.mode);
    c.state = down ? c.state | PitState::counts_down : c.state & ~PitState::counts_down;
}

// A count of 0 is the largest: 2^16 in binary counting.
inline uint32_t pit_count_register_of(uint32_t count)
{
    return count ? count : 0x10000;
}

// Mode 0: OUT rises once, when the count loaded reaches terminal count.
inline bool pit_terminal_count_reached(const PitCounter& c, uint64_t ticks)
{
    return c.base > 0 && ticks >= static_cast<uint64_t>(c.base);
}

// The count register, complete, goes into the counting element.
inline void pit_load_count(PitCounter& c, uint64_t now)
{
    c.base = c.count_register;
    c.load_ns = now;
    c.waiting_for_count = false;
    c.frozen = !c.gate;
    pit_update_counting(c);
}

// Counting element as read through the output latch.
//
//   mode 0:  OUT ____________________|‾‾‾‾‾‾‾‾‾   (low from the control word
//            CE  N  N-1  ...  1   0  FFFF ...    until terminal count)
//
//   mode 3:  OUT ‾‾‾‾‾‾‾‾‾‾|__________|‾‾‾‾‾‾‾‾‾‾|____   (N even: N/2 ticks
//            CE  N, N-2 ... 2, N, N-2 ... 2, ...          high, N/2 low)
uint16_t pit_counting_element(const PitCounter& c, uint64_t now);

bool pit_output(const PitCounter& c, uint64_t now);

// Any access to ports 0x40 to 0x43, as the datasheet has it.
uint8_t pit_read(I8254& pit, uint16_t port, uint64_t now);
void pit_write(I8254& pit, uint16_t port, uint8_t value, uint64_t now);

// The gate input of a counter (only counter 2's is not tied high).
void pit_set_gate(PitCounter& c, bool level, uint64_t now);

// IRQ 0 requests raised by counter 0 since power-on, up to `now`.
uint64_t pit_irq0_requests(const I8254& pit, uint64_t now);

void pit_power_on(I8254& pit);

#endif
