// SPDX-License-Identifier: GPL-3.0-or-later
// The live view (--top) without a terminal: its figures by interval, its
// screen's lines at a terminal's size, and --pace's value.  The view on a
// real terminal is tests/top_view_test.sh, in tmux.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/host/host_options.h"
#include "platform/host/top/top_figures.h"
#include "platform/host/top/top_rows.h"
#include "platform/host/top/top_screen.h"
#include "siggen.h"
#include "support/run_process.h"

namespace {

constexpr uint64_t kMs = 1'000'000;
constexpr uint64_t kNever = UINT64_MAX;

TEST(TopPace, TakesAPositiveSpeedInThousandths)
{
    struct {
        const char* text;
        uint64_t thousandths;  // 0: refused
    } const cases[] = {
        {"1", 1000},
        {"0.5", 500},
        {"20", 20000},
        {"0.001", 1},
        {"1.5000", 1500},
        {"1000000", 1'000'000'000},
        {"0", 0},
        {"0.000", 0},
        {"0.0004", 0},
        {"", 0},
        {"-1", 0},
        {"1e3", 0},
        {"x", 0},
        {"1.", 0},
        {".5", 0},
        {"1000001", 0},
        {"99999999999999999999", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        uint64_t got = 0;
        EXPECT_EQ(parse_pace(c.text, &got), c.thousandths != 0);
        if (c.thousandths) {
            EXPECT_EQ(got, c.thousandths);
        }
    }
}

TEST(TopPace, AnythingElseIsABadCommandLine)
{
    ProcessResult r = run_qarnbus({"-m0", "--pace=0"}, "");
    EXPECT_EQ(r.exit_status, 255);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "qarnbus: --pace takes a speed above 0, in times the bus's: --pace=1, --pace=0.5\n");
}

// A paced replay takes the capture's time over the pace, at least, and
// changes nothing of what the run writes.
TEST(TopPace, AReplayTakesTheCapturesTimeAndGivesTheSameBytes)
{
    std::string capture = siggen::to_vcd(
        "timescale 1us\nidle 1ms\nsync\nrepeat 50\nword 0x021\nword 0x1C3\nend\nidle 100ms\n");
    ProcessResult plain = run_qarnbus({"-m0", "--stats"}, capture);
    auto start = std::chrono::steady_clock::now();
    ProcessResult paced = run_qarnbus({"-m0", "--stats", "--pace=2"}, capture);
    auto wall = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(paced.exit_status, 0);
    EXPECT_EQ(paced.out, plain.out);
    EXPECT_EQ(paced.err, plain.err);
    // 50 messages of two words, about 9 ms each, and the idle: 0.55 s.
    EXPECT_GE(wall, std::chrono::milliseconds(250));
}

ResultHealth word(CapturedWord w, uint64_t start_ns, uint64_t length_ns, int16_t address)
{
    ResultHealth r{};
    r.w = w;
    r.start_ns = start_ns;
    r.end_ns = start_ns + length_ns;
    r.address = address;
    r.owner = address;
    return r;
}

// Messages of 0x21 every 10 ms and of 0x42 every 20 ms, each an address
// word and a data word of 4 ms, for `ms` of capture time.
void send_traffic(uint64_t from_ms, uint64_t ms, uint64_t capture_end)
{
    for (uint64_t t = from_ms; t < from_ms + ms; t += 10) {
        top_figures_result(word(0x021, t * kMs, 4 * kMs, 0x21), capture_end);
        top_figures_result(word(0x2AA, (t + 4) * kMs, 4 * kMs, 0x21), capture_end);
        if (t % 20 == 0)
            top_figures_result(word(0x042, (t + 8) * kMs, 1 * kMs, 0x42), capture_end);
    }
}

TEST(TopFigures, TheLastIntervalHasItsRatePeriodAndShare)
{
    top_figures_start();
    send_traffic(0, 2500, kNever);
    TopBus bus = top_figures_bus();
    ASSERT_EQ(bus.interval_ns, kTopIntervalNs);
    // The second second: 100 messages of 0x21 (200 words), 50 of 0x42.
    EXPECT_EQ(bus.last.words, 250u);
    EXPECT_EQ(bus.run.words, 625u);
    EXPECT_EQ(top_permille(bus.last.busy_ns, bus.interval_ns), 850u);
    std::vector<TopAddress> seen = top_figures_addresses();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].address, 0x21);
    EXPECT_EQ(seen[0].last.messages, 100u);
    EXPECT_EQ(seen[0].last.period_min_ns, 10 * kMs);
    EXPECT_EQ(seen[0].last.period_max_ns, 10 * kMs);
    EXPECT_EQ(seen[1].last.period_sum_ns / seen[1].last.periods, 20 * kMs);
    EXPECT_EQ(top_permille(seen[1].last.busy_ns, bus.interval_ns), 50u);
}

TEST(TopFigures, AnIdleSecondIsAnEmptyInterval)
{
    top_figures_start();
    send_traffic(0, 1000, kNever);
    top_figures_time(2500 * kMs, kNever);
    TopBus bus = top_figures_bus();
    EXPECT_EQ(bus.last.words, 0u);
    EXPECT_EQ(bus.run.words, 250u);
}

