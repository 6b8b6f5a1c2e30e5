// SPDX-License-Identifier: GPL-3.0-or-later
// --against: fault events held against the edges of the capture's other
// channels, on captures whose cause is known (qarngen's coupled channels).
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "siggen.h"
#include "support/run_process.h"

namespace {

// A row of the table: channel, kind, near, events, chance in %, ratio,
// p-value text, the delay's median in us, associated.
struct TableRow {
    std::string channel, kind;
    uint64_t near = 0, events = 0;
    double chance_percent = 0;
    std::string p;
    // Stays NAN when the row prints no delay; EXPECT_NEAR then fails, as no comparison with NAN
    // holds.
    double delay_us = NAN;
    bool associated = false;
};

// The rows of --against's table on the error stream, by "channel kind".
std::map<std::string, TableRow> table_of(const std::string& err)
{
    // Keyed and sorted by name, so the order in which the rows were printed is lost; a test of
    // that order has to search the text itself.
    std::map<std::string, TableRow> rows;
    std::istringstream lines(err);
    std::string line;
    bool in_table = false;
    bool ours = false;
    while (std::getline(lines, line)) {
        // Latches at the report's first line: from there to the end of the error stream each line,
        // in the table or after it, must fit in 80 columns.
        ours = ours || line.starts_with("qarnbus: fault events near");
        if (ours) {
            EXPECT_LE(line.size(), 80u) << line;
        }
        if (line.starts_with("qarnbus: channel  kind")) {
            in_table = true;
            continue;
        }
        if (!in_table)
            continue;
        // Drops the 9 characters of "qarnbus: ", so that the first word is the channel.
        std::istringstream words(line.substr(9));
        TableRow r;
        std::string chance, ratio, delay, unit, mark;
        // The seven leading fields are required, and near and events must read as numbers. A
        // footnote starting with "*" or a line of prose therefore ends the table, and what follows
        // is skipped until another heading.
        if (line.starts_with("qarnbus: *") ||
            !(words >> r.channel >> r.kind >> r.near >> r.events >> chance >> ratio >> r.p)) {
            in_table = false;
            continue;
        }
        // stod stops at the first character that is not part of the number, so a percent sign
        // attached to it does no harm.
        r.chance_percent = std::stod(chance);
        // The delay is optional and is brought to microseconds: "1.5 ms" becomes 1500. A unit
        // other than us or ms is taken as seconds.
        if (words >> delay >> unit) {
            double scale = unit == "us" ? 1 : unit == "ms" ? 1e3 : 1e6;
            r.delay_us = std::stod(delay) * scale;
        }
        // If the delay or its unit was missing, the stream has already failed and this read fails
        // too, so a row without a delay is never associated.
        r.associated = static_cast<bool>(words >> mark) && mark == "*";
        rows[r.channel + " " + r.kind] = r;
    }
    return rows;
}

// Messages with syncs, between edges of `relay` (which puts a spike or a
// split on the line 30 us after each edge) and of `other` (independent).
std::string relay_capture(int messages)
{
    // The two idles alone make a message at least 4 ms long, so the number of messages decides how
    // many channel edges fall inside the capture: 800 of them run for more than 3.2 s.
    return siggen::to_vcd(
        "channel relay 400ms 150ms couple 2us 30us\n"
        "channel other 300ms 200ms\n"
        "repeat " +
        std::to_string(messages) +
        "\n"
        "sync\nword 0x021\nword 0x155\nword 0x2AA\nidle 1ms\n"
        "sync\nword 0x010\nword 0x1FF\nidle 3ms\n"
        "end\n");
}

TEST(Against, TheCouplingChannelIsAssociatedWithItsDelayTheIndependentOneIsNot)
{
    std::string capture = relay_capture(800);
    ProcessResult run = run_qarnbus({"-m0", "--against=relay,other"}, capture);
    ASSERT_EQ(run.exit_status, 0) << run.err;
    std::map<std::string, TableRow> rows = table_of(run.err);
    ASSERT_FALSE(rows.empty()) << run.err;
    uint64_t glitches = 0;
    // Which kinds of fault the glitches turn into is not fixed, so a kind without a row is passed
    // over.
    for (const char* kind : {"spike", "split", "merged"}) {
        auto relay = rows.find(std::string("relay ") + kind);
        if (relay == rows.end())
            continue;
        glitches += relay->second.events;
        // Every glitch comes from an edge of the relay, 30 us after it.
        EXPECT_EQ(relay->second.near, relay->second.events) << kind;
        // A row of fewer than five events is held only to having all of them near an edge, not to
        // the mark or the median delay.
        if (relay->second.events >= 5) {
            EXPECT_TRUE(relay->second.associated) << kind << "\n" << run.err;
            EXPECT_NEAR(relay->second.delay_us, 30.0, 1.0) << kind;
        }
    }
    // Keeps the loop above from passing on nothing: if every relay row were missing, no
    // expectation in it would have run.
    EXPECT_GE(glitches, 20u) << run.err;
    for (const auto& [name, row] : rows) {
        if (row.channel == "other") {
            EXPECT_FALSE(row.associated) << name << "\n" << run.err;
        }
    }
    // The strongest association comes first.
    EXPECT_NE(run.err.find("qarnbus: relay "), std::string::npos);
    // Compares positions in the printed text. If the other channel has no row, find returns npos,
    // the largest value, and the order still holds.
    EXPECT_LT(run.err.find("qarnbus: relay "), run.err.find("qarnbus: other "));
    // Three spaces after the prefix tell this indented line from a table row, which has one.
    EXPECT_NE(run.err.find("qarnbus:   relay, "), std::string::npos) << run.err;
}

TEST(Against, AllTakesEveryOneBitChannelButTheLine)
{
    std::string capture = relay_capture(50);
    ProcessResult named = run_qarnbus({"-m0", "--against=relay,other"}, capture);
    ProcessResult all = run_qarnbus({"-m0", "--against=all"}, capture);
    ASSERT_EQ(all.exit_status, 0) << all.err;
    std::map<std::string, TableRow> rows = table_of(all.err);
    for (const auto& [name, row] : rows) {
        EXPECT_NE(row.channel, "line") << name;
    }
    // Compares the number of rows only: "all" must give as many as naming both channels does.
    EXPECT_EQ(rows.size(), table_of(named.err).size()) << all.err;
}

// Edges every second exactly, a window from 20 ms before to 10 ms after:
// 9 edges of the 10 s capture cover 270 ms, 2.7 % of it, however many
// faults fall near them.
TEST(Against, TheChanceIsTheShareOfTheCaptureInTheWindows)
{
    std::string capture = siggen::to_vcd(
        "channel tick 1s 0\n"
        "spikes 2us 20us 40\n"
        "repeat 400\nsync\nword 0x021\nword 0x155\nidle 10.3ms\nend\n");
    // The timestamps are in nanoseconds, so this is 10 s. The expected 2.7 % is 9 windows of 30
    // ms, 270 ms, over exactly that length; changing the repeat count or the idle changes the
    // share, and the test stops here.
    ASSERT_NE(capture.find("#10000000000\n"), std::string::npos) << "a capture of 10 s";
    ProcessResult run =
        run_qarnbus({"-m0", "--against=tick", "--against-window=20ms,10ms"}, capture);
    ASSERT_EQ(run.exit_status, 0) << run.err;
    std::map<std::string, TableRow> rows = table_of(run.err);
    // Must come before the lookup below, since operator[] would insert an empty row with a chance
    // of 0.
    ASSERT_TRUE(rows.contains("tick spike")) << run.err;
    // The value is parsed from the table's text, so this checks the figure as printed, after its
    // rounding.
    EXPECT_DOUBLE_EQ(rows["tick spike"].chance_percent, 2.7) << run.err;
    // The sentence is searched for in two pieces, so a line break between "before" and "it" does
    // not matter.
    EXPECT_NE(run.err.find("from 20.00 ms before"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("it to 10.00 ms after"), std::string::npos) << run.err;
}

TEST(Against, AChannelTheCaptureLacksIsRefusedAsTheLineIs)
{
    std::string capture = relay_capture(3);
    // One good name does not save the list: the misspelt one refuses the whole run, with status 2
    // and no table.
    ProcessResult run = run_qarnbus({"-m0", "--against=relay,relya"}, capture);
    EXPECT_EQ(run.exit_status, 2);
    EXPECT_NE(run.err.find("--against: no 1-bit channel named 'relya'; the capture has 'line', "
                           "'relay', 'other'"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(run.err.find("channel  kind"), std::string::npos) << run.err;
    // The line is a 1-bit channel of the capture and is listed as such above, yet it is refused
    // with a message of its own.
    ProcessResult line = run_qarnbus({"-m0", "--against=relay,line"}, capture);
    EXPECT_EQ(line.exit_status, 2);
    EXPECT_NE(line.err.find("--against: 'line' is the bus line: name other channels"),
              std::string::npos)
        << line.err;
}

TEST(Against, ItsOptionsAreCheckedBeforeTheCaptureIsRead)
{
    // In turn: a window without --against, a number without a unit, and a window of zero length.
    struct Case {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{"--against-window=20ms"}, "which is not asked for"},
        {{"--against=all", "--against-window=20"}, "give a duration, as 20ms"},
        {{"--against=all", "--against-window=0ms"}, "give a duration"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        args.push_back("-m0");
        // An empty capture is not an error by itself, so the status of 1 comes from the options;
        // faults found with the capture at hand give 2.
        ProcessResult run = run_qarnbus(args, "");
        EXPECT_EQ(run.exit_status, 1) << c.args[0];
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    }
}

TEST(Against, ACaptureWithoutFaultsSaysSo)
{
    // With 5 ms of idle in each of 50 messages the capture lasts over 250 ms, longer than the
    // channel's 100 ms period. It is the faults that are lacking here, not the edges, and the run
    // still succeeds.
    std::string capture =
        siggen::to_vcd("channel tick 100ms 0\nrepeat 50\nsync\nword 0x021\nidle 5ms\nend\n");
    ProcessResult run = run_qarnbus({"-m0", "--against=tick"}, capture);
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_NE(run.err.find("qarnbus: no fault events"), std::string::npos) << run.err;
}

}  // namespace
