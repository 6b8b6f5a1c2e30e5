// SPDX-License-Identifier: GPL-3.0-or-later
// Trace output: the live display, the trace buffer with its recording
// modes, and the trace listing.
#pragma once

#include <cstdint>

#include "capture/capture.h"

struct DosStream;

struct TraceBuffer {
    CapturedWord* words;       // far memory, allocated by the run sequence
    int32_t capacity;          // number of slots
    int32_t write_index;       // slot for the next word
    int32_t count;             // slots holding recorded words, from slot 0
    int32_t trigger_position;  // slot that the listing numbers as 0
};

extern TraceBuffer trace;

// display.cpp
void run_display(void);

// recording.cpp
void store_word(CapturedWord w);
void record_free_run(void);
void record_wait_trigger(void);
void record_one_shot(void);
void trace_reset(void);
// The trigger state, kept in settings.mode: is a trigger word awaited, and
// one has been seen.
bool trigger_waiting(void);
void trigger_seen(void);

// listing.cpp
void write_trace_listing(DosStream* out);
