// SPDX-License-Identifier: GPL-3.0-or-later
// The bus's health: every pulse's exact width tied to the decoder's bit
// results and words (--pulses, the --words columns), the figures of --stats
// against generated captures whose widths are known, the sync losses by
// cause, and the --report page.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "capture/capture.h"
#include "platform/host/health/bus_stats.h"
#include "platform/host/health/pulse_widths.h"
#include "platform/host/outputs/word_log.h"
#include "siggen.h"
#include "support/bus_test.h"
#include "support/files.h"
#include "support/run_process.h"
#include "support/vcd_text.h"

namespace {

namespace fs = std::filesystem;

// The process id in the directory name keeps test programs that run at the same time out of each
// other's files. Within one process the same name gives the same path, so the loops that call
// run_health with a fixed tag reuse their files and must read them before the next pass.
fs::path scratch(const std::string& name)
{
    fs::path dir = fs::path(testing::TempDir()) / ("pulse_widths_" + std::to_string(getpid()));
    fs::create_directories(dir);
    return dir / name;
}

using CsvRow = std::map<std::string, std::string>;

// The rows of a CSV file with a header row and no quoted fields, by column.
std::vector<CsvRow> read_csv(const std::string& text)
{
    // A line is split at its commas; the first one with fields becomes the header, and the rows
    // after it are keyed by its names. Tests can then ask for a column by name, and at() throws if
    // the program did not write it.
    std::vector<CsvRow> rows;
    std::istringstream in(text);
    std::string line;
    std::vector<std::string> header;
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        std::string field;
        std::istringstream cells(line);
        while (std::getline(cells, field, ','))
            fields.push_back(field);
        // getline gives no field after a final comma: "a,b," yields "a" and "b". The empty last
        // field is added by hand, or a pulse in no word would come out one column short.
        if (!line.empty() && line.back() == ',')
            fields.push_back("");
        if (header.empty()) {
            header = fields;
            continue;
        }
        // A row of the wrong length fails the test but does not stop the reading, so the loop
        // below stops at the shorter of the two lengths.
        EXPECT_EQ(fields.size(), header.size()) << line;
        CsvRow row;
        for (size_t i = 0; i < header.size() && i < fields.size(); i++)
            row[header[i]] = fields[i];
        rows.push_back(row);
    }
    return rows;
}

// "12.000345678" s or "300.512" us in ns, exactly.
uint64_t ns_of(const std::string& text, int decimals)
{
    // The two parts are read as integers, so no nanosecond is lost to floating point: "300.512"
    // with three decimals gives 300 * 1000 + 512 = 300512. The count of decimals must be checked,
    // since "300.5" would otherwise give 300005.
    size_t dot = text.find('.');
    EXPECT_NE(dot, std::string::npos) << text;
    EXPECT_EQ(text.size() - dot - 1, static_cast<size_t>(decimals)) << text;
    uint64_t scale = decimals == 9 ? 1000000000 : 1000;
    return std::stoull(text.substr(0, dot)) * scale + std::stoull(text.substr(dot + 1));
}

// A low pulse by the capture's own edges: when the line fell and how long it stayed low.
struct EdgePulse {
    uint64_t fall_ns, width_ns;
};

// The pulses of a capture from qarngen, from its edges.
std::vector<EdgePulse> capture_pulses(const std::string& vcd)
{
    // This is a reading of the capture that does not depend on the program under test. A pulse is
    // stored at its rise, so the list is in time order and a line still low at the end adds
    // nothing. Timestamps are taken as nanoseconds, and the line's identifier as "!".
    std::vector<EdgePulse> pulses;
    std::istringstream in(vcd);
    std::string line;
    uint64_t now = 0, fall = 0;
    bool low = false;
    while (std::getline(in, line)) {
        if (line.size() > 1 && line[0] == '#') {
            now = std::stoull(line.substr(1));
        } else if (line == "0!" && !low) {
            // The low flag makes a repeated level harmless: a second "0!" does not move the fall,
            // and a "1!" at the start of the capture is not a rise.
            low = true;
            fall = now;
        } else if (line == "1!" && low) {
            low = false;
            pulses.push_back({fall, now - fall});
        }
    }
    return pulses;
}

// What one run of the program left behind: its exit status and streams, where --stats is read from
// the error stream, and the contents of its three output files. Row i of words is the word that a
// pulse names as i + 1.
struct HealthRun {
    ProcessResult process;
    std::vector<CsvRow> words, pulses;
    std::string report;
};

