// The 8254's inline fast paths against its general port functions: from
// the same state, at the same machine time, both must leave the chip in the
// same state and read the same byte.
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <random>

#include "platform/machine/i8254_fast_path.h"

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
            uint8_t control = as_the_loop
                                  ? static_cast<uint8_t>(target << kPitSelectShift | kPitRestartControl)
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

}  // namespace