TEST(TopFigures, TheIdleLineAfterTheCaptureIsNotCounted)
{
    top_figures_start();
    // A capture of 0.5 s: shorter than an interval, it is the last one.
    send_traffic(0, 500, 500 * kMs);
    top_figures_result(word(RESET_NO_PULSE, 510 * kMs, 25 * kMs, 0x21), 500 * kMs);
    top_figures_time(5000 * kMs, 500 * kMs);
    TopBus bus = top_figures_bus();
    EXPECT_EQ(bus.interval_ns, 500 * kMs);
    EXPECT_EQ(bus.last.words, 125u);
    EXPECT_EQ(bus.resets, 0u);
}

// A transmitter whose address words come flagged still sends its messages
// at its period; words read while hunting for sync are no address's.
TEST(TopFigures, AMessageBeginsWithItsOwnersAddressWordFlaggedOrNot)
{
    top_figures_start();
    top_figures_result(word(0x021, 0, kMs, 0x21), kNever);
    top_figures_result(word(0x021 | WORD_WARNING, 10 * kMs, kMs, 0x21), kNever);
    top_figures_result(word(0x2AA, 15 * kMs, kMs, kOwnerUnattributed), kNever);
    top_figures_result(word(0x021, 20 * kMs, kMs, 0x21), kNever);
    std::vector<TopAddress> seen = top_figures_addresses();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].run.messages, 3u);
    EXPECT_EQ(seen[0].run.period_max_ns, 10 * kMs);
    EXPECT_EQ(seen[0].run.flagged, 1u);
    EXPECT_EQ(top_figures_bus().run.words, 4u);
}

// Pulses of `owner` read as bit 0, `n` of them `width_us` wide, in the
// interval that begins at `from_ms`, and a word for each ten.
void send_zeros(int16_t owner, uint64_t from_ms, int n, uint64_t width_us)
{
    for (int i = 0; i < n; i++) {
        Pulse p{};
        p.fall_ns = (from_ms + static_cast<uint64_t>(i)) * kMs;
        p.width_ns = width_us * 1000;
        p.read_as = BIT_ZERO;
        p.owner = owner;
        bus_stats_pulse(p);
        if (i % 10 == 0) {
            ResultHealth r = word(0x021, p.fall_ns, kMs, owner);
            bus_stats_result(r);
            top_figures_result(r, kNever);
        }
    }
}

const TopRow* row_of(const std::vector<TopRow>& rows, int16_t address)
{
    for (const TopRow& r : rows)
        if (r.address == address)
            return &r;
    return nullptr;
}

// The health figures of the last interval are its own pulses', and the
// interval shown is at most a redraw old.
TEST(TopRows, TheLastIntervalHasItsOwnWidths)
{
    ASSERT_TRUE(bus_stats_open(false));
    top_rows_reset();
    top_figures_start();
    auto close_at = [](uint64_t ms) {
        uint64_t before = top_figures_bus().intervals;
        top_figures_time(ms * kMs, kNever);
        top_rows_intervals_closed(top_figures_bus().intervals - before);
    };
    auto zero_median = [](int16_t address) {
        std::vector<TopRow> rows;
        uint64_t small = 0;
        top_rows(top_figures_bus(), &rows, &small);
        const TopRow* r = row_of(rows, address);
        return r && r->classes[0].last_valid ? r->classes[0].median_last : -1.0;
    };
    send_zeros(0x21, 0, 100, 200);
    close_at(1000);
    EXPECT_EQ(zero_median(0x21), -1.0);  // no whole interval measured yet
    send_zeros(0x21, 1000, 100, 290);
    close_at(2000);
    EXPECT_GE(zero_median(0x21), 290.0);
    EXPECT_LT(zero_median(0x21), 291.0);
    // No redraw since: the next intervals are not measured.
    send_zeros(0x21, 2000, 100, 250);
    close_at(3000);
    EXPECT_GE(zero_median(0x21), 290.0);
    top_rows_drawn();
    send_zeros(0x21, 3000, 100, 260);
    close_at(4000);
    send_zeros(0x21, 4000, 100, 270);
    close_at(5000);
    EXPECT_GE(zero_median(0x21), 270.0);
    EXPECT_LT(zero_median(0x21), 271.0);

    std::vector<TopRow> rows;
    uint64_t small = 0;
    top_rows(top_figures_bus(), &rows, &small);
    const TopRow* r = row_of(rows, 0x21);
    ASSERT_NE(r, nullptr);
    // Of the run: every pulse, its median among them.
    EXPECT_EQ(r->classes[0].median_run, 260.0);
    EXPECT_DOUBLE_EQ(r->words_per_s, 10);
    EXPECT_NE(r->verdict, Verdict::kNone);
    bus_stats_close();
}

