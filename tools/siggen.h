// SPDX-License-Identifier: GPL-3.0-or-later
// Test-signal generator for the qarn-bus: turns a readable description of
// bus traffic into a capture of the line as IEEE 1364 value change dump
// (VCD) text, the form the monitor reads on standard input.
//
// The description language
// ------------------------
// One command per line; '#' starts a comment that runs to the end of the
// line.  Words are separated by spaces or tabs.
//
// Durations are a number with a unit: ns, us, ms or s ("200us", "25ms").
// A decimal fraction is allowed when it comes to whole nanoseconds
// ("1.5ms", "2.25us"); "1.0001ns" is an error.  Numbers are decimal or hex
// with 0x ("2047", "0x7FF").  Where a pulse width is asked for, "zero" and
// "one" stand for the current zero-bit and one-bit widths.
//
//   zero W          width of a zero bit (default 200us)
//   one W           width of a one bit (default 500us)
//   gap W           high time after each pulse (default 100us)
//   idle D          the line stays high for D
//   pulse W         one pulse (line low) of width W, then the gap
//   sync            12 zero pulses, then a one pulse
//   word V [OPT...] a word: a start pulse (zero), the 11 bits of V
//                   (0..0x7FF) least significant first (bit clear: zero
//                   pulse, bit set: one pulse), a stop pulse (one).
//                   OPT changes single pulses:
//                     bN=W      data pulse N (0..10) has width W
//                     start=W   the start pulse has width W
//                     stop=W    the stop pulse has width W
//                     stoplost  the stop pulse is sent as a zero
//   word random [OPT...]
//                   the same with the generator's next value, 1..0x7FF
//   seed N          restarts the generator of "word random" from N; it
//                   starts as after "seed 1".  The generator is splitmix64,
//                   value = 1 + (high 32 bits of its output) mod 0x7FF, so
//                   a description gives the same capture everywhere.  The
//                   jitter's generator restarts too, on a stream of its own.
//   jitter W        from here on every pulse's width changes by an even draw
//                   from -W to +W, in ticks (at least a tick is left);
//                   "jitter off" ends it.
//   drift A zero W1 W2 D
//   drift A one W1 W2 D
//                   the zero (one) width of address A's messages, that is of
//                   an address word of payload A and the words after it up
//                   to the next address word, goes from W1 where the command
//                   stands to W2 D later, linearly with capture time, each
//                   pulse's width taken at its falling edge; W2 after.  The
//                   word options "zero" and "one" take these widths too;
//                   syncs and plain pulses keep the plain ones.
//   spikes W D N    from here on a spike, a pulse of width W, begins D after
//                   the rising edge of every Nth pulse (counted from here),
//                   inside the gap that follows, which keeps its length;
//                   "spikes off" ends them.
//   chatter W B N   from here on every Nth pulse (counted from here) is
//                   broken by a high gap of width W that begins B before its
//                   end (B > W): the line bounces before it settles low, as a
//                   late rising edge does; its fall and last rise stay where
//                   they were.  "chatter off" ends it.
//   channel NAME EVERY SPREAD [couple W D]
//                   a channel of the capture beside the line, low at 0,
//                   with an edge every EVERY give or take SPREAD (an even
//                   draw to the tick, from a generator of its own that no
//                   seed moves; SPREAD may be 0), for the whole capture
//                   wherever it stands (not inside a repeat; at most 8).
//                   With "couple W D" each of its edges inverts the line
//                   for W, D after the edge: a spike while the line is
//                   high, a split while it is low; the line's own next
//                   change ends one early, and one due while another is
//                   on is dropped.
//   repeat N        the lines up to the matching "end", N times (0 or
//   ...             more); repeats nest.  Settings changed inside stay in
//   end             force after it, as everywhere.
//   timescale T     the capture's timescale: 1, 10 or 100 followed by ps,
//                   ns or us ("100ns", "1 us"); default 1ns.  It holds for
//                   the whole capture wherever it stands (not inside a
//                   repeat, at most once).
//
// Time starts at 0 with the line high.  Every duration is rounded on its own
// to the nearest whole tick of the timescale, halves up (at 1us, 1499ns is 1
// tick, 1500ns is 2), so each pulse and gap in the capture is its rounded
// width and the edges are sums of rounded durations.  A duration that
// rounds to no tick at all is an error.
//
// The VCD written
// ---------------
//   $version qarngen $end
//   $timescale 1ns $end
//   $scope module bus $end
//   $var wire 1 ! line $end
//   $var wire 1 " NAME $end     (a channel's, '"', '#', ... in their order)
//   $upscope $end
//   $enddefinitions $end
//   #0
//   0"                          (each channel's first level)
//   1!
// then for each change of the line a timestamp line "#T" and a value line
// "0!" (falls, a pulse begins) or "1!" (rises), and last a timestamp line
// alone for the end of the traffic, after its last gap or idle, so the
// capture's length is defined.  A description that begins with a pulse
// begins the capture low ("#0" then "0!"); start with an idle to give the
// line a high level first.
#pragma once

#include <cstdio>
#include <stdexcept>
#include <string>
#include <string_view>

namespace siggen {

// A fault in the description, "line 3: unknown command 'wrod'", or a failure
// to write the capture.
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Writes the capture of the description to out.  The whole description is
// checked before anything is written; the capture itself is streamed through
// a small buffer, so its length does not bound memory.  Throws Error; when
// writing fails, or a capture would outgrow the timestamps (capture too
// long), some of the capture may already have been written.
void write_vcd(std::string_view description, std::FILE* out);

// The capture of the description as a string.  Throws Error.
std::string to_vcd(std::string_view description);

}  // namespace siggen