// Runs the program once with every health output on, so that a test can hold one output against
// another for the same capture. The tag names the files, and extra options go after the common
// ones.
HealthRun run_health(const std::string& capture, const std::string& tag,
                     std::vector<std::string> extra = {})
{
    fs::path words = scratch(tag + ".csv"), pulses = scratch(tag + "-pulses.csv"),
             report = scratch(tag + ".html");
    std::vector<std::string> args = {QARNBUS_BINARY,
                                     "-m0",
                                     "--words=" + words.string(),
                                     "--pulses=" + pulses.string(),
                                     "--stats",
                                     "--report=" + report.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    HealthRun run;
    run.process = run_process(args, capture);
    // The files are read after the process has ended, when they are complete. A failed run is not
    // caught here, so callers check the exit status themselves.
    run.words = read_csv(read_file(words));
    run.pulses = read_csv(read_file(pulses));
    run.report = read_file(report);
    return run;
}

// The class the monitor's bounds give a width in whole us.
std::string class_of(uint64_t width_ns)
{
    // The division drops the fraction, so a class reaches up to the last nanosecond of its upper
    // bound: 300.999 us is 300 and a "0", 301.000 us is a "volatile 0". The comparisons below
    // depend on their order, as each relies on the ones before having returned.
    uint64_t us = width_ns / 1000;
    if (us > 800)
        return "long pulse";
    if (us < 100)
        return "too short";
    if (us <= 300)
        return "0";
    if (us <= 350)
        return "volatile 0";
    if (us < 400)
        return "volatile 1";
    if (us <= 700)
        return "1";
    return "too long";
}

// ---- Reading the --report page ----

// The value of the attribute `name` in the tag that begins at `at`, or "".
std::string attribute(const std::string& html, size_t at, const std::string& name)
{
    size_t end = html.find('>', at);
    size_t found = html.find(" " + name + "=\"", at);
    if (found == std::string::npos || found > end)
        return "";
    found += name.size() + 3;
    return html.substr(found, html.find('"', found) - found);
}

// A cell of a table of the report: its text and the class that marks it.
struct Cell {
    std::string text, mark;
};

// The rows of cells (the header's apart) of the first table of the class
// `table` at or after `from`.
std::vector<std::vector<Cell>> table_rows(const std::string& html, const std::string& table,
                                          size_t from = 0)
{
    std::vector<std::vector<Cell>> rows;
    size_t i = html.find("<table class=\"" + table + "\">", from);
    if (i == std::string::npos)
        return rows;
    size_t table_end = html.find("</table>", i);
    while ((i = html.find("<tr><td", i)) < table_end) {
        size_t row_end = html.find("</tr>", i);
        std::vector<Cell> cells;
        size_t c = i + 4;
        while ((c = html.find("<td", c)) < row_end) {
            size_t text = html.find('>', c) + 1;
            size_t to = html.find("</td>", text);
            cells.push_back({html.substr(text, to - text), attribute(html, c, "class")});
            c = to;
        }
        rows.push_back(cells);
        i = row_end;
    }
    return rows;
}

// The cells of the report's table of figures, row by row.
std::vector<std::vector<std::string>> figure_cells(const std::string& html)
{
    std::vector<std::vector<std::string>> rows;
    for (const std::vector<Cell>& row : table_rows(html, "figures")) {
        rows.emplace_back();
        for (const Cell& cell : row)
            rows.back().push_back(cell.text);
    }
    return rows;
}

// The report's SVG elements, each whole.
std::vector<std::string> svgs_of(const std::string& html)
{
    std::vector<std::string> svgs;
    for (size_t i = 0; (i = html.find("<svg", i)) != std::string::npos;) {
        size_t end = html.find("</svg>", i);
        svgs.push_back(html.substr(i, end - i));
        i = end;
    }
    return svgs;
}

// The value of the attribute `name` of each `element` in `text`, in order.
std::vector<std::string> attributes(const std::string& text, const std::string& element,
                                    const std::string& name)
{
    std::vector<std::string> values;
    for (size_t i = 0; (i = text.find("<" + element + " ", i)) != std::string::npos; i++)
        values.push_back(attribute(text, i, name));
    return values;
}

// ---- Exact widths ----

TEST(PulsesFile, WidthsAreTheCapturesToTheNanosecond)
{
    // Drift, jitter and spikes give widths with odd nanoseconds, so a width rounded on the way
    // through the program would show. The fixed seed makes the random words the same in each run.
    std::string capture = siggen::to_vcd(
        "seed 7\nidle 1ms\nsync\n"
        "drift 0x21 zero 240.001us 298.999us 200ms\njitter 7.5us\nspikes 1.5us 20.25us 7\n"
        "repeat 40\nword 0x021\nword random\nword 0x045\nword random\nend\n");
    HealthRun run = run_health(capture, "exact");
    ASSERT_EQ(run.process.exit_status, 0) << run.process.err;
    std::vector<EdgePulse> expected = capture_pulses(capture);
    // The loop pairs the two lists by index, so a pulse dropped or added by the program has to
    // stop the test here, before every later row is reported as wrong.
    ASSERT_EQ(run.pulses.size(), expected.size());
    ASSERT_GT(expected.size(), 2000u);
    size_t missed = 0;
    for (size_t i = 0; i < expected.size(); i++) {
        const CsvRow& row = run.pulses[i];
        SCOPED_TRACE(row.at("start_s"));
        EXPECT_EQ(ns_of(row.at("start_s"), 9), expected[i].fall_ns);
        EXPECT_EQ(ns_of(row.at("width_us"), 3), expected[i].width_ns);
        EXPECT_EQ(row.at("exact_class"), class_of(expected[i].width_ns));
        // The comparison counts as 0 or 1.
        missed += row.at("read_as") == "missed";
    }
    EXPECT_GT(missed, 0u) << "spikes of 1.5 us between two polls";
    // At most one pulse in seven may be missed: for 2100 pulses the limit is 301, so 300 would
    // pass. A program that called ordinary pulses missed would exceed it.
    EXPECT_LT(missed, expected.size() / 7 + 1);
}

// The data pulses of each word in --pulses give its --words columns.
TEST(WordsFile, WidthColumnsAreTheExtremesOfTheWordsDataPulses)
{
    std::string capture = siggen::to_vcd(
        "seed 11\nidle 1ms\nsync\njitter 20us\n"
        "repeat 30\nword 0x033\nword random\nword random b4=333.333us\nend\n");
    HealthRun run = run_health(capture, "columns");
    ASSERT_EQ(run.process.exit_status, 0) << run.process.err;
    std::map<std::string, std::vector<const CsvRow*>> by_word;
    for (const CsvRow& p : run.pulses)
        if (!p.at("word").empty() && p.at("read_as") != "missed")
            by_word[p.at("word")].push_back(&p);
    size_t checked = 0;
    std::string address;
    for (size_t i = 0; i < run.words.size(); i++) {
        const CsvRow& w = run.words[i];
        SCOPED_TRACE(w.at("text"));
        if (w.at("category").empty()) {
            // Before the first address word (the sync's row): none.
            if (address.empty()) {
                EXPECT_EQ(w.at("address"), "");
            }
            continue;
        }
        const std::vector<const CsvRow*>& pulses = by_word[std::to_string(i + 1)];
        ASSERT_EQ(pulses.size(), 13u);
        uint64_t lo[2] = {UINT64_MAX, UINT64_MAX}, hi[2] = {0, 0};
        for (size_t k = 1; k <= 11; k++) {
            const std::string& read = pulses[k]->at("read_as");
            int bit = read == "1" || read == "volatile 1" || read == "too long" ? 1 : 0;
            uint64_t width = ns_of(pulses[k]->at("width_us"), 3);
            lo[bit] = std::min(lo[bit], width);
            hi[bit] = std::max(hi[bit], width);
        }
        const char* columns[2][2] = {{"zero_min_us", "zero_max_us"}, {"one_min_us", "one_max_us"}};
        for (int bit = 0; bit < 2; bit++) {
            if (hi[bit] == 0) {
                EXPECT_EQ(w.at(columns[bit][0]), "");
                EXPECT_EQ(w.at(columns[bit][1]), "");
                continue;
            }
            EXPECT_EQ(ns_of(w.at(columns[bit][0]), 3), lo[bit]);
            EXPECT_EQ(ns_of(w.at(columns[bit][1]), 3), hi[bit]);
        }
        if (w.at("category") == "address")
            address = w.at("payload").substr(0, 2) + w.at("payload").substr(2);
        EXPECT_EQ(w.at("address"), address);
        checked++;
    }
    EXPECT_GT(checked, 60u);
    // The sync's pulses come before any address too.
    ASSERT_EQ(run.words[0].at("text"), "syn");
    for (const CsvRow& p : run.pulses) {
        if (p.at("word") == "1") {
            EXPECT_EQ(p.at("address"), "") << p.at("start_s");
        }
    }
}

// The host keeps the decoder's bounds and its sync state of its own, as
// the platform does not link the program's code: both are the decoder's.
TEST(ExactClass, IsTheDecodersClassOfTheWholeMicroseconds)
{
    // Both ends of each whole microsecond are tried, for example 300000 ns and 300999 ns for 300,
    // so a bound that was rounded instead of cut off would fail on one side.
    for (int16_t us = 0; us <= 800; us++) {
        SCOPED_TRACE(us);
        EXPECT_EQ(exact_class(us * 1000u), classify_width(us));
        EXPECT_EQ(exact_class(us * 1000u + 999), classify_width(us));
    }
    // The first width past the loop's last microsecond: 800.999 us still has a bit's class, 801 us
    // is a reset.
    EXPECT_EQ(exact_class(801000), RESET_LONG_PULSE);
}

// ---- The monitor's reading ----

class ReadingTest : public BusTest {};

// The window of exact widths each class is read as, from the polling loop
// (reading_window), against the program's own reading: pulses of every
// width near the windows' ends, each at every phase to the polls, as a
// logic analyser at 1, 10 and 24 MHz gives them.  The ends found lie
// within two samples inside the windows.
TEST_F(ReadingTest, EachClassIsReadInTheWindowThePollingLoopGives)
{
    const BitResult classes[] = {WARN_TOO_SHORT, BIT_ZERO,      WARN_VOLATILE_0, WARN_VOLATILE_1,
                                 BIT_ONE,        WARN_TOO_LONG, RESET_LONG_PULSE};
    for (uint64_t rate : {1000000u, 10000000u, 24000000u}) {
        SCOPED_TRACE(rate);
        std::string vcd =
            "$timescale 1ns $end\n$scope module b $end\n$var wire 1 ! line $end\n$upscope $end\n"
            "$enddefinitions $end\n#0\n1!\n";
        std::vector<uint64_t> widths, rises;
        uint64_t sample = rate / 1000;  // after 1 ms of idle line
        auto at_ns = [rate](uint64_t k) { return k * 1000000000u / rate; };
        for (uint64_t around : {100u, 300u, 352u, 400u, 700u, 804u}) {
            uint64_t from = (around - 5) * rate / 1000000, to = (around + 10) * rate / 1000000;
            for (uint64_t n = from; n <= to; n++) {
                for (uint64_t phase = 0; phase <= kPollPassUs * rate / 1000000; phase++) {
                    sample += rate / 10000 + phase;  // a gap of 100 us and the phase
                    for (uint64_t edge : {sample, sample + n}) {
                        vcd += '#';
                        vcd += std::to_string(at_ns(edge));
                        vcd += edge == sample ? "\n0!\n" : "\n1!\n";
                    }
                    widths.push_back(at_ns(sample + n) - at_ns(sample));
                    rises.push_back(at_ns(sample + n));
                    sample += n;
                }
            }
        }
        vcd += '#';
        vcd += std::to_string(at_ns(sample) + 1000000);
        vcd += '\n';
        reset_program_state();
        dos_capture_console(&out, &err);
        capture_open_text(vcd);
        timer_setup(0);
        std::map<BitResult, std::pair<uint64_t, uint64_t>> seen;  // shortest, longest
        size_t i = 0;
        for (uint64_t w : widths) {
            BitResult r = read_bit();
            // The rest of a long pulse is read next if it is still on when
            // that read's first poll comes, after the counter's restart.
            if (r == RESET_LONG_PULSE && pc_at.now_ns + 3000 < rises[i])
                read_bit();
            i++;
            auto& [shortest, longest] = seen[r];
            shortest = shortest == 0 ? w : std::min(shortest, w);
            longest = std::max(longest, w);
        }
        EXPECT_EQ(seen.count(RESET_NO_PULSE), 0u) << "a result for each pulse";
        uint64_t slack = 2 * 1000000000u / rate;
        for (BitResult c : classes) {
            SCOPED_TRACE(class_name(c));
            ReadingWindow window = reading_window(c);
            ASSERT_TRUE(seen.count(c));
            auto [shortest, longest] = seen[c];
            if (window.from_us > 0) {
                EXPECT_GT(shortest, window.from_us * 1000);
                EXPECT_LE(shortest, window.from_us * 1000 + slack);
            }
            if (window.to_us > 0) {
                EXPECT_LT(longest, window.to_us * 1000);
                EXPECT_GE(longest, window.to_us * 1000 - slack);
            }
        }
    }
    // As the docs state them.
    const std::pair<BitResult, ReadingWindow> stated[] = {
        {WARN_TOO_SHORT, {0, 104}},    {BIT_ZERO, {100, 304}}, {WARN_VOLATILE_0, {300, 356}},
        {WARN_VOLATILE_1, {352, 404}}, {BIT_ONE, {400, 704}},  {WARN_TOO_LONG, {700, 808}},
        {RESET_LONG_PULSE, {804, 0}}};
    for (const auto& [c, window] : stated) {
        EXPECT_EQ(reading_window(c).from_us, window.from_us) << class_name(c);
        EXPECT_EQ(reading_window(c).to_us, window.to_us) << class_name(c);
    }
}

// Adds nothing to BusTest; TEST_F takes the suite's name from a fixture class, so the suite needs
// one of its own.
class HuntingTest : public BusTest {};

// Runs the decoder inside the test process and, after each word read, compares the host's idea of
// hunting with the decoder's sync_lost. The host works its state out separately, so the two could
// drift apart unnoticed by the tests that look at output files.
TEST_F(HuntingTest, FollowsTheDecodersSyncLost)
{
    // The traffic loses the sync in several ways, by stray pulses, a lost stop, a long pulse and
    // idle lines of 30 and 60 ms, and gives it back in between.
    replay(
        "idle 1ms\npulse zero\nsync\nword 0x012\nword 0x155 stoplost\nsync\nword 0x034\n"
        "pulse 900us\nword 0x056\nidle 30ms\nsync\nword 0x078\nsync\npulse zero\n"
        "idle 60ms\nsync\npulse 30us\nword 0x012\nword 0x034\nidle 1ms\nsync\n");
    HealthOutputs health;
    // The pulses output is asked for, but its rows are thrown away.
    health.pulses = "/dev/null";
    ASSERT_TRUE(word_log_open(nullptr, nullptr, nullptr, health));
    timer_setup(0);
    int changes = 0;
    // The decoder is taken to start out hunting, so a first word read in sync already counts as a
    // change.
    bool last = true;
    for (int i = 0; i < 20; i++) {
        SCOPED_TRACE(i);
        CapturedWord w = read_word();
        EXPECT_EQ(pulse_widths_hunting(), sync_lost != 0) << w;
        changes += pulse_widths_hunting() != last;
        last = pulse_widths_hunting();
    }
    // Two states that never moved would agree all the way through. Six changes show that the
    // comparison covered both values.
    EXPECT_GE(changes, 6) << "syncs found and lost";
    EXPECT_TRUE(word_log_close());
}

// The host's sync state against the program's after every result, in each
// framing case the decoder has, and every pulse owned as the program read
// it: the pulses of a sync in the sync row, those read while the decoder
// had lost sync in no address's.
std::vector<Pulse> seen_pulses;

void keep_pulse(const Pulse& p)
{
    seen_pulses.push_back(p);
}

void follow_line(uint64_t ns, bool low)
{
    pulse_widths_line(ns, low, pc_at.now_ns);
}

uint64_t owned_by(int16_t owner)
{
    return static_cast<uint64_t>(std::count_if(seen_pulses.begin(), seen_pulses.end(),
                                               [&](const Pulse& p) { return p.owner == owner; }));
}

TEST_F(HuntingTest, FollowsTheDecodersSyncLostInEveryFramingCase)
{
    struct FramingCase {
        const char* name;
        const char* traffic;
        // Pulses of the sync row, of no sender, and of address 0x12; -1:
        // not checked.
        int sync, unattributed, at_0x12;
    };
    const FramingCase cases[] = {
        {"an idle of 25.6 to 51.2 ms, then 11 zeros and a one: read as a word of zeros",
         "idle 1ms\nsync\nword 0x012\nidle 40ms\nrepeat 11\npulse zero\nend\npulse one\n"
         "sync\nword 0x023\n",
         26, 12, 13},
        // The sync's no-pulse took 25.6 ms of the idle, the next frame's
        // start another 25.6 ms: the next sync's zeros are that frame's,
        // which loses its stop; its one and the word are hunted over.
        {"12 zeros while hunting, then silence: a sync that a no-pulse ends",
         "idle 1ms\nrepeat 12\npulse zero\nend\nidle 60ms\nsync\nword 0x012\n", 12, 26, 0},
        {"a long pulse inside a word: a reset that keeps sync",
         "idle 1ms\nsync\nword 0x012\npulse zero\npulse zero\npulse 900us\nword 0x1E1\n"
         "sync\nword 0x012\n",
         -1, -1, -1},
        {"a long pulse as the stop", "idle 1ms\nsync\nword 0x012 stop=900us\nword 0x134\n", 13, -1,
         -1},
        {"no pulse for the stop",
         "idle 1ms\nsync\npulse zero\nrepeat 11\npulse one\nend\nidle 30ms\nsync\n"
         "word 0x012\n",
         26, -1, 13},
        {"a lost stop bit", "idle 1ms\nsync\nword 0x012\nword 0x155 stoplost\nsync\nword 0x012\n",
         26, -1, 39},
        {"a spike as the start pulse",
         "idle 1ms\nsync\nword 0x012\npulse 30us\nword 0x012\nword 0x034\nsync\nword 0x012\n", -1,
         -1, -1},
        // The no-pulse is the start: the word's start and 10 bits its data,
        // bit 10 (a zero) its stop; the real stop is hunted over.
        {"no pulse among the leading ones",
         "idle 1ms\nsync\npulse one\npulse one\nidle 30ms\nword 0x012\nsync\nword 0x012\n", 26, 15,
         13},
        {"no pulse among the zeros while hunting",
         "idle 1ms\nrepeat 6\npulse zero\nend\nidle 30ms\nrepeat 6\npulse zero\nend\n"
         "pulse one\nsync\nword 0x012\n",
         13, 13, 13},
        {"an idle over 51.2 ms while synced",
         "idle 1ms\nsync\nword 0x012\nidle 60ms\nsync\nword 0x012\n", 26, 0, 26},
        {"a sync while synced", "idle 1ms\nsync\nword 0x012\nsync\nword 0x034\n", 26, 0, 13},
        {"short high gaps inside pulses, some between two polls",
         "idle 1ms\nsync\nword 0x012\nrepeat 8\ngap 2us\npulse 300us\ngap 100us\n"
         "pulse 380us\nend\nsync\nword 0x012\n",
         -1, -1, -1},
    };
    for (const FramingCase& c : cases) {
        SCOPED_TRACE(c.name);
        reset_program_state();
        dos_capture_console(&out, &err);
        dos_set_exit_hook(throw_process_exit);
        replay(c.traffic);
        seen_pulses.clear();
        pulse_widths_start(keep_pulse);
        decoder_watch = {nullptr, pulse_widths_bit_read, [](CapturedWord w) {
                             pulse_widths_result(w, pc_at.now_ns, pc_at.now_ns);
                         }};
        line_replay_watch(follow_line);
        timer_setup(0);
        int results = 0, hunting_changes = 0;
        bool last = true;
        for (CapturedWord w = 0; w != USER_KEY_ABORT && results < 100; results++) {
            w = read_word();
            EXPECT_EQ(pulse_widths_hunting(), sync_lost != 0) << "result " << results << ": " << w;
            hunting_changes += pulse_widths_hunting() != last;
            last = pulse_widths_hunting();
        }
        EXPECT_LT(results, 100);
        EXPECT_GE(hunting_changes, 1);
        pulse_widths_finish();
        decoder_watch = {nullptr, nullptr, nullptr};
        line_replay_watch(nullptr);
        for (const Pulse& p : seen_pulses) {
            SCOPED_TRACE(p.fall_ns);
            EXPECT_FALSE(p.hunting && p.owner >= 0) << "read while hunting, owned by an address";
        }
        const std::pair<int16_t, int> counts[] = {
            {kOwnerSync, c.sync}, {kOwnerUnattributed, c.unattributed}, {0x12, c.at_0x12}};
        for (const auto& [owner, n] : counts) {
            if (n >= 0) {
                EXPECT_EQ(owned_by(owner), static_cast<uint64_t>(n)) << owner_text(owner);
            }
        }
    }
}

// ---- The tie to the decoder's results ----

struct TieCase {
    const char* name;
    // In siggen's description language, turned into a capture for the run.
    const char* traffic;
    // The pulses of interest, by index in the capture: how they were read,
    // and the text of their row in --words ("" for none).
    std::vector<std::tuple<size_t, std::string, std::string>> pulses;
};

TEST(PulsesFile, EachPulseIsTiedToItsBitAndItsWord)
{
    // Pulse indices count every pulse of the capture from 0.
    const TieCase cases[] = {
        {"a sync after hunting",
         "idle 1ms\npulse zero\npulse zero\npulse one\nsync\nword 0x012\n",
         {{0, "0", ""},
          {2, "1", ""},
          {3, "0", "syn"},
          {14, "0", "syn"},
          {15, "1", "syn"},
          {16, "0", "012"},
          {28, "1", "012"}}},
        {"leading ones, and a word with anomalies",
         "idle 1ms\nsync\npulse one\npulse one\nword 0x0AA b3=50us b5=720us b2=320us\n",
         {{13, "1", ""},
          {14, "1", ""},
          {15, "0", "8A2"},
          {18, "volatile 0", "8A2"},
          {19, "too short", "8A2"},
          {21, "too long", "8A2"},
          {27, "1", "8A2"}}},
        {"a long-pulse reset: its pulse and the broken word's are the reset's",
         "idle 1ms\nsync\npulse zero\npulse zero\npulse 900us\nword 0x1E1\n",
         {{13, "0", "reset (long pulse)"},
          {14, "0", "reset (long pulse)"},
          {15, "long pulse", "reset (long pulse)"},
          {16, "0", "BC2"}}},
        {"a lost stop bit",
         "idle 1ms\nsync\nword 0x155 stoplost\nidle 1ms\nsync\n",
         {{13, "0", "955"}, {25, "0", "955"}, {26, "0", "syn"}}},
        {"no pulse for the start: the word's pulses are its own",
         "idle 1ms\nsync\nidle 30ms\nword 0x0AA\n",
         {{13, "0", "954"}, {23, "0", "954"}}},
        // A spike no poll sees between a word's stop and the next sync's
        // first pulse: in neither.
        {"a missed spike before a sync",
         "idle 1ms\nsync\nword 0x012\npulse 500ns\nsync\nword 0x034\n",
         {{25, "1", "012"}, {26, "missed", ""}, {27, "0", "syn"}}},
    };
    for (const TieCase& c : cases) {
        SCOPED_TRACE(c.name);
        HealthRun run = run_health(siggen::to_vcd(c.traffic), "tie");
        ASSERT_EQ(run.process.exit_status, 0) << run.process.err;
        for (const auto& [index, read_as, text] : c.pulses) {
            SCOPED_TRACE(index);
            ASSERT_LT(index, run.pulses.size());
            const CsvRow& p = run.pulses[index];
            EXPECT_EQ(p.at("read_as"), read_as);
            if (text.empty()) {
                EXPECT_EQ(p.at("word"), "");
                continue;
            }
            ASSERT_FALSE(p.at("word").empty());
            size_t row = std::stoul(p.at("word"));
            ASSERT_LE(row, run.words.size());
            EXPECT_EQ(run.words[row - 1].at("text"), text);
        }
    }
}

// A spike between two polls is missed; one a poll sees is a bit, and then
// the words are no longer those of the traffic without it.
TEST(PulsesFile, ASpikeIsMissedExactlyWhenTheDecoderDidNotSeeIt)
{
    const std::string plain = siggen::to_vcd("idle 1ms\nsync\nword 0x012\nword 0x134\n");
    ProcessResult without = run_process({QARNBUS_BINARY, "-m0"}, plain);
    int missed = 0, read = 0;
    for (int offset_ns = 0; offset_ns < 6000; offset_ns += 500) {
        std::string traffic = "idle 1ms\nsync\nword 0x012\nspikes 1us " +
                              std::to_string(20000 + offset_ns) + "ns 1\npulse one\n" +
                              "spikes off\nword 0x134\n";
        // The spike follows the leading one.
        HealthRun run = run_health(siggen::to_vcd(traffic), "spike");
        ASSERT_EQ(run.process.exit_status, 0) << run.process.err;
        ASSERT_GT(run.pulses.size(), 27u);
        const CsvRow& spike = run.pulses[27];
        SCOPED_TRACE(offset_ns);
        EXPECT_EQ(spike.at("width_us"), "1.000");
        EXPECT_EQ(spike.at("exact_class"), "too short");
        ProcessResult with = run_process({QARNBUS_BINARY, "-m0"}, siggen::to_vcd(traffic));
        if (spike.at("read_as") == "missed") {
            missed++;
            EXPECT_EQ(with.out, without.out);
            EXPECT_EQ(spike.at("word"), "") << "between the leading one and the start pulse";
        } else {
            read++;
            // A pulse under the glitch limit that a bit result read.
            EXPECT_EQ(spike.at("read_as"), "spike");
            EXPECT_NE(with.out, without.out);
        }
    }
    EXPECT_GT(missed, 0);
    EXPECT_GT(read, 0);
}

// The changes of the VCD's variable `name`: time and value.
std::vector<std::pair<uint64_t, std::string>> vcd_variable(const std::string& vcd,
                                                           const std::string& name)
{
    std::vector<std::pair<uint64_t, std::string>> changes;
    for (const VcdChange& c : vcd_changes(vcd))
        if (c.var == name)
            changes.push_back({c.ns, c.value});
    return changes;
}

TEST(VcdHealth, PulseAndWarningFollowThePulsesAndTheFaults)
{
    std::string capture = siggen::to_vcd(
        "idle 1ms\nsync\nword 0x012\nword 0x134 b2=320us\nspikes 1us 20us 5\n"
        "repeat 3\nword 0x2AB\nend\nspikes off\nidle 1ms\nsync\nword 0x155 stoplost\n"
        "idle 1ms\nsync\nword 0x012\npulse zero\npulse zero\npulse 900us\nword 0x1E1\n"
        "idle 1ms\nsync\nword 0x012\nidle 30ms\nsync\nword 0x034\n");
    fs::path vcd = scratch("health.vcd");
    HealthRun run = run_health(capture, "vcd", {"--vcd=" + vcd.string()});
    ASSERT_EQ(run.process.exit_status, 0) << run.process.err;
    std::string text = read_file(vcd);

    // Each pulse's class as read and its width, from its fall to its rise.
    std::vector<std::pair<uint64_t, std::string>> expected = {{0, ""}};
    const std::map<std::string, std::string> kShort = {
        {"0", "0"},           {"1", "1"},           {"too short", "short"}, {"spike", "spike"},
        {"volatile 0", "V0"}, {"volatile 1", "V1"}, {"too long", "long"},   {"long pulse", "reset"},
        {"missed", "missed"}};
    size_t missed = 0;
    for (const CsvRow& p : run.pulses) {
        if (p.at("read_as") == "missed") {
            missed++;
            continue;  // the line shows them
        }
        uint64_t fall = ns_of(p.at("start_s"), 9), width = ns_of(p.at("width_us"), 3);
        char value[32];
        std::snprintf(value, sizeof value, "%s:%.1f", kShort.at(p.at("read_as")).c_str(),
                      static_cast<double>((width + 50) / 100) / 10);
        expected.push_back({fall, value});
        expected.push_back({fall + width, ""});
    }
    EXPECT_EQ(vcd_variable(text, "pulse"), expected);
    EXPECT_GT(missed, 0u);

    // The warning wire high over each word with a warning and each reset
    // (here every lost sync is one of them), neighbours joined.
    std::vector<std::pair<uint64_t, std::string>> warning = {{0, "0"}};
    uint64_t free_from = 0;
    for (const CsvRow& w : run.words) {
        if (w.at("warnings").empty() && w.at("text").rfind("reset", 0) != 0)
            continue;
        uint64_t start = std::max(ns_of(w.at("start_s"), 9), free_from);
        uint64_t end = ns_of(w.at("end_s"), 9);
        if (warning.back().first == start)
            warning.pop_back();
        else
            warning.push_back({start, "1"});
        warning.push_back({end, "0"});
        free_from = end;
    }
    EXPECT_EQ(vcd_variable(text, "warning"), warning);
    EXPECT_GE(warning.size(), 9u) << "volatile 0, spikes, stop lost, long pulse, idle";
}

// A sync lost to an idle of 25.6 to 51.2 ms: the word read across it has
// its stop bit (the word's bit 10, a one) and no warning, but the wire is
// high over it all the same.
TEST(VcdHealth, TheWarningWireIsHighOverASyncLostToAnIdle)
{
    fs::path vcd = scratch("idle-loss.vcd");
    HealthRun run =
        run_health(siggen::to_vcd("idle 1ms\nsync\nword 0x012\nidle 30ms\nword 0x5AA\n"),
                   "idle-loss", {"--vcd=" + vcd.string()});
    ASSERT_EQ(run.process.exit_status, 0) << run.process.err;
    ASSERT_GE(run.words.size(), 3u);
    const CsvRow& lost = run.words[2];
    ASSERT_EQ(lost.at("text") + "|" + lost.at("warnings"), "354|");
    const std::vector<std::pair<uint64_t, std::string>> expected = {
        {0, "0"}, {ns_of(lost.at("start_s"), 9), "1"}, {ns_of(lost.at("end_s"), 9), "0"}};
    EXPECT_EQ(vcd_variable(read_file(vcd), "warning"), expected);
}

// ---- --stats ----

// The lines of the --stats text, without "qarnbus: ".
std::vector<std::string> stats_lines(const std::string& err)
{
    // Everything before the heading of the statistics is dropped. From there to the end each line
    // must carry the program's prefix and fit in 80 columns, prefix included.
    std::vector<std::string> lines;
    std::istringstream in(err);
    std::string line;
    bool in_stats = false;
    while (std::getline(in, line)) {
        if (line.rfind("qarnbus: bus health", 0) == 0)
            in_stats = true;
        if (!in_stats)
            continue;
        EXPECT_EQ(line.rfind("qarnbus: ", 0), 0u) << line;
        EXPECT_LE(line.size(), 80u) << line;
        // "qarnbus: " is nine characters.
        lines.push_back(line.substr(9));
    }
    return lines;
}

// One address and bit, with the figures of both tables. Counts are held as double like the rest,
// so that a row can be read and compared in one way; they stay exact far beyond the counts used
// here.
struct StatsRow {
    // The first table's columns, in the order printed.
    double n, min, p001, median, p999, max;
    // The second table's columns, in the order printed.
    double median_margin, low_margin, high_margin, outside, misread;
};

// The two tables' rows, by "address bit" ("0x21 0").
std::map<std::string, StatsRow> stats_rows(const std::vector<std::string>& lines)
{
    std::map<std::string, StatsRow> rows;
    int table = 0;
    for (const std::string& line : lines) {
        if (line.rfind("row   bit", 0) == 0) {
            table++;
            continue;
        }
        if (line.rfind("row       words", 0) == 0)
            break;
        std::istringstream in(line);
        std::string address, bit;
        in >> address >> bit;
        if (address.rfind("0x", 0) != 0 && address != "sync" && address != "unatt" &&
            address != "few")
            continue;
        if (bit.size() != 1)
            continue;
        StatsRow& r = rows[address + " " + bit];
        if (table == 1)
            in >> r.n >> r.min >> r.p001 >> r.median >> r.p999 >> r.max;
        else if (table == 2)
            in >> r.median_margin >> r.low_margin >> r.high_margin >> r.outside >> r.misread;
    }
    return rows;
}

// The nearest-rank percentile of sorted widths, in us.
double percentile(const std::vector<uint64_t>& sorted, double fraction)
{
    // Ranks count from 1 and are rounded up: for 1500 widths the fraction 0.001 gives 1.5, so rank
    // 2 and the second smallest. The widths must be sorted and there must be at least one.
    size_t rank = static_cast<size_t>(std::ceil(fraction * sorted.size()));
    return sorted[std::max<size_t>(rank, 1) - 1] / 1000.0;
}

TEST(Stats, FiguresAreThoseOfTheGeneratorsWidths)
{
    // Four transmitters: nominal, one with its zeros close to the bound,
    // one whose zeros drift over it, one fast; every one jittered.
    struct Transmitter {
        const char* address;
        double zero_from, zero_to, one, jitter;  // us
    };
    const Transmitter transmitters[] = {
        {"0x11", 200, 200, 500, 3},
        {"0x22", 290, 290, 520, 8},
        {"0x33", 265, 307, 500, 3},
        {"0x44", 140, 140, 430, 5},
    };
    std::string description = "seed 3\ntimescale 1ns\nidle 1ms\nsync\n";
    for (const Transmitter& t : transmitters) {
        char line[160];
        std::snprintf(line, sizeof line, "drift %s zero %gus %gus 60s\ndrift %s one %gus %gus 1s\n",
                      t.address, t.zero_from, t.zero_to, t.address, t.one, t.one);
        description += line;
    }
    description += "repeat 600\n";
    for (const Transmitter& t : transmitters) {
        char line[160];
        std::snprintf(line, sizeof line,
                      "jitter %gus\nword %s\nword 0x1A5\nword 0x25A\nword 0x1FF\nword 0x200\n",
                      t.jitter, t.address);
        description += line;
    }
    description += "end\n";
    HealthRun run = run_health(siggen::to_vcd(description), "stats");
    ASSERT_EQ(run.process.exit_status, 0) << run.process.err;
    std::map<std::string, StatsRow> rows = stats_rows(stats_lines(run.process.err));

    for (const Transmitter& t : transmitters) {
        for (int bit = 0; bit < 2; bit++) {
            std::string key = std::string(t.address) + " " + std::to_string(bit);
            SCOPED_TRACE(key);
            ASSERT_TRUE(rows.count(key));
            const StatsRow& r = rows[key];
            // The figures against the widths of --pulses, whose exactness is
            // tested above.
            std::vector<uint64_t> widths;
            uint64_t outside = 0, misread = 0;
            for (const CsvRow& p : run.pulses) {
                // By the class the monitor read.
                std::string read = p.at("read_as");
                if (p.at("address") != t.address || read == "missed" || read == "long pulse")
                    continue;
                if (read == "spike")
                    read = "too short";
                bool one = read == "1" || read == "volatile 1" || read == "too long";
                if (one != (bit == 1))
                    continue;
                std::string exact = p.at("exact_class");
                widths.push_back(ns_of(p.at("width_us"), 3));
                outside += exact != (bit ? "1" : "0");
                misread += exact != read;
            }
            std::sort(widths.begin(), widths.end());
            ASSERT_FALSE(widths.empty());
            EXPECT_EQ(r.n, widths.size());
            EXPECT_NEAR(r.min, widths.front() / 1000.0, 0.0005);
            EXPECT_NEAR(r.max, widths.back() / 1000.0, 0.0005);
            EXPECT_NEAR(r.p001, percentile(widths, 0.001), 1.0);
            EXPECT_NEAR(r.median, percentile(widths, 0.5), 1.0);
            EXPECT_NEAR(r.p999, percentile(widths, 0.999), 1.0);
            EXPECT_EQ(r.outside, outside);
            EXPECT_EQ(r.misread, misread);
            // And against the generator's distribution.
            double nominal_from = bit ? t.one : t.zero_from, nominal_to = bit ? t.one : t.zero_to;
            EXPECT_GE(r.min, std::min(nominal_from, nominal_to) - t.jitter - 0.001);
            EXPECT_LE(r.max, std::max(nominal_from, nominal_to) + t.jitter + 0.001);
            EXPECT_NEAR(r.median, (nominal_from + nominal_to) / 2,
                        1.0 + (nominal_to - nominal_from) / 4);
            double low = bit ? 400 : 100, high = bit ? 701 : 301;
            EXPECT_NEAR(r.median_margin, std::min(r.median - low, high - r.median), 0.051);
            EXPECT_NEAR(r.low_margin, r.p001 - low, 0.051);
            EXPECT_NEAR(r.high_margin, high - r.p999, 0.051);
        }
    }
    // The drifting zeros pass 301 us a seventh of the way before the end of
    // the drift, 60 of the capture's 66 s; the nominal transmitter's never
    // come near a bound.
    EXPECT_GT(rows["0x33 0"].outside, rows["0x33 0"].n / 6);
    EXPECT_LT(rows["0x33 0"].outside, rows["0x33 0"].n / 4);
    EXPECT_EQ(rows["0x11 0"].outside + rows["0x11 0"].misread, 0);
    EXPECT_GT(rows["0x22 0"].misread + rows["0x33 0"].misread, 0) << "read short near 301 us";
}

// Each cause of a lost sync, made to happen once; each capture ends with
// the decoder hunting, so that the idle line after it loses no sync.
TEST(Stats, SyncLossesAreCountedByTheirCause)
{
    struct {
        const char* traffic;
        const char* cause;
    } const cases[] = {
        {"idle 1ms\nsync\nword 0x012\nidle 40ms\nsync\nword 0x034\n", "an idle of 25.6 to 51.2 ms"},
        // A spike before a word is its start pulse: the frame slips by one,
        // and the next word's start is read as the stop.
        {"idle 1ms\nsync\nword 0x012\npulse 30us\nword 0x012\nword 0x034\n",
         "a pulse out of class"},
        {"idle 1ms\nsync\nword 0x012 stoplost\nword 0x034\n", "a missing stop pulse"},
        // The only pulse out of class is the last data bit's, bit 10.
        {"idle 1ms\nsync\nword 0x012 b10=330us stoplost\nword 0x034\n", "a pulse out of class"},
        // Traffic after the reset: the idle line after the last pulse is
        // the end of traffic, no fault.
        {"idle 1ms\nsync\nword 0x012\npulse zero\npulse zero\nidle 60ms\nsync\nword 0x034\n",
         "no pulse for 25.6 ms"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cause);
        HealthRun run = run_health(siggen::to_vcd(c.traffic), "losses");
        std::vector<std::string> lines = stats_lines(run.process.err);
        auto has = [&lines](const std::string& text) {
            return std::find(lines.begin(), lines.end(), text) != lines.end();
        };
        EXPECT_TRUE(has("syncs lost: 1")) << run.process.err;
        EXPECT_TRUE(has(std::string("       1 by ") + c.cause)) << run.process.err;
        EXPECT_NE(run.report.find(c.cause), std::string::npos);
    }
}

TEST(Stats, HuntingPulsesAndResetsAreCounted)
{
    // Hunting: a one, five zeros and a one before the sync; after the long
    // pulse's reset its rest starts a word that takes the next sync's zeros
    // and loses its stop, and the sync's one and the word after are hunted
    // over.
    HealthRun run = run_health(
        siggen::to_vcd("idle 1ms\npulse one\nrepeat 5\npulse zero\nend\npulse one\nsync\n"
                       "word 0x012\npulse zero\npulse zero\npulse 900us\nidle 1ms\nsync\n"
                       "word 0x034\nidle 60ms\n"),
        "hunting");
    std::vector<std::string> lines = stats_lines(run.process.err);
    auto has = [&lines](const std::string& text) {
        return std::find(lines.begin(), lines.end(), text) != lines.end();
    };
    EXPECT_TRUE(has("pulses read while hunting for sync, in no sync: 21 (1.6 words)"))
        << run.process.err;
    EXPECT_TRUE(has("resets: 0 no pulse, 1 long pulse")) << run.process.err;
    size_t hunted = 0;
    for (const CsvRow& p : run.pulses)
        hunted += p.at("word").empty();
    EXPECT_EQ(hunted, 21u);
    EXPECT_NE(run.report.find("resets: 0 no pulse, 1 long pulse."), std::string::npos);
}

// ---- What sent each pulse ----

std::vector<std::string> has_lines(const std::vector<std::string>& lines, const std::string& prefix)
{
    std::vector<std::string> found;
    for (const std::string& line : lines)
        if (line.rfind(prefix, 0) == 0)
            found.push_back(line);
    return found;
}

// Two transmitters with a sync before every message, a pause of 60 ms (a
// no-pulse reset) and a few pulses to hunt over after each, and one
// address word garbled by a volatile bit.
TEST(Attribution, EachPulseBelongsToWhatSentIt)
{
    std::string description =
        "seed 9\nidle 1ms\njitter 2us\nrepeat 12\nsync\nword 0x010\nword 0x1A5\nword 0x2F0\n"
        "sync\nword 0x021\nword 0x15A\nword 0x2C3\nidle 60ms\nrepeat 5\npulse zero\nend\n"
        "pulse one\nend\nsync\nword 0x033 b0=320us\nword 0x155\nsync\nword 0x010\nword 0x1A5\n";
    HealthRun run = run_health(siggen::to_vcd(description), "owners");
    ASSERT_EQ(run.process.exit_status, 0) << run.process.err;
    std::vector<std::string> lines = stats_lines(run.process.err);
    std::map<std::string, StatsRow> rows = stats_rows(lines);

    // Per --pulses row: its word's text, and what the row says sent it.
    size_t sync_pulses = 0, unowned_hunting = 0;
    std::map<std::string, uint64_t> read_by_address;
    for (const CsvRow& p : run.pulses) {
        std::string text =
            p.at("word").empty() ? "" : run.words[std::stoul(p.at("word")) - 1].at("text");
        if (text == "syn") {
            EXPECT_EQ(p.at("address"), "") << "a sync's pulse at " << p.at("start_s");
            sync_pulses++;
        }
        if (p.at("word").empty() && p.at("read_as") != "missed") {
            EXPECT_EQ(p.at("address"), "") << "a hunted pulse at " << p.at("start_s");
            unowned_hunting++;
        }
        if (!p.at("address").empty() && p.at("read_as") != "missed")
            read_by_address[p.at("address")]++;
    }
    EXPECT_EQ(sync_pulses, 13u * 26);
    EXPECT_EQ(unowned_hunting, 6u * 12) << "the zeros and the one after each pause";
    EXPECT_EQ(rows["sync 0"].n + rows["sync 1"].n, sync_pulses);
    EXPECT_EQ(rows["unatt 0"].n + rows["unatt 1"].n, unowned_hunting);
    for (const char* address : {"0x10", "0x21"}) {
        SCOPED_TRACE(address);
        std::string a = address;
        EXPECT_EQ(rows[a + " 0"].n + rows[a + " 1"].n, read_by_address[address]);
        EXPECT_EQ(read_by_address[address] % 13, 0u) << "whole words";
    }
    // The garbled word's address (0x32) is in the summed row, not one of
    // its own; the verdicts are the two transmitters'.
    EXPECT_EQ(rows.count("0x32 0") + rows.count("0x33 0"), 0u);
    EXPECT_EQ(rows["few 0"].n + rows["few 1"].n, 26u);
    EXPECT_EQ(has_lines(lines, "few: 1 address of under 8 words each").size(), 1u);
    EXPECT_EQ(has_lines(lines, "0x10 OK: ").size(), 1u) << run.process.err;
    EXPECT_EQ(has_lines(lines, "0x21 OK: ").size(), 1u);
    EXPECT_EQ(has_lines(lines, "0x32 ").size(), 0u);
}

// A high spike of 10 us inside a one, which every poll sees: two pulses
// as on the line, both counted, and the sync lost named by the spike.  The
// frame slips by the extra pulse: a command word of 0x21's (bit 8 set)
// whose stop is a zero.
TEST(Attribution, ASpikeThatSplitsAPulseIsNamedAndBothPartsCounted)
{
    std::string description =
        "idle 1ms\nrepeat 10\nsync\nword 0x021\nword 0x1A5\nend\n"
        "pulse zero\ngap 10us\npulse 331us\ngap 100us\npulse 233us\nrepeat 6\npulse zero\nend\n"
        "pulse one\npulse zero\npulse zero\npulse zero\npulse one\nsync\nword 0x021\n";
    HealthRun run = run_health(siggen::to_vcd(description), "split");
    ASSERT_EQ(run.process.exit_status, 0) << run.process.err;
    std::vector<std::string> lines = stats_lines(run.process.err);
    EXPECT_EQ(has_lines(lines, "       1 by a spike split a pulse").size(), 1u) << run.process.err;
    // One glitch seen in 0x21's 300-odd pulses: under the share that fails.
    EXPECT_EQ(has_lines(lines, "0x21 MARGINAL: spikes of 10.0 us that split a pulse: 1 of 1 glitch")
                  .size(),
              1u);
    size_t parts = 0;
    for (const CsvRow& p : run.pulses)
        if (p.at("width_us") == "331.000" || p.at("width_us") == "233.000") {
            EXPECT_EQ(p.at("address"), "0x21");
            EXPECT_EQ(p.at("read_as"), p.at("width_us") == "331.000" ? "volatile 0" : "0");
            parts++;
        }
    EXPECT_EQ(parts, 2u);
    std::map<std::string, StatsRow> rows = stats_rows(lines);
    EXPECT_EQ(rows["0x21 0"].outside, 1u) << "the 331 us part";
}

// A gap of 10 us that splits a word's stop pulse: the result takes the
// first part (380 us, outside the class of a one) before the gap has
// ended, and the part is still known for one a glitch touched: no pulse
// out of class fails the transmitter.
TEST(Verdict, AStopPulseSplitAfterItsResultIsOneAGlitchTouched)
{
    std::string description =
        "idle 1ms\nrepeat 10\nsync\nword 0x021\nword 0x1A5\nend\nsync\n"
        "pulse zero\npulse one\nrepeat 4\npulse zero\nend\npulse one\nrepeat 5\npulse zero\nend\n"
        "gap 10us\npulse 380us\ngap 100us\npulse 110us\nidle 30ms\n"
        "repeat 10\nsync\nword 0x021\nword 0x1A5\nend\n";
    HealthRun run = run_health(siggen::to_vcd(description), "split-stop");
    ASSERT_EQ(run.process.exit_status, 0) << run.process.err;
    std::vector<std::string> lines = stats_lines(run.process.err);
    size_t first_parts = 0;
    for (const CsvRow& p : run.pulses)
        if (p.at("width_us") == "380.000") {
            EXPECT_EQ(p.at("address"), "0x21");
            first_parts++;
        }
    EXPECT_EQ(first_parts, 1u);
    std::map<std::string, StatsRow> rows = stats_rows(lines);
    EXPECT_EQ(rows["0x21 1"].outside, 1u) << "the 380 us part";
    EXPECT_EQ(has_lines(lines, "0x21 MARGINAL: ").size(), 1u) << run.process.err;
}

// The verdict by its rules: a transmitter well inside its classes, one
// whose zeros come within 10 us of the bound, one whose zeros pass it.
TEST(Verdict, HealthyMarginalAndFailingTransmitters)
{
    std::string description =
        "seed 4\nidle 1ms\ndrift 0x22 zero 294us 294us 1s\ndrift 0x33 zero 280us 310us 2s\n"
        "jitter 1us\nrepeat 40\nsync\nword 0x011\nword 0x1A5\nsync\nword 0x022\nword 0x1A5\n"
        "sync\nword 0x033\nword 0x1A5\nend\n";
    HealthRun run = run_health(siggen::to_vcd(description), "verdict");
    ASSERT_EQ(run.process.exit_status, 0) << run.process.err;
    std::vector<std::string> lines = stats_lines(run.process.err);
    ASSERT_GE(lines.size(), 5u);
    // The verdicts come first, after the line that says the span.
    EXPECT_EQ(lines[1].rfind("0x11 OK: every margin ", 0), 0u) << run.process.err;
    EXPECT_EQ(lines[2].rfind("0x22 MARGINAL: zero: p99.9 at 29", 0), 0u) << lines[2];
    EXPECT_NE(lines[2].find(" under the 301 us bound"), std::string::npos) << lines[2];
    EXPECT_EQ(lines[3].rfind("0x33 FAILING: zero: p99.9 at 3", 0), 0u) << lines[3];
    EXPECT_NE(lines[3].find(" past the 301 us bound"), std::string::npos) << lines[3];
    EXPECT_EQ(lines[4].rfind("sync OK: every margin ", 0), 0u) << lines[4];
}

// Every pulse in one place: read as a bit (a row of the tables), read as a
// spike, missed, or a long pulse; and the tables' counts sum to the pulses
// they say they hold.
TEST(Stats, EachTableSumsToThePulsesItSaysItHolds)
{
    std::string description =
        "seed 6\nidle 1ms\njitter 4us\nspikes 1.5us 20.25us 5\nrepeat 30\nsync\nword 0x021\n"
        "word random\nend\nspikes off\npulse 900us\nchatter 1.7us 3us 3\nrepeat 20\nsync\n"
        "word 0x010\nword 0x1A5\nend\n";
    HealthRun run = run_health(siggen::to_vcd(description), "sums");
    ASSERT_EQ(run.process.exit_status, 0) << run.process.err;
    std::vector<std::string> lines = stats_lines(run.process.err);
    unsigned long long pulses = 0, read = 0, spikes = 0, missed = 0, longs = 0;
    ASSERT_GE(lines.size(), 1u);
    ASSERT_EQ(std::sscanf(lines[0].c_str(), "bus health, %*f s to %*f s: %llu pulses", &pulses), 1)
        << lines[0];
    for (size_t i = 0; i + 1 < lines.size(); i++) {
        if (std::sscanf(lines[i].c_str(),
                        "exact widths in us of the %llu pulses read as bits (%llu spikes read,",
                        &read, &spikes) == 2) {
            ASSERT_EQ(std::sscanf(lines[i + 1].c_str(), "%llu missed and %llu long pulses apart",
                                  &missed, &longs),
                      2)
                << lines[i + 1];
        }
    }
    EXPECT_EQ(pulses, run.pulses.size());
    EXPECT_EQ(read + spikes + missed + longs, pulses);
    size_t by_row[4] = {};
    for (const CsvRow& p : run.pulses) {
        const std::string& r = p.at("read_as");
        by_row[r == "spike" ? 1 : r == "missed" ? 2 : r == "long pulse" ? 3 : 0]++;
    }
    EXPECT_EQ(by_row[0], read);
    EXPECT_EQ(by_row[1], spikes);
    EXPECT_EQ(by_row[2], missed);
    EXPECT_EQ(by_row[3], longs);
    EXPECT_GT(spikes * missed * longs, 0u) << "each kind happens";
    uint64_t in_rows = 0;
    for (const auto& [key, row] : stats_rows(lines))
        in_rows += static_cast<uint64_t>(row.n);
    EXPECT_EQ(in_rows, read);
    // --words names a data bit that read a spike as a spike.
    std::map<std::string, size_t> spikes_in_word;
    for (const CsvRow& p : run.pulses)
        spikes_in_word[p.at("word")] += p.at("read_as") == "spike";
    size_t named = 0;
    for (size_t i = 0; i < run.words.size(); i++) {
        const std::string& warnings = run.words[i].at("warnings");
        size_t n = 0;
        for (size_t at = 0; (at = warnings.find("spike (bit ", at)) != std::string::npos; at++)
            n++;
        EXPECT_LE(n, spikes_in_word[std::to_string(i + 1)]) << warnings;
        named += n;
    }
    EXPECT_GT(named, 0u);
}

// Three hours of pulses, a few a second: the timeline merges its intervals
// and keeps every pulse, and the figures stay those of all of them.
TEST(Timeline, StaysWithinItsIntervalsAndKeepsEveryPulse)
{
    ASSERT_TRUE(bus_stats_open(true));
    constexpr uint64_t kSecond = 1000000000;
    uint64_t n = 0;
    for (uint64_t ns = 0; ns < 3 * 3600 * kSecond; ns += kSecond / 3) {
        // Address 0x12's zeros widen by a microsecond every ten minutes.
        uint64_t width = 200000 + ns / (600 * kSecond) * 1000;
        bus_stats_pulse({ns, width, BIT_ZERO, 0x12, 1, false, Glitch::kNone, 0, 0});
        n++;
    }
    const std::vector<TimelineInterval>& timeline = bus_stats_timeline();
    EXPECT_LE(timeline.size(), static_cast<size_t>(kTimelineIntervals));
    EXPECT_GT(timeline.size(), static_cast<size_t>(kTimelineIntervals / 2));
    EXPECT_GE(bus_stats_interval_ns() * timeline.size(), 3 * 3600 * kSecond);
    uint64_t kept = 0;
    double first_median = 0, last_median = 0;
    for (const TimelineInterval& interval : timeline) {
        ASSERT_EQ(interval.cells.size(), 1u);
        for (const auto& [bin, count] : interval.cells[0].widths[0])
            kept += count;
        if (&interval == &timeline.front())
            first_median = sparse_percentile(interval.cells[0].widths[0], 0.5);
        last_median = sparse_percentile(interval.cells[0].widths[0], 0.5);
    }
    EXPECT_EQ(kept, n);
    EXPECT_NEAR(first_median, 200.5, 1.0);
    EXPECT_NEAR(last_median, 217.5, 1.0);
    std::vector<ClassRow> rows = bus_stats_rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].n, n);
    EXPECT_EQ(rows[0].min_ns, 200000u);
    EXPECT_EQ(rows[0].max_ns, 217000u);
    bus_stats_close();
}

