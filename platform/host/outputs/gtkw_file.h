// SPDX-License-Identifier: GPL-3.0-or-later
// A GTKWave save file (--gtkw=FILE) for the --vcd file: the dump to open,
// the signals shown and the part of the time shown, so that `gtkwave
// FILE` opens onto the words.
#include "platform/machine/outside_core.h"
#ifndef QARNBUS_PLATFORM_HOST_OUTPUTS_GTKW_FILE_H
#define QARNBUS_PLATFORM_HOST_OUTPUTS_GTKW_FILE_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

struct GtkwTrace {
    std::string name;  // as GTKWave names it: the scopes and the reference joined by dots
    bool text;         // a string variable, shown as its text
};

struct GtkwView {
    std::string dump_file;  // absolute; empty: none (the VCD went to standard output)
    std::vector<GtkwTrace> traces;
    uint64_t from_ns;                 // the time at the left edge of the waves
    uint64_t to_ns;                   // and at the right edge
    uint64_t marker_ns = UINT64_MAX;  // the primary marker's time; UINT64_MAX: none
};

// Writes the save file; false after a write error.
bool write_gtkw(std::FILE* file, const GtkwView& view);

#endif
