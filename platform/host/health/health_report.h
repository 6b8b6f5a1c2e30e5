// SPDX-License-Identifier: GPL-3.0-or-later
// --report=FILE: the bus's health (bus_stats.h) as one self-contained HTML
// page, for attaching to a ticket.  First who and what (the capture, its
// source and line, the command, the version, the date, the capture's
// span), then the verdict per address with its reason; the figures of
// --stats with only the figures a verdict names marked; histograms of the
// exact widths per class and address with the class bounds; a small panel
// per judged address of its widths over the capture, and the warnings,
// glitches and sync losses per interval; the sync losses by cause with the
// first few of each, each linked to its clip (--clips); the faults held
// against other channels (--against), a table and, per channel, the faults
// against the delay from the nearest edge; and how the monitor's own
// reading compares with the exact widths.  Plots are inline SVG; the page needs no scripts and no
// network.
#include "platform/machine/outside_core.h"
#ifndef QARNBUS_PLATFORM_HOST_HEALTH_HEALTH_REPORT_H
#define QARNBUS_PLATFORM_HOST_HEALTH_HEALTH_REPORT_H

#include <cstdint>
#include <cstdio>
#include <string>

// What the host's top knows of the run; the source and the line come from
// the replay (line_replay_source).
struct ReportRun {
    std::string capture;  // the file, or "standard input"
    std::string command;  // the command line as typed
    // The link from the page to the clip of a fault of the result at
    // `row` (--clips), or empty; null: no clips.
    std::string (*clip_link)(uint64_t row) = nullptr;
    std::string clips_index;  // the link to the clips' index.csv, or empty
};

// Writes the page of the figures so far.
void write_health_report(std::FILE* out, const ReportRun& run);

#endif
