// SPDX-License-Identifier: GPL-3.0-or-later
// The 8254's inline fast paths against its general port functions: from
// the same state, at the same machine time, both must leave the chip in the
// same state and read the same byte.  And read_bit, whose polling loops run
// on them inline with the ports as constants, against the same accesses made
// one by one through the machine's port decoding.
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <random>
#include <vector>

#include "capture/capture.h"
#include "platform/host/host.h"
#include "platform/host/input/line_replay.h"
#include "platform/machine/i8254_fast_path.h"
#include "run/settings.h"
#include "support/bus_test.h"

namespace {

uint64_t ticks_by_seconds(uint64_t ns)
{
    return ns / kNsPerSecond * kPitInputHz + ns % kNsPerSecond * kPitInputHz / kNsPerSecond;
}

void expect_same(const I8254& a, const I8254& b)
{
    EXPECT_EQ(a.irq0_requests, b.irq0_requests);
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE(testing::Message() << "counter " << i);
        const PitCounter& x = a.counter[i];
        const PitCounter& y = b.counter[i];
        EXPECT_EQ(x.base, y.base);
        EXPECT_EQ(x.load_ns, y.load_ns);
        EXPECT_EQ(x.count_register, y.count_register);
        EXPECT_EQ(x.output_latch, y.output_latch);
        EXPECT_EQ(static_cast<int>(x.state), static_cast<int>(y.state));
        EXPECT_EQ(x.mode, y.mode);
        EXPECT_EQ(x.gate, y.gate);
        EXPECT_EQ(x.bcd, y.bcd);
        EXPECT_EQ(x.waiting_for_count, y.waiting_for_count);
        EXPECT_EQ(x.frozen, y.frozen);
        EXPECT_EQ(x.low_byte_written, y.low_byte_written);
        EXPECT_EQ(x.status_latch, y.status_latch);
    }
}

TEST(PitTicks, TheMultiplyHighIsTheExactQuotientBelowItsLimit)
{
    std::mt19937_64 random(1);
    auto check = [](uint64_t ns) {
        ASSERT_EQ(pit_ticks_fast(ns), ticks_by_seconds(ns)) << ns << " ns";
        ASSERT_EQ(pit_ticks(ns), ticks_by_seconds(ns)) << ns << " ns";
    };
    for (uint64_t ns = 0; ns < 100000; ns++)
        check(ns);
    for (uint64_t s = 1; s < 20000; s++) {
        // Whole seconds and the ns either side, where a tick ends exactly.
        check(s * kNsPerSecond - 1);
        check(s * kNsPerSecond);
        check(s * kNsPerSecond + 1);
    }
    for (uint64_t ns = kPitTicksFastLimit - 100000; ns < kPitTicksFastLimit; ns++)
        check(ns);
    std::uniform_int_distribution<uint64_t> below_limit(0, kPitTicksFastLimit - 1);
    for (int i = 0; i < 1000000; i++)
        check(below_limit(random));
    // Past the limit pit_ticks takes the split, up to the largest interval.
    check(kPitTicksFastLimit);
    check(UINT64_MAX);
}

// Machine time goes on in steps of a port access or so, now and then by
// more than the latch's fast window, or to about the terminal count of a
// count of 0 (65536 ticks, 54925417 ns).
uint64_t next_time(std::mt19937_64& random, uint64_t now)
{
    switch (random() % 64) {
    case 0:
        return now + kPitLatchFastNs + random() % 2000000;
    case 1:
        return now + random() % 100000000;
    case 2:
        return now + 54921000 + random() % 8000;
    default:
        return now + 1000 * (random() % 4);
    }
}

// One access: what the polling loop does next most of the time, anything
// else now and then.
enum class Access { restart, count_byte, latch, read, gate };

