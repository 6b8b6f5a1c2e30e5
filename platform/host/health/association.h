// SPDX-License-Identifier: GPL-3.0-or-later
// --against=CHANNELS: the fault events (fault_events.h) held against the
// edges of the capture's other channels, to find what causes them.
//
// Each edge of a channel opens a window from `before` ahead of it to
// `after` past it (--against-window, default kDefaultWindowNs on either
// side).  Per channel and kind of fault: the events that fall in a window
// (near), against how many would by chance, the chance being the share of
// the capture's time (from 0 to its end) that the union of the windows
// covers; their ratio; the binomial p-value of so many or more; and the
// delay from the nearest edge to the event, positive after the edge (its
// median, and the 10th and 90th percentiles as its spread).  A channel is
// associated with a kind when p < kAssociatedP with at least
// kAssociatedMin events near its edges, more than chance gives.
//
// The channels' edges come from the copy of the capture that its source
// hands over (CaptureCopy): every source with other channels.  An edge is
// kept only while an event to come may still fall near it, so memory grows
// with the density of edges, not with the capture; the delays of the
// events near an edge are kept for their median.
#include "platform/machine/outside_core.h"
#ifndef QARNBUS_PLATFORM_HOST_HEALTH_ASSOCIATION_H
#define QARNBUS_PLATFORM_HOST_HEALTH_ASSOCIATION_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/health/fault_events.h"

inline constexpr uint64_t kDefaultWindowNs = 20000000;  // 20 ms
inline constexpr double kAssociatedP = 0.001;
inline constexpr uint64_t kAssociatedMin = 5;

// A window as --against-window gives it: "20ms" (as far before an edge as
// after it) or "BEFORE,AFTER" ("20ms,10ms"); a duration is a number with
// ns, us, ms or s.  False with the fault's text.
bool association_window_parse(std::string_view text, uint64_t* before_ns, uint64_t* after_ns,
                              std::string* fault);

// Before the capture is read: the channels to hold the events against,
// names as --line takes them joined by commas, or "all" (every 1-bit
// channel but the line).  A name the capture does not have refuses it, as
// --line's does.
void association_expect(const char* channels, uint64_t before_ns, uint64_t after_ns);
bool association_expected();

// A fault event, and the bound before which none is to come.
void association_event(const FaultEvent& event);
void association_bound(uint64_t ns);
// The capture ended at `end_ns`: every event is held against every edge.
void association_finish(uint64_t end_ns);

struct Association {
    std::string channel;
    FaultKind kind;
    uint64_t events;  // of the kind
    uint64_t near;    // within a window of an edge
    double chance;    // the share of the capture's time the windows cover
    double expected;  // events * chance
    double ratio;     // near / expected
    double log10_p;   // of near or more by chance
    bool associated;
    int64_t median_ns, p10_ns, p90_ns;  // of the delays of the near events; after the edge > 0
    std::vector<int64_t> delays;        // of the near events, ascending
};

// Per channel and kind with events, the strongest association first.
std::vector<Association> association_results();
// Whether --against was given and its header was read; its window and the
// channels it holds the events against, in the capture's order.
bool association_ready();
void association_window(uint64_t* before_ns, uint64_t* after_ns);
std::vector<std::string> association_channels();
// The --stats table, lines without "qarnbus: ", each within 71 columns.
std::vector<std::string> association_text();
void association_print();
// Forgets all (tests).
void association_reset();

#endif
