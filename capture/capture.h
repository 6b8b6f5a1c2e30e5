// Bus capture: the interval timer, the clock resynchronisation, the break
// handler, and the decoding of pulses into bits and words.
#pragma once

#include <cstdint>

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
inline constexpr int WORD_CATEGORY_MASK = 0x7;     // after the shift
inline constexpr int WORD_CODE_SHIFT = 12;
inline constexpr int WORD_CODE_MASK = 0xF;         // after the shift

// Categories.
inline constexpr int CATEGORY_ADDRESS = 0;
inline constexpr int CATEGORY_COMMAND = 1;
inline constexpr int CATEGORY_DATA = 2;

// timer.cpp
void timer_setup(int16_t channel);
void timer_start(void);
uint16_t timer_elapsed_us(void);
void timer_restore(void);
uint8_t* read_rtc_time(uint8_t* buffer);
int set_dos_time(const uint8_t* time);
void on_break(int signal);
void timer_reset(void);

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
// result of read_word.  Null unless a host sets them; the decoding does not
// depend on them.
struct DecoderWatch {
    void (*bit_begins)(void);
    void (*bit_read)(BitResult r);
    void (*word_read)(CapturedWord w);
};
extern DecoderWatch decoder_watch;
