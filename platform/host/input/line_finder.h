// SPDX-License-Identifier: GPL-3.0-or-later
// The channel a user meant.  While the line, taken as the first of several
// 1-bit variables, has decoded no word, the capture's other 1-bit
// variables are judged by their pulses: how many there are, and how many
// have a width in the bus's classes.  A run that ends without a word then
// names the line used and those that carry the bus's pulses.  Counting is
// all it does, for the changes the source hands over anyway.
#include "platform/machine/outside_core.h"
#ifndef QARNBUS_PLATFORM_HOST_INPUT_LINE_FINDER_H
#define QARNBUS_PLATFORM_HOST_INPUT_LINE_FINDER_H

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/host/input/capture_source.h"

// The bus's classes, as the host above knows them: true when a pulse of
// `width_ns` reads as a bit.  Null: nothing is judged.
void line_finder_classes(bool (*in_class)(uint64_t width_ns));
bool line_finder_has_classes();

// What the capture declares and changes, as a copy of it is handed them
// (CaptureCopy), for the judge.
void line_finder_scope(std::string_view name);
void line_finder_upscope();
void line_finder_var(const CaptureVar& var);
void line_finder_change(uint64_t ns, std::string_view value, std::string_view id);

// Judging, from the line's choice on, or no more (the line decoded a word).
void line_finder_judge(bool on);
bool line_finder_judging();

// The host line for a run in which the line, `taken` as the first of
// several, decoded no word (without "qarnbus: "): "no word on line 'D0',
// first of 8; D3 has bus pulses: --line=D3?"; "" while no such run is
// judged.  Within 80 columns: a long list is cut.
std::string line_finder_hint(const LineChoice& taken);

// The state of a fresh process.
void line_finder_reset();

#endif
