// SPDX-License-Identifier: GPL-3.0-or-later
// The board: power-on, port addresses decoded to the chips, port 0x61, the BIOS tick count.
#include "platform/machine/pc_at.h"

// The single machine instance: the port functions and BIOS tick functions below all work on it.
PcAt pc_at;
void (*machine_first_access)();

namespace {

// One BIOS tick is 65536 input clocks.  Rounded up, as the DOS set-time
// service rounds, so that the DOS time read back is the time of day.
uint32_t ns_to_bios_ticks(uint64_t ns)
{
    // One second is 1193182 input clocks, 18.2 BIOS ticks, and gives 19.
    return static_cast<uint32_t>((pit_ticks(ns) + 65535) / 65536);
}

bool is_timer_port(uint16_t port)
{
    return port >= 0x40 && port <= 0x43;
}

bool is_rtc_port(uint16_t port)
{
    return port == 0x70 || port == 0x71;
}

void note_timer_access(uint16_t port)
{
    // The inline timer paths run only with interrupts disabled, so unmasked timer accesses arrive
    // here to be counted.
    if (pc_at.interrupts_enabled)
        machine_note_unmasked_access(port);
}

[[gnu::noinline]] void take_first_access()
{
    // The pointer is cleared before the call, so a port access made by the hook itself does not
    // call it again.
    void (*hook)() = machine_first_access;
    machine_first_access = nullptr;
    hook();
}

}  // namespace

void machine_power_on(uint64_t ns_of_day)
{
    pc_at = PcAt{};
    pc_at.interrupts_enabled = true;
    pit_power_on(pc_at.pit);
    rtc_power_on(pc_at.rtc, ns_of_day);
    pc_at.port61 = kPort61Gate2;
    pc_at.bios_ticks_at_set = ns_to_bios_ticks(ns_of_day % kNsPerDay);
}

void machine_note_unmasked_access(uint16_t port)
{
    // The port instruction has already advanced `now_ns`, so one access time is taken off to
    // record when the access began. Once the array is full only the total goes on rising.
    if (pc_at.unmasked_accesses < kUnmaskedAccessesKept)
        pc_at.first_unmasked[pc_at.unmasked_accesses] = {port, pc_at.now_ns - kPortAccessNs};
    pc_at.unmasked_accesses++;
}

uint8_t machine_port_read(uint16_t port, uint64_t now)
{
    if (machine_first_access) [[unlikely]]
        take_first_access();
    if (is_timer_port(port)) {
        note_timer_access(port);
        return pit_read(pc_at.pit, port, now);
    }
    // Ports below the base wrap to large unsigned values, so one compare selects 0x378 to 0x37A:
    // 0x377 gives 0xFFFF.
    if (static_cast<uint16_t>(port - kLpt1Base) < 3)
        return lpt_read(pc_at.lpt1, static_cast<uint16_t>(port - kLpt1Base), now);
    if (is_rtc_port(port)) {
        note_timer_access(port);
        return rtc_read(pc_at.rtc, port, now);
    }
    if (port == 0x61)
        return port61_read(now);
    return 0xFF;
}

void machine_port_write(uint16_t port, uint8_t value, uint64_t now)
{
    if (machine_first_access) [[unlikely]]
        take_first_access();
    if (is_timer_port(port)) {
        note_timer_access(port);
        pit_write(pc_at.pit, port, value, now);
    } else if (static_cast<uint16_t>(port - kLpt1Base) < 3) {
        lpt_write(pc_at.lpt1, static_cast<uint16_t>(port - kLpt1Base), value);
    } else if (is_rtc_port(port)) {
        note_timer_access(port);
        rtc_write(pc_at.rtc, port, value);
    } else if (port == 0x61) {
        port61_write(value, now);
    }
}

uint8_t port61_read(uint64_t now)
{
    const PitCounter& refresh = pc_at.pit.counter[1];
    // The low bit of the number of whole periods since the load: with a count of 18, ticks 0 to 17
    // give 0 and 18 to 35 give 1. The count register must not be zero.
    bool toggle = pit_ticks_since_load(refresh, now) / refresh.count_register & 1;
    return static_cast<uint8_t>((pc_at.port61 & kPort61Writable) |
                                (toggle ? kPort61RefreshToggle : 0) |
                                (pit_output(pc_at.pit.counter[2], now) ? kPort61Out2 : 0));
}

void port61_write(uint8_t value, uint64_t now)
{
    pc_at.port61 = value & kPort61Writable;
    pit_set_gate(pc_at.pit.counter[2], value & kPort61Gate2, now);
}

uint32_t bios_ticks_of_day(uint64_t now)
{
    // Only requests raised since the count was last set are added. The remainder wraps midnight:
    // 1573039 plus 2 gives 1.
    uint64_t counted = pit_irq0_requests(pc_at.pit, now) - pc_at.irq0_requests_at_set;
    return static_cast<uint32_t>((pc_at.bios_ticks_at_set + counted) % kBiosTicksPerDay);
}

void bios_set_ticks_of_day(uint32_t ticks, uint64_t now)
{
    pc_at.bios_ticks_at_set = ticks % kBiosTicksPerDay;
    // The baseline is taken at the same `now`, so earlier requests are not added to the new count.
    pc_at.irq0_requests_at_set = pit_irq0_requests(pc_at.pit, now);
}
