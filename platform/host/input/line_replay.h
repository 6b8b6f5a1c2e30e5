// SPDX-License-Identifier: GPL-3.0-or-later
// The bus line as a capture source describes it.
//
// The replay drives pin 11 of the machine's printer port (lpt1_pin11): the
// source is read only as far as the machine time of a sample of the pin
// needs, and a fault in it ends the capture where it stands.  Once the
// capture has ended the line reads high, the bus idle.
#include "platform/machine/outside_core.h"
#ifndef QARNBUS_PLATFORM_HOST_INPUT_LINE_REPLAY_H
#define QARNBUS_PLATFORM_HOST_INPUT_LINE_REPLAY_H

#include <cstdint>
#include <memory>
#include <string>

#include "platform/host/input/capture_source.h"

// True once the capture is exhausted and `now` is at or past its last
// timestamp; reads the capture as far as needed for the answer.
bool bus_capture_ended(uint64_t now);

// True if the capture ended on a fault, which has been reported on the
// error stream.
bool bus_capture_faulted();

// The capture's last timestamp once the replay has reached the capture's
// end, UINT64_MAX before; reads nothing.
uint64_t bus_capture_end_reached();
// True once the capture has ended without a byte of input.
bool bus_capture_empty();
// The source replayed, or null: no capture.
const CaptureSource* line_replay_source();

// The bus line the source took and how it was chosen, once the capture's
// header is read; null before, and for no capture.
const LineChoice* bus_line_taken();
// The same in words, for a report: "'D3', named by --line=D3", "'D0', the
// first of 8 one-bit variables (no --line)", "'line', the only one-bit
// variable"; "" before the header is read.
std::string bus_line_said();

// Replays the capture that `source` reads.  The replay gives its note and
// fault to the error stream and lets the host act on Ctrl-C while the
// source waits for input, through the hooks below.
void line_replay_open(std::unique_ptr<CaptureSource> source);
// What the DOS calls do while a source waits for input: `interrupted` acts
// on a Ctrl-C that came meanwhile, `begins` makes the outputs current
// before the wait.  For the sources opened from now on.
void line_replay_wait_hooks(void (*interrupted)(), void (*begins)());
// Reads what the capture has before its first change (a VCD's header), so
// that the note on the line and a fault there come before the run's first
// output.
void line_replay_begin();
// The capture opened at the machine's first access, not before: `open`
// runs then, at the first port access or the first look at the capture's
// end, whichever comes first, and opens the replay (line_replay_open and
// line_replay_begin), so that a command line that the program refuses
// never waits for the capture's header.
void line_replay_open_at_first_access(void (*open)());
// Waits for input on `fd` as a source of the replay waits (Ctrl-C acted
// on, the console output made current first): true once fd has input, has
// ended or has failed, false once a key on `stop_fd` (while `heard`, if
// set) ends the capture.  For what is read before a source is chosen.
bool line_replay_wait_for_input(int fd, int stop_fd, bool (*heard)());
// No capture: the line idles high for ever.
void line_replay_idle();
// Stops the source where it stands: nothing more is read.
void line_replay_stop();
// Releases the source (and what it holds of a library), the line staying
// as it is: at the process's exit.
void line_replay_release();
// `watch` (null: none) is told the level of the line after each change of
// the capture that the replay applies, in order, with its time in ns.
void line_replay_watch(void (*watch)(uint64_t ns, bool low));
// `copy` is handed, beside the copies added before it, what the source not
// yet read, and those opened from now on, hand over of the rest of the
// capture (CaptureCopy); removed, it is handed nothing more.  The first
// fault of their declared() refuses the capture.
void line_replay_copy_add(const CaptureCopy* copy);
void line_replay_copy_remove(const CaptureCopy* copy);
// The line has decoded a word: the other channels need no judge.
void line_replay_word_decoded();
// Paces the replay from now on: `thousandths` of the bus's speed, 1000 as
// live, 0 as fast as it can.  While it waits for the host's clock it calls
// the wait's `interrupted` hook (line_replay_wait_hooks) at least every
// kPaceLookNs, as a wait for input does, so that the host acts on Ctrl-C
// and keeps its screen current.
inline constexpr uint64_t kPaceLookNs = 50'000'000;
void line_replay_pace(uint64_t thousandths);
// `tick` (null: none) is called every kReplayTickNs of machine time with
// the machine time, also while the line is idle and after the capture's
// end, and the replay's source (null: no capture).
inline constexpr uint64_t kReplayTickNs = 10'000'000;
void line_replay_tick(void (*tick)(uint64_t now, const CaptureSource* source));

#endif
