// SPDX-License-Identifier: GPL-3.0-or-later
// A fixture for tests that run the program's code on the emulated machine:
// every program-wide state fresh, the console collected in strings.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/cpu.h"
#include "platform/dos.h"
#include "platform/host/test_hooks.h"
#include "platform/machine/pc_at.h"
#include "run/run.h"
#include "support/program_state.h"

// The process exit, as the tests see it.
struct ProcessExit {
    int status;
};

inline void throw_process_exit(int status)
{
    throw ProcessExit{status};
}

class MachineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        reset_program_state();
        dos_capture_console(&out, &err);
        dos_set_exit_hook(throw_process_exit);
    }
    void TearDown() override { reset_program_state(); }

    // Lets machine time pass, as other work of the processor would.
    static void advance_ns(uint64_t ns) { pc_at.now_ns += ns; }

    std::string out;
    std::string err;
};

// The first machine time from `from` on at which `ticks` input clocks have
// passed since `from`.
inline uint64_t time_of_tick(uint64_t from, uint64_t ticks)
{
    return from + (ticks * kNsPerSecond + kPitInputHz - 1) / kPitInputHz;
}
