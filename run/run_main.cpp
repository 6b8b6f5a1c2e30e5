// SPDX-License-Identifier: GPL-3.0-or-later
// run_main: the options, the trace memory, the timer, the mode's run, then the listing.
#include "capture/capture.h"
#include "platform/dos.h"
#include "run/run.h"
#include "run/settings.h"
#include "trace/trace.h"

namespace {

constexpr int32_t ALLOCATION_STEP = 4096;

// Lowers settings.trace_size until a block of that many words can be had: 10000 is tried, then
// 5904, then 1808, and the next step is below zero and ends the loop. With -b0 the loop never
// runs, so trace.words must already be null on entry.
void allocate_trace(void)
{
    while (settings.trace_size > 0) {
        trace.words = dos_alloc_words(settings.trace_size);
        if (trace.words)
            break;
        settings.trace_size -= ALLOCATION_STEP;
    }
    // Without a buffer the capacity is 0, whatever zero or negative size the loop left behind.
    trace.capacity = trace.words ? settings.trace_size : 0;
}

void report_trace_size(void)
{
    if (!trace.words)
        dos_eprintf("Not enough memory.");
    else if (trace.capacity <= 1024)
        dos_eprintf("trace memory size = %ld word\n", static_cast<long>(trace.capacity));
    else
        dos_eprintf("trace memory size = %ldK word\n", static_cast<long>(trace.capacity / 1024));
}

}  // namespace

int run_main(int argc, char** argv)
{
    settings.output = dos_stdout;
    // A refused command line leaves before the allocation and the timer setup, so there is nothing
    // to undo.
    if (parse_options(argc, argv) < 0) {
        print_usage();
        return -1;
    }
    allocate_trace();
    report_trace_size();
    timer_setup(static_cast<int16_t>(settings.timer_channel));
    dos_eprintf("push any key to abort\n");

    // Evaluated once: in the wait-trigger mode recording.cpp may later set settings.mode to 3,
    // which equals MODE_ONE_SHOT, without starting a second recording.
    switch (settings.mode) {
    case MODE_DISPLAY:
        run_display();
        timer_restore();
        break;
    case MODE_FREE_RUN:
        record_free_run();
        timer_restore();
        write_trace_listing(settings.output);
        break;
    case MODE_WAIT_TRIGGER:
        record_wait_trigger();
        timer_restore();
        write_trace_listing(settings.output);
        break;
    case MODE_ONE_SHOT:
        record_one_shot();
        timer_restore();
        write_trace_listing(settings.output);
        break;
    // A mode such as 7 records and lists nothing, but timer_setup has run and is still undone.
    default:
        timer_restore();
        break;
    }

    dos_free(trace.words);
    trace.words = nullptr;
    return 0;
}
