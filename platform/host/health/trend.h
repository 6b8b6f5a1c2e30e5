// SPDX-License-Identifier: GPL-3.0-or-later
// The trend of a width figure over a capture: a least-squares line through
// the figure's value in each interval (intervals.h), its slope in us per
// hour, and where the slope points at the class's bound, the time at which
// the line meets it: a linear forecast over the capture, no more.
//
// A slope points at a bound only when it is at least kTrendSignificance
// times its standard error, over at least kTrendMinPoints intervals, and
// moves the line by kTrendMinChangeUs or more over them: the scatter of a
// steady transmitter's figures forecasts nothing, nor does a drift finer
// than the figures' 1 us bins.
#include "platform/machine/outside_core.h"
#ifndef QARNBUS_PLATFORM_HOST_HEALTH_TREND_H
#define QARNBUS_PLATFORM_HOST_HEALTH_TREND_H

#include <cstdint>
#include <string>

inline constexpr uint64_t kTrendMinPoints = 3;
inline constexpr double kTrendSignificance = 3;
inline constexpr double kTrendMinChangeUs = 1;
// A forecast further from the capture's end than this is said as such,
// not to the second: a line over the capture says nothing so far out.
inline constexpr double kFarForecastS = 1000.0 * 3600;

// A least-squares line y = a + b t through points added one at a time, in
// constant memory.  The sums are kept about the first point, so that an
// hour of seconds loses no precision to a slope of a few us.
class LineFit {
public:
    void add(double t, double y);
    uint64_t points() const { return n_; }
    double first_t() const { return t0_; }
    double last_t() const { return t_last_; }
    bool fitted() const { return n_ >= 2 && stt() > 0; }
    double slope() const;
    double at(double t) const;
    // The standard error of the slope; 0 for a line the points lie on.
    double slope_error() const;

private:
    double stt() const;
    uint64_t n_ = 0;
    double t0_ = 0, y0_ = 0, t_last_ = 0;
    double st_ = 0, sy_ = 0, stt_ = 0, sty_ = 0, syy_ = 0;
};

struct TrendFigures {
    std::string row;     // "0x33"
    int bit = 0;         // the class
    std::string figure;  // "p0.1", "median", "p99.9"
    uint64_t intervals = 0;
    double slope_us_per_hour = 0, slope_error_us_per_hour = 0;
    double first_s = 0, last_s = 0;  // the times of the first and last point
    double end_s = 0;                // the capture's end
    double end_value_us = 0;         // the line's value there
    // Where the slope points at a bound: which, its width, and the time at
    // which the line meets it; crossed: at or before the capture's end.
    bool points_at_bound = false;
    bool upper = false;
    double bound_us = 0;
    double crossing_s = 0;
    bool crossed = false;
};

// The trend of `fit` (t in s, y in us) for a figure of class `bit` whose
// bounds are [low_us, high_us): p0.1 looks at the lower bound, p99.9 at the
// upper, the median at the one its slope points to.  `end_s`: the
// capture's end.
TrendFigures trend_of(const LineFit& fit, const std::string& row, int bit,
                      const std::string& figure, double low_us, double high_us, double end_s);

// "0:51:27" from seconds.
std::string clock_text(double s);
// A span in words: "45 s", "12 min", "3.2 h".
std::string duration_text(double s);
// The forecast in words: "0x33 zero median reaches 301 us at 0:51:27, 12
// min after the capture's end", "... reached 301 us at 0:28:20", or the
// slope alone: "0x10 one p99.9 +0.3 us/h, steady".
std::string trend_text(const TrendFigures& t, double end_s);

#endif