// A rank that falls exactly on a bin's cumulative count is in that bin, at
// its top; one a little above it is in the next bin.
TEST(Percentile, ARankOnABinsCumulativeCountStaysInThatBin)
{
    const SparseHistogram h = {{200, 2}, {250, 2}};
    EXPECT_EQ(sparse_percentile(h, 0.5), 201.0);
    EXPECT_EQ(sparse_percentile(h, 0.25), 200.5);
    EXPECT_EQ(sparse_percentile(h, 0.75), 250.5);
    EXPECT_EQ(sparse_percentile(h, 1.0), 251.0);
}

// ---- --report ----

// A check that the page is well-formed XML as far as a report uses it:
// every element closed in order, attributes quoted, entities escaped; and
// that it needs nothing from outside.
void expect_well_formed(const std::string& html)
{
    // Walks the text from one "<" or "&" to the next and keeps a stack of the open elements. The
    // function returns void because the ASSERT macros need it; a failed one leaves this function,
    // not the test that called it.
    ASSERT_EQ(html.rfind("<!DOCTYPE html>\n", 0), 0u);
    std::vector<std::string> open;
    // Starts behind the doctype line, which is not an element and is never closed.
    size_t i = html.find('\n');
    while ((i = html.find_first_of("<&", i)) != std::string::npos) {
        if (html[i] == '&') {
            size_t semi = html.find(';', i);
            ASSERT_NE(semi, std::string::npos);
            std::string entity = html.substr(i, semi - i + 1);
            EXPECT_TRUE(entity == "&amp;" || entity == "&lt;" || entity == "&gt;" ||
                        entity == "&quot;")
                << entity;
            i = semi;
            continue;
        }
        size_t end = html.find('>', i);
        ASSERT_NE(end, std::string::npos);
        std::string tag = html.substr(i + 1, end - i - 1);
        i = end;
        if (tag[0] == '/') {
            ASSERT_FALSE(open.empty()) << tag;
            // Elements must close in the reverse of the order they were opened.
            EXPECT_EQ(open.back(), tag.substr(1));
            open.pop_back();
            continue;
        }
        std::string name = tag.substr(0, tag.find_first_of(" /"));
        // An odd number of quotes means an attribute was left open, or its value held the ">" that
        // ended the tag here.
        EXPECT_EQ(std::count(tag.begin(), tag.end(), '"') % 2, 0) << tag;
        // A tag ending in "/" closes itself and never goes on the stack.
        if (tag.back() != '/')
            open.push_back(name);
    }
    // The message is built on failure alone, so open[0] is not read from an empty stack.
    EXPECT_TRUE(open.empty()) << open.size() << " left open, the first " << open[0];
    EXPECT_EQ(html.find("<script"), std::string::npos);
    EXPECT_EQ(html.find("src="), std::string::npos);
    EXPECT_EQ(html.find("href="), std::string::npos);
}

