#include "platform/i8254.h"

namespace {

bool counts_down_once(PitMode mode)
{
    return mode != PitMode::rate_generator && mode != PitMode::square_wave;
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
        return c.base > 0 && ticks >= static_cast<uint64_t>(c.base) ? 1 : 0;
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

void load_count(PitCounter& c, uint64_t now)
{
    c.base = c.count_register;
    c.load_ns = now;
    c.waiting_for_count = false;
    c.frozen = !c.gate;
}

}  // namespace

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

void pit_write_control(I8254& pit, uint8_t value, uint64_t now)
{
    uint8_t select = value >> kPitSelectShift;
    if (select == kPitSelectReadBack) {
        for (int i = 0; i < 3; i++) {
            if (!(value & (kReadBackCounter0 << i)))
                continue;
            PitCounter& c = pit.counter[i];
            if (!(value & kReadBackNoCount))
                pit_latch_count(c, now);
            if (!(value & kReadBackNoStatus) && !c.status_latched) {
                bool null_count = c.waiting_for_count || pit_ticks_since_load(c, now) == 0;
                c.status_latch = static_cast<uint8_t>(
                    (pit_output(c, now) ? kStatusOutput : 0) |
                    (null_count ? kStatusNullCount : 0) |
                    static_cast<uint8_t>(c.access) << kPitAccessShift |
                    static_cast<uint8_t>(c.mode) << kPitModeShift |
                    (c.bcd ? kPitBcd : 0));
                c.status_latched = true;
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
    c.access = static_cast<PitAccess>((value >> kPitAccessShift) & 3);
    c.bcd = value & kPitBcd;
    c.waiting_for_count = true;
    c.write_high_next = false;
    c.read_high_next = false;
    c.count_latched = false;
    c.status_latched = false;

    // A control word sets OUT low in mode 0 and high in every other mode.
    if (!was_high && pit_output(c, now) && select == 0)
        pit.irq0_requests++;
}

void pit_write_count(I8254& pit, int index, uint8_t value, uint64_t now)
{
    PitCounter& c = pit.counter[index];
    switch (c.access) {
    case PitAccess::low:
        c.count_register = value;
        break;
    case PitAccess::high:
        c.count_register = static_cast<uint32_t>(value) << 8;
        break;
    default:
        if (!c.write_high_next) {
            // In mode 0 the first byte stops the count in progress.
            c.low_byte_written = value;
            c.write_high_next = true;
            if (counts_down_once(c.mode) && !c.waiting_for_count) {
                fold_irq0_requests(pit, index, now);
                c.base -= static_cast<int64_t>(pit_ticks_since_load(c, now));
                c.load_ns = now;
                c.frozen = true;
            }
            return;
        }
        c.count_register = static_cast<uint32_t>(value) << 8 | c.low_byte_written;
        c.write_high_next = false;
        break;
    }
    // A count of 0 is the largest: 2^16 in binary counting.
    if (c.count_register == 0)
        c.count_register = 0x10000;
    fold_irq0_requests(pit, index, now);
    load_count(c, now);
}

void pit_set_gate(PitCounter& c, bool level, uint64_t now)
{
    if (level == c.gate)
        return;
    c.gate = level;
    if (c.waiting_for_count)
        return;
    if (!level) {
        if (counts_down_once(c.mode))
            c.base -= static_cast<int64_t>(pit_ticks_since_load(c, now));
        c.frozen = true;
        return;
    }
    // Mode 0 resumes where it stopped; modes 2 and 3 start a new period.
    c.load_ns = now;
    c.frozen = false;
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
        c.access = PitAccess::low_high;
        c.gate = true;
        c.count_register = counts[i];
        load_count(c, 0);
    }
}