TEST(TopRows, SortedByAddressOrByTheWorstMarginFirst)
{
    std::vector<TopRow> rows(3);
    rows[0].address = kOwnerSync;
    rows[1].address = 0x21;
    rows[2].address = 0x42;
    for (TopRow& r : rows) {
        r.classes_known = true;
        r.classes[0] = {true, true, 200, 200, 197, 203, 97, 96, 100, 301};
        r.classes[1] = {true, true, 500, 500, 497, 503, 97, 96, 400, 701};
    }
    rows[2].classes[0].worst_last = -2;
    rows[0].classes[0].worst_last = -50;
    top_rows_sort(rows, true);
    EXPECT_EQ(rows[0].address, 0x42);
    EXPECT_EQ(rows[2].address, kOwnerSync);  // the bus's own row stays last
    top_rows_sort(rows, false);
    EXPECT_EQ(rows[0].address, 0x21);
    EXPECT_EQ(rows[2].address, kOwnerSync);
}

TopScreenData screen_data(size_t addresses, size_t pane_lines)
{
    TopScreenData d;
    d.source = "--input=drift.vcd";
    d.line = "D0";
    d.samplerate_hz = 24'000'000;
    d.capture_ns = 83'400'000'000;
    d.speed = 412;
    d.words_per_s = 221;
    d.load_permille = 934;
    d.words = 18342;
    d.flagged = 5;
    d.sync_losses = 2;
    d.resets = 1;
    for (size_t i = 0; i < addresses; i++) {
        TopRow row{};
        row.address = static_cast<int16_t>(0x10 + i);
        row.verdict = i == 1 ? Verdict::kFailing : Verdict::kOk;
        row.traffic_known = true;
        row.words_per_s = 88;
        row.period_ms = 11.3;
        row.jitter_ms = 0.02;
        row.share_permille = 410;
        row.classes_known = true;
        row.classes[0] = {true, true, 200, 200, 197, 203, 97, 96, 100, 301};
        // Past the upper bound: the bar's bracket says so.
        row.classes[1] = {true, true, 690, 650, 680, 702.5, -1.5, -1.5, 400, 701};
        row.flagged_last = 3;
        row.flagged_run = 120;
        d.rows.push_back(row);
    }
    for (size_t i = 0; i < pane_lines; i++)
        d.pane.push_back(" line " + std::to_string(i));
    d.pane_title = "the program's display (standard output)";
    d.message = "qarnbus: bus line 'D0' (first of 8 one-bit variables; --line=NAME picks another)";
    return d;
}

bool any_line_has(const std::vector<ScreenLine>& lines, const std::string& text)
{
    for (const ScreenLine& l : lines)
        if (l.text.find(text) != std::string::npos)
            return true;
    return false;
}

TEST(TopScreen, FillsTheTerminalWithinItsWidth)
{
    struct {
        int rows, columns;
        size_t addresses;
    } const sizes[] = {{24, 80, 2}, {24, 80, 20}, {40, 120, 3}, {30, 200, 1}, {12, 60, 4}};
    for (const auto& s : sizes) {
        SCOPED_TRACE(std::to_string(s.rows) + "x" + std::to_string(s.columns));
        std::vector<ScreenLine> lines =
            top_screen_lines(screen_data(s.addresses, 100), s.rows, s.columns);
        ASSERT_EQ(lines.size(), static_cast<size_t>(s.rows));
        for (const ScreenLine& l : lines) {
            EXPECT_LE(l.text.size(), static_cast<size_t>(s.columns - 1)) << l.text;
            EXPECT_EQ(l.tints.size(), l.text.size());
        }
        // The header's time, the display's latest line and the keys are
        // there at every size.
        EXPECT_NE(lines[0].text.find("capture 0:01:23.4"), std::string::npos) << lines[0].text;
        EXPECT_EQ(lines[s.rows - 3].text, " line 99");
        EXPECT_NE(lines.back().text.find("s sort"), std::string::npos);
        // Nine lines are not the addresses': header, pane title, three of
        // the pane at least, the error stream's and the keys'.
        EXPECT_EQ(any_line_has(lines, "more addresses"),
                  s.addresses > static_cast<size_t>(s.rows - 9) / 2);
    }
}

TEST(TopScreen, AnAddressShowsItsFiguresVerdictAndBars)
{
    std::vector<ScreenLine> lines = top_screen_lines(screen_data(2, 0), 24, 80);
    // Two lines an address, after three of header.
    const std::string& first = lines[5].text;
    const std::string& second = lines[6].text;
    EXPECT_EQ(first.substr(0, 4), "0x11");
    EXPECT_EQ(second.substr(0, 7), "FAILING");
    EXPECT_NE(first.find("  88.0   11.30   0.02  41% | 0   200.0   200.0    97.0    96.0 ["),
              std::string::npos)
        << first;
    // The widths reach past 701 us: '>' in place of the bracket, in red.
    size_t past = second.rfind('>');
    ASSERT_NE(past, std::string::npos) << second;
    EXPECT_EQ(lines[6].tints[past], static_cast<char>(Tint::kFailing));
    EXPECT_EQ(lines[6].tints[0], static_cast<char>(Tint::kFailing));
    EXPECT_NE(second.find("flag 3/120"), std::string::npos) << second;
}

}  // namespace
