// SPDX-License-Identifier: GPL-3.0-or-later
// Measuring with the interval timer, restoring it, and setting the DOS
// clock from the real-time clock.  What the code did is read from the chip
// models, not from the code under test.
#include <gtest/gtest.h>

#include <csignal>

#include "capture/capture.h"
#include "platform/host/host.h"
#include "support/bus_test.h"

namespace {

// Drives the timer and clock routines on the emulated machine by setting or advancing
// pc_at.now_ns, then compares their answers with the state of the counters and the real-time
// clock. Each port access costs machine time, so a test that needs an exact count places the clock
// itself after the counter is loaded. Cases that share a test reset or power on the machine first,
// because setup and restore leave state behind. The last test runs the whole program on replayed
// traffic and checks that it touched no timer or clock port with interrupts enabled.
class TimerTest : public MachineTest {
protected:
    // The 60ull makes the arithmetic 64 bits wide, which a day in nanoseconds needs. 9:59:59 is (9
    // * 60 + 59) * 60 + 59 = 35999 seconds.
    static uint64_t ns_of_day(int h, int m, int s, uint64_t ns = 0)
    {
        return ((h * 60ull + m) * 60 + s) * kNsPerSecond + ns;
    }
    // The counter in use was loaded by the high byte of timer_start.
    static uint64_t start_and_get_load_time()
    {
        timer_start();
        // An access takes effect at its start and then costs kPortAccessNs, so the load lies one
        // access back. This holds only while that write is the last access of timer_start.
        return pc_at.now_ns - kPortAccessNs;
    }
};

TEST_F(TimerTest, ElapsedMicrosecondsFromTheLatchedCount)
{
    // The count runs down from 65536; ticks x 429 / 512 microseconds.
    struct {
        // The values sit on the edges of the rounding down: 30552 * 429 / 512 is 25599.2 and 30553
        // * 429 / 512 is 25600.07, so one tick moves the result from 25599 to 25600.
        uint64_t ticks;  // since the restart; the latched count is -ticks
        uint16_t us;
    } const cases[] = {
        {0, 0},                                       // count 0: no tick yet
        {1, 0},                                       // count 0xFFFF
        {0x8000, 27456},                              // count 0x8000
        {0xFFFF, 54911},                              // count 0x0001, the largest value
        {30552, 25599},                               // about 25600 us
        {30553, 25600},  {30555, 25601}, {955, 800},  // about 800 us
        {956, 801},
    };
    for (int channel : {0, 2}) {
        reset_program_state();
        timer_setup(static_cast<int16_t>(channel));
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << "channel " << channel << ", ticks " << c.ticks);
            uint64_t load = start_and_get_load_time();
            // time_of_tick rounds up to a whole nanosecond; rounded down, the time could fall just
            // before the tick and the count would be one short.
            pc_at.now_ns = time_of_tick(load, c.ticks);
            EXPECT_EQ(timer_elapsed_us(), c.us);
        }
    }
}

TEST_F(TimerTest, ElapsedTimeFollowsMachineTimeWithinOnePass)
{
    timer_setup(0);
    // The longest, 54000 us, stays under the 54911 us that a 16-bit count can express.
    for (uint64_t us : {100u, 800u, 2500u, 25600u, 54000u}) {
        SCOPED_TRACE(us);
        uint64_t started = pc_at.now_ns;
        timer_start();
        uint16_t measured = 0;
        // A polling pass: one status read and one latch-and-read.
        while (pc_at.now_ns - started < us * 1000) {
            // The port accesses in this loop are what moves machine time on; without them it would
            // not end.
            inportb(0x379);
            measured = timer_elapsed_us();
        }
        // One pass is 4 us of port accesses; 429/512 us a tick is 0.025 %
        // short of the input clock's period.
        EXPECT_NEAR(measured, us, 4 + us / 4000.0);
    }
}

