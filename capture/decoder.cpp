// SPDX-License-Identifier: GPL-3.0-or-later
// Pulses on pin 11 timed and classed as bits, the sync found, and bits framed into words.
#include "capture/capture.h"
#include "platform/cpu.h"
#include "platform/dos.h"
#include "run/settings.h"

uint16_t sync_lost = 1;
uint16_t word_poll_count = 0;

namespace {

constexpr uint8_t STATUS_PULSE = 0x80;  // status bit 7: pin 11 low
constexpr uint16_t NO_PULSE_LIMIT_US = 25600;
constexpr uint16_t LONG_PULSE_LIMIT_US = 800;
constexpr uint16_t SYNC_ZERO_PULSES = 12;
constexpr int WORD_DATA_PULSES = 11;
constexpr uint16_t KEY_POLL_PERIOD_MASK = 0x0F;  // every 16th call or pulse

}  // namespace

BitResult classify_width(int16_t w)
{
    if (w >= 100 && w <= 300)
        return BIT_ZERO;
    if (w >= 400 && w <= 700)
        return BIT_ONE;
    if (w < 100)
        return WARN_TOO_SHORT;
    if (w > 700)
        return WARN_TOO_LONG;
    if (w <= 350)
        return WARN_VOLATILE_0;
    return WARN_VOLATILE_1;
}

namespace {

// Every 16th call looks at the keyboard.
bool key_poll_due(void)
{
    word_poll_count++;
    return (word_poll_count & KEY_POLL_PERIOD_MASK) == 0 && dos_key_waiting();
}

// Inside an unbroken train of pulses, every 16th pulse of the train looks
// at the keyboard: the train may last for ever (a port whose bit 7 toggles).
bool train_key_due(uint16_t pulses)
{
    return (pulses & KEY_POLL_PERIOD_MASK) == 0 && dos_key_waiting();
}

}  // namespace

void decoder_reset(void)
{
    sync_lost = 1;
    word_poll_count = 0;
}

namespace {

// A pulse measured on the counter whose ports and select bits are given.
// measure_pulse calls it with each counter's as constants, so that the
// accesses of the polling loops, a machine microsecond each, are decoded as
// the code is compiled and not on every pass.
[[gnu::always_inline]] inline BitResult measure_pulse_on(uint16_t status_port,
                                                         uint16_t control_port,
                                                         uint16_t counter_port, uint8_t select)
{
    timer_start_on(control_port, counter_port, select);
    while (!(inportb(status_port) & STATUS_PULSE)) {
        if (timer_elapsed_us_on(control_port, counter_port, select) > NO_PULSE_LIMIT_US) {
            sync_lost = 1;
            return RESET_NO_PULSE;
        }
    }
    timer_start_on(control_port, counter_port, select);
    while (inportb(status_port) & STATUS_PULSE) {
        if (timer_elapsed_us_on(control_port, counter_port, select) > LONG_PULSE_LIMIT_US)
            return RESET_LONG_PULSE;
    }
    return classify_width(
        static_cast<int16_t>(timer_elapsed_us_on(control_port, counter_port, select)));
}

BitResult measure_pulse(void)
{
    uint16_t status_port = static_cast<uint16_t>(settings.port_base + 1);
    // timer_setup sets the ports with the channel, counter 0 or 2.
    if (timer_channel == 2)
        return measure_pulse_on(status_port, TIMER_CONTROL_PORT, TIMER_COUNTER2_PORT,
                                PIT_SELECT_COUNTER2);
    return measure_pulse_on(status_port, TIMER_CONTROL_PORT, TIMER_COUNTER_PORT,
                            PIT_SELECT_COUNTER0);
}

}  // namespace

BitResult read_bit(void)
{
    if (decoder_watch.bit_begins)
        decoder_watch.bit_begins();
    BitResult r = measure_pulse();
    if (decoder_watch.bit_read)
        decoder_watch.bit_read(r);
    return r;
}

namespace {

CapturedWord frame_word(void)
{
    while (sync_lost) {
        if (key_poll_due())
            return USER_KEY_ABORT;
        uint16_t zeros = 0;
        while (read_bit() == BIT_ZERO) {
            zeros++;
            if (train_key_due(zeros))
                return USER_KEY_ABORT;
        }
        if (zeros == SYNC_ZERO_PULSES) {
            sync_lost = 0;
            return 0;
        }
    }
    if (key_poll_due())
        return USER_KEY_ABORT;

    // Leading one pulses; the first other result is the start pulse.
    uint16_t ones = 0;
    while (read_bit() == BIT_ONE) {
        if (train_key_due(++ones))
            return USER_KEY_ABORT;
    }

    uint16_t result = 0;
    for (int i = 0; i < WORD_DATA_PULSES; i++) {
        BitResult r = read_bit();
        switch (r) {
        case BIT_ZERO:
        case BIT_ONE:
            result |= static_cast<uint16_t>(r << i);
            break;
        case WARN_TOO_LONG:
        case WARN_VOLATILE_1:
            result |= static_cast<uint16_t>(-r << WORD_CODE_SHIFT | 1 << i | WORD_WARNING);
            break;
        case WARN_TOO_SHORT:
        case WARN_VOLATILE_0:
            result |= static_cast<uint16_t>(-r << WORD_CODE_SHIFT | WORD_WARNING);
            break;
        default:
            return r;
        }
    }

    if (read_bit() == BIT_ZERO) {
        result |= WARN_STOP_BIT_LOST << WORD_CODE_SHIFT | WORD_WARNING;
        sync_lost = 1;
    }
    return static_cast<CapturedWord>(result);
}

}  // namespace

CapturedWord read_word(void)
{
    CapturedWord w = frame_word();
    if (decoder_watch.word_read)
        decoder_watch.word_read(w);
    return w;
}
