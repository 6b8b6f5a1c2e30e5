// SPDX-License-Identifier: GPL-3.0-or-later
// The verdict's parts of the report (health_report.h): the trend of each
// address's widths with its forecast, the comparison with a baseline with
// both values side by side, and the trend's line for a panel of the
// timeline to draw.  HTML in the report's own classes; the report places
// them.
#include "platform/machine/outside_core.h"
#ifndef QARNBUS_PLATFORM_HOST_HEALTH_VERDICT_REPORT_H
#define QARNBUS_PLATFORM_HOST_HEALTH_VERDICT_REPORT_H

#include <string>
#include <vector>

#include "platform/host/health/trend.h"
#include "platform/host/health/verdict_figures.h"

// The section on the trend: the figures whose line points at a bound,
// with the time it meets it, and how many others there are.  Empty when
// no figure has a trend.
std::string verdict_trend_section(const std::vector<TrendFigures>& trends, double end_s,
                                  uint64_t interval_ns);

// The section on the baseline: per address and class, each figure then
// and now and the change; the addresses that appeared and vanished.
std::string verdict_baseline_section(const BusFigures& now, const BusFigures& baseline,
                                     const std::string& name);

// The trend's line of a figure of an address's class, from its first to
// its last point, in s and us; false where it has none.
struct TrendLine {
    double t0_s, y0_us, t1_s, y1_us;
    const TrendFigures* trend;
};
bool verdict_trend_line(const std::vector<TrendFigures>& trends, const std::string& row, int bit,
                        const std::string& figure, TrendLine* line);

#endif
