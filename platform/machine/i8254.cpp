// SPDX-License-Identifier: GPL-3.0-or-later
// The 8254 model: control words, counts loaded, latched and read, OUT and IRQ 0 from machine time.
#include "platform/machine/i8254.h"

namespace {

// The RW field of the counter's last control word.
PitAccess access_mode(const PitCounter& c)
{
    return static_cast<PitAccess>(c.state & PitState::access);
}

// Rising edges of OUT since the count was loaded.  Mode 0 rises once, at
// terminal count; modes 2 and 3 rise at the end of every period.
uint64_t output_rises_since_load(const PitCounter& c, uint64_t now)
{
    if (c.waiting_for_count || c.frozen)
        return 0;
    uint64_t ticks = pit_ticks(now - c.load_ns);
    switch (c.mode) {
    case PitMode::interrupt_on_terminal_count:
        return pit_terminal_count_reached(c, ticks) ? 1 : 0;
    case PitMode::rate_generator:
    case PitMode::square_wave:
        return ticks / c.count_register;
    default:
        return 0;
    }
}

// Counter 0's rising edges are IRQ 0 requests: the count up to `now` is
// folded into the running total whenever the counter is reprogrammed.
void fold_irq0_requests(I8254& pit, int index, uint64_t now)
{
    if (index == 0)
        pit.irq0_requests += output_rises_since_load(pit.counter[0], now);
}

void latch_count(PitCounter& c, uint64_t now)
{
    // A second latch before the first has been read is ignored.
    if (any(c.state & PitState::count_latched))
        return;
    c.output_latch = pit_counting_element(c, now);
    c.state = (c.state & ~PitState::read_high) | PitState::count_latched;
}

uint8_t read_data_port(PitCounter& c, uint64_t now)
{
    if (any(c.state & PitState::status_latched)) {
        c.state = c.state & ~PitState::status_latched;
        return c.status_latch;
    }
    bool latched = any(c.state & PitState::count_latched);
    uint16_t value = latched ? c.output_latch : pit_counting_element(c, now);
    bool high;
    switch (access_mode(c)) {
    case PitAccess::high:
        high = true;
        c.state = c.state & ~PitState::count_latched;
        break;
    case PitAccess::low_high:
        high = any(c.state & PitState::read_high);
        c.state = c.state ^ PitState::read_high;
        if (high)
            c.state = c.state & ~PitState::count_latched;
        break;
    default:
        high = false;
        c.state = c.state & ~PitState::count_latched;
        break;
    }
    return static_cast<uint8_t>(high ? value >> 8 : value);
}

void write_control(I8254& pit, uint8_t value, uint64_t now)
{
    uint8_t select = value >> kPitSelectShift;
    if (select == kPitSelectReadBack) {
        for (int i = 0; i < 3; i++) {
            if (!(value & (kReadBackCounter0 << i)))
                continue;
            PitCounter& c = pit.counter[i];
            if (!(value & kReadBackNoCount))
                latch_count(c, now);
            if (!(value & kReadBackNoStatus) && !any(c.state & PitState::status_latched)) {
                bool null_count = c.waiting_for_count || pit_ticks_since_load(c, now) == 0;
                c.status_latch = static_cast<uint8_t>(
                    (pit_output(c, now) ? kStatusOutput : 0) | (null_count ? kStatusNullCount : 0) |
                    static_cast<uint8_t>(access_mode(c)) << kPitAccessShift |
                    static_cast<uint8_t>(c.mode) << kPitModeShift | (c.bcd ? kPitBcd : 0));
                c.state = c.state | PitState::status_latched;
            }
        }
        return;
    }

    PitCounter& c = pit.counter[select];
    fold_irq0_requests(pit, select, now);
    bool was_high = pit_output(c, now);

    // Modes 6 and 7 are modes 2 and 3: M2 is a don't-care bit for them.
    uint8_t mode = (value >> kPitModeShift) & 7;
    if (mode >= 6)
        mode -= 4;
    c.mode = static_cast<PitMode>(mode);
    c.bcd = value & kPitBcd;
    // Both flip-flops to the low byte, both latches free.
    c.state = state_of(static_cast<PitAccess>((value & kPitAccessBits) >> kPitAccessShift));
    c.waiting_for_count = true;
    pit_update_counting(c);

    // A control word sets OUT low in mode 0 and high in every other mode.
    if (!was_high && pit_output(c, now) && select == 0)
        pit.irq0_requests++;
}

void write_count(I8254& pit, int index, uint8_t value, uint64_t now)
{
    PitCounter& c = pit.counter[index];
    switch (access_mode(c)) {
    case PitAccess::low:
        c.count_register = value;
        break;
    case PitAccess::high:
        c.count_register = static_cast<uint32_t>(value) << 8;
        break;
    default:
        if (!any(c.state & PitState::write_high)) {
            // In mode 0 the first byte stops the count in progress.
            c.low_byte_written = value;
            c.state = c.state | PitState::write_high;
            if (pit_counts_down_once(c.mode) && !c.waiting_for_count) {
                fold_irq0_requests(pit, index, now);
                c.base -= static_cast<int64_t>(pit_ticks_since_load(c, now));
                c.load_ns = now;
                c.frozen = true;
                pit_update_counting(c);
            }
            return;
        }
        c.count_register = static_cast<uint32_t>(value) << 8 | c.low_byte_written;
        c.state = c.state & ~PitState::write_high;
        break;
    }
    c.count_register = pit_count_register_of(c.count_register);
    fold_irq0_requests(pit, index, now);
    pit_load_count(c, now);
}

}  // namespace

