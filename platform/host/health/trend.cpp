// SPDX-License-Identifier: GPL-3.0-or-later
// The least-squares line through a figure's values per interval, and its forecast of a bound.
#include "platform/host/health/trend.h"

#include <cmath>
#include <cstdio>

namespace {

// Fits a line to a figure's values over time, decides whether its slope forecasts a bound, and
// words the result. Points must reach LineFit::add in time order, since the last one added ends
// the span trend_of measures. trend_of reads the fit into a TrendFigures, and trend_text prints
// that, given the same end_s. Slopes are per second in the fit and per hour in the figures.
constexpr double kSecondsPerHour = 3600;

}  // namespace

void LineFit::add(double t, double y)
{
    if (n_ == 0) {
        t0_ = t;
        y0_ = y;
    }
    double dt = t - t0_, dy = y - y0_;
    t_last_ = t;
    n_++;
    st_ += dt;
    sy_ += dy;
    stt_ += dt * dt;
    sty_ += dt * dy;
    syy_ += dy * dy;
}

// Spread of the times about their mean: 0, 10 and 20 s give 500 - 30 * 30 / 3 = 200. Points all at
// one time give 0, which fitted() refuses before slope divides by it.
double LineFit::stt() const
{
    return n_ ? stt_ - st_ * st_ / static_cast<double>(n_) : 0;
}

double LineFit::slope() const
{
    if (!fitted())
        return 0;
    // Values 300, 301, 302 at 0, 10, 20 s give 50 - 30 * 3 / 3 = 20, so a slope of 20 / 200 = 0.1
    // us per second.
    double sty = sty_ - st_ * sy_ / static_cast<double>(n_);
    return sty / stt();
}

double LineFit::at(double t) const
{
    double n = static_cast<double>(n_);
    if (n_ == 0)
        return 0;
    double mean_t = st_ / n, mean_y = sy_ / n;
    return y0_ + mean_y + slope() * (t - t0_ - mean_t);
}

double LineFit::slope_error() const
{
    if (!fitted() || n_ < 3)
        return 0;
    double n = static_cast<double>(n_);
    double syy = syy_ - sy_ * sy_ / n;
    double residual = syy - slope() * slope() * stt();
    // Rounding can leave a slightly negative remainder for points on the line, and sqrt would turn
    // it into NaN.
    if (residual <= 0)
        return 0;
    return std::sqrt(residual / (n - 2) / stt());
}

TrendFigures trend_of(const LineFit& fit, const std::string& row, int bit,
                      const std::string& figure, double low_us, double high_us, double end_s)
{
    TrendFigures t;
    t.row = row;
    t.bit = bit;
    t.figure = figure;
    t.intervals = fit.points();
    t.first_s = fit.first_t();
    t.last_s = fit.last_t();
    t.end_s = end_s;
    if (!fit.fitted())
        return t;
    double slope = fit.slope();
    t.slope_us_per_hour = slope * kSecondsPerHour;
    t.slope_error_us_per_hour = fit.slope_error() * kSecondsPerHour;
    t.end_value_us = fit.at(end_s);
    // An exact flat line passes the error test as 0 >= 0; a nonzero slope keeps the division below
    // defined.
    bool significant = fit.points() >= kTrendMinPoints && slope != 0 &&
                       std::fabs(slope) >= kTrendSignificance * fit.slope_error() &&
                       std::fabs(slope) * (t.last_s - t.first_s) >= kTrendMinChangeUs;
    if (!significant)
        return t;
    // p0.1 is measured to the lower bound, p99.9 to the upper.
    bool upper = slope > 0;
    // A rising p0.1 or a falling p99.9 moves away from its bound, so no crossing is forecast.
    if ((figure == "p0.1" && upper) || (figure == "p99.9" && !upper))
        return t;
    t.points_at_bound = true;
    t.upper = upper;
    t.bound_us = upper ? high_us : low_us;
    // The line through the mean point meets the bound here.
    t.crossing_s = end_s + (t.bound_us - t.end_value_us) / slope;
    // With end 3600 s, end value 298, bound 301 and slope 0.001, the crossing is 3600 + 3 / 0.001
    // = 6600 s; an end value past the bound gives a time before the end.
    t.crossed = t.crossing_s <= end_s;
    return t;
}

std::string clock_text(double s)
{
    // Rounding before the split carries 59.7 s to 0:01:00.
    long long whole = std::llround(s < 0 ? 0 : s);
    char text[40];
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60,
                  whole % 60);
    return text;
}

std::string duration_text(double s)
{
    char text[40];
    if (s < 120)
        std::snprintf(text, sizeof text, "%.0f s", s);
    else if (s < 2 * kSecondsPerHour)
        std::snprintf(text, sizeof text, "%.0f min", s / 60);
    else
        std::snprintf(text, sizeof text, "%.1f h", s / kSecondsPerHour);
    return text;
}

namespace {

std::string width_text(double us)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g us", us);
    return text;
}

}  // namespace

std::string trend_text(const TrendFigures& t, double end_s)
{
    std::string head = t.row + " " + (t.bit ? "one " : "zero ") + t.figure;
    char slope[48];
    std::snprintf(slope, sizeof slope, "%+.1f us/h", t.slope_us_per_hour);
    if (!t.points_at_bound)
        return head + " " + slope + (t.intervals < kTrendMinPoints ? "" : ", steady");
    // Tested before the plain crossed case, because a crossing may lie before the first point or
    // even below zero, which clock_text would show as 0:00:00.
    if (t.crossed && t.crossing_s <= t.first_s)
        return head + " " + slope + ", past " + width_text(t.bound_us) + " from the start";
    if (t.crossed)
        return head + " " + slope + ", reached " + width_text(t.bound_us) + " at " +
               clock_text(t.crossing_s);
    if (t.crossing_s - end_s > kFarForecastS)
        return head + " " + slope + ", reaches " + width_text(t.bound_us) +
               " over 1000 h after the capture's end";
    return head + " " + slope + ", reaches " + width_text(t.bound_us) + " at " +
           clock_text(t.crossing_s) + ", " + duration_text(t.crossing_s - end_s) +
           " after the capture's end";
}
