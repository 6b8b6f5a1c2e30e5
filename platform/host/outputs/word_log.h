// SPDX-License-Identifier: GPL-3.0-or-later
// The host's record of what the decoder finds, for finding a word in the
// waveform: --words=FILE, a CSV row for every result of read_word with the
// capture times of its first edge and of its return and the exact widths of
// its pulses, --vcd=FILE, the capture with each result's text over it, for
// GTKWave (vcd_output.h), --gtkw=FILE, a GTKWave save file that shows them,
// and --pulses=FILE, a CSV row for every pulse of the line.
//
// They follow the decoder through its watchers and the replay through its
// line watch; with neither option they install nothing.
#include "platform/machine/outside_core.h"
#ifndef QARNBUS_PLATFORM_HOST_OUTPUTS_WORD_LOG_H
#define QARNBUS_PLATFORM_HOST_OUTPUTS_WORD_LOG_H

#include <string>

#include "platform/host/outputs/verdict_outputs.h"

struct ResultHealth;

// What the log gives of the bus's health (pulse_widths.h, bus_stats.h).
struct HealthOutputs {
    const char* pulses = nullptr;  // --pulses=FILE: a CSV row for every pulse
    bool stats = false;            // --stats: the figures on the error stream at the end
    const char* report = nullptr;  // --report=FILE: the figures as an HTML page
    // --top: told every result with its health, as the decoder returns it;
    // the health figures are kept for it to read.
    void (*watch)(const ResultHealth& result) = nullptr;
    // The summary, the intervals, the thresholds (verdict_outputs.h); null:
    // none of them.
    const VerdictOptions* verdict = nullptr;
    // For the report's header: the capture ("standard input", a file, a
    // device) and the command line as typed.
    std::string capture = "standard input";
    std::string command;
};

// Before the capture is read, when the files are created later: what
// --vcd copies of the capture is taken from here on.  False, after a
// message, when a save file is asked for without the VCD.
bool word_log_expect(const char* vcd_file, const char* gtkw_file);

// Creates the files named (null: not wanted) and starts following the
// decoder.  False, after a message on the error stream, when one cannot be
// created, or a save file is asked for without the VCD.
bool word_log_open(const char* words_file, const char* vcd_file, const char* gtkw_file = nullptr,
                   const HealthOutputs& health = {});

// Writes out all that can be known so far: the files are current.  Called
// before the machine waits for capture input.
void word_log_flush();

// Writes out the rest (the save file, which shows the first words, is
// written here), closes the files and stops following the decoder.
// False, after a message on the error stream, when a write failed.
bool word_log_close();

#endif