TEST(Report, IsWellFormedAndHoldsTheFiguresOfStats)
{
    std::string capture = siggen::to_vcd(
        "seed 5\nidle 1ms\nsync\ndrift 0x12 zero 270us 305us 4s\njitter 4us\n"
        "repeat 150\nword 0x012\nword random\nword 0x077\nword random\nidle 30ms\nsync\nend\n");
    HealthRun run = run_health(capture, "report");
    ASSERT_EQ(run.process.exit_status, 0) << run.process.err;
    expect_well_formed(run.report);
    EXPECT_GE(std::count(run.report.begin(), run.report.end(), '\n'), 50);
    EXPECT_EQ(run.report.find("http:"), run.report.find("http://www.w3.org/2000/svg"));

    std::vector<std::string> lines = stats_lines(run.process.err);
    std::map<std::string, StatsRow> rows = stats_rows(lines);
    std::vector<std::vector<std::string>> cells = figure_cells(run.report);
    ASSERT_EQ(cells.size(), rows.size());
    for (const std::vector<std::string>& row : cells) {
        ASSERT_EQ(row.size(), 13u);
        std::string key = (row[0] == "unattributed" ? "unatt" : row[0]) + " " + row[1];
        SCOPED_TRACE(key);
        ASSERT_TRUE(rows.count(key));
        const StatsRow& r = rows[key];
        const double expected[] = {r.n,           r.min,     r.p001,          r.median,
                                   r.p999,        r.max,     r.median_margin, r.low_margin,
                                   r.high_margin, r.outside, r.misread};
        for (size_t k = 0; k < 11; k++)
            EXPECT_EQ(std::stod(row[k + 2]), expected[k]) << k;
    }
    // A histogram for each bit, a panel for each bit of each judged address,
    // and the faults.
    size_t svgs = 0;
    for (size_t i = 0; (i = run.report.find("<svg", i)) != std::string::npos; i++)
        svgs++;
    size_t judged = 0;
    for (const std::string& line : lines)
        judged += line.rfind("0x", 0) == 0 && (line.find(" OK: ") != std::string::npos ||
                                               line.find(" MARGINAL: ") != std::string::npos ||
                                               line.find(" FAILING: ") != std::string::npos);
    EXPECT_GE(judged, 2u) << "0x12 and 0x77";
    EXPECT_EQ(svgs, 3 + 2 * judged);
    EXPECT_NE(run.report.find("an idle of 25.6 to 51.2 ms"), std::string::npos);
}

