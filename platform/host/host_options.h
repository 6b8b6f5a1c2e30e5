// SPDX-License-Identifier: GPL-3.0-or-later
// The host's own options: GNU-style long options, which the program's own
// command line never accepted.  They are taken out of the argument vector
// before the program sees it; any other "--..." reaches the program as it is.
#include "platform/machine/outside_core.h"
#ifndef QARNBUS_PLATFORM_HOST_HOST_OPTIONS_H
#define QARNBUS_PLATFORM_HOST_HOST_OPTIONS_H

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/host/health/health.h"

struct HostOptions {
    const char* input;           // --input=FILE: the capture from FILE, not standard input
    const char* line;            // --line=NAME: the bus line by name, or null
    const char* words;           // --words=FILE: a CSV row for every decoded result
    const char* vcd;             // --vcd=FILE: the capture with the decoded words as VCD
    const char* vcd_channels;    // --vcd-channels=line|all|LIST: what --vcd copies of the capture
    const char* gtkw;            // --gtkw=FILE: a GTKWave save file that shows the VCD
    const char* pulses;          // --pulses=FILE: a CSV row for every pulse, its exact width
    bool stats;                  // --stats: the bus's health on the error stream at the end
    const char* report;          // --report=FILE: the bus's health as an HTML page
    const char* against;         // --against=CHANNELS: faults held against other channels
    const char* against_window;  // --against-window=BEFORE[,AFTER]: near an edge
    const char* clips;           // --clips=DIR: a short VCD of each fault
    const char* clip_on;         // --clip-on=KINDS: the faults clipped
    const char* clips_max;       // --clips-max=N: the most clips written
    const char* summary;         // --summary=FILE: the bus's health as one JSON document
    const char* intervals;       // --intervals=FILE: a CSV row per interval and address
    const char* interval;        // --interval=DURATION: their length
    uint64_t interval_ns;        // the same in ns, 0: the default
    const char* baseline;        // --baseline=FILE: an earlier run's summary to compare with
    std::vector<const char*> fail_if;   // --fail-if=EXPR, each as given
    std::vector<Threshold> thresholds;  // the same, parsed
    const char* input_format;           // --input-format=NAME[:KEY=VALUE...]: a sigrok input module
    const char* driver;                 // --driver=NAME[:conn=...]: a live device through libsigrok
    const char* config;                 // --config=KEY=VALUE[:KEY=VALUE...]: the device's settings
    const char* threads;                // --threads=N: threads that read a session file
    bool top;                           // --top: a live view of the bus's health on the terminal
    const char* pace;                   // --pace=X: a replay at X times the bus's speed
    bool help;                          // --help
    bool version;                       // --version
};

extern HostOptions host_options;

// Takes the host's options out of argv (argv[argc] stays null) and returns
// the count of arguments left, or -1 after a message on the error stream
// when one of them is misused ("--line" without a value, "--help=x", a
// --fail-if that the grammar refuses, with a caret under the first wrong
// character and what was expected there).
int take_host_options(int argc, char** argv);

// --pace's value as thousandths of the bus's speed: "1" 1000, "0.5" 500,
// "20" 20000; false for anything but a number above 0 with at most three
// decimals, up to a million.
bool parse_pace(const char* text, uint64_t* thousandths);
// The threads that read a session file: --threads=N, or the CPUs this
// process may run on, up to kDefaultThreadsMax.
inline constexpr unsigned kDefaultThreadsMax = 4;
inline constexpr unsigned kThreadsMax = 64;
unsigned host_threads();

// The names of the host's options, without "--", in --help's order.
std::vector<std::string_view> host_option_names();

// The state of a fresh process.
void host_options_reset();

// --help and --version, on standard output.
void print_host_help();
void print_host_version();

#endif