TEST_F(TimerTest, ChannelChoiceAndTheSavedCountOfCounter2)
{
    // Only 0 selects channel 0; every other argument tried here, negative or out of range, selects
    // channel 2.
    struct {
        int16_t argument;
        int channel;
    } const cases[] = {{0, 0}, {2, 2}, {1, 2}, {-5, 2}, {3, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argument);
        reset_program_state();
        // Counter 2 as a program left it: mode 3, count 1000, some time ago.
        outportb(0x43, 0xB6);
        // The control word asks for the low byte first, then the high: 1000 is 0x3E8, so 0xE8 and
        // then 0x03.
        outportb(0x42, 1000 & 0xFF);
        outportb(0x42, 1000 >> 8);
        // Leaves counter 2 partway through its period, so that the live count latched at setup can
        // be told from the 1000 it was loaded with.
        advance_ns(123457);
        // A copy, because timer_setup may reprogram the counter that it is compared with later.
        PitCounter before = pc_at.pit.counter[2];
        uint16_t count_at_setup = pit_counting_element(before, pc_at.now_ns);

        timer_setup(c.argument);
        uint64_t load = start_and_get_load_time();
        EXPECT_EQ(pc_at.pit.counter[c.channel].mode, PitMode::interrupt_on_terminal_count);
        EXPECT_EQ(pc_at.pit.counter[c.channel].load_ns, load);
        pc_at.now_ns = time_of_tick(load, 1193);
        // 1193 * 429 / 512 is 999.6, cut to 999.
        EXPECT_EQ(timer_elapsed_us(), 999) << "measures on channel " << c.channel;

        timer_restore();
        const PitCounter& c2 = pc_at.pit.counter[2];
        EXPECT_EQ(c2.mode, PitMode::square_wave);
        if (c.channel == 2) {
            EXPECT_EQ(c2.count_register, count_at_setup) << "the count latched at setup";
        } else {
            EXPECT_EQ(c2.count_register, 1000u) << "channel 0 leaves counter 2 alone";
            // An unchanged load time shows that the counter was not even reloaded with the same
            // count.
            EXPECT_EQ(c2.load_ns, before.load_ns);
        }
        const PitCounter& c0 = pc_at.pit.counter[0];
        EXPECT_EQ(c0.mode, PitMode::square_wave);
        // The chip takes a written count of 0 as 65536, the full period of the DOS tick.
        EXPECT_EQ(c0.count_register, 0x10000u);
        EXPECT_FALSE(c0.waiting_for_count);
    }
}

TEST_F(TimerTest, RealTimeClockBcdBytesBecomeTheDosTime)
{
    struct {
        int h, m, s;
        uint8_t bcd_h, bcd_m, bcd_s;
    } const cases[] = {
        {23, 59, 58, 0x23, 0x59, 0x58},
        {0, 0, 0, 0x00, 0x00, 0x00},
        {9, 5, 7, 0x09, 0x05, 0x07},
        {12, 34, 56, 0x12, 0x34, 0x56},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.h << ":" << c.m << ":" << c.s);
        // One millisecond into the second, so the few reads that follow do not meet the next
        // change of the clock.
        machine_power_on(ns_of_day(c.h, c.m, c.s, 1000000));
        // Port 0x70 selects the clock register that port 0x71 then reads: 0 for seconds, 2 for
        // minutes, 4 for hours.
        outportb(0x70, 0x00);
        EXPECT_EQ(inportb(0x71), c.bcd_s);
        outportb(0x70, 0x02);
        EXPECT_EQ(inportb(0x71), c.bcd_m);
        outportb(0x70, 0x04);
        EXPECT_EQ(inportb(0x71), c.bcd_h);

        // A time that none of the cases uses, so the match below can only come from set_dos_time.
        dos_set_time(1, 2, 3, 0);
        uint8_t buffer[3];
        EXPECT_EQ(read_rtc_time(buffer), buffer);
        EXPECT_EQ(buffer[0], c.h);
        EXPECT_EQ(buffer[1], c.m);
        EXPECT_EQ(buffer[2], c.s);
        EXPECT_EQ(set_dos_time(buffer), 0);
        DosTime t = dos_get_time();
        EXPECT_EQ(t.hours, c.h);
        EXPECT_EQ(t.minutes, c.m);
        EXPECT_EQ(t.seconds, c.s);
    }
    EXPECT_EQ(set_dos_time(nullptr), -1);
}

TEST_F(TimerTest, TheClockReadWaitsOutAnUpdateInProgress)
{
    // 150 us before 10:00:00, inside the 244 us update warning.
    uint64_t start = ns_of_day(9, 59, 59, kNsPerSecond - 150000);
    machine_power_on(start);
    // Given no buffer, the function returns storage of its own; given one, as in the test above,
    // it returns that buffer.
    uint8_t* time = read_rtc_time(nullptr);
    EXPECT_EQ(time[0], 10);
    EXPECT_EQ(time[1], 0);
    EXPECT_EQ(time[2], 0);
    // Machine time starts at 0 at power-on, so the second changes at 150000 ns. The upper bound
    // leaves 10 us for the final pass, which takes 8.
    EXPECT_GE(pc_at.now_ns, 150000u) << "the read went on until the update was over";
    EXPECT_LT(pc_at.now_ns, 160000u);

    machine_power_on(ns_of_day(9, 59, 59, kNsPerSecond - 300000));
    time = read_rtc_time(nullptr);
    EXPECT_EQ(time[2], 59) << "outside the warning the first pass reads";
    EXPECT_EQ(pc_at.now_ns, 8000u) << "one pass: four index writes and four reads";
}

