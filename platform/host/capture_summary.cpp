// SPDX-License-Identifier: GPL-3.0-or-later
// The line after a capture has ended: the decoder's results counted and the time of the end.
#include "platform/host/capture_summary.h"

#include <cstdio>

#include "capture/capture.h"
#include "platform/host/health/health.h"
#include "platform/host/host_options.h"
#include "platform/host/input/input.h"
#include "platform/machine/pc_at.h"

namespace {

// A word's warning flag, as the display shows it (8xx to Fxx).
constexpr int kWarningFlag = 0x800;

// Counts gathered by on_word_read() while the run goes on and read once at its end by
// capture_summary_text().
struct CaptureSummary {
    DecoderWatch chained;  // the watcher installed before, still called
    bool following;        // counting: capture_summary_open was called
    bool end_reached;
    uint64_t words;
    uint64_t flagged;
    uint64_t syncs;
    uint64_t resets;
};

CaptureSummary summary;

void on_word_read(CapturedWord w)
{
    if (summary.chained.word_read)
        summary.chained.word_read(w);
    // A result returned after the capture's end came from the idle line
    // the replay goes on with, not from the capture.
    if (pc_at.now_ns > bus_capture_end_reached())
        return;
    if (w == 0) {
        summary.syncs++;
    } else if (w > 0) {
        if (summary.words == 0)
            line_replay_word_decoded();
        summary.words++;
        if (w & kWarningFlag)
            summary.flagged++;
    } else if (w == RESET_NO_PULSE || w == RESET_LONG_PULSE) {
        summary.resets++;
    }
}

std::string counted(uint64_t n, const char* thing)
{
    return std::to_string(n) + " " + thing + (n == 1 ? "" : "s");
}

}  // namespace

void capture_summary_open()
{
    summary = CaptureSummary{};
    // Saved before word_read is replaced: in the other order on_word_read() would call itself
    // without end.
    summary.chained = decoder_watch;
    summary.following = true;
    decoder_watch.word_read = on_word_read;
}

void capture_summary_end_reached()
{
    // Stays false if counting was never started, and the summary text is then empty.
    summary.end_reached = summary.following;
}

std::string capture_summary_format(uint64_t end_ns, uint64_t words, uint64_t flagged,
                                   uint64_t syncs, uint64_t resets)
{
    uint64_t ms = end_ns / 1'000'000;
    char time[48];
    std::snprintf(time, sizeof time, "%llu:%02u:%02u.%03u",
                  static_cast<unsigned long long>(ms / 3'600'000),
                  static_cast<unsigned>(ms / 60'000 % 60), static_cast<unsigned>(ms / 1000 % 60),
                  static_cast<unsigned>(ms % 1000));
    std::string head = std::string("capture ended at ") + time + ":";
    std::string counts = counted(words, "word");
    if (flagged)
        counts += " (" + std::to_string(flagged) + " flagged)";
    counts += ", " + counted(syncs, "sync") + ", " + counted(resets, "reset");
    return head + " " + counts;
}

std::string capture_summary_text()
{
    if (!summary.end_reached)
        return "";
    // Tested before formatting, as an empty input would otherwise read as a capture with zero
    // counts.
    if (bus_capture_empty())
        return host_options.input
                   ? std::string("the capture is empty: ") + host_options.input + " holds nothing"
                   : "the capture is empty: nothing came on standard input";
    return capture_summary_format(bus_capture_end_reached(), summary.words, summary.flagged,
                                  summary.syncs, summary.resets);
}

std::string capture_summary_line_hint()
{
    const LineChoice* taken = bus_line_taken();
    return taken && summary.following && summary.words == 0 ? line_finder_hint(*taken) : "";
}

bool capture_summary_in_bus_class(uint64_t width_ns)
{
    BitResult r = exact_class(width_ns);
    return r == BIT_ZERO || r == BIT_ONE;
}

CaptureTotals capture_summary_totals()
{
    return {summary.words, summary.flagged, summary.syncs, summary.resets};
}

void capture_summary_reset()
{
    // Drops the counts and the chained watcher; decoder_watch itself is left as it is.
    summary = CaptureSummary{};
}
