// SPDX-License-Identifier: GPL-3.0-or-later
// The name a user probably meant: the one of a list nearest to what was
// typed, for a host line's "did you mean ...?".
#include "platform/machine/outside_core.h"
#ifndef QARNBUS_PLATFORM_HOST_CONSOLE_NEAR_NAMES_H
#define QARNBUS_PLATFORM_HOST_CONSOLE_NEAR_NAMES_H

#include <cstddef>
#include <string_view>
#include <vector>

// The edits (a letter left out, added, changed, or two swapped) that make
// `a` into `b`, letters compared without their case.
size_t name_distance(std::string_view a, std::string_view b);

// The name of `names` nearest to `typed` when it is near enough to be a
// slip: at most one edit for a name of up to four letters, two for a longer
// one, or `typed` (three letters at least) the start of it.  Empty when
// none is near, or when several are as near (D9 among D0 to D7, tb.dut
// the start of tb.dut.clk and tb.dut.busy).
std::string_view nearest_name(std::string_view typed, const std::vector<std::string_view>& names);

#endif