TEST(PitFastPaths, AgreeWithThePortFunctionsInEveryState)
{
    // The polling loop: restart the count, then latch and read it a while.
    static constexpr Access loop[] = {Access::restart, Access::count_byte, Access::count_byte,
                                      Access::latch,   Access::read,       Access::read,
                                      Access::latch,   Access::read,       Access::read};
    std::mt19937_64 random(7);
    I8254 pit;
    pit_power_on(pit);
    uint64_t now = 0;
    int position = 0;
    int counter = 0;
    int latched = 0, restarted = 0, count_bytes = 0, bytes_read = 0;

    for (int step = 0; step < 400000; step++) {
        SCOPED_TRACE(step);
        now = next_time(random, now);
        bool as_the_loop = random() % 8 != 0;
        Access access;
        if (as_the_loop) {
            access = loop[position];
            position = (position + 1) % std::size(loop);
            if (position == 0 && random() % 4 == 0)
                position = 3;  // latch and read on without a restart
            if (access == Access::restart && random() % 8 == 0)
                counter = static_cast<int>(random() % 3);
        } else {
            access = static_cast<Access>(random() % 5);
        }
        int target = as_the_loop ? counter : static_cast<int>(random() % 3);
        uint16_t data_port = static_cast<uint16_t>(0x40 + target);
        uint8_t value = static_cast<uint8_t>(random());
        I8254 fast = pit;
        I8254 general = pit;

        switch (access) {
        case Access::restart: {
            uint8_t control =
                as_the_loop ? static_cast<uint8_t>(target << kPitSelectShift | kPitRestartControl)
                            : value;
            bool done = pit_restart_fast(fast, control, now);
            pit_write(general, 0x43, control, now);
            if (done) {
                restarted++;
                expect_same(fast, general);
            }
            break;
        }
        case Access::count_byte: {
            uint8_t byte = as_the_loop ? 0 : value;
            bool done = pit_write_count_fast(fast, data_port, byte, now);
            pit_write(general, data_port, byte, now);
            if (done) {
                count_bytes++;
                expect_same(fast, general);
            }
            break;
        }
        case Access::latch: {
            // A counter-latch command, or a read-back command.
            uint8_t command = as_the_loop ? static_cast<uint8_t>(target << kPitSelectShift)
                                          : static_cast<uint8_t>(0xC0 | (value & 0x3E));
            bool done = pit_latch_fast(fast, command, now);
            pit_write(general, 0x43, command, now);
            if (done) {
                latched++;
                expect_same(fast, general);
            }
            break;
        }
        case Access::read: {
            uint8_t fast_byte = 0;
            bool done = pit_read_latched(fast, data_port, fast_byte);
            uint8_t general_byte = pit_read(general, data_port, now);
            if (done) {
                bytes_read++;
                EXPECT_EQ(fast_byte, general_byte);
                expect_same(fast, general);
            }
            break;
        }
        case Access::gate:
            pit_set_gate(general.counter[2], random() % 4 != 0, now);
            break;
        }
        pit = general;
        if (testing::Test::HasFailure())
            break;
    }
    EXPECT_GT(latched, 20000);
    EXPECT_GT(restarted, 10000);
    EXPECT_GT(count_bytes, 20000);
    EXPECT_GT(bytes_read, 40000);
}

// The accesses of the program's read_bit, made through the machine's port
// decoding (machine_port_read, machine_port_write) with none of the inline
// paths: the ports, their order and the values written as the program has
// them, 1 us of machine time each.
uint8_t in_decoded(uint16_t port)
{
    uint64_t now = pc_at.now_ns;
    pc_at.now_ns = now + kPortAccessNs;
    return machine_port_read(port, now);
}

void out_decoded(uint16_t port, uint8_t value)
{
    uint64_t now = pc_at.now_ns;
    pc_at.now_ns = now + kPortAccessNs;
    machine_port_write(port, value, now);
}

BitResult read_bit_decoded(uint16_t status_port, uint16_t channel)
{
    uint16_t counter = static_cast<uint16_t>(0x40 + channel);
    uint8_t select = static_cast<uint8_t>(channel << 6);
    auto start = [&] {
        disable_interrupts();
        out_decoded(0x43, select | 0x30);
        out_decoded(counter, 0);
        out_decoded(counter, 0);
        enable_interrupts();
    };
    auto elapsed_us = [&] {
        disable_interrupts();
        out_decoded(0x43, select);
        uint8_t low = in_decoded(counter);
        uint8_t high = in_decoded(counter);
        enable_interrupts();
        return static_cast<uint16_t>(static_cast<uint16_t>(-low - high * 256) * 429 / 512);
    };
    start();
    while (!(in_decoded(status_port) & 0x80)) {
        if (elapsed_us() > 25600) {
            sync_lost = 1;
            return RESET_NO_PULSE;
        }
    }
    start();
    while (in_decoded(status_port) & 0x80) {
        if (elapsed_us() > 800)
            return RESET_LONG_PULSE;
    }
    return classify_width(static_cast<int16_t>(elapsed_us()));
}

// What a call of read_bit leaves behind.
struct AfterBit {
    BitResult result;
    uint64_t now_ns;
    uint16_t sync_lost;
    uint64_t unmasked_accesses;
    I8254 pit;
};

class ReadBitExactness : public BusTest {
protected:
    // Each bit of the traffic, read with `read`, from a fresh machine.
    template <typename Read>
    std::vector<AfterBit> bits(int channel, uint16_t port_base, Read read)
    {
        reset_program_state();
        dos_capture_console(&out, &err);
        timer_setup(static_cast<int16_t>(channel));
        settings.port_base = port_base;
        replay(kTraffic);
        std::vector<AfterBit> after;
        for (int i = 0; i < kBits; i++) {
            BitResult r = read();
            after.push_back({r, pc_at.now_ns, sync_lost, pc_at.unmasked_accesses, pc_at.pit});
        }
        return after;
    }

