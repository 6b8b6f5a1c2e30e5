// SPDX-License-Identifier: GPL-3.0-or-later
// The host's line when a capture has ended: its end time and what the
// decoder returned up to it, said once the run is over, as capture tools
// close.  An empty input is named as such: a producer that failed before
// writing anything.
#include "platform/machine/outside_core.h"
#ifndef QARNBUS_PLATFORM_HOST_CAPTURE_SUMMARY_H
#define QARNBUS_PLATFORM_HOST_CAPTURE_SUMMARY_H

#include <cstdint>
#include <string>

#include "platform/host/outputs/outputs.h"

// Starts counting the decoder's results, beside any watcher installed
// before (the word log), which is still called.
void capture_summary_open();

// The run's end came from the capture's end (not a key, not a signal).
void capture_summary_end_reached();

// The line to say at the end of the run, without "qarnbus: " and newline,
// or "" when the capture did not end the run.
std::string capture_summary_text();

// The line's text for a capture that ended at `end_ns` after these
// results, one line whatever its length, so that a script reads it:
// "capture ended at H:MM:SS.mmm: W words (F flagged), S syncs, R resets",
// the part in brackets only when F is not 0, and "word", "sync", "reset"
// for a count of 1.
std::string capture_summary_format(uint64_t end_ns, uint64_t words, uint64_t flagged,
                                   uint64_t syncs, uint64_t resets);

// For a run in which the line, taken as the first of several, decoded no
// word: a line that names it and the channels that carry the bus's pulses
// (line_finder.h), without "qarnbus: "; "" otherwise.
std::string capture_summary_line_hint();

// Whether a pulse of `width_ns` reads as a bit, as the decoder classifies
// it: the bus's classes, for the judge of the other channels.
bool capture_summary_in_bus_class(uint64_t width_ns);

// The counts so far, as the line gives them: for the summary (--summary).
CaptureTotals capture_summary_totals();

// The state of a fresh process.
void capture_summary_reset();

#endif