// The text of the header's row `name`.
std::string header_row(const std::string& html, const std::string& name)
{
    std::string th = "<tr><th>" + name + "</th><td>";
    size_t at = html.find(th);
    if (at == std::string::npos)
        return "(no row " + name + ")";
    at += th.size();
    return html.substr(at, html.find("</td>", at) - at);
}

// Who and what first, then the verdict; only the figures a verdict names
// are marked, in its colour.
TEST(Report, SaysWhoAndWhatThenTheVerdict)
{
    std::string description =
        "seed 4\nidle 1ms\ndrift 0x33 zero 280us 320us 1s\njitter 1us\nrepeat 40\nsync\n"
        "word 0x011\nword 0x1A5\nsync\nword 0x033\nword 0x1A5\nend\nidle 2ms\n";
    std::string capture = siggen::to_vcd(description);
    fs::path file = scratch("who.vcd"), report = scratch("who.html");
    write_file(file, capture);
    std::string report_arg = "--report=" + report.string();
    ProcessResult r = run_process(
        {QARNBUS_BINARY, "-m0", "--input=" + file.string(), report_arg, "--line=line"}, "");
    ASSERT_EQ(r.exit_status, 0) << r.err;
    std::string html = read_file(report);
    expect_well_formed(html);
    EXPECT_EQ(header_row(html, "capture"), file.string());
    EXPECT_EQ(header_row(html, "source"), "VCD, timescale 1 ns");
    EXPECT_EQ(header_row(html, "line"), "'bus.line', named by --line=line");
    EXPECT_EQ(header_row(html, "command"), std::string(QARNBUS_BINARY) + " -m0 --input=" +
                                               file.string() + " " + report_arg + " --line=line");
    EXPECT_EQ(header_row(html, "program").rfind("qarnbus ", 0), 0u);
    std::string written = header_row(html, "written");
    EXPECT_EQ(written.size(), 23u) << written;
    EXPECT_EQ(written.substr(4, 1) + written.substr(7, 1) + written.substr(19), "-- UTC");
    // The capture's last timestamp, which qarngen writes last.
    size_t last = capture.rfind('#');
    double end_s = std::stod(capture.substr(last + 1)) / 1e9;
    char span[64];
    std::snprintf(span, sizeof span, "0 s to %.6f s (its first to its last sample)", end_s);
    EXPECT_EQ(header_row(html, "capture span"), span);

    size_t verdict = html.find("<h2>Verdict</h2>");
    EXPECT_LT(verdict, html.find("<h2>Exact widths"));
    EXPECT_NE(html.find("<td class=\"name\">0x11</td><td class=\"ok\">OK</td>", verdict),
              std::string::npos);
    EXPECT_NE(html.find("<td class=\"name\">0x33</td><td class=\"failing\">FAILING</td>"
                        "<td class=\"reason\">zero: p99.9 at 3",
                        verdict),
              std::string::npos);
    // 0x33's p99.9 and its margin to the upper bound: nothing else.
    size_t figures = html.find("<table class=\"figures\">");
    std::string table = html.substr(figures, html.find("</table>", figures) - figures);
    size_t marked = 0;
    for (size_t i = 0; (i = table.find("class=\"failing\"", i)) != std::string::npos; i++)
        marked++;
    EXPECT_EQ(marked, 2u);
    EXPECT_EQ(table.find("class=\"marginal\""), std::string::npos);
    EXPECT_EQ(header_row(run_health(capture, "stdin").report, "capture"), "standard input");
}