TEST_F(TimerTest, Channel0StopsTheDosClockUntilTheRestore)
{
    machine_power_on(ns_of_day(8, 0, 0));
    timer_setup(0);
    // About three seconds of timeouts on an idle line: the decoder restarts
    // counter 0 in mode 0 every 25.6 ms, so it never reaches terminal count.
    for (int i = 0; i < 120; i++)
        read_bit();
    DosTime behind = dos_get_time();
    EXPECT_EQ(behind.hours, 8);
    EXPECT_EQ(behind.minutes, 0);
    EXPECT_EQ(behind.seconds, 0);

    // Read before the restore, which itself takes machine time. The clock is then only a little
    // past 8:00:03, so those few accesses do not reach the next second.
    uint64_t rtc_now = rtc_ns_of_day(pc_at.rtc, pc_at.now_ns);
    ASSERT_GE(rtc_now, ns_of_day(8, 0, 3));
    timer_restore();
    DosTime t = dos_get_time();
    EXPECT_EQ(t.hours, 8);
    EXPECT_EQ(t.minutes, 0);
    EXPECT_EQ(t.seconds, rtc_now / kNsPerSecond % 60);
    EXPECT_EQ(pc_at.unmasked_accesses, 0u);

    // And then the tick runs again.
    advance_ns(2 * kNsPerSecond);
    // The sum needs no wrap at 60, as t.seconds is about 3 here.
    EXPECT_EQ(dos_get_time().seconds, t.seconds + 2);
}

TEST_F(TimerTest, CtrlCRestoresTheTimerSetsTheClockExits3)
{
    machine_power_on(ns_of_day(14, 30, 15));
    // Gives counter 2 a square wave with count 0x2000, so that the handler's restore has an
    // earlier state to go back to.
    outportb(0x43, 0xB6);
    outportb(0x42, 0x00);
    outportb(0x42, 0x20);
    timer_setup(2);
    timer_start();
    // Sets the DOS clock wrong on purpose: 14:30 below can then only come from the real-time
    // clock.
    dos_set_time(0, 0, 0, 0);
    // Clears what the setup above may have counted, so the check at the end covers the break
    // handler alone.
    pc_at.unmasked_accesses = 0;

    dos_ctrl_c();
    EXPECT_TRUE(err.empty()) << "nothing happens until DOS is called";
    try {
        // The pending break is served on entry to this call, before its text is written, and the
        // exit hook throws, so the call does not return.
        dos_printf("never printed");
        FAIL() << "the break handler did not end the process";
    } catch (const ProcessExit& e) {
        EXPECT_EQ(e.status, 3);
    }
    EXPECT_EQ(err, "user break\n");
    EXPECT_EQ(out, "");
    EXPECT_EQ(pc_at.pit.counter[2].mode, PitMode::square_wave);
    EXPECT_EQ(dos_get_time().hours, 14);
    EXPECT_EQ(dos_get_time().minutes, 30);
    EXPECT_EQ(pc_at.unmasked_accesses, 0u);
}

TEST_F(TimerTest, ASecondCtrlCGetsTheDefaultAction)
{
    // Runs in a child process, since the signal would end the test program. The first break is
    // used up by the DOS call, whose exit is caught; the second kills at once, with no DOS call
    // after it.
    EXPECT_EXIT(
        {
            timer_setup(0);
            dos_ctrl_c();
            try {
                dos_eprintf("x");
            } catch (const ProcessExit&) {
            }
            dos_ctrl_c();
        },
        testing::KilledBySignal(SIGINT), "");
}

}  // namespace

namespace {

class WholeRunTest : public BusTest {};

TEST_F(WholeRunTest, NoTimerOrClockAccessWithInterruptsEnabled)
{
    for (const char* channel : {"-timer0", "-timer2"}) {
        for (const char* mode : {"-m0", "-m1", "-m2", "-m3", "-m4"}) {
            SCOPED_TRACE(testing::Message() << channel << " " << mode);
            reset_program_state();
            // Set again after the reset, in the same order as in SetUp.
            dos_capture_console(&out, &err);
            replay(
                "idle 1ms\nsync\nword 0x012\nword 0x134 b3=320us\npulse 900us\n"
                "idle 30ms\nsync\nword 0x2AB stoplost\n");
            char program[] = "qarnbus";
            // None of the three words in the traffic is 0x7FF.
            char no_trigger[] = "-t0x7FF";
            char* argv[] = {program, const_cast<char*>(channel), const_cast<char*>(mode),
                            no_trigger};
            EXPECT_EQ(run_main(4, argv), 0);
            // Mode -m4 is held only to the exit status and the interrupt check.
            if (std::string(mode) != "-m4") {
                EXPECT_GT(pc_at.now_ns, 60000000u) << "the run went through the traffic";
            }
            // The message is built only on failure, when at least one access has been recorded and
            // entry 0 has a meaning.
            EXPECT_EQ(pc_at.unmasked_accesses, 0u)
                << "first at port " << pc_at.first_unmasked[0].port << ", "
                << pc_at.first_unmasked[0].time_ns << " ns";
        }
    }
}

}  // namespace
