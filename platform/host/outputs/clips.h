// SPDX-License-Identifier: GPL-3.0-or-later
// --clips=DIR: a short VCD of each fault event (fault_events.h) that
// --clip-on chooses, every channel of the capture as --vcd copies them
// with the word, warning and pulse tracks, and a GTKWave save file beside
// it zoomed on the fault with a marker at its instant; named by time, kind
// and sender (0012.345678-spike-0x21.vcd), listed in DIR/index.csv.
//
// A clip begins kClipLeadMarginNs before the start of the last sync before
// the fault, so that it decodes on its own, at most kClipLeadMaxNs before
// the fault; it ends kClipTailNs after the result that shows the fault.
// Its times are the capture's.  The clips keep a ring of the capture's
// last changes, as long as a clip to come may begin in them: memory is
// bounded by the lead-in, not by the capture.  At most --clips-max are
// written; those past it are counted at the end.
#include "platform/machine/outside_core.h"
#ifndef QARNBUS_PLATFORM_HOST_OUTPUTS_CLIPS_H
#define QARNBUS_PLATFORM_HOST_OUTPUTS_CLIPS_H

#include <cstdint>
#include <string>

#include "platform/host/health/health.h"
#include "platform/host/outputs/vcd_output.h"

inline constexpr uint64_t kClipLeadMaxNs = 100000000;  // 100 ms
inline constexpr uint64_t kClipLeadMarginNs = 50000;   // 50 us
inline constexpr uint64_t kClipTailNs = 5000000;       // 5 ms
inline constexpr uint64_t kDefaultClipsMax = 100;

// Before the capture is read: the directory (made if it does not exist),
// the kinds to clip (null: every kind but the end of traffic) and the most
// clips (null: kDefaultClipsMax).  False after a message.
bool clips_expect(const char* dir, const char* clip_on, const char* clips_max);
bool clips_expected();

// What the word log follows: a fault event, the replay's line, each
// result's text from its start to its end (`sync` for a sync), a change
// of the pulse or warning track.
void clips_event(const FaultEvent& event);
void clips_line(uint64_t ns, bool low);
void clips_result(uint64_t start_ns, uint64_t end_ns, const char* text, bool sync);
void clips_host_change(HostVar var, uint64_t ns, const char* value);
// No track change is to come before `tracks_ns`, no event before
// `events_ns`: the clips complete by then are written, and what no clip
// to come needs is let go.
void clips_bound(uint64_t tracks_ns, uint64_t events_ns);
// Writes the rest, up to the capture's end, closes index.csv and says how
// many were written.  False after a message when something was lost.
bool clips_finish(uint64_t end_ns);
// The clip of a fault of the result at `row` (--words), as a path from the
// directory of the file `from_file`, or empty: none.  Known once the fault
// is, before the clip is written.
std::string clips_link(uint64_t row, const char* from_file);
// The same of the clips' index.csv; empty without --clips.
std::string clips_index_link(const char* from_file);
// Forgets all (tests).
void clips_reset();

#endif