// A p0.1 or p99.9 margin under 10 us makes its address MARGINAL, and
// marks the two figures that say it, the percentile and its margin; a
// margin of exactly 10 us marks nothing.
TEST(Report, MarksTheFiguresOfAMarginUnderTenMicroseconds)
{
    struct Case {
        const char* address;
        const char* zero;  // the width of every zero of its messages
        const char* verdict;
        std::vector<size_t> marked;  // the columns marked in its row of zeros
    };
    const Case cases[] = {
        {"0x11", "291us", "ok", {}},
        {"0x22", "291.5us", "marginal", {6, 10}},  // p99.9, its margin to 301 us
        {"0x33", "109.5us", "marginal", {4, 9}},   // p0.1, its margin to 100 us
        {"0x44", "110us", "ok", {}},
    };
    std::string description = "idle 1ms\n";
    for (const Case& c : cases)
        description +=
            std::string("drift ") + c.address + " zero " + c.zero + " " + c.zero + " 1s\n";
    description += "repeat 10\n";
    for (const Case& c : cases)
        description += std::string("sync\nword ") + c.address + "\nword 0x1A5\n";
    description += "end\n";
    HealthRun run = run_health(siggen::to_vcd(description), "margins");
    ASSERT_EQ(run.process.exit_status, 0) << run.process.err;
    std::vector<std::vector<Cell>> verdicts = table_rows(run.report, "verdict");
    std::vector<std::vector<Cell>> figures = table_rows(run.report, "figures");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        auto verdict = std::find_if(verdicts.begin(), verdicts.end(),
                                    [&](const auto& row) { return row[0].text == c.address; });
        ASSERT_NE(verdict, verdicts.end());
        EXPECT_EQ((*verdict)[1].mark, c.verdict);
        size_t rows = 0;
        for (const std::vector<Cell>& row : figures) {
            if (row[0].text != c.address)
                continue;
            rows++;
            std::vector<size_t> marked;
            for (size_t k = 1; k < row.size(); k++)
                if (!row[k].mark.empty()) {
                    marked.push_back(k);
                    EXPECT_EQ(row[k].mark, c.verdict) << k;
                }
            EXPECT_EQ(marked, row[1].text == "0" ? c.marked : std::vector<size_t>{}) << row[1].text;
        }
        EXPECT_EQ(rows, 2u);
    }
}

