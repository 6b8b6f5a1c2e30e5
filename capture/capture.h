// SPDX-License-Identifier: GPL-3.0-or-later
// Bus capture: the interval timer, the clock resynchronisation, the break
// handler, and the decoding of pulses into bits and words.
#pragma once

#include <cstdint>

#include "platform/cpu.h"

// One bit pulse: 0, 1 or a negative condition code.
using BitResult = int16_t;

// One word: payload in bits 0-7, category in bits 8-10 (0 address,
// 1 command, 2 data), the warning flag in bit 11 and the OR of the warning
// codes in bits 12-15; or a negative condition code.  0 is a sync.
using CapturedWord = int16_t;

inline constexpr BitResult BIT_ZERO = 0;
inline constexpr BitResult BIT_ONE = 1;

// Condition codes.  A warning's number, in bits 12-15 of a word and in the
// listing, is its condition code negated.
inline constexpr int16_t RESET_NO_PULSE = -2;    // no pulse began within 25.6 ms
inline constexpr int16_t RESET_LONG_PULSE = -3;  // a pulse still on after 800 us
inline constexpr int16_t WARN_TOO_LONG = -4;     // 700 us < width
inline constexpr int16_t WARN_TOO_SHORT = -5;    // width < 100 us
inline constexpr int16_t WARN_VOLATILE_0 = -6;   // 301 to 350 us
inline constexpr int16_t WARN_VOLATILE_1 = -7;   // 351 to 399 us
inline constexpr int16_t USER_KEY_ABORT = -9;    // a key is waiting

// Warning code of a word whose stop pulse was read as a zero bit.
inline constexpr int16_t WARN_STOP_BIT_LOST = 1;

inline constexpr uint16_t WORD_PAYLOAD = 0x00FF;
inline constexpr uint16_t WORD_IDENTITY = 0x07FF;  // category and payload
inline constexpr uint16_t WORD_WARNING = 0x0800;
inline constexpr int WORD_CATEGORY_SHIFT = 8;
inline constexpr int WORD_CATEGORY_MASK = 0x7;  // after the shift
inline constexpr int WORD_CODE_SHIFT = 12;
inline constexpr int WORD_CODE_MASK = 0xF;  // after the shift

// Categories.
inline constexpr int CATEGORY_ADDRESS = 0;
inline constexpr int CATEGORY_COMMAND = 1;
inline constexpr int CATEGORY_DATA = 2;

// timer.cpp
void timer_setup(int16_t channel);
void timer_restore(void);
uint8_t* read_rtc_time(uint8_t* buffer);
int set_dos_time(const uint8_t* time);
void on_break(int signal);
void timer_reset(void);

// The counter that measures pulses, as timer_setup chose it: counter 0 or
// 2 of the 8254, its control port and its data port.
extern uint16_t timer_channel;
extern uint16_t timer_control_port;
extern uint16_t timer_counter_port;

inline constexpr uint16_t TIMER_CONTROL_PORT = 0x43;
inline constexpr uint16_t TIMER_COUNTER_PORT = 0x40;
inline constexpr uint16_t TIMER_COUNTER2_PORT = TIMER_COUNTER_PORT + 2;

// Control word fields: SC1 SC0 (counter select), RW1 RW0 (access), M2 M1 M0
// (mode), BCD.
inline constexpr int PIT_SELECT_SHIFT = 6;
inline constexpr uint8_t PIT_SELECT_COUNTER0 = 0 << PIT_SELECT_SHIFT;
inline constexpr uint8_t PIT_SELECT_COUNTER2 = 2 << PIT_SELECT_SHIFT;
inline constexpr uint8_t PIT_ACCESS_LATCH = 0x00;     // counter-latch command
inline constexpr uint8_t PIT_ACCESS_LOW_HIGH = 0x30;  // low byte then high byte
inline constexpr uint8_t PIT_MODE_0 = 0x00;           // interrupt on terminal count
inline constexpr uint8_t PIT_BINARY = 0x00;
inline constexpr uint8_t PIT_START_MEASURE = PIT_ACCESS_LOW_HIGH | PIT_MODE_0 | PIT_BINARY;
// Both bytes of a count of 0, the largest: 65536 ticks.
inline constexpr uint8_t PIT_FULL_COUNT_BYTE = 0x00;

// A tick of the 1193182 Hz input clock is 0.838096 us, and 0.838096 x 512 =
// 429.1: ticks x 429 / 512 is the time in us, 0.02 % short, with a divisor
// that is a power of two.
inline constexpr int32_t US_PER_TICK_NUMERATOR = 429;
inline constexpr int32_t US_PER_TICK_DENOMINATOR = 512;

// Restarting the counter and reading the time since, on the ports and with
// the select bits given.  Inline: read_bit's polling loops do little else,
// and with the ports known where it is inlined each access is decoded as
// the code is compiled.
[[gnu::always_inline]] inline void timer_start_on(uint16_t control_port, uint16_t counter_port,
                                                  uint8_t select)
{
    disable_interrupts();
    outportb(control_port, select | PIT_START_MEASURE);
    outportb(counter_port, PIT_FULL_COUNT_BYTE);
    outportb(counter_port, PIT_FULL_COUNT_BYTE);
    enable_interrupts();
}

[[gnu::always_inline]] inline uint16_t timer_elapsed_us_on(uint16_t control_port,
                                                           uint16_t counter_port, uint8_t select)
{
    disable_interrupts();
    outportb(control_port, select | PIT_ACCESS_LATCH);
    uint8_t low = inportb(counter_port);
    uint8_t high = inportb(counter_port);
    enable_interrupts();
    // The counter runs down from 65536: ticks = (0 - count) mod 65536.
    uint16_t ticks = static_cast<uint16_t>(-low - high * 256);
    int32_t us = static_cast<int32_t>(ticks) * US_PER_TICK_NUMERATOR / US_PER_TICK_DENOMINATOR;
    return static_cast<uint16_t>(us);
}

inline uint8_t channel_select(void)
{
    return static_cast<uint8_t>(timer_channel << PIT_SELECT_SHIFT);
}

// The counter in use.
inline void timer_start(void)
{
    timer_start_on(timer_control_port, timer_counter_port, channel_select());
}

inline uint16_t timer_elapsed_us(void)
{
    return timer_elapsed_us_on(timer_control_port, timer_counter_port, channel_select());
}

// decoder.cpp
extern uint16_t sync_lost;
extern uint16_t word_poll_count;
BitResult read_bit(void);
// A measured pulse width in microseconds as a bit or a warning.
BitResult classify_width(int16_t width_us);
CapturedWord read_word(void);
void decoder_reset(void);

// Watchers of the decoder, for a host that logs what it decodes: when set,
// called as read_bit begins, with each result of read_bit, and with each
// result of read_word.  The host defines them, null unless it sets them;
// the decoding does not depend on them.
struct DecoderWatch {
    void (*bit_begins)(void);
    void (*bit_read)(BitResult r);
    void (*word_read)(CapturedWord w);
};
extern DecoderWatch decoder_watch;
