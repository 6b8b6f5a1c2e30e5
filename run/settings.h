// SPDX-License-Identifier: GPL-3.0-or-later
// The run settings, filled from the command line.
#pragma once

#include <cstdint>

struct DosStream;

// Run modes.  Any other value is accepted and means no capture.
inline constexpr int16_t MODE_DISPLAY = 0;
inline constexpr int16_t MODE_FREE_RUN = 1;
inline constexpr int16_t MODE_WAIT_TRIGGER = 2;
inline constexpr int16_t MODE_ONE_SHOT = 3;

// In the wait-trigger mode `mode` is also the trigger state, which only
// recording.cpp changes (the listing through trigger_waiting and
// trigger_seen).
inline constexpr int16_t TRIGGER_WAITING = MODE_WAIT_TRIGGER;
inline constexpr int16_t TRIGGER_SEEN = 3;

// Every setting is written by parse_options (options.cpp) from its option;
// who else writes one, and who reads it, is noted beside it.
struct Settings {
    int16_t mode;            // -m; read by run_main; the trigger state of
                             // recording.cpp, which reads and writes it
    int16_t trigger_data;    // -t: compared with the low 11 bits of a word;
                             // read by recording.cpp and listing.cpp
    int16_t trigger_delay;   // -d: words recorded after the trigger; read by
                             // recording.cpp
    int32_t trace_size;      // -b, in words; run_main lowers it to the
                             // buffer's capacity once allocated
    uint16_t timer_channel;  // -timer0, -timer2; read by run_main
    uint16_t port_base;      // -p: the decoder samples port_base + 1
    DosStream* output;       // -o: where the trace listing goes; run_main
                             // sets standard output first, run_main reads it
};

extern Settings settings;

// Returns 0 when every argument was accepted, -1 at the first that fails.
int parse_options(int argc, char** argv);
// The index in argv of the argument parse_options refused; meaningful once
// it has returned -1.
extern int refused_argument;
void print_usage(void);

void settings_reset(void);