// Each judged address has a colour of its own, given in the verdict's
// order (by address, whatever each sent), up to eight: with eight none is
// the grey of the rest.  The legend, the histograms and each address's
// panels agree on them.
TEST(Report, GivesEightJudgedAddressesAColourEachInTheVerdictsOrder)
{
    // The lower the address, the fewer its messages.
    std::string description = "idle 1ms\n";
    for (int a = 1; a <= 8; a++)
        description += "repeat " + std::to_string(8 + 2 * a) + "\nsync\nword 0x0" +
                       std::to_string(11 * a) + "\nword 0x1A5\nend\n";
    HealthRun run = run_health(siggen::to_vcd(description), "colours");
    ASSERT_EQ(run.process.exit_status, 0) << run.process.err;
    std::vector<std::string> judged;
    for (const std::vector<Cell>& row : table_rows(run.report, "verdict"))
        if (row[0].text.rfind("0x", 0) == 0)
            judged.push_back(row[0].text);
    ASSERT_EQ(judged, (std::vector<std::string>{"0x11", "0x22", "0x33", "0x44", "0x55", "0x66",
                                                "0x77", "0x88"}));

    // The legend's swatches: colour and name.
    size_t legend = run.report.find("<p class=\"legend\">");
    ASSERT_NE(legend, std::string::npos);
    std::string text = run.report.substr(legend, run.report.find("</p>", legend) - legend);
    std::vector<std::pair<std::string, std::string>> swatches;
    for (size_t i = 0; (i = text.find("<span class=\"swatch\"", i)) != std::string::npos; i++) {
        std::string style = attribute(text, i, "style");
        size_t name = text.find("</span>", i) + 7;
        swatches.push_back({style.substr(style.find(':') + 1),
                            text.substr(name, text.find("</span>", name) - name)});
    }
    ASSERT_EQ(swatches.size(), judged.size() + 1);
    EXPECT_EQ(swatches.back().second, "sync, unattributed and the few");
    const std::string grey = swatches.back().first;
    std::map<std::string, std::string> colour_of;
    std::set<std::string> colours = {grey};
    for (size_t i = 0; i < judged.size(); i++) {
        EXPECT_EQ(swatches[i].second, judged[i]);
        colour_of[judged[i]] = swatches[i].first;
        colours.insert(swatches[i].first);
    }
    EXPECT_EQ(colours.size(), judged.size() + 1) << "a colour each, none the grey";

    size_t histograms = 0, panels = 0;
    for (const std::string& svg : svgs_of(run.report)) {
        std::string label = attribute(svg, 0, "aria-label");
        std::vector<std::string> strokes = attributes(svg, "polyline", "stroke");
        if (label.rfind("histogram ", 0) == 0) {
            histograms++;
            EXPECT_EQ(std::set<std::string>(strokes.begin(), strokes.end()), colours) << label;
        } else if (label.rfind("0x", 0) == 0) {
            panels++;
            const std::string& colour = colour_of[label.substr(0, label.find(':'))];
            for (const std::vector<std::string>& drawn :
                 {strokes, attributes(svg, "polygon", "fill")})
                for (const std::string& c : drawn)
                    EXPECT_EQ(c, colour) << label;
        }
    }
    EXPECT_EQ(histograms, 2u);
    EXPECT_EQ(panels, 2 * judged.size());
}

