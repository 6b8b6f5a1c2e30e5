// SPDX-License-Identifier: GPL-3.0-or-later
// The 8254 model against the datasheet, through ports 0x40 to 0x43, 0x61
// and the machine clock.
#include <gtest/gtest.h>

#include "support/machine_test.h"

namespace {

// The tests drive the chip through port instructions alone, and they share one clock,
// pc_at.now_ns. Each port access moves that clock on by kPortAccessNs, so a helper that makes
// several accesses leaves it later than it found it. That is why at_tick comes before each timed
// observation, even when the tick is the same as the last one.
class I8254Test : public MachineTest {
protected:
    // Control word, then a low-then-high count, as a program writes them.
    static void program(int counter, uint8_t mode, uint16_t count)
    {
        // Counter in bits 7-6, 0x30 for low then high byte, mode in bits 3-1: counter 2 in mode 3
        // gives 0xB6.
        outportb(0x43, static_cast<uint8_t>(counter << 6 | 0x30 | mode << 1));
        outportb(static_cast<uint16_t>(0x40 + counter), count & 0xFF);
        outportb(static_cast<uint16_t>(0x40 + counter), count >> 8);
    }
    static uint16_t latch_and_read(int counter)
    {
        // With the access bits zero this is a latch command. Both reads then return halves of one
        // count, though the clock moves on between them.
        outportb(0x43, static_cast<uint8_t>(counter << 6));
        uint8_t low = inportb(static_cast<uint16_t>(0x40 + counter));
        uint8_t high = inportb(static_cast<uint16_t>(0x40 + counter));
        return static_cast<uint16_t>(high << 8 | low);
    }
    static uint8_t read_back_status(int counter)
    {
        // Bit 5 set leaves the count unlatched and bit 4 clear latches the status, so a single
        // read takes it. Counter 2 gives 0xE8.
        outportb(0x43, static_cast<uint8_t>(0xE0 | 2 << counter));
        return inportb(static_cast<uint16_t>(0x40 + counter));
    }
    // Puts the clock so that the next access sees `ticks` ticks since `load`.
    static void at_tick(uint64_t load, uint64_t ticks) { pc_at.now_ns = time_of_tick(load, ticks); }
};

TEST_F(I8254Test, Mode0CountsDownAndRaisesOutAtTerminalCount)
{
    program(2, 0, 1000);
    // The last count byte was written one access before the present time, and ticks are counted
    // from that write.
    uint64_t load = pc_at.now_ns - kPortAccessNs;
    EXPECT_EQ(read_back_status(2) & kStatusOutput, 0) << "OUT goes low with the control word";

    at_tick(load, 1);
    EXPECT_EQ(latch_and_read(2), 999);
    at_tick(load, 999);
    EXPECT_EQ(latch_and_read(2), 1);
    at_tick(load, 999);
    EXPECT_EQ(read_back_status(2) & kStatusOutput, 0);
    at_tick(load, 1000);
    EXPECT_EQ(latch_and_read(2), 0);
    at_tick(load, 1000);
    EXPECT_NE(read_back_status(2) & kStatusOutput, 0) << "OUT rises at terminal count";
    // Three ticks past zero is -3, which is 0xFFFD in 16 bits.
    at_tick(load, 1003);
    EXPECT_EQ(latch_and_read(2), 0xFFFD) << "the count wraps and goes on";
    EXPECT_NE(read_back_status(2) & kStatusOutput, 0) << "OUT stays high after terminal count";
}

TEST_F(I8254Test, Mode3DividesIntoASquareWaveCountingByTwos)
{
    program(2, 3, 1000);
    uint64_t load = pc_at.now_ns - kPortAccessNs;
    // Each half of the period lasts 500 ticks, in which the count falls from 1000 by two a tick;
    // then it reloads and OUT flips. Tick 1501 is one tick into a low half, hence 998 and false.
    struct {
        uint64_t ticks;
        uint16_t count;
        bool out;
    } const cases[] = {
        {1, 998, true},  {250, 500, true},   {499, 2, true},     {500, 1000, false},
        {999, 2, false}, {1000, 1000, true}, {1501, 998, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ticks);
        at_tick(load, c.ticks);
        EXPECT_EQ(latch_and_read(2), c.count);
        at_tick(load, c.ticks);
        EXPECT_EQ((read_back_status(2) & kStatusOutput) != 0, c.out);
        at_tick(load, c.ticks);
        EXPECT_EQ((inportb(0x61) & kPort61Out2) != 0, c.out) << "port 0x61 bit 5 is OUT 2";
    }
}

TEST_F(I8254Test, ReadBackGivesTheStatusThenTheLatchedCount)
{
    program(2, 3, 0x1234);
    uint64_t load = pc_at.now_ns - kPortAccessNs;
    at_tick(load, 5);
    // Bits 5 and 4 are both clear, so one command latches both values; the status is read out
    // first.
    outportb(0x43, 0xC8);  // latch count and status of counter 2
    advance_ns(1000000);   // a latched value does not move
    uint8_t status = inportb(0x42);
    uint8_t low = inportb(0x42);
    uint8_t high = inportb(0x42);
    // OUT high, count loaded, low then high byte, mode 3, binary.
    EXPECT_EQ(status, 0x80 | 0x30 | 3 << 1);
    // Five ticks at two a tick take 10 off the count.
    EXPECT_EQ(high << 8 | low, 0x1234 - 10);
}

TEST_F(I8254Test, NullCountIsSetUntilTheCountingElementIsLoaded)
{
    outportb(0x43, 0xB0);  // counter 2, low then high, mode 0
    EXPECT_NE(read_back_status(2) & kStatusNullCount, 0) << "no count written yet";
    outportb(0x42, 0x00);
    outportb(0x42, 0x10);
    uint64_t load = pc_at.now_ns - kPortAccessNs;
    // Back to the instant of the write itself, so that no tick has passed.
    pc_at.now_ns = load;
    EXPECT_NE(read_back_status(2) & kStatusNullCount, 0) << "no clock since the count was written";
    at_tick(load, 1);
    EXPECT_EQ(read_back_status(2) & kStatusNullCount, 0);
}

TEST_F(I8254Test, ALatchHoldsAndASecondIsIgnoredUntilRead)
{
    // A count of 0 stands for 65536, the largest.
    program(2, 0, 0);
    uint64_t load = pc_at.now_ns - kPortAccessNs;
    at_tick(load, 100);
    outportb(0x43, 0x80);
    at_tick(load, 200);
    outportb(0x43, 0x80);
    uint8_t low = inportb(0x42);
    uint8_t high = inportb(0x42);
    // The value is that of tick 100, not of the second command at tick 200.
    EXPECT_EQ(high << 8 | low, 0x10000 - 100);
    at_tick(load, 300);
    EXPECT_EQ(latch_and_read(2), 0x10000 - 300) << "reading both bytes frees the latch";
}

TEST_F(I8254Test, SingleByteAccessModesReadAndWriteOneHalf)
{
    outportb(0x43, 0x90);  // counter 2, low byte only, mode 0
    outportb(0x42, 0x50);
    // In a single-byte mode one write completes the count, so the load is timed from it.
    uint64_t load = pc_at.now_ns - kPortAccessNs;
    at_tick(load, 0x10);
    outportb(0x43, 0x80);
    EXPECT_EQ(inportb(0x42), 0x40);

    outportb(0x43, 0xA0);  // counter 2, high byte only, mode 0
    // The byte goes into the high half and the low half is zero: 0x200.
    outportb(0x42, 0x02);
    load = pc_at.now_ns - kPortAccessNs;
    at_tick(load, 0x100);
    outportb(0x43, 0x80);
    EXPECT_EQ(inportb(0x42), 0x01) << "count 0x200 less 0x100 ticks, high byte";
}

TEST_F(I8254Test, Gate2LowSuspendsMode0AndHighResumesIt)
{
    program(2, 0, 1000);
    uint64_t load = pc_at.now_ns - kPortAccessNs;
    at_tick(load, 100);
    outportb(0x61, 0x00);
    // 10 ms is nearly 12000 ticks, far more than the 900 left, so a count that ran on would show.
    advance_ns(10000000);
    uint16_t stopped = latch_and_read(2);
    EXPECT_EQ(stopped, 900);
    outportb(0x61, kPort61Gate2);
    // The 50 ticks are counted from the rise of the gate and come off the 900 held.
    uint64_t resumed = pc_at.now_ns - kPortAccessNs;
    at_tick(resumed, 50);
    EXPECT_EQ(latch_and_read(2), 850);
}

TEST_F(I8254Test, Counter0RaisesIrq0OnEveryPeriodOfTheSystemTick)
{
    // Power-on: mode 3 with 65536, one request every 65536 ticks.
    pc_at.now_ns = time_of_tick(0, 65536 * 10);
    EXPECT_EQ(pit_irq0_requests(pc_at.pit, pc_at.now_ns), 10u);

    // Mode 0 raises one request, at terminal count, then none until reloaded.
    program(0, 0, 0);
    uint64_t load = pc_at.now_ns - kPortAccessNs;
    // The total carries on from the 10 above. The time is passed in, so the machine clock stays
    // where it is.
    EXPECT_EQ(pit_irq0_requests(pc_at.pit, time_of_tick(load, 65535)), 10u);
    EXPECT_EQ(pit_irq0_requests(pc_at.pit, time_of_tick(load, 65536)), 11u);
    EXPECT_EQ(pit_irq0_requests(pc_at.pit, time_of_tick(load, 65536 * 5)), 11u);
}

TEST_F(I8254Test, TicksAreExactForLongIntervals)
{
    // One hour and one day of machine time, past the fast path's range.
    EXPECT_EQ(pit_ticks(3600 * kNsPerSecond), 3600 * kPitInputHz);
    // The last nanosecond is short of a whole second, so its final tick is not complete and the
    // quotient rounds down.
    EXPECT_EQ(pit_ticks(86400 * kNsPerSecond + 999999999), 86400 * kPitInputHz + 1193181);
    // A tick lasts about 838.1 ns, so the first one ends between these two values.
    EXPECT_EQ(pit_ticks(838), 0u);
    EXPECT_EQ(pit_ticks(839), 1u);
}

}  // namespace