uint16_t pit_counting_element(const PitCounter& c, uint64_t now)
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

bool pit_output(const PitCounter& c, uint64_t now)
{
    switch (c.mode) {
    case PitMode::interrupt_on_terminal_count:
        if (c.waiting_for_count)
            return false;
        return c.base - static_cast<int64_t>(pit_ticks_since_load(c, now)) <= 0;
    case PitMode::rate_generator:
        if (c.waiting_for_count || c.frozen)
            return true;
        return pit_ticks_since_load(c, now) % c.count_register != c.count_register - 1;
    case PitMode::square_wave:
        // An odd count stays high one tick longer than it stays low.
        if (c.waiting_for_count || c.frozen)
            return true;
        return pit_ticks_since_load(c, now) % c.count_register < (c.count_register + 1) / 2;
    default:
        return true;
    }
}

uint8_t pit_read(I8254& pit, uint16_t port, uint64_t now)
{
    if (port == 0x43)
        return 0xFF;
    return read_data_port(pit.counter[port - 0x40], now);
}

void pit_write(I8254& pit, uint16_t port, uint8_t value, uint64_t now)
{
    if (port != 0x43) {
        write_count(pit, port - 0x40, value, now);
        return;
    }
    uint8_t select = value >> kPitSelectShift;
    if (select != kPitSelectReadBack && !(value & kPitAccessBits))
        latch_count(pit.counter[select], now);
    else
        write_control(pit, value, now);
}

void pit_set_gate(PitCounter& c, bool level, uint64_t now)
{
    if (level == c.gate)
        return;
    c.gate = level;
    if (c.waiting_for_count)
        return;
    if (!level) {
        if (pit_counts_down_once(c.mode))
            c.base -= static_cast<int64_t>(pit_ticks_since_load(c, now));
        c.frozen = true;
        pit_update_counting(c);
        return;
    }
    // Mode 0 resumes where it stopped; modes 2 and 3 start a new period.
    c.load_ns = now;
    c.frozen = false;
    pit_update_counting(c);
}

uint64_t pit_irq0_requests(const I8254& pit, uint64_t now)
{
    return pit.irq0_requests + output_rises_since_load(pit.counter[0], now);
}

void pit_power_on(I8254& pit)
{
    // As the BIOS leaves the timer: counter 0 the 18.2 Hz system tick,
    // counter 1 the 15 us refresh request, counter 2 the 896 Hz beep tone.
    static constexpr uint32_t counts[3] = {0x10000, 18, 0x0533};
    static constexpr PitMode modes[3] = {PitMode::square_wave, PitMode::rate_generator,
                                         PitMode::square_wave};
    pit = I8254{};
    for (int i = 0; i < 3; i++) {
        PitCounter& c = pit.counter[i];
        c.mode = modes[i];
        c.state = state_of(PitAccess::low_high);
        c.gate = true;
        c.count_register = counts[i];
        pit_load_count(c, 0);
    }
}
