// SPDX-License-Identifier: GPL-3.0-or-later
// The trace buffer and the recording modes: free run, wait for a trigger word, one shot.
#include "run/settings.h"
#include "trace/trace.h"

TraceBuffer trace;

void trace_reset(void)
{
    trace = TraceBuffer{};
}

// The trigger state is settings.mode (TRIGGER_WAITING, TRIGGER_SEEN): the
// wait-trigger recording sets it, and the listing marks the trigger word.
bool trigger_waiting(void)
{
    return settings.mode == TRIGGER_WAITING;
}

void trigger_seen(void)
{
    settings.mode = TRIGGER_SEEN;
}

namespace {

void trigger_rearm(void)
{
    settings.mode = TRIGGER_WAITING;
}

}  // namespace

void store_word(CapturedWord w)
{
    if (trace.write_index < trace.capacity) {
        trace.words[trace.write_index] = w;
        trace.write_index++;
        if (trace.count < trace.capacity)
            trace.count++;
        return;
    }
    // The end of the buffer: free run wraps, the other modes drop the word.
    if (settings.mode == MODE_FREE_RUN)
        trace.words[trace.capacity - 1] = w;
    trace.write_index = 0;
    trace.count = trace.capacity;
}

// Without trace memory there is nothing to record into: the recording modes
// return at once and the listing shows an empty trace.
void record_free_run(void)
{
    if (!trace.words)
        return;
    for (;;) {
        CapturedWord w = read_word();
        if (w == USER_KEY_ABORT)
            return;
        store_word(w);
    }
}

void record_wait_trigger(void)
{
    if (!trace.words)
        return;
    int16_t remaining = settings.trigger_delay;
    for (;;) {
        CapturedWord w = read_word();
        if (w == USER_KEY_ABORT)
            return;
        store_word(w);
        if (trigger_waiting()) {
            if ((w & WORD_IDENTITY) != settings.trigger_data)
                continue;
            // Write index 0: the trigger was the word dropped at the end.
            trace.trigger_position = trace.write_index ? trace.write_index - 1 : trace.capacity;
            if (remaining == 0) {
                trigger_rearm();
                return;
            }
            trigger_seen();
            remaining = static_cast<int16_t>(remaining - 1);
        } else if (remaining > 0) {
            remaining--;
        } else {
            trigger_rearm();
            return;
        }
    }
}

void record_one_shot(void)
{
    if (!trace.words)
        return;
    for (;;) {
        CapturedWord w = read_word();
        if (w == USER_KEY_ABORT)
            return;
        if (trace.write_index < trace.capacity) {
            store_word(w);
            continue;
        }
        trace.write_index = 0;
        trace.count = trace.capacity;
        return;
    }
}
