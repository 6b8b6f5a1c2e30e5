// SPDX-License-Identifier: GPL-3.0-or-later
// The verdict a script acts on: the --fail-if grammar and its refusals, the
// exit statuses of thresholds on generated captures, the trend's forecast
// of a generated drift, the comparison with a baseline, and the rows of
// --intervals as a live capture runs.
#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifdef QARNBUS_HAVE_JSON
#include <nlohmann/json.hpp>
#endif

#include "platform/host/health/health.h"
#include "siggen.h"
#include "support/files.h"
#include "support/run_process.h"
#include "support/scratch_dir_test.h"

namespace {

// A case's name for CTest from its threshold: its letters and digits, the
// rest as '_', after its index (two texts may differ only in the rest).
template <typename Case>
std::string text_name(const testing::TestParamInfo<Case>& info)
{
    // The index makes the name unique within the suite: "margin<10" and "margin 10" would both
    // become margin_10 without it. An empty text still gives a usable name, "case0_" for the first
    // case.
    std::string name = "case" + std::to_string(info.index) + "_";
    // Any Case with a NUL-terminated `text` member fits, so the parse cases and the refusal cases
    // share this function. The cast to unsigned char matters because std::isalnum is undefined for
    // a negative char.
    for (const char* c = info.param.text; *c; c++)
        name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    return name;
}

// ---- The grammar ----

struct ParseCase {
    // The expected parts of one threshold. The fields follow the order of the braces in the list
    // of cases, so a field added in the middle shifts every case.
    const char* text;
    // The row as the parser stores it: "any" or "bus" where the text names none, else the row as
    // written, such as "0x33" or "sync".
    const char* row;
    // The class: 0 for zero, 1 for one, -1 where the threshold names no class.
    int bit;
    const char* figure;
    // True where the threshold is on the change against a baseline, not on the figure itself.
    bool changed;
    ThresholdOp op;
    // In the parser's own unit: us for a width, us per hour for a slope, seconds for a time, the
    // enum's number for a verdict, and the plain number for a count.
    double value;
    // A percentage keeps its written number: "0.1%" is 0.1 with this flag set, not 0.001.
    bool percent;
};

// GoogleTest finds this by argument-dependent lookup and prints the threshold's text for a failed
// case; without it the struct would be shown as raw bytes.
void PrintTo(const ParseCase& c, std::ostream* os)
{
    *os << c.text;
}

class ThresholdGrammar : public testing::TestWithParam<ParseCase> {};

TEST_P(ThresholdGrammar, ReadsEachPart)
{
    const ParseCase& c = GetParam();
    Threshold t;
    ThresholdRefusal refusal;
    // An ASSERT, since the parts of a refused threshold say nothing; the refusal's position and
    // hint explain the failure instead.
    ASSERT_TRUE(threshold_parse(c.text, &t, &refusal)) << refusal.at << ": " << refusal.hint;
    EXPECT_EQ(t.row, c.row);
    EXPECT_EQ(t.bit, c.bit);
    EXPECT_EQ(t.figure, c.figure);
    EXPECT_EQ(t.changed, c.changed);
    EXPECT_EQ(t.op, c.op);
    // Values such as 99.5 come out of a unit conversion, so the comparison allows the few
    // last-place errors that EXPECT_DOUBLE_EQ accepts.
    EXPECT_DOUBLE_EQ(t.value, c.value);
    EXPECT_EQ(t.percent, c.percent);
    // The text is kept exactly as given, outer blanks included, as the case padded with blanks
    // shows. The program's messages quote thresholds back to the user.
    EXPECT_EQ(t.text, c.text);
}

using Op = ThresholdOp;
// Conversions to check by hand: 0.5ms is 500 us, 99500ns is 99.5 us, and 1.5h is 5400 because
// times are held in seconds. A single "=" reads as equality, and a verdict's name may be in
// capitals.
INSTANTIATE_TEST_SUITE_P(
    Verdict, ThresholdGrammar,
    testing::Values(
        // A class figure without a row is any address's; a count the bus's.
        ParseCase{"margin<10us", "any", -1, "margin", false, Op::kLess, 10, false},
        ParseCase{"flagged>0.1%", "bus", -1, "flagged", false, Op::kGreater, 0.1, true},
        ParseCase{"synclost>0", "bus", -1, "synclost", false, Op::kGreater, 0, false},
        ParseCase{"0x33:zero.p99.9>298us", "0x33", 0, "p99.9", false, Op::kGreater, 298, false},
        ParseCase{"verdict>=marginal", "any", -1, "verdict", false, Op::kGreaterEqual,
                  static_cast<double>(Verdict::kMarginal), false},
        ParseCase{"0x21:one.median changed>5us", "0x21", 1, "median", true, Op::kGreater, 5, false},
        // Units become us; blanks may stand between the parts.
        ParseCase{" any : one.low_margin <= 0.5ms ", "any", 1, "low_margin", false, Op::kLessEqual,
                  500, false},
        ParseCase{"zero.min<99500ns", "any", 0, "min", false, Op::kLess, 99.5, false},
        ParseCase{"zero.median.slope>20us/h", "any", 0, "median.slope", false, Op::kGreater, 20,
                  false},
        ParseCase{"0x10:flagged!=0", "0x10", -1, "flagged", false, Op::kNotEqual, 0, false},
        ParseCase{"sync:zero.outside==0", "sync", 0, "outside", false, Op::kEqual, 0, false},
        ParseCase{"margin<-2us", "any", -1, "margin", false, Op::kLess, -2, false},
        ParseCase{"verdict=FAILING", "any", -1, "verdict", false, Op::kEqual,
                  static_cast<double>(Verdict::kFailing), false},
        ParseCase{"vanished>0", "bus", -1, "vanished", false, Op::kGreater, 0, false},
        ParseCase{"0x33:zero.median.reaches<1.5h", "0x33", 0, "median.reaches", false, Op::kLess,
                  5400, false}),
    text_name<ParseCase>);

struct RefusalCase {
    const char* text;
    // Counted from 0. It equals the text's length where something is missing at the end:
    // "margin<10" has nine characters and is refused at 9, where the unit should stand.
    size_t at;         // the first wrong character
    // Only a part is given, so the rest of the message can be reworded without touching the cases.
    const char* hint;  // a part of what was expected there
};

void PrintTo(const RefusalCase& c, std::ostream* os)
{
    *os << c.text;
}

class ThresholdRefusals : public testing::TestWithParam<RefusalCase> {};

TEST_P(ThresholdRefusals, PointAtTheFirstWrongCharacter)
{
    const RefusalCase& c = GetParam();
    Threshold t;
    ThresholdRefusal refusal;
    // The refusal is read only after the parse has failed, so a text that is wrongly accepted
    // stops the test here.
    ASSERT_FALSE(threshold_parse(c.text, &t, &refusal));
    EXPECT_EQ(refusal.at, c.at) << refusal.hint;
    EXPECT_NE(refusal.hint.find(c.hint), std::string::npos) << refusal.hint;
}

// The position is the start of the part that is wrong, which need not be the last character read.
// In "0x33:zer.p99.9>298us" it is 5, the z of "zer". In "margin<10 us" it is 9, the blank itself,
// because a unit must touch its number, while "margin<10us x" skips the blank and points at the x,
// 12.
INSTANTIATE_TEST_SUITE_P(
    Verdict, ThresholdRefusals,
    testing::Values(RefusalCase{"", 0, "expected a figure"},
                    RefusalCase{"0x33:zer.p99.9>298us", 5, "not a figure"},
                    RefusalCase{"0x33:zero.p99>298us", 10, "a class's figures"},
                    RefusalCase{"0x3:zero.n>1", 3, "two hex digits"},
                    RefusalCase{"0x333:n>1", 4, "two hex digits"},
                    RefusalCase{"all:margin<10us", 0, "a row is any"},
                    RefusalCase{"margin<10", 9, "a width takes its unit"},
                    RefusalCase{"margin<10 us", 9, "a width takes its unit"},
                    RefusalCase{"margin<10us x", 12, "nothing may follow"},
                    RefusalCase{"margin 10us", 7, "expected a comparison"},
                    RefusalCase{"margin<<10us", 7, "expected a width"},
                    RefusalCase{"synclost>0.1%", 12, "no %"},
                    RefusalCase{"flagged>3x", 9, "a count"},
                    RefusalCase{"0x33:synclost>0", 5, "the whole bus's"},
                    RefusalCase{"bus:margin<10us", 4, "a row's"},
                    RefusalCase{"zero.flagged>0", 0, "not a class's"},
                    RefusalCase{"verdict>=sick", 9, "ok, marginal or failing"},
                    RefusalCase{"verdict changed>0", 8, "no change"},
                    RefusalCase{"median.slope>5us", 14, "us/h"},
                    RefusalCase{"median.reaches<24", 17, "a time takes its unit"},
                    RefusalCase{"median.reaches changed<1h", 15, "no change"},
                    RefusalCase{"margin chnged<1us", 7, "or \"changed\""}),
    text_name<RefusalCase>);

TEST(ThresholdRefusal, IsTheThresholdWithACaretUnderItsFault)
{
    // The caret's column is the length of "qarnbus: --fail-if=", 19, plus the refusal's position:
    // 19 + 5 = 24 here, and 19 + 9 = 28 for "margin<10" below. A change of the prefix moves both
    // expected texts.
    ProcessResult r = run_qarnbus({"--fail-if=0x33:zer.p99.9>298us"});
    EXPECT_EQ(r.exit_status, 255);
    // The hint does not fit beside the caret: it has a line of its own.
    EXPECT_EQ(r.err,
              "qarnbus: --fail-if=0x33:zer.p99.9>298us\n"
              "qarnbus:                ^\n"
              "qarnbus: not a figure: margin, p99.9, flagged, synclost, verdict... (man "
              "qarnbus)\n");
    EXPECT_TRUE(r.out.empty());
    // Here the hint is short enough to follow the caret on the same line, so two lines come out
    // instead of three.
    r = run_qarnbus({"--fail-if=margin<10"});
    EXPECT_EQ(r.exit_status, 255);
    EXPECT_EQ(r.err,
              "qarnbus: --fail-if=margin<10\n"
              "qarnbus:                    ^ a width takes its unit: us, ns, ms or s (10us)\n");
}

TEST(ThresholdRefusal, AChangeWithoutABaselineOrABadIntervalIsRefusedBeforeTheRun)
{
    // The grammar accepts this text, as the parse cases show; what refuses it is the missing
    // --baseline, and the status is the same 255 as for a syntax error.
    ProcessResult r = run_qarnbus({"--fail-if=0x21:one.median changed>5us"});
    EXPECT_EQ(r.exit_status, 255);
    EXPECT_EQ(r.err, "qarnbus: --fail-if='0x21:one.median changed>5us' needs --baseline=FILE\n");
    // A bare 10 carries no unit, and the message repeats the argument with the form it should
    // have.
    r = run_qarnbus({"--interval=10"});
    EXPECT_EQ(r.exit_status, 255);
    EXPECT_NE(r.err.find("--interval=10: a duration of 1 ms or more"), std::string::npos) << r.err;
}

// ---- The line fit ----

TEST(LineFit, FindsTheSlopeOfALineAndTheScatterAboutIt)
{
    // The points start at x = 3600, far from zero, so a fit that lost its offset would show. At
    // 4100, beyond the last point at 3790, the line gives 265 + 0.01 * 500 = 270.
    LineFit exact;
    for (int i = 0; i < 20; i++)
        exact.add(3600.0 + 10 * i, 265 + 0.01 * (10 * i));
    EXPECT_NEAR(exact.slope(), 0.01, 1e-12);
    EXPECT_NEAR(exact.at(3600 + 500), 270, 1e-9);
    // With every point on the line the residuals vanish, so the error of the slope must come out
    // as zero up to rounding, not as a NaN.
    EXPECT_NEAR(exact.slope_error(), 0, 1e-9);

    // Scatter of +-1 with no trend: a slope well under three errors.
    LineFit flat;
    // The values alternate 199, 201 and so on. Each pair adds 1 to the sum of products and the
    // squares of x about their mean sum to 5330, so the least-squares slope is 20 / 5330, about
    // 0.004: small, but not zero.
    for (int i = 0; i < 40; i++)
        flat.add(i, 200 + (i % 2 ? 1 : -1));
    EXPECT_LT(std::fabs(flat.slope()), 3 * flat.slope_error());
    // The bounds are 100 and 301 and the capture ends at 40. The slope lies within its own
    // scatter, so the trend must claim no bound at all, although a line of any slope would cross
    // one in the end.
    TrendFigures t = trend_of(flat, "0x10", 0, "median", 100, 301, 40);
    EXPECT_FALSE(t.points_at_bound);
}

TEST(LineFit, ForecastsTheCrossingOfTheBoundItPointsAt)
{
    // The line starts at 250 us and gains 0.02 us a second, so it meets 301 us after 51 / 0.02 =
    // 2550 s. The capture ends at 1000 s, which leaves 1550 s, printed as 26 min.
    LineFit rising;
    for (int i = 0; i <= 10; i++)
        rising.add(100.0 * i, 250 + 0.02 * (100 * i));  // 72 us/h
    TrendFigures median = trend_of(rising, "0x33", 0, "median", 100, 301, 1000);
    ASSERT_TRUE(median.points_at_bound);
    EXPECT_TRUE(median.upper);
    EXPECT_NEAR(median.crossing_s, 2550, 1e-6);
    // Crossed means that the line meets the bound before the capture's end; 2550 s lies after 1000
    // s.
    EXPECT_FALSE(median.crossed);
    EXPECT_EQ(trend_text(median, 1000),
              "0x33 zero median +72.0 us/h, reaches 301 us at 0:42:30, 26 min after the "
              "capture's end");
    // p0.1 is measured to the lower bound: a rise points at none.
    EXPECT_FALSE(trend_of(rising, "0x33", 0, "p0.1", 100, 301, 1000).points_at_bound);
    // Far out, the forecast is said as such.
    TrendFigures far = trend_of(rising, "0x33", 0, "median", 100, 80000, 1000);
    // The line meets 80000 us after 79750 / 0.02 = 3987500 s, some 1107 h past the end. Beyond
    // 1000 h the text gives no clock time.
    EXPECT_EQ(trend_text(far, 1000),
              "0x33 zero median +72.0 us/h, reaches 80000 us over 1000 h after the capture's end");
    // With the bound at 260 us the line meets it at 10 / 0.02 = 500 s, inside the 1000 s of the
    // capture, so the crossing is still reported but marked as past.
    TrendFigures late = trend_of(rising, "0x33", 0, "p99.9", 100, 260, 1000);
    EXPECT_TRUE(late.crossed);
    EXPECT_NEAR(late.crossing_s, 500, 1e-6);
}

// ---- The report's sections ----

TEST(VerdictReport, TheBaselineSectionShowsBothValuesAndMarksTheChanges)
{
    // Both sets of figures are built from one row that is changed on the way, so the order of the
    // copies matters: `then` takes its rows while the median is 541.2, and `fresh` is copied after
    // it has become 548.0.
    BusFigures then, now;
    RowFigures a;
    a.name = "0x21";
    a.address = true;
    a.classes[1].n = 100;
    a.classes[1].median_us = 541.2;
    RowFigures gone = a;
    // Only the earlier figures hold 0x12 and only the later ones hold 0x45, so one is reported as
    // vanished and the other as appeared; 0x21 stands in both and is compared.
    gone.name = "0x12";
    then.rows = {gone, a};
    a.classes[1].median_us = 548.0;
    RowFigures fresh = a;
    fresh.name = "0x45";
    now.rows = {a, fresh};
    std::string html = verdict_baseline_section(now, then, "before<1>.json");
    // The baseline's name goes into HTML, so its angle brackets must arrive escaped.
    EXPECT_NE(html.find("before&lt;1&gt;.json"), std::string::npos) << html;
    EXPECT_NE(html.find("<td class=\"changed\">541.2 &rarr; 548.0<br><small>+6.8 us</small>"),
              std::string::npos)
        << html;
    // An equal count is shown with both values too, but its cell lacks the "changed" class.
    EXPECT_NE(html.find("<td>100 &rarr; 100<br><small>no change</small>"), std::string::npos)
        << html;
    EXPECT_NE(html.find("Appeared: 0x45. Vanished: 0x12."), std::string::npos) << html;
}

TEST(VerdictReport, TheTrendLineRunsThroughTheFitFromItsFirstPointToItsLast)
{
    LineFit rising;
    for (int i = 0; i <= 10; i++)
        rising.add(100.0 * i, 250 + 0.02 * (100 * i));
    std::vector<TrendFigures> trends = {trend_of(rising, "0x33", 0, "median", 100, 301, 1000)};
    TrendLine line;
    // The ends are those of the fitted points, 0 and 1000 s, with the line's values there, 250 and
    // 250 + 0.02 * 1000 = 270 us. The line is not drawn on to the crossing at 2550 s.
    ASSERT_TRUE(verdict_trend_line(trends, "0x33", 0, "median", &line));
    EXPECT_NEAR(line.t0_s, 0, 1e-9);
    EXPECT_NEAR(line.y0_us, 250, 1e-6);
    EXPECT_NEAR(line.t1_s, 1000, 1e-9);
    EXPECT_NEAR(line.y1_us, 270, 1e-6);
    // The list holds a trend for the zeros only, so asking for the ones of the same address must
    // report that there is no line.
    EXPECT_FALSE(verdict_trend_line(trends, "0x33", 1, "median", &line));
    std::string html = verdict_trend_section(trends, 1000, 100'000'000'000);
    EXPECT_NE(html.find("reaches 301 us at 0:42:30"), std::string::npos) << html;
    // The one trend given points at a bound and has its own line, so none is left for the count of
    // the others.
    EXPECT_NE(html.find("0 other figures point at no bound"), std::string::npos) << html;
}

// ---- Thresholds on generated captures ----

// Two transmitters, 0x10 and 0x33, with 2 us of jitter; `zero33` sets
// 0x33's zero width.
std::string two_transmitters(const std::string& zero33, int messages = 200)
{
    // The seed is fixed, so each run of the tests sees the same jitter and the thresholds'
    // outcomes do not vary.
    std::string d = "seed 5\njitter 2us\nidle 10ms\n";
    // The drift runs from a width to the same width, which makes it a constant. With an empty
    // `zero33` the line is left out and 0x33 keeps the generator's usual width, about 200 us.
    if (!zero33.empty())
        d += "drift 0x33 zero " + zero33 + " " + zero33 + " 1ms\n";
    d += "repeat " + std::to_string(messages) +
         "\nsync\nword 0x010\nword 0x1A5\nword 0x2C3\nword 0x033\nword 0x120\nword "
         "0x25A\nend\n";
    return siggen::to_vcd(d);
}

struct StatusCase {
    const char* name;
    const char* capture;  // healthy, marginal, failing, stoplost
    // Without the option's name: the test puts "--fail-if=" before each.
    std::vector<std::string> thresholds;
    // 4 where at least one threshold holds, 0 where none does.
    int status;
};

void PrintTo(const StatusCase& c, std::ostream* os)
{
    *os << c.name;
}

const std::string& capture_named(const std::string& name)
{
    // Built once, all of them at the first call, and kept until the program ends, so the returned
    // reference stays valid. With the upper bound at 301 us, 294 us leaves about 7 us of margin
    // before jitter and 306 us lies outside.
    static const std::string healthy = two_transmitters("");
    static const std::string marginal = two_transmitters("294us");
    static const std::string failing = two_transmitters("306us");
    // One word without its stop bit stands between two clean runs of 20 messages, so the loss
    // happens amid traffic and cannot be confused with the capture's end.
    static const std::string stoplost = siggen::to_vcd(
        "idle 10ms\nrepeat 20\nsync\nword 0x010\nword 0x1A5\nend\nword 0x1A5 stoplost\n"
        "repeat 20\nsync\nword 0x010\nword 0x1A5\nend\n");
    if (name == "stoplost")
        return stoplost;
    // Any name but the other three gives the failing capture.
    return name == "healthy" ? healthy : name == "marginal" ? marginal : failing;
}

class ThresholdStatus : public testing::TestWithParam<StatusCase> {};

TEST_P(ThresholdStatus, IsFourWhereOneHoldsAndTheProgramsOwnElse)
{
    const StatusCase& c = GetParam();
    std::vector<std::string> args = {"-m0"};
    for (const std::string& t : c.thresholds)
        args.push_back("--fail-if=" + t);
    ProcessResult r = run_qarnbus(args, capture_named(c.capture));
    EXPECT_EQ(r.exit_status, c.status) << r.err;
    // One line for each threshold that holds, naming it.
    size_t lines = 0;
    // The search resumes one character after each match, and find returns npos when no message is
    // left, which ends the loop.
    for (size_t at = r.err.find(" holds: "); at != std::string::npos;
         at = r.err.find(" holds: ", at + 1))
        lines++;
    // The messages and the status must agree both ways: a status of 4 without a line that names
    // its cause fails, and so does a line beside a status of 0.
    EXPECT_EQ(lines > 0, c.status == 4) << r.err;
}

// A threshold on an address without a row does not hold, even on a failing bus, and the status
// stays 0. Of several thresholds one is enough for 4. The marginal capture's 294 us breaks
// margin<10us but flags nothing, since it is still inside the bound.
INSTANTIATE_TEST_SUITE_P(
    Verdict, ThresholdStatus,
    testing::Values(StatusCase{"NoThresholdOnAFailingBus", "failing", {}, 0},
                    StatusCase{"HealthyMargin", "healthy", {"margin<10us"}, 0},
                    StatusCase{"MarginalMargin", "marginal", {"margin<10us"}, 4},
                    StatusCase{"MarginalFlagsNothing", "marginal", {"flagged>0"}, 0},
                    StatusCase{"FailingFlagged", "failing", {"flagged>0.1%"}, 4},
                    StatusCase{"FailingOutside", "failing", {"0x33:zero.outside>0"}, 4},
                    StatusCase{"FailingAtItsAddress", "failing", {"0x33:zero.p99.9>298us"}, 4},
                    StatusCase{"HealthyAtTheAddress", "healthy", {"0x33:zero.p99.9>298us"}, 0},
                    StatusCase{"TheOtherAddressIsHealthy", "failing", {"0x10:zero.p99.9>298us"}, 0},
                    StatusCase{"OneOfTwoHolds", "marginal", {"flagged>0", "margin<10us"}, 4},
                    StatusCase{"AnAddressNotThere", "failing", {"0x45:zero.n>0"}, 0},
                    StatusCase{"HealthyVerdict", "healthy", {"verdict>=marginal"}, 0},
                    StatusCase{"MarginalVerdict", "marginal", {"verdict>=marginal"}, 4},
                    StatusCase{"MarginalIsNotFailing", "marginal", {"verdict>=failing"}, 0},
                    StatusCase{"FailingVerdict", "failing", {"0x33:verdict=failing"}, 4},
                    StatusCase{"TheEndOfTrafficIsNoSyncLoss", "healthy", {"synclost>0"}, 0},
                    StatusCase{"ALostStopBitIsOne", "stoplost", {"synclost>0"}, 4}),
    [](const testing::TestParamInfo<StatusCase>& p) { return std::string(p.param.name); });

TEST(ThresholdStatus, NamesTheWorstFigureThatBrokeIt)
{
    // The first threshold names no address, so every address is a candidate: 0x10's zeros near 200
    // us do not pass 250 us, 0x33's near 294 us do, and that row is the one named. The expected
    // text stops at "29" because jitter decides the digits after it.
    ProcessResult r = run_qarnbus({"-m0", "--fail-if=zero.p99.9>250us", "--fail-if=0x45:n>0"},
                                  capture_named("marginal"));
    EXPECT_EQ(r.exit_status, 4);
    EXPECT_NE(r.err.find("qarnbus: --fail-if='zero.p99.9>250us' holds: 0x33 zero p99.9 29"),
              std::string::npos)
        << r.err;
    // An address that is absent gets a message of its own without the word "holds"; the status of
    // 4 comes from the first threshold alone.
    EXPECT_NE(r.err.find("qarnbus: --fail-if='0x45:n>0': 0x45 is not in this capture\n"),
              std::string::npos)
        << r.err;
}

TEST(ThresholdStatus, AnEmptyCaptureSaysThatNoAddressHasARow)
{
    // A threshold that had nothing to measure does not hold, so the status is 0, and the message
    // is what tells this apart from a healthy bus.
    ProcessResult r = run_qarnbus({"-m0", "--fail-if=margin<10us"}, "");
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_NE(r.err.find("qarnbus: --fail-if='margin<10us': no address has a row in this "
                         "capture\n"),
              std::string::npos)
        << r.err;
}

TEST(ThresholdStatus, ABrokenRunsStatusWinsOverIt)
{
    // A malformed capture: 2.
    std::string broken = capture_named("failing") + "#12 garbage\n";
    // The garbage follows the whole failing capture, so the words before it have been measured.
    // The threshold is still judged and reported, but the status is that of the malformed input.
    ProcessResult r = run_qarnbus({"-m0", "--fail-if=flagged>0"}, broken);
    EXPECT_EQ(r.exit_status, 2) << r.err;
    EXPECT_NE(r.err.find("holds"), std::string::npos) << r.err;
    // Output lost: 1.
    if (std::filesystem::exists("/dev/full")) {
        // Writes to /dev/full fail for lack of space, which makes the loss of output certain.
        // Systems without the device skip this part.
        r = run_qarnbus({"-m0", "--fail-if=flagged>0", "--intervals=/dev/full"},
                        capture_named("failing"));
        EXPECT_EQ(r.exit_status, 1) << r.err;
    }
}

// ---- The summary, the trend, the baseline ----

#ifdef QARNBUS_HAVE_JSON

using Json = nlohmann::json;

class SummaryRun : public ScratchDirTest {
protected:
    // Runs the program with a summary file and returns it parsed. The arguments are taken by value
    // because the common ones are inserted in front, which leaves the caller's last argument last
    // on the command line.
    Json summary(std::vector<std::string> args, const std::string& capture, int status = 0)
    {
        // The first call in a test writes summary0.json, the second summary1.json; the tests rely
        // on this when they pass the first one as the baseline.
        std::string file = dir + "/summary" + std::to_string(runs++) + ".json";
        args.insert(args.begin(), {"-m0", "--summary=" + file});
        ProcessResult r = run_qarnbus(args, capture);
        EXPECT_EQ(r.exit_status, status) << r.err;
        // With exceptions off, text that is no JSON gives a discarded value instead of a throw, so
        // callers check is_discarded() before they look inside.
        return Json::parse(read_file(file), nullptr, false);
    }
    // GoogleTest makes a new fixture for each test, so the count starts at 0 again in every one.
    int runs = 0;
};

// The result points into `s`, so it is valid only while that document lives unchanged. It is null
// where no trend matches all three names.
const Json* trend_named(const Json& s, const char* row, const char* cls, const char* figure)
{
    for (const Json& t : s["trend"])
        if (t["row"] == row && t["class"] == cls && t["figure"] == figure)
            return &t;
    return nullptr;
}

// 0x33's zeros drift from 250 to 290 us over 300 s (0.1333 us/s): its
// median meets 301 us at 382.5 s, after the capture's 102 s.
constexpr double kDriftSlopeUsPerHour = 40.0 / 300 * 3600;
constexpr double kMedianCrossingS = (301 - 250) / (40.0 / 300);

std::string drifting()
{
    // The capture ends near 102 s, well before the drift's 300 s, so 0x33's zeros only get to
    // about 250 + 0.1333 * 102 = 264 us. The bound is never reached and the crossing must be a
    // forecast. 0x10 has no drift line and serves as the steady control.
    return siggen::to_vcd(
        "seed 3\njitter 2us\nidle 10ms\ndrift 0x33 zero 250us 290us 300s\n"
        "repeat 2600\nsync\nword 0x033\nword 0x1A5\nword 0x2C3\nword 0x010\nword 0x120\n"
        "word 0x2FF\nend\n");
}

TEST_F(SummaryRun, TheForecastOfALinearDriftIsTheGeneratorsTruth)
{
    // Intervals of 10 s give the fit about ten points. The status is 4 because of the first
    // threshold; the second asks the same of the steady address, which has no crossing to wait
    // for.
    Json s = summary({"--interval=10s", "--fail-if=0x33:zero.median.reaches<10min",
                      "--fail-if=0x10:zero.median.reaches<10min"},
                     drifting(), 4);
    ASSERT_FALSE(s.is_discarded());
    const Json* median = trend_named(s, "0x33", "zero", "median");
    // The generator's 0.1333 us a second is 480 us an hour, so the tolerance of 2 % is 9.6 us an
    // hour.
    ASSERT_NE(median, nullptr);
    // Within 2 %: the jitter's scatter over ten intervals.
    EXPECT_NEAR((*median)["slope_us_per_h"].get<double>(), kDriftSlopeUsPerHour,
                0.02 * kDriftSlopeUsPerHour);
    ASSERT_TRUE((*median)["bound"].is_object());
    EXPECT_EQ((*median)["bound"]["side"], "upper");
    EXPECT_FALSE((*median)["bound"]["crossed"].get<bool>());
    // Within 5 s of 382.5 s.
    EXPECT_NEAR((*median)["bound"]["crossing_s"].get<double>(), kMedianCrossingS, 5);
    // The threshold on the forecast: the median meets the bound some 280 s
    // after the capture's end, the 102nd second.
    EXPECT_TRUE(s["thresholds"][0]["held"].get<bool>()) << s["thresholds"];
    // The figure is counted from the capture's end: 382.5 - 102 = 280.5 s, below the 600 s of the
    // threshold. The entries stand in the order of the options, so [0] is 0x33 and [1] is 0x10.
    EXPECT_NEAR(s["thresholds"][0]["figure"].get<double>(), kMedianCrossingS - 102, 8);
    EXPECT_FALSE(s["thresholds"][1]["held"].get<bool>()) << s["thresholds"];
    // The steady transmitter points at no bound.
    for (const char* figure : {"p0.1", "median", "p99.9"}) {
        const Json* steady = trend_named(s, "0x10", "zero", figure);
        ASSERT_NE(steady, nullptr) << figure;
        EXPECT_TRUE((*steady)["bound"].is_null()) << *steady;
        // Less than a microsecond over the capture: the scatter of 1 us bins.
        EXPECT_LT(std::fabs((*steady)["slope_us_per_h"].get<double>()) * 102 / 3600, 1) << figure;
    }
}

TEST_F(SummaryRun, ABaselineComparedWithItselfChangesNothing)
{
    std::string capture = capture_named("healthy");
    Json first = summary({}, capture);
    ASSERT_FALSE(first.is_discarded());
    std::string baseline = dir + "/summary0.json";
    // The comparisons are strict, so a change of exactly 0 does not hold, and the run must end
    // with 0, the helper's default status.
    Json again = summary({"--baseline=" + baseline, "--fail-if=0x33:zero.median changed>0us",
                          "--fail-if=appeared>0", "--fail-if=vanished>0"},
                         capture);
    ASSERT_TRUE(again["baseline"].is_object());
    EXPECT_TRUE(again["baseline"]["appeared"].empty());
    EXPECT_TRUE(again["baseline"]["vanished"].empty());
    // Figures that did not change are listed too, with a change of 0. Without this check the loop
    // below would pass on an empty list.
    ASSERT_FALSE(again["baseline"]["changes"].empty());
    for (const Json& c : again["baseline"]["changes"])
        EXPECT_EQ(c["change"].get<double>(), 0) << c;
    for (const Json& t : again["thresholds"])
        EXPECT_FALSE(t["held"].get<bool>()) << t;
}

TEST_F(SummaryRun, ABaselineComparedWithADriftedCaptureFindsTheChanges)
{
    Json first = summary({}, capture_named("healthy"));
    ASSERT_FALSE(first.is_discarded());
    std::string baseline = dir + "/summary0.json";
    // 0x33's zeros from 200 to 294 us; a third transmitter, 0x45, comes.
    std::string drifted = siggen::to_vcd(
        "seed 5\njitter 2us\nidle 10ms\ndrift 0x33 zero 294us 294us 1ms\nrepeat 200\nsync\n"
        "word 0x010\nword 0x1A5\nword 0x2C3\nword 0x033\nword 0x120\nword 0x25A\nword "
        "0x045\nword 0x101\nend\n");
    // The status of 4 needs only one of the three; which ones hold is checked at the end, in the
    // order of the options.
    Json now = summary({"--baseline=" + baseline, "--fail-if=0x33:zero.median changed>5us",
                        "--fail-if=0x10:zero.median changed>2us", "--fail-if=appeared>0"},
                       drifted, 4);
    ASSERT_FALSE(now.is_discarded());
    EXPECT_EQ(now["baseline"]["appeared"], Json::array({"0x45"}));
    // The checks inside the loop run only for entries that exist, so the flag makes sure that
    // 0x33's median was among them.
    bool found = false;
    for (const Json& c : now["baseline"]["changes"]) {
        if (c["row"] == "0x33" && c["class"] == "zero" && c["figure"] == "median") {
            // The zeros went from about 200 to 294 us; the tolerance of 1 us covers the rounding
            // of both medians to their bins.
            EXPECT_NEAR(c["change"].get<double>(), 94, 1) << c;
            found = true;
        }
        if (c["row"] == "0x10" && c["class"] == "zero" && c["figure"] == "median") {
            // A median on a bin's edge moves by its bin.
            EXPECT_NEAR(c["change"].get<double>(), 0, 1.5) << c;
        }
    }
    EXPECT_TRUE(found);
    EXPECT_TRUE(now["thresholds"][0]["held"].get<bool>());
    EXPECT_FALSE(now["thresholds"][1]["held"].get<bool>());
    EXPECT_TRUE(now["thresholds"][2]["held"].get<bool>());
}

TEST_F(SummaryRun, ABaselineThatIsNoSummaryEndsTheRunBeforeItBegins)
{
    // Two files are refused for different reasons: the first is no JSON, the second is valid JSON
    // whose format is not 1. Both end with status 1, not with the 255 of a bad option.
    write_file(dir + "/words.csv", "start_s,end_s\n");
    ProcessResult r = run_qarnbus({"-m0", "--baseline=" + dir + "/words.csv"}, "");
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_NE(r.err.find("not JSON: not a summary of qarnbus"), std::string::npos) << r.err;
    write_file(dir + "/other.json", "{\"format\": 2}");
    r = run_qarnbus({"-m0", "--baseline=" + dir + "/other.json"}, "");
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_NE(r.err.find("no \"format\": 1"), std::string::npos) << r.err;
}

// The summary says who and what: the capture's source with its time base,
// the line taken and how, the command.
TEST_F(SummaryRun, SaysTheCaptureItsSourceAndItsLine)
{
    // The short name finds the line by the last part of its full name, "bus.line", and the summary
    // keeps both. The file is null because the capture came through standard input, and the sample
    // rate is null because a VCD has a timescale instead.
    Json s = summary({"--line=line"}, capture_named("healthy"));
    EXPECT_EQ(s["capture"]["file"], nullptr);
    EXPECT_EQ(s["capture"]["source"], "VCD, timescale 1 ns");
    EXPECT_EQ(s["capture"]["samplerate_hz"], nullptr);
    EXPECT_EQ(s["capture"]["line"], "bus.line");
    EXPECT_EQ(s["capture"]["line_named"], "line");
    EXPECT_EQ(s["command"].back(), "--line=line");
#ifdef QARNBUS_HAVE_LIBSIGROK
    // A capture read from a file has its path and sample rate in the summary. The second argument
    // is empty because nothing needs to come through standard input.
    std::string file = fixture_path("words.sr").string();
    s = summary({"--input=" + file}, "");
    EXPECT_EQ(s["capture"]["file"], file);
    EXPECT_EQ(s["capture"]["samplerate_hz"], 1000000);
    EXPECT_NE(s["capture"]["source"].get<std::string>().find("session file, 1 MHz"),
              std::string::npos)
        << s["capture"];
#endif
}

// The report draws the trend on the drifting address's panel, says when
// its line meets the bound, and has the baseline's section.
TEST_F(SummaryRun, TheReportDrawsTheTrendAndComparesWithTheBaseline)
{
    std::string capture = drifting();
    Json first = summary({}, capture_named("healthy"));
    ASSERT_FALSE(first.is_discarded());
    std::string page = dir + "/report.html";
    ProcessResult r =
        run_qarnbus({"-m0", "--report=" + page, "--baseline=" + dir + "/summary0.json"}, capture);
    ASSERT_EQ(r.exit_status, 0) << r.err;
    std::string html = read_file(page);
    // The fitted slope is near 480 us an hour but scatters with the jitter, so only its first
    // digit is checked. Likewise the crossing at 382.5 s is 0:06:22, and the seconds are left
    // open.
    EXPECT_NE(html.find("<title>median trend: +4"), std::string::npos);
    EXPECT_NE(html.find("median meets it at 0:06:"), std::string::npos);
    EXPECT_NE(html.find("<h2>Trend</h2>"), std::string::npos);
    EXPECT_NE(html.find("0x33 zero median +4"), std::string::npos);
    EXPECT_NE(html.find("<h2>Against the baseline</h2>"), std::string::npos);
    // 0x33's zero median, from 200 us to the drift's middle, about 256.
    EXPECT_TRUE(
        std::regex_search(html, std::regex("<td class=\"changed\">(199|200)\\.5 &rarr; 25\\d")));
}

// Ctrl-C ends the run with its own status, 3, over a threshold that holds,
// and the summary is written whole.
TEST_F(SummaryRun, CtrlCWinsAndTheSummaryIsWrittenWhole)
{
    std::string capture = two_transmitters("306us", 4000);
    // The interrupt comes after 1 MiB; a capture of more than 2 MiB makes sure that much of the
    // input is still to come at that moment.
    ASSERT_GT(capture.size(), 2u << 20);
    std::string file = dir + "/interrupted.json";
    StreamedRun run;
    run.timeout_seconds = 60;
    run.interrupt_after_bytes = 1 << 20;
    run.next_input = input_from(capture);
    StreamedResult r = run_qarnbus_streamed(
        {"-m0", "--summary=" + file, "--fail-if=flagged>0", "--fail-if=margin<10us"}, run);
    // Both thresholds are broken by zeros of 306 us, so a 4 would appear here if the interrupt did
    // not take precedence.
    EXPECT_EQ(r.exit_status, 3) << r.err;
    EXPECT_FALSE(r.input_complete);
    Json s = Json::parse(read_file(file), nullptr, false);
    ASSERT_FALSE(s.is_discarded());
    ASSERT_EQ(s["thresholds"].size(), 2u);
    // The thresholds are judged on what was read before the interrupt, and the summary is complete
    // enough to parse.
    EXPECT_TRUE(s["thresholds"][0]["held"].get<bool>());
    EXPECT_GT(s["totals"]["words"].get<uint64_t>(), 0u);
}

// The intervals' words sum to the summary's, address by address.
TEST_F(SummaryRun, TheIntervalsSumToTheWholeCapture)
{
    std::string csv = dir + "/intervals.csv";
    // The failing capture is used so that there are flagged words to add up. Without --fail-if it
    // ends with 0 all the same.
    Json s = summary({"--intervals=" + csv, "--interval=250ms"}, capture_named("failing"));
    std::istringstream rows(read_file(csv));
    std::string line;
    std::getline(rows, line);
    // These 40 characters pin the columns read below: 0 is the interval, 3 the address, 4 the
    // words and 5 the start of the flagged count.
    EXPECT_EQ(line.substr(0, 40), "interval,start_s,end_s,address,words,fla");
    std::map<std::string, uint64_t> words, flagged;
    uint64_t last_interval = 0;
    while (std::getline(rows, line)) {
        std::vector<std::string> cells;
        std::stringstream row(line);
        // std::getline gives no cell after a trailing comma, so an empty last column is not
        // counted; the check below therefore asks for a least number of cells.
        for (std::string cell; std::getline(row, cell, ',');)
            cells.push_back(cell);
        ASSERT_GE(cells.size(), 13u) << line;
        uint64_t interval = std::stoull(cells[0]);
        // Several addresses share an interval, so its number may repeat from row to row, but it
        // must not go back.
        EXPECT_GE(interval, last_interval) << line;
        last_interval = interval;
        words[cells[3]] += std::stoull(cells[4]);
        flagged[cells[3]] += std::stoull(cells[5]);
    }
    // The sums prove something only when they are spread over several intervals, so at least
    // number 3 must have been reached.
    EXPECT_GT(last_interval, 2u);
    for (const Json& row : s["rows"]) {
        // Rows that are not an address are left out of the comparison.
        if (!row["address"].get<bool>())
            continue;
        std::string name = row["row"];
        // Looking up an address without any interval row gives 0, so one that is missing from the
        // CSV fails here against the summary's count.
        EXPECT_EQ(words[name], row["words"].get<uint64_t>()) << name;
        EXPECT_EQ(flagged[name], row["flagged"].get<uint64_t>()) << name;
    }
}

#endif

// A live capture's rows come as its intervals end: the first rows are in
// the file while the capture is still coming.
class LiveIntervals : public ScratchDirTest {};

TEST_F(LiveIntervals, TheFileGrowsAsTheCaptureRuns)
{
    std::string capture = two_transmitters("", 400);
    size_t half = capture.size() / 2;
    // Moves the cut to just after a line's end, so neither piece holds a broken line of the VCD.
    half = capture.find('\n', half) + 1;
    std::string csv = dir + "/live.csv";
    bool rows_before_end = false;
    int piece = 0;
    StreamedRun run;
    run.timeout_seconds = 60;
    // Called for each piece of input: the first half, then the second, then an empty view that
    // ends the input. The views point into `capture`, which outlives the run, and `piece` and the
    // flag are shared by reference.
    run.next_input = [&]() -> std::string_view {
        if (piece == 0) {
            piece++;
            return std::string_view(capture).substr(0, half);
        }
        if (piece == 1) {
            piece++;
            // Waits for a row past the header, as a reader tailing the file would.
            for (int i = 0; i < 2000 && !rows_before_end; i++) {
                std::string text = std::filesystem::exists(csv) ? read_file(csv) : "";
                // Two line ends mean the header and one whole row; a row still being written does
                // not count.
                rows_before_end = std::count(text.begin(), text.end(), '\n') >= 2;
                if (!rows_before_end)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            // Sent even when no row came, so the program can finish normally and the failure shows
            // in the check after the run instead of as a timeout.
            return std::string_view(capture).substr(half);
        }
        return {};
    };
    StreamedResult r = run_qarnbus_streamed({"-m0", "--intervals=" + csv, "--interval=100ms"}, run);
    EXPECT_EQ(r.exit_status, 0) << r.err;
    // The flag can only have been set while the second half was still held back, so it proves that
    // the row was written before the capture ended.
    EXPECT_TRUE(rows_before_end);
}

}  // namespace
