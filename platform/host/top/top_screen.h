// SPDX-License-Identifier: GPL-3.0-or-later
// The live view's screen as text: from the figures it shows, the lines of a
// terminal of a given size, each byte with its tint.  Nothing here draws;
// top_view.cpp hands the lines to the terminal library.
//
// Within 80x24: two header lines, a line of column heads, two lines per
// address (its bit 0 and its bit 1), the latest lines of the program's
// display, the error stream's latest line and the keys.  A larger terminal
// gets more addresses and more of the display; a wider one longer bars.
#include "platform/machine/outside_core.h"
#ifndef QARNBUS_PLATFORM_HOST_TOP_TOP_SCREEN_H
#define QARNBUS_PLATFORM_HOST_TOP_TOP_SCREEN_H

#include <cstdint>
#include <string>
#include <vector>

#include "platform/host/health/health.h"

// How a byte is drawn.
enum class Tint : char {
    kPlain = ' ',
    kTitle = 't',  // the header
    kHeads = 'h',  // the column heads and the pane's title
    kOk = 'g',     // a verdict and what it marks
    kMarginal = 'y',
    kFailing = 'r',
    kKeys = 'k',     // the last line
    kMessage = 'm',  // the error stream's line
};

struct ScreenLine {
    std::string text;
    std::string tints;  // a Tint for every byte of text
};

// One class (bit 0 or bit 1) of an address: its exact widths in us, of the
// last interval and of the run, and its bounds.
struct TopClass {
    bool last_valid, run_valid;
    double median_last, median_run;
    double low_last, high_last;    // p0.1 and p99.9 of the last interval
    double worst_last, worst_run;  // the smaller margin to a bound, negative outside
    double bound_low, bound_high;
};

struct TopRow {
    int16_t address;  // or kOwnerSync: the syncs' row
    Verdict verdict;
    std::string reason;  // the verdict's reason in words, or empty
    bool traffic_known;  // the figures of its words (not for the syncs' row)
    double words_per_s;
    double period_ms, jitter_ms;  // negative: fewer than two messages
    uint64_t share_permille;      // of the bus's time
    bool classes_known;
    TopClass classes[2];
    uint64_t flagged_last, flagged_run;
    bool spikes_known;
    uint64_t spikes_last, spikes_run;
};

struct TopScreenData {
    std::string source;          // "standard input", "--input=cap.vcd", "--driver=demo"
    std::string line;            // the bus line's name, or empty
    uint64_t samplerate_hz = 0;  // 0: not a sampled capture (VCD)
    uint64_t capture_ns = 0;
    double speed = 0;  // machine time over the host's, since the view opened
    bool live = false;
    double words_per_s = 0;
    uint64_t load_permille = 0;
    uint64_t words = 0, flagged = 0, syncs = 0, sync_losses = 0, resets = 0;
    bool ended = false;      // the capture has ended: the view holds until a key
    bool frozen = false;     // the figures are not redrawn
    bool by_margin = false;  // sorted by worst margin, not by address
    std::vector<TopRow> rows;
    uint64_t small_addresses = 0;   // seen, but under the clean-word count
    std::vector<std::string> pane;  // the display's latest lines, oldest first
    std::string pane_title;
    std::string message;  // the error stream's latest line
};

// The screen for a terminal `rows` x `columns`; a line is never longer than
// columns - 1 bytes.
std::vector<ScreenLine> top_screen_lines(const TopScreenData& data, int rows, int columns);

// The keys the view takes for itself, as its last line names them.
inline constexpr char kTopSortKey = 's';
inline constexpr char kTopFreezeKey = 'f';

// "0:01:23.4" for a capture time, "1 MHz" for a samplerate.
std::string top_clock_text(uint64_t ns);
std::string top_rate_text(uint64_t hz);

#endif