    // Every class of pulse, the limits of both loops, and an idle line past
    // the capture's end.
    static constexpr const char* kTraffic =
        "idle 2ms\nsync\nword 0x2A5\nword 0x7FF b0=99us b1=100us b2=300us b3=301us b4=350us "
        "b5=351us b6=399us b7=400us b8=700us b9=701us\npulse 799us\npulse 801us\n"
        "pulse 2ms\nidle 25599us\npulse 200us\nidle 25601us\nsync\nword 0x155 stoplost\n";
    static constexpr int kBits = 80;
};

TEST_F(ReadBitExactness, BothCountersAnyStatusPortAsDecoded)
{
    struct {
        int channel;
        uint16_t port_base;  // -p: the status port is port_base + 1
    } const cases[] = {
        {0, 0x378},
        {2, 0x378},
        // No device: the status reads 0xFF.
        {0, 0x278},
        {2, 0x3BC},
        // The other counter's data port.
        {0, 0x41},
        {2, 0x3F},
        // The counter's own control port.
        {2, 0x42},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "channel " << c.channel << ", port base 0x" << std::hex << c.port_base);
        uint16_t status_port = static_cast<uint16_t>(c.port_base + 1);
        std::vector<AfterBit> inline_loops =
            bits(c.channel, c.port_base, [] { return read_bit(); });
        std::vector<AfterBit> decoded = bits(c.channel, c.port_base, [&] {
            return read_bit_decoded(status_port, static_cast<uint16_t>(c.channel));
        });
        for (int i = 0; i < kBits; i++) {
            SCOPED_TRACE(testing::Message() << "bit " << i);
            const AfterBit& a = inline_loops[i];
            const AfterBit& b = decoded[i];
            EXPECT_EQ(a.result, b.result);
            EXPECT_EQ(a.now_ns, b.now_ns);
            EXPECT_EQ(a.sync_lost, b.sync_lost);
            EXPECT_EQ(a.unmasked_accesses, b.unmasked_accesses);
            expect_same(a.pit, b.pit);
            if (testing::Test::HasFailure())
                return;
        }
        if (c.port_base == 0x378) {
            // The traffic was decoded, not an idle line alone.
            EXPECT_EQ(inline_loops[1].result, BIT_ZERO);
            EXPECT_GT(inline_loops[kBits - 1].now_ns, 100000000u);
        }
    }
}

// The inline port instructions keep IF across their calls out of line, one
// of which may run the break handler while the capture is read.
bool handler_ran;

TEST_F(ReadBitExactness, AReturningBreakHandlerGetsIfBack)
{
    for (bool interrupts_enabled : {true, false}) {
        SCOPED_TRACE(interrupts_enabled);
        handler_ran = false;
        dos_set_break_handler([](int) {
            handler_ran = true;
            pc_at.interrupts_enabled = !pc_at.interrupts_enabled;
        });
        pc_at.interrupts_enabled = interrupts_enabled;
        dos_ctrl_c();
        dos_printf("x");
        EXPECT_TRUE(handler_ran);
        EXPECT_EQ(pc_at.interrupts_enabled, interrupts_enabled);
    }
}

// The capture is opened at the machine's first access, whatever it is,
// and once: the inline paths cannot take an access at power-on, so the
// out-of-line decoding and the line's catch-up see every first one.
class FirstAccess : public MachineTest {
protected:
    static inline int opened;
    static inline uint64_t opened_at;
    static void open()
    {
        opened++;
        opened_at = pc_at.now_ns;
        capture_open_text("");
    }
};

TEST_F(FirstAccess, OpensTheCaptureWhateverTheAccess)
{
    const struct {
        const char* name;
        void (*access)();
    } cases[] = {
        {"printer status", [] { inportb(kLpt1Base + 1); }},
        {"printer data", [] { outportb(kLpt1Base, 0x55); }},
        {"counter 0 data", [] { inportb(0x40); }},
        {"counter 2 data, interrupts off",
         [] {
             disable_interrupts();
             inportb(0x42);
             enable_interrupts();
         }},
        {"latch of counter 0, interrupts off",
         [] {
             disable_interrupts();
             outportb(0x43, 0x00);
             enable_interrupts();
         }},
        {"restart of counter 0 in mode 0, interrupts off",
         [] {
             disable_interrupts();
             outportb(0x43, 0x30);
             enable_interrupts();
         }},
        {"count written to counter 2, interrupts off",
         [] {
             disable_interrupts();
             outportb(0x42, 0xFF);
             enable_interrupts();
         }},
        {"real-time clock", [] { inportb(0x71); }},
        {"port 0x61", [] { outportb(0x61, 0x01); }},
        {"no device", [] { inportb(0x300); }},
        {"the key-waiting query", [] { dos_key_waiting(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset_program_state();
        dos_capture_console(&out, &err);
        opened = 0;
        pc_at.now_ns = 5000;
        line_replay_open_at_first_access(open);
        EXPECT_EQ(opened, 0);
        c.access();
        EXPECT_EQ(opened, 1);
        EXPECT_LE(opened_at, 6000u);
        inportb(kLpt1Base + 1);
        outportb(0x43, 0x00);
        EXPECT_EQ(opened, 1);
    }
}

}  // namespace
