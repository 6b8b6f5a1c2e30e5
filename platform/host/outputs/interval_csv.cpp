// SPDX-License-Identifier: GPL-3.0-or-later
// The rows of --intervals: per interval and address, its counts and its class figures.
#include "platform/host/outputs/interval_csv.h"

#include <cinttypes>

const char kIntervalCsvHeader[] =
    "interval,start_s,end_s,address,words,flagged,spikes,sync_losses,"
    "zero_n,zero_p0.1_us,zero_median_us,zero_p99.9_us,"
    "one_n,one_p0.1_us,one_median_us,one_p99.9_us\n";

namespace {

// Seconds with 6 decimals, from ns.
std::string seconds_text(uint64_t ns)
{
    char text[40];
    std::snprintf(text, sizeof text, "%" PRIu64 ".%06" PRIu64, ns / 1'000'000'000,
                  ns / 1000 % 1'000'000);
    return text;
}

// A class's columns: its count, then its figures in us with 3 decimals, or
// empty where it had no pulse.
std::string class_columns(const IntervalClass& c)
{
    char text[96];
    if (c.n == 0)
        return "0,,,";
    std::snprintf(text, sizeof text, "%" PRIu64 ",%.3f,%.3f,%.3f", c.n, c.p001_us, c.median_us,
                  c.p999_us);
    return text;
}

}  // namespace

std::string interval_csv_rows(const std::vector<IntervalRow>& rows)
{
    std::string out;
    for (const IntervalRow& r : rows) {
        char counts[128];
        std::snprintf(counts, sizeof counts, ",%" PRIu64 ",%" PRIu64 ",%" PRIu64 ",%" PRIu64 ",",
                      r.words, r.flagged, r.spikes, r.sync_losses);
        out += std::to_string(r.interval) + "," + seconds_text(r.start_ns) + "," +
               seconds_text(r.end_ns) + "," + r.row + counts + class_columns(r.classes[0]) + "," +
               class_columns(r.classes[1]) + "\n";
    }
    return out;
}
