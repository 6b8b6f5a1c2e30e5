// SPDX-License-Identifier: GPL-3.0-or-later
// The --vcd file: a copy of the capture, every scope, variable and change
// that its source hands over (CaptureCopy), with the host's own variables
// in a scope of their own: the text of each result of the decoder.  A
// source that hands over nothing is copied as its line alone, as the
// replay applies it.  And the --gtkw file, GTKWave's save file for it.
//
// A result's text begins up to 13 pulses before the decoder returns it, so
// the capture's changes are held until no result to come can begin before
// them, in memory up to a limit and in a temporary file past it.
#include "platform/machine/outside_core.h"
#ifndef QARNBUS_PLATFORM_HOST_OUTPUTS_VCD_OUTPUT_H
#define QARNBUS_PLATFORM_HOST_OUTPUTS_VCD_OUTPUT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The host's variables, in the order the file declares them.
enum class HostVar : uint8_t {
    kWord,     // the text of each result from its start to its end, empty between
    kWarning,  // 1 from the start to the end of a word with a warning, a lost sync, a reset
    kPulse,    // each pulse's class as read and exact width, "V0:303.6", while it lasts
};

// A scope's or a variable's name from a capture as the file and the save
// file write it: one word of VCD that neither file can read as anything but
// a name.  Every byte up to the blank, and DEL, becomes '_'; a name that
// does not begin with a letter, a digit, '_' or '\' (a Verilog escaped
// name) gets a '_' before it, so that no line of the save file begins with
// GTKWave's marks of a directive, a zoom or a flag ('[', '*', '@', ...).
std::string vcd_output_safe_name(std::string_view name);

// Which of the capture's variables the file copies, as --vcd-channels
// names them: null or "all", every one; "line", the line alone, as for a
// source that hands over nothing; otherwise a list of names joined by
// commas, each a variable's reference, with its range or its scope path
// (D3, data[3], tb.dut.clk), and the line whatever the list.  For the file
// expected next.
void vcd_output_channels(const char* channels);
// Takes what the capture's source hands over from now on, for the file to
// be created later: the source may read its header first.  False after a
// message when a save file is asked for without the file.
bool vcd_output_expect(const char* vcd_file, const char* gtkw_file);
// Creates the file (and the save file, if named: null for none), taking
// what the source hands over if that was not expected.  False after a
// message on the error stream when one cannot be created.
bool vcd_output_open(const char* vcd_file, const char* gtkw_file);
bool vcd_output_is_open();

// The line's level after a change the replay applied, at `ns`.
void vcd_output_line(uint64_t ns, bool low);
// A result of the decoder from its start to its end; `first_words` when it
// is a word or a sync, which the save file's view looks for.
void vcd_output_result(uint64_t start_ns, uint64_t end_ns, const char* text, bool first_words);
// A host variable takes `value` at `ns`: a string's text (blanks written
// as '_'), or a value of bits as a change writes it ("1").
void vcd_output_change(HostVar var, uint64_t ns, const char* value);

// Writes every change before `bound`: no change to come is earlier.
void vcd_output_write_until(uint64_t bound);
// Makes the file current: writes every change before `bound`, once the
// header is over.
void vcd_output_flush(uint64_t bound);
// Writes the rest up to `end_ns` and the save file, and closes both.  False
// after a message when something was lost.
bool vcd_output_close(uint64_t end_ns);

// The exit's time limit is near: nothing more of the file is written after
// `monotonic_ns` (CLOCK_MONOTONIC; 0: no limit), and the file then ends at
// its last whole timestamp, so that it stays a valid VCD.  Safe in a signal
// handler.
void vcd_output_deadline(uint64_t monotonic_ns);

// A clip (--clips): a file of this file's form over a part of the capture,
// written at once from what the clips keep of it, with its save file.
struct VcdClipDeclaration {
    enum What : uint8_t { kScope, kUpscope, kVar } what;
    std::string type, size, id, reference, range;  // a scope's type and name: type, reference
    bool line;
};
struct VcdClipChange {
    uint64_t ns;
    std::string value, id;  // as CaptureCopy hands them
};
struct VcdClipResult {
    uint64_t start_ns, end_ns;
    std::string text;
};
struct VcdClipHostChange {
    uint64_t ns;
    HostVar var;
    std::string value;
};
struct VcdClip {
    const char* vcd_file;
    const char* gtkw_file;
    // The capture's declarations as its source handed them; none: the
    // line alone, from `line`.
    const std::vector<VcdClipDeclaration>* declarations;
    std::vector<VcdClipChange> changes;           // in time order, the values at the start first
    std::vector<std::pair<uint64_t, bool>> line;  // without declarations: its changes, low
    std::vector<VcdClipResult> results;           // in order
    std::vector<VcdClipHostChange> host;          // the pulse and warning tracks
    // Its first timestamp, at which the host's tracks start too: a reader
    // that skips to the first (libsigrok's) reads the clip's span alone.
    uint64_t start_ns;
    uint64_t end_ns;
    uint64_t view_from_ns, view_to_ns, marker_ns;  // what the save file shows
};
// False after a message when a file could not be written.
bool vcd_output_clip(const VcdClip& clip);

// Tests: the memory the held changes may take before they go to a temporary
// file, in chunks of `chunk_size` (0: the usual figures), for the word log
// opened next.
void vcd_output_set_held_memory(size_t limit, size_t chunk_size);

#endif
