// SPDX-License-Identifier: GPL-3.0-or-later
// reset_program_state: every layer's state reset, the machine at noon, an ended capture.
#include "support/program_state.h"

#include "capture/capture.h"
#include "platform/dos.h"
#include "platform/host/capture_input.h"
#include "platform/host/input/line_replay.h"
#include "platform/host/outputs/word_log.h"
#include "platform/host/test_hooks.h"
#include "platform/machine/pc_at.h"
#include "run/settings.h"
#include "trace/trace.h"

// Tests run on a machine started at noon, on a capture that has ended at
// time 0, so that a run ends at its first look at the keyboard.
void reset_program_state(void)
{
    word_log_close();
    vcd_output_set_held_memory(0, 0);
    dos_free(trace.words);
    dos_reset();
    machine_power_on(12ull * 3600 * 1000000000);
    line_replay_pace(0);
    line_replay_tick(nullptr);
    capture_open_text("");
    settings_reset();
    timer_reset();
    decoder_reset();
    trace_reset();
}
