// SPDX-License-Identifier: GPL-3.0-or-later
// The GTKWave save file: the dump, its signals, and a zoom that shows the first words.
#include "platform/host/outputs/gtkw_file.h"

#include <cmath>

namespace {

// The window GTKWave opens, and the part of it the waves take: the window
// less the signal names and the frame around both.
constexpr int kWindowWidth = 1200;
constexpr int kWindowHeight = 400;
constexpr int kNamesWidth = 240;
constexpr int kWavesWidth = kWindowWidth - kNamesWidth - 64;

// GTKWave's zoom z shows 2^-z time units in a frame of 200 pixels.
constexpr double kPixelsPerFrame = 200;

// The trace flags: a binary value right-justified for the line, a
// hexadecimal one (which a string variable shows as its text) for words.
constexpr int kBinaryFlags = 0x28;
constexpr int kTextFlags = 0x22;

double zoom_for(uint64_t from_ns, uint64_t to_ns)
{
    double span = to_ns > from_ns ? static_cast<double>(to_ns - from_ns) : 1000.0;
    return -std::log2(span / kWavesWidth * kPixelsPerFrame);
}

}  // namespace

bool write_gtkw(std::FILE* file, const GtkwView& view)
{
    std::fprintf(file, "[*] qarnbus %s: the bus line and the decoded words\n", QARNBUS_VERSION);
    if (!view.dump_file.empty())
        std::fprintf(file, "[dumpfile] \"%s\"\n", view.dump_file.c_str());
    std::fprintf(file, "[timestart] %llu\n", static_cast<unsigned long long>(view.from_ns));
    std::fprintf(file, "[size] %d %d\n[pos] -1 -1\n", kWindowWidth, kWindowHeight);
    // The zoom, then the primary marker and the 26 named ones, -1 for none.
    std::fprintf(file, "*%.6f", zoom_for(view.from_ns, view.to_ns));
    if (view.marker_ns != UINT64_MAX)
        std::fprintf(file, " %llu", static_cast<unsigned long long>(view.marker_ns));
    else
        std::fputs(" -1", file);
    for (int marker = 1; marker < 27; marker++)
        std::fputs(" -1", file);
    std::fprintf(file, "\n[sst_expanded] 0\n[signals_width] %d\n", kNamesWidth);
    for (const GtkwTrace& trace : view.traces)
        std::fprintf(file, "@%x\n%s\n", trace.text ? kTextFlags : kBinaryFlags, trace.name.c_str());
    std::fputs("[pattern_trace] 1\n[pattern_trace] 0\n", file);
    return std::fflush(file) == 0 && !std::ferror(file);
}
