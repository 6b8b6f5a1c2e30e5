// SPDX-License-Identifier: GPL-3.0-or-later
// The interval timer set up and restored, the DOS time set from the RTC, the break handler.
#include <csignal>

#include "capture/capture.h"
#include "platform/cpu.h"
#include "platform/dos.h"

// Lends one 8254 counter to pulse timing and gives it back. timer_setup picks the counter and
// stores its ports in these three variables, which the inline timing code and timer_restore both
// use, so setup must come before either and the channel must stay unchanged until the restore. The
// restore returns the counter to a square wave and sets the DOS time from the RTC; a break takes
// the same path before exiting.
uint16_t timer_channel = 0;
uint16_t timer_control_port = TIMER_CONTROL_PORT;
uint16_t timer_counter_port = TIMER_COUNTER_PORT;

namespace {

constexpr uint8_t PIT_SELECT_READ_BACK = 3 << PIT_SELECT_SHIFT;
constexpr uint8_t PIT_MODE_3 = 0x06;  // square wave
// Read-back command: 1 1 /COUNT /STATUS CNT2 CNT1 CNT0 0; the count and the
// status are latched where their bits are 0.
constexpr uint8_t PIT_READ_BACK_COUNTER2 = 0x08;

constexpr uint8_t PIT_SQUARE_WAVE = PIT_ACCESS_LOW_HIGH | PIT_MODE_3 | PIT_BINARY;
constexpr uint8_t PIT_LATCH_COUNTER2 = PIT_SELECT_READ_BACK | PIT_READ_BACK_COUNTER2;
constexpr uint8_t PIT_COUNTER2_SQUARE_WAVE = PIT_SELECT_COUNTER2 | PIT_SQUARE_WAVE;

constexpr uint16_t RTC_INDEX_PORT = 0x70;
constexpr uint16_t RTC_DATA_PORT = 0x71;
constexpr uint8_t RTC_SECONDS = 0x00;
constexpr uint8_t RTC_MINUTES = 0x02;
constexpr uint8_t RTC_HOURS = 0x04;
constexpr uint8_t RTC_STATUS_A = 0x0A;
constexpr uint8_t RTC_UPDATE_IN_PROGRESS = 0x80;

uint8_t saved_count[2];  // counter 2's count at setup: low, high
uint8_t time_buffer[3];  // hours, minutes, seconds

bool timer_is_counter2(void)
{
    return timer_counter_port == TIMER_COUNTER2_PORT;
}

constexpr uint8_t from_bcd(uint8_t value)
{
    return static_cast<uint8_t>((value & 0x0F) + (value >> 4) * 10);
}
static_assert(from_bcd(0x00) == 0 && from_bcd(0x09) == 9 && from_bcd(0x10) == 10);
static_assert(from_bcd(0x23) == 23 && from_bcd(0x59) == 59);

}  // namespace

// Resets the variables only: no port is written, so a counter in use is not given back.
void timer_reset(void)
{
    timer_channel = 0;
    timer_control_port = TIMER_CONTROL_PORT;
    timer_counter_port = TIMER_COUNTER_PORT;
    saved_count[0] = saved_count[1] = 0;
    time_buffer[0] = time_buffer[1] = time_buffer[2] = 0;
}

void timer_setup(int16_t channel)
{
    // Any channel but 0 or 2 becomes 2: a channel of 1 gives counter 2 and port 0x42.
    timer_channel = channel == 0 || channel == 2 ? static_cast<uint16_t>(channel) : 2;
    timer_control_port = TIMER_CONTROL_PORT;
    timer_counter_port = static_cast<uint16_t>(TIMER_COUNTER_PORT + timer_channel);
    if (timer_is_counter2()) {
        disable_interrupts();
        outportb(timer_control_port, PIT_LATCH_COUNTER2);
        // The command latches status as well as count, and the status byte comes out first.
        // Without this dropped read it would be saved as the low byte.
        inportb(timer_counter_port);
        saved_count[0] = inportb(timer_counter_port);
        saved_count[1] = inportb(timer_counter_port);
        enable_interrupts();
    }
    // Installed last, so that a break finds the ports chosen and the count saved.
    dos_set_break_handler(on_break);
}

void timer_restore(void)
{
    if (timer_is_counter2()) {
        disable_interrupts();
        outportb(timer_control_port, PIT_COUNTER2_SQUARE_WAVE);
        outportb(timer_counter_port, saved_count[0]);
        outportb(timer_counter_port, saved_count[1]);
        enable_interrupts();
    } else {
        disable_interrupts();
        // A count of 0 is 65536 ticks: 1193182 / 65536 gives the usual 18.2 Hz timer interrupt.
        outportb(timer_control_port, channel_select() | PIT_SQUARE_WAVE);
        outportb(timer_counter_port, PIT_FULL_COUNT_BYTE);
        outportb(timer_counter_port, PIT_FULL_COUNT_BYTE);
        enable_interrupts();
    }
    set_dos_time(read_rtc_time(nullptr));
}

// With a null buffer the result is the shared time_buffer, which the next such call overwrites.
uint8_t* read_rtc_time(uint8_t* buffer)
{
    if (!buffer)
        buffer = time_buffer;
    uint8_t status, seconds = 0, minutes = 0, hours = 0;
    do {
        // Interrupts stay off from the status check to the last read, so no handler can delay the
        // reads into an update or move the RTC index.
        disable_interrupts();
        outportb(RTC_INDEX_PORT, RTC_STATUS_A);
        status = inportb(RTC_DATA_PORT);
        if (!(status & RTC_UPDATE_IN_PROGRESS)) {
            outportb(RTC_INDEX_PORT, RTC_SECONDS);
            seconds = inportb(RTC_DATA_PORT);
            outportb(RTC_INDEX_PORT, RTC_MINUTES);
            minutes = inportb(RTC_DATA_PORT);
            outportb(RTC_INDEX_PORT, RTC_HOURS);
            hours = inportb(RTC_DATA_PORT);
        }
        enable_interrupts();
    } while (status & RTC_UPDATE_IN_PROGRESS);
    buffer[0] = from_bcd(hours);
    buffer[1] = from_bcd(minutes);
    buffer[2] = from_bcd(seconds);
    return buffer;
}

int set_dos_time(const uint8_t* time)
{
    if (!time)
        return -1;
    return dos_set_time(time[0], time[1], time[2], 0);
}

void on_break(int)
{
    // Must precede dos_exit, or the counter would stay in its measuring mode.
    timer_restore();
    dos_eprintf("user break\n");
    dos_exit(3);
}
