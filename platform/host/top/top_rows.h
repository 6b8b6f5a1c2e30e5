// SPDX-License-Identifier: GPL-3.0-or-later
// The view's rows, one per address past the clean-word count and one for
// the syncs: their traffic from the view's own figures (top_figures.h),
// their classes, margins, spikes and verdict from the health wing's
// (health.h), of the last interval and of the run, and their order on the
// screen.
//
// The health figures of the last interval are the difference of the
// run's histograms at its two ends.  They are taken at interval ends only
// around a redraw (the first end after one, and the next), so that a
// replay a thousand times the bus does not work them out a thousand times
// a second: the interval shown is the last whole one measured, at most a
// redraw old.
#include "platform/machine/outside_core.h"
#ifndef QARNBUS_PLATFORM_HOST_TOP_TOP_ROWS_H
#define QARNBUS_PLATFORM_HOST_TOP_TOP_ROWS_H

#include <cstdint>
#include <vector>

#include "platform/host/top/top_figures.h"
#include "platform/host/top/top_screen.h"

// `closed` intervals have ended since the last call (top_figures.h).
void top_rows_intervals_closed(uint64_t closed);
// The screen was drawn: the next interval's ends are measured.
void top_rows_drawn();

// The rows, by address and the sync row last, and how many addresses are
// under the clean-word count.
void top_rows(const TopBus& bus, std::vector<TopRow>* rows, uint64_t* small);

// By address, or by worst margin (the smallest first, of the last interval
// or, without one, of the run); rows without margins last.
void top_rows_sort(std::vector<TopRow>& rows, bool by_margin);

// Forgets the measured intervals.
void top_rows_reset();

#endif
