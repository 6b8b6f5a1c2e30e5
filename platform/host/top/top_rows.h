// SPDX-License-Identifier: GPL-3.0-or-later
// The view's rows, one per address: its traffic from the view's own
// figures (top_figures.h) and its classes, margins and verdict from the
// health wing's (bus_stats.h), and their order on the screen.
#include "platform/machine/outside_core.h"
#ifndef QARNBUS_PLATFORM_HOST_TOP_TOP_ROWS_H
#define QARNBUS_PLATFORM_HOST_TOP_TOP_ROWS_H

#include <cstdint>
#include <vector>

#include "platform/host/top/top_figures.h"
#include "platform/host/top/top_screen.h"

// An address gets a row once it has this many words; the others are
// counted apart (a garbled address word names an address nobody sends).
inline constexpr uint64_t kTopCleanWords = 8;

// The rows of the addresses past the clean-word count, by address, and how
// many addresses are under it.
void top_rows(const TopBus& bus, std::vector<TopRow>* rows, uint64_t* small);

// By address, or by worst margin (the smallest first, of the last interval
// or, without one, of the run); rows without margins last.
void top_rows_sort(std::vector<TopRow>& rows, bool by_margin);

#endif
