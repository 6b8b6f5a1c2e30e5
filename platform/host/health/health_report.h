// SPDX-License-Identifier: GPL-3.0-or-later
// --report=FILE: the bus's health (bus_stats.h) as one self-contained HTML
// page, for attaching to a ticket: the summary, the table of --stats, a
// histogram of the exact widths of each bit's pulses with the class bounds,
// a timeline of the widths and the warnings, and the sync losses with their
// causes.  Plots are inline SVG; the page needs no scripts and no network.
#include "platform/machine/outside_core.h"
#ifndef QARNBUS_PLATFORM_HOST_HEALTH_HEALTH_REPORT_H
#define QARNBUS_PLATFORM_HOST_HEALTH_HEALTH_REPORT_H

#include <cstdio>

// Writes the page of the figures so far.
void write_health_report(std::FILE* out);

#endif