// The sync losses of each cause: their count, and the first five listed
// with their time and row in --words; a cause with five has all listed,
// one with six the first five.
TEST(Report, ListsTheFirstFiveSyncLossesOfEachCause)
{
    // Three syncs lost to a silent line, five to a spike, three more to a
    // silent line; the traffic then ends (no fault, and not listed).
    HealthRun run = run_health(
        siggen::to_vcd("idle 1ms\nrepeat 3\nsync\nword 0x012\nidle 60ms\nend\nrepeat 5\nsync\n"
                       "word 0x012\npulse 30us\nword 0x012\nword 0x034\nend\nrepeat 3\nsync\n"
                       "word 0x012\nidle 60ms\nend\nsync\nword 0x012\n"),
        "listed");
    ASSERT_EQ(run.process.exit_status, 0) << run.process.err;
    std::vector<std::string> lines = stats_lines(run.process.err);
    EXPECT_EQ(has_lines(lines, "syncs lost: 11").size(), 1u) << run.process.err;
    EXPECT_NE(run.report.find("<p>11 in all, by cause; the first 5 of each are listed.</p>"),
              std::string::npos);
    struct {
        const char* cause;
        size_t count;
        const char* text;  // of its losses' rows in --words
    } const causes[] = {{"a pulse out of class", 5, "824"},
                        {"no pulse for 25.6 ms", 6, "reset (no pulse)"}};
    for (const auto& c : causes) {
        SCOPED_TRACE(c.cause);
        std::string count = std::to_string(c.count);
        EXPECT_EQ(
            has_lines(lines, std::string(8 - count.size(), ' ') + count + " by " + c.cause).size(),
            1u);
        size_t heading = run.report.find("<h3>" + std::string(c.cause) + ": " + count + "</h3>");
        ASSERT_NE(heading, std::string::npos);
        std::vector<size_t> expected;
        for (size_t r = 0; r < run.words.size(); r++)
            if (run.words[r].at("text") == c.text)
                expected.push_back(r + 1);
        ASSERT_GE(expected.size(), c.count);
        expected.resize(std::min<size_t>(c.count, 5));
        std::vector<size_t> listed;
        for (const std::vector<Cell>& row : table_rows(run.report, "losses", heading)) {
            ASSERT_EQ(row.size(), 4u);
            size_t r = std::stoul(row[1].text);
            listed.push_back(r);
            ASSERT_LE(r, run.words.size());
            const std::string& start = run.words[r - 1].at("start_s");
            EXPECT_EQ(row[0].text, start.substr(0, start.size() - 3));
            EXPECT_EQ(row[3].text, c.cause);
        }
        EXPECT_EQ(listed, expected);
    }
}

// The figures a strip of the faults plot draws: its bars' heights against
// the strip's top count, summed.
uint64_t strip_total(const std::string& svg, const std::string& title)
{
    size_t at = svg.find(">" + title + ", count per interval</text>");
    if (at == std::string::npos) {
        ADD_FAILURE() << "no strip '" << title << "'";
        return 0;
    }
    std::string colour = attribute(svg, svg.rfind("<text", at), "fill");
    std::string anchor = "text-anchor=\"end\">";
    double most = std::stod(svg.substr(svg.find(anchor, at) + anchor.size()));
    std::vector<double> heights;
    for (size_t i = 0; (i = svg.find("<rect ", i)) != std::string::npos; i++)
        if (attribute(svg, i, "fill") == colour)
            heights.push_back(std::stod(attribute(svg, i, "height")));
    if (heights.empty())
        return 0;
    double tallest = *std::max_element(heights.begin(), heights.end());
    uint64_t total = 0;
    for (double h : heights)
        total += static_cast<uint64_t>(std::llround(h * most / tallest));
    return total;
}

// Past 24 s the timeline's intervals are merged in pairs (0.2 s); the
// faults plot then still holds every word with warnings, every sync loss
// and every reset, of either kind, as --stats counts them.
TEST(Report, FaultsPerIntervalHoldEveryFaultOnceMerged)
{
    // Every 0.3 s: a word with a warning, a long-pulse reset and a loss,
    // and a no-pulse reset.
    HealthRun run = run_health(
        siggen::to_vcd("idle 1ms\nrepeat 80\nsync\nword 0x012\nword 0x1A5 b0=320us\npulse zero\n"
                       "pulse zero\npulse 900us\nidle 300ms\nend\nsync\nword 0x012\n"),
        "merged");
    ASSERT_EQ(run.process.exit_status, 0) << run.process.err;
    std::vector<std::string> lines = stats_lines(run.process.err);
    unsigned long long lost = 0, no_pulse = 0, long_pulse = 0, warned = 0;
    bool in_words = false;
    for (const std::string& line : lines) {
        std::sscanf(line.c_str(), "syncs lost: %llu", &lost);
        std::sscanf(line.c_str(), "resets: %llu no pulse, %llu long pulse", &no_pulse, &long_pulse);
        unsigned long long words, row_warned;
        char row[16];
        if (in_words && std::sscanf(line.c_str(), "%15s %llu %llu", row, &words, &row_warned) == 3)
            warned += row_warned;
        in_words = in_words || line.rfind("row       words", 0) == 0;
    }
    ASSERT_GT(lost * no_pulse * long_pulse * warned, 0u) << run.process.err;
    EXPECT_NE(run.report.find("<h3>Faults per interval of 0.2 s</h3>"), std::string::npos);
    std::vector<std::string> svgs = svgs_of(run.report);
    auto faults = std::find_if(svgs.begin(), svgs.end(), [](const std::string& svg) {
        return attribute(svg, 0, "aria-label") == "faults per interval";
    });
    ASSERT_NE(faults, svgs.end());
    EXPECT_EQ(strip_total(*faults, "words with warnings"), warned);
    EXPECT_EQ(strip_total(*faults, "sync losses and resets"), lost + no_pulse + long_pulse);
}

// The timeline's 0.1 s intervals are doubled each time the capture
// reaches 240 of them: at 24 s, at 48 s.
TEST(Report, IntervalsDoubleWhenTheCaptureReaches240OfThem)
{
    const std::pair<const char*, const char*> cases[] = {
        {"23.9s", "0.1"}, {"24s", "0.2"}, {"47.9s", "0.2"}, {"48s", "0.4"}};
    for (const auto& [idle, interval] : cases) {
        SCOPED_TRACE(idle);
        HealthRun run = run_health(
            siggen::to_vcd(std::string("idle ") + idle + "\nsync\nword 0x012\n"), "span");
        ASSERT_EQ(run.process.exit_status, 0) << run.process.err;
        EXPECT_NE(run.report.find("per interval of " + std::string(interval) + " s, the median"),
                  std::string::npos);
        EXPECT_NE(
            run.report.find("<h3>Faults per interval of " + std::string(interval) + " s</h3>"),
            std::string::npos);
    }
}

TEST(Report, DashIsStandardOutputForOneOutputOnly)
{
    std::string capture = siggen::to_vcd("idle 1ms\nsync\nword 0x012\n");
    // The listing to a file, so that standard output has the one output.
    std::string listing = "-o" + scratch("dash.txt").string();
    ProcessResult pulses = run_process({QARNBUS_BINARY, "-m1", listing, "--pulses=-"}, capture);
    EXPECT_EQ(pulses.exit_status, 0) << pulses.err;
    EXPECT_EQ(pulses.out.rfind("start_s,width_us,read_as,exact_class,address,word\n", 0), 0u);
    // Thirteen pulses of the sync, thirteen of the word and the header line.
    EXPECT_EQ(std::count(pulses.out.begin(), pulses.out.end(), '\n'), 27)
        << "the header, 26 pulses";
    ProcessResult report = run_process({QARNBUS_BINARY, "-m1", listing, "--report=-"}, capture);
    EXPECT_EQ(report.exit_status, 0) << report.err;
    EXPECT_EQ(report.out.rfind("<!DOCTYPE html>\n", 0), 0u);
    // The dash must not have been taken as the name of a file.
    EXPECT_FALSE(fs::exists("-"));
    ProcessResult both = run_process({QARNBUS_BINARY, "-m1", "--pulses=-", "--report=-"}, capture);
    // Two outputs would be mixed on one stream, so the program refuses the options and exits with
    // 1.
    EXPECT_EQ(both.exit_status, 1);
    EXPECT_EQ(both.err,
              "qarnbus: --pulses=- and --report=- cannot both write to standard output\n");
}

// Two failures at different times: a path that cannot be opened, found before anything is printed,
// and a file that opens but cannot be written.
TEST(Report, AFileThatCannotBeCreatedStopsTheRun)
{
    ProcessResult r = run_process({QARNBUS_BINARY, "-m0", "--report=/nonexistent/r.html"},
                                  siggen::to_vcd("idle 1ms\nsync\n"));
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_NE(r.err.find("qarnbus: cannot create /nonexistent/r.html: "), std::string::npos);
    EXPECT_EQ(r.out, "");
    // On Linux /dev/full opens normally and fails every write for lack of space, so the error
    // appears only when the page is written out.
    r = run_process({QARNBUS_BINARY, "-m0", "--report=/dev/full"},
                    siggen::to_vcd("idle 1ms\nsync\n"));
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_NE(r.err.find("qarnbus: /dev/full: No space left on device\n"), std::string::npos);
}

}  // namespace
