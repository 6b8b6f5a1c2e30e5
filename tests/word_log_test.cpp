// SPDX-License-Identifier: GPL-3.0-or-later
// --words and --vcd: every result of read_word with the capture times of its
// first edge and of its return, and the line with the results over it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "capture/capture.h"
#include "platform/host/input/line_replay.h"
#include "platform/host/outputs/vcd_output.h"
#include "platform/host/outputs/word_log.h"
#include "siggen.h"
#include "support/bus_test.h"
#include "support/files.h"
#include "support/run_process.h"
#include "support/scratch_dir_test.h"
#include "support/vcd_text.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, separator))
        parts.push_back(part);
    if (!text.empty() && text.back() == separator && separator == ',')
        parts.push_back("");
    return parts;
}

uint64_t ns_of(const std::string& seconds)  // "12.000345678"
{
    size_t dot = seconds.find('.');
    EXPECT_EQ(seconds.size() - dot, 10u) << seconds << ": 9 decimals";
    return std::stoull(seconds.substr(0, dot)) * 1000000000 + std::stoull(seconds.substr(dot + 1));
}

struct Row {
    uint64_t start_ns;
    uint64_t end_ns;
    std::string result, text, category, payload, warnings;
    std::string address, zero_min, zero_max, one_min, one_max;
};

// The rows of a --words file, its form checked on the way.
std::vector<Row> parse_words(const std::string& csv)
{
    std::vector<Row> rows;
    EXPECT_EQ(csv.find('\r'), std::string::npos) << "LF line ends";
    EXPECT_TRUE(!csv.empty() && csv.back() == '\n');
    std::vector<std::string> lines = split(csv, '\n');
    EXPECT_FALSE(lines.empty());
    if (lines.empty())
        return rows;
    EXPECT_EQ(lines[0],
              "start_s,end_s,result,text,category,payload,warnings,address,"
              "zero_min_us,zero_max_us,one_min_us,one_max_us");
    for (size_t i = 1; i < lines.size(); i++) {
        std::vector<std::string> f = split(lines[i], ',');
        EXPECT_EQ(f.size(), 12u) << lines[i];
        if (f.size() != 12)
            continue;
        rows.push_back({ns_of(f[0]), ns_of(f[1]), f[2], f[3], f[4], f[5], f[6], f[7], f[8], f[9],
                        f[10], f[11]});
    }
    return rows;
}

// The items of the live display, as their text: " syn", " 012", and the
// reset and key lines; the " !!!" marks are no results.
std::vector<std::string> display_items(const std::string& out)
{
    std::vector<std::string> items;
    for (const std::string& line : split(out, '\n')) {
        if (line.rfind(" 0x", 0) == 0) {
            items.push_back(line.substr(7));
            continue;
        }
        for (size_t i = 0; i + 4 <= line.size(); i += 4) {
            std::string item = line.substr(i + 1, 3);
            if (item != "!!!")
                items.push_back(item);
        }
    }
    return items;
}

// The times of the capture's falling edges, from qarngen's VCD in ns.
std::set<uint64_t> falling_edges(const std::string& vcd)
{
    std::set<uint64_t> falls;
    uint64_t now = 0;
    for (const std::string& line : split(vcd, '\n')) {
        if (line.size() > 1 && line[0] == '#')
            now = std::stoull(line.substr(1));
        else if (line == "0!")
            falls.insert(now);
    }
    return falls;
}

fs::path scratch(const std::string& name)
{
    fs::path dir = fs::path(testing::TempDir()) / ("word_log_" + std::to_string(getpid()));
    fs::create_directories(dir);
    return dir / name;
}

// The traffic of most cases: words with warnings, leading ones, a stop bit
// lost, a long pulse inside a word whose rest starts the next one, a bus
// that falls idle, and the capture's end.
constexpr const char* kTraffic =
    "idle 1ms\nsync\nword 0x012\npulse one\npulse one\nword 0x134\n"
    "word 0x2AB b2=320us\nword 0x0AA b3=50us b5=720us\n"
    "word 0x155 stoplost\nsync\nword 0x123\n"
    "pulse zero\npulse zero\npulse 900us\nword 0x1E1\n"
    "sync\nword 0x2CD\nidle 30ms\nsync\nword 0x301\n";

struct LoggedRun {
    ProcessResult process;
    std::string words;
    std::string vcd;
};

LoggedRun run_logged(std::vector<std::string> args, const std::string& capture,
                     const std::string& tag)
{
    fs::path words = scratch(tag + ".csv");
    fs::path vcd = scratch(tag + ".vcd");
    args.insert(args.begin(), QARNBUS_BINARY);
    args.push_back("--words=" + words.string());
    args.push_back("--vcd=" + vcd.string());
    LoggedRun run{run_process(args, capture), read_file(words), read_file(vcd)};
    return run;
}

TEST(WordsFile, RowsAreTheDisplaysItemsTimedOnTheCapturesEdges)
{
    std::string capture = siggen::to_vcd(kTraffic);
    LoggedRun run = run_logged({"-m0"}, capture, "display");
    ASSERT_EQ(run.process.exit_status, 0) << run.process.err;
    ProcessResult plain = run_process({QARNBUS_BINARY, "-m0"}, capture);
    EXPECT_EQ(run.process.out, plain.out) << "the display is the same with the files";

    std::vector<Row> rows = parse_words(run.words);
    std::vector<std::string> texts;
    for (const Row& r : rows)
        texts.push_back(r.text);
    EXPECT_EQ(texts, display_items(plain.out));
    ASSERT_GE(rows.size(), 12u);

    std::set<uint64_t> falls = falling_edges(capture);
    uint64_t last_end = 0;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        // After 30 ms of idle line the start read found no pulse: the word
        // began where that wait did, at the last one's return.
        if (&r - rows.data() == 12) {
            EXPECT_EQ(r.text, "800");
            EXPECT_EQ(r.start_ns, last_end);
            last_end = r.end_ns;
            continue;
        }
        EXPECT_LE(r.start_ns, r.end_ns);
        EXPECT_LE(last_end, r.end_ns);
        last_end = r.end_ns;
        if (r.text == "user key abort") {
            EXPECT_EQ(r.start_ns, r.end_ns);
        } else if (r.text != "reset (no pulse)") {
            EXPECT_TRUE(falls.count(r.start_ns)) << r.start_ns << " ns is no falling edge";
        }
        int result = std::stoi(r.result, nullptr, 16);
        char hex[8];
        std::snprintf(hex, sizeof hex, "%03X", result & 0xFFF);
        if (result > 0 && result < 0x8000) {
            EXPECT_EQ(r.text, hex) << r.result;
        }
    }
    // The sync's first zero, then the first word's start pulse 4.2 ms later.
    EXPECT_EQ(rows[0].start_ns, 1000000u);
    EXPECT_EQ(rows[1].start_ns, 5200000u);
    EXPECT_EQ(rows[1].category + rows[1].payload, "address0x12");
    EXPECT_EQ(rows[3].warnings, "volatile 0 (bit 2)");
    EXPECT_EQ(rows[4].warnings, "too short pulse (bit 3); too long pulse (bit 5)");
    EXPECT_EQ(rows[5].warnings, "stop bit lost");
    EXPECT_EQ(rows[8].text, "reset (long pulse)");
    EXPECT_EQ(rows[9].start_ns, rows[8].start_ns) << "the rest of the long pulse is its start";
}

TEST(WordsFile, EveryModeLogsEveryResultItReads)
{
    std::string capture = siggen::to_vcd(kTraffic);
    std::vector<Row> all = parse_words(run_logged({"-m0"}, capture, "m0").words);
    ASSERT_GE(all.size(), 12u);
    auto prefix = [&all](size_t n) {
        return std::vector<Row>(all.begin(), all.begin() + static_cast<long>(n));
    };
    auto trigger =
        std::find_if(all.begin(), all.end(), [](const Row& r) { return r.text == "134"; });
    struct {
        std::vector<std::string> args;
        size_t rows;  // of the display's
    } const cases[] = {
        {{"-m1"}, all.size()},
        {{"-m1", "-b3"}, all.size()},  // wraps
        {{"-m2", "-t0x134", "-d2"}, static_cast<size_t>(trigger - all.begin()) + 3},
        {{"-m3", "-b4"}, 5},  // the fifth finds the buffer full and is not stored
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
        LoggedRun run = run_logged(c.args, capture, "mode");
        EXPECT_EQ(run.process.exit_status, 0) << run.process.err;
        std::vector<Row> rows = parse_words(run.words);
        ASSERT_EQ(rows.size(), c.rows);
        std::vector<Row> expected = prefix(c.rows);
        for (size_t i = 0; i < rows.size(); i++) {
            EXPECT_EQ(rows[i].text, expected[i].text) << i;
            EXPECT_EQ(rows[i].start_ns, expected[i].start_ns) << i;
            EXPECT_EQ(rows[i].end_ns, expected[i].end_ns) << i;
        }
    }
}

TEST(WordsFile, IsCurrentWhileTheCaptureWaitsForInput)
{
    std::string head = siggen::to_vcd("idle 1ms\nsync\nword 0x012\nword 0x134\nidle 5ms\n");
    std::string full = siggen::to_vcd(
        "idle 1ms\nsync\nword 0x012\nword 0x134\nidle 5ms\n"
        "word 0x2AB\n");
    ASSERT_EQ(full.compare(0, head.size(), head), 0);
    fs::path words = scratch("live.csv");
    fs::path vcd = scratch("live.vcd");
    fs::path pulses = scratch("live-pulses.csv");
    std::string rows_seen, vcd_seen, pulses_seen;
    int piece = 0;
    StreamedRun run;
    run.timeout_seconds = 60;
    run.next_input = [&]() -> std::string_view {
        switch (piece++) {
        case 0:
            return head;
        case 1:
            // The program now waits for the rest.  The pulses are flushed
            // after the rows: both are waited for.
            for (int i = 0; i < 1000 &&
                            (std::count(rows_seen.begin(), rows_seen.end(), '\n') < 4 ||
                             std::count(pulses_seen.begin(), pulses_seen.end(), '\n') < 1 + 3 * 13);
                 i++) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                if (fs::exists(words) && fs::exists(pulses)) {  // created once the run begins
                    rows_seen = read_file(words);
                    pulses_seen = read_file(pulses);
                }
            }
            vcd_seen = read_file(vcd);
            return std::string_view(full).substr(head.size());
        default:
            return {};
        }
    };
    StreamedResult r =
        run_process_streamed({QARNBUS_BINARY, "-m0", "--words=" + words.string(),
                              "--vcd=" + vcd.string(), "--pulses=" + pulses.string()},
                             run);
    EXPECT_EQ(r.exit_status, 0) << r.err;
    std::vector<Row> rows = parse_words(rows_seen);
    ASSERT_EQ(rows.size(), 3u) << rows_seen;
    EXPECT_EQ(rows[2].text, "134");
    EXPECT_NE(vcd_seen.find("\ns012 !\"\n"), std::string::npos) << vcd_seen;
    // The header, and the thirteen pulses of each of the three results.
    EXPECT_EQ(std::count(pulses_seen.begin(), pulses_seen.end(), '\n'), 1 + 3 * 13) << pulses_seen;
    EXPECT_EQ(parse_words(read_file(words)).size(), 6u) << "syn 012 134 2AB, reset, key";
}

TEST(WordsFile, AFileThatCannotBeWrittenIsNamedAndLosesTheRun)
{
    std::string capture = siggen::to_vcd("idle 1ms\nsync\nword 0x012\n");
    struct {
        std::string option;
        std::string message;
        bool runs;
    } const cases[] = {
        {"--words=/nonexistent/w.csv", "qarnbus: cannot create /nonexistent/w.csv: ", false},
        {"--vcd=/nonexistent/w.vcd", "qarnbus: cannot create /nonexistent/w.vcd: ", false},
        {"--words=/dev/full", "qarnbus: /dev/full: No space left on device\n", true},
        {"--vcd=/dev/full", "qarnbus: /dev/full: No space left on device\n", true},
        {"--pulses=/dev/full", "qarnbus: /dev/full: No space left on device\n", true},
        {"--gtkw=/dev/full", "qarnbus: /dev/full: No space left on device\n", true},
    };
    const fs::path vcd = scratch("full.vcd");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option);
        std::vector<std::string> args = {QARNBUS_BINARY, "-m0", c.option};
        if (c.option.starts_with("--gtkw"))
            args.push_back("--vcd=" + vcd.string());  // which the save file needs
        ProcessResult r = run_process(args, capture);
        EXPECT_EQ(r.exit_status, 1);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.out.empty(), !c.runs) << r.out;
    }
}

// ---- The start of each kind of result, in the machine ----

class WordStartTest : public BusTest {
protected:
    // The rows of `words` results read from the traffic.
    std::vector<Row> decode(const char* traffic, int words)
    {
        fs::path csv = scratch("start.csv");
        replay(traffic);
        EXPECT_TRUE(word_log_open(csv.c_str(), nullptr));
        timer_setup(0);
        for (int i = 0; i < words; i++)
            read_word();
        EXPECT_TRUE(word_log_close());
        return parse_words(read_file(csv));
    }
};

TEST_F(WordStartTest, EachResultStartsAtItsFirstPulse)
{
    constexpr uint64_t ms = 1000000, us = 1000;
    // The end of a pulse is seen a poll later; a wait begins a few port
    // accesses after the last result's return.
    struct {
        const char* name;
        const char* traffic;
        size_t row;
        const char* text;
        uint64_t start_from;  // its start, in a window of `slack`
        uint64_t slack;
    } const cases[] = {
        {"sync after a failed pass: its first zero",
         "idle 1ms\npulse zero\npulse zero\npulse one\nsync\n", 0, "syn", 2200 * us, 0},
        {"leading ones are not the word's", "idle 1ms\nsync\npulse one\npulse one\nword 0x123\n", 1,
         "123", 6400 * us, 0},
        {"a long pulse in the data: its edge",
         "idle 1ms\nsync\npulse zero\npulse zero\npulse 900us\nidle 1ms\n", 1, "reset (long pulse)",
         5800 * us, 0},
        {"no pulse in the data: its wait", "idle 1ms\nsync\npulse zero\nidle 60ms\n", 1,
         "reset (no pulse)", 5400 * us, 10 * us},
        // The start read times out (25.6 ms of the 30), the word's start
        // pulse is its first data pulse and its bit 10 the stop: lost.
        {"no pulse for the start: its wait", "idle 1ms\nsync\nidle 30ms\nword 0x0AA\n", 1, "954",
         5100 * us, 10 * us},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        std::vector<Row> rows = decode(c.traffic, 2);
        ASSERT_EQ(rows.size(), 2u);
        EXPECT_EQ(rows[0].text, "syn");
        const Row& r = rows[c.row];
        EXPECT_EQ(r.text, c.text);
        EXPECT_GE(r.start_ns, c.start_from);
        EXPECT_LE(r.start_ns, c.start_from + c.slack);
        EXPECT_GT(r.end_ns, r.start_ns);
        if (std::string(c.text) == "reset (no pulse)") {
            EXPECT_NEAR(static_cast<double>(r.end_ns - r.start_ns), 25.6 * ms, 0.1 * ms);
        }
    }
}

// ---- The VCD ----

TEST(VcdFile, HoldsTheLineAndEachResultFromItsStartToItsEnd)
{
    std::string capture = siggen::to_vcd(kTraffic);
    LoggedRun run = run_logged({"-m0"}, capture, "vcd");
    ASSERT_EQ(run.process.exit_status, 0) << run.process.err;
    std::vector<VcdChange> changes = vcd_changes(run.vcd);

    std::vector<VcdChange> line, expected_line;
    std::vector<VcdChange> words;
    // The warning and pulse variables are pulse_widths_test's.
    for (const VcdChange& c : changes)
        if (c.var == "line" || c.var == "word")
            (c.var == "line" ? line : words).push_back(c);
    for (const VcdChange& c : vcd_changes(capture))
        if (expected_line.empty() || expected_line.back().value != c.value)
            expected_line.push_back({c.ns, "line", c.value});
    EXPECT_EQ(line, expected_line) << "the capture's line, edge for edge";

    // Each text from its start (or the end of the one before) to its end.
    std::vector<VcdChange> expected_words = {{0, "word", ""}};
    uint64_t free_from = 0;
    for (const Row& r : parse_words(run.words)) {
        uint64_t start = std::max(r.start_ns, free_from);
        std::string text = r.text;
        std::replace(text.begin(), text.end(), ' ', '_');
        if (expected_words.back().ns == start)
            expected_words.back().value = text;
        else
            expected_words.push_back({start, "word", text});
        if (r.end_ns > start)
            expected_words.push_back({r.end_ns, "word", ""});
        free_from = std::max(r.end_ns, start);
    }
    EXPECT_EQ(words, expected_words);
}

// The pulse variable with --vcd alone: each pulse's class and its width to
// the nearest tenth of a microsecond, carried into the whole where it
// rounds up; and at the word's first edge the line's change, then the
// pulse, the word and its warning, the order in which they come.
TEST(VcdFile, PulseTextsAreRoundedAndATimestampsChangesInOrder)
{
    std::string capture =
        siggen::to_vcd("idle 1ms\nsync\nword 0x012 b1=650.04us b2=303.56us b5=320.95us\n");
    fs::path vcd = scratch("pulses.vcd");
    ProcessResult r = run_process({QARNBUS_BINARY, "-m0", "--vcd=" + vcd.string()}, capture);
    ASSERT_EQ(r.exit_status, 0) << r.err;
    std::string text = read_file(vcd);
    std::vector<std::string> pulses;
    for (const VcdChange& c : vcd_changes(text))
        if (c.var == "pulse" && !c.value.empty())
            pulses.push_back(c.value);
    // The sync's thirteen pulses, then the word's start pulse and bits.
    ASSERT_GE(pulses.size(), 26u) << text;
    EXPECT_EQ(pulses[13 + 1 + 1], "1:650.0");
    EXPECT_EQ(pulses[13 + 1 + 2], "V0:303.6");
    EXPECT_EQ(pulses[13 + 1 + 5], "V0:321.0");
    const uint64_t start = *std::next(falling_edges(capture).begin(), 13);
    EXPECT_NE(text.find("\n#" + std::to_string(start) + "\n0!\ns0:200.0 !$\ns812 !\"\n1!#\n#"),
              std::string::npos)
        << text;
}

class VcdFileEnd : public BusTest {};

// The file ends at the time the run has reached when it closes, later than
// its last change.
TEST_F(VcdFileEnd, EndsAtTheTimeReached)
{
    fs::path vcd = scratch("end.vcd");
    replay("idle 1ms\nsync\nword 0x012\n");
    ASSERT_TRUE(word_log_open(nullptr, vcd.c_str()));
    timer_setup(0);
    while (!bus_capture_ended(pc_at.now_ns))
        read_word();
    advance_ns(123456);
    const uint64_t reached = pc_at.now_ns;
    ASSERT_TRUE(word_log_close());
    std::string text = read_file(vcd);
    EXPECT_TRUE(text.ends_with("\n#" + std::to_string(reached) + "\n"))
        << text.substr(text.size() - 80);
}

// ---- The copy of the capture ----

// A dump as its readers see it: each declaration with its scope path, and
// each variable's changes in ns, by identifier and by path.
struct Dump {
    std::vector<std::string> declarations;  // "tb.dut|reg|2|$|state [1:0]"
    std::map<std::string, std::string> path_ids;
    std::map<std::string, std::vector<std::pair<uint64_t, std::string>>> changes;  // by id
    uint64_t end_ns = 0;  // the last timestamp

    std::vector<std::pair<uint64_t, std::string>> of(const std::string& path) const
    {
        auto id = path_ids.find(path);
        EXPECT_NE(id, path_ids.end()) << path;
        if (id == path_ids.end())
            return {};
        auto c = changes.find(id->second);
        return c == changes.end() ? std::vector<std::pair<uint64_t, std::string>>() : c->second;
    }
};

// A vector value as wide as its variable, as VCD extends one (0 before a
// leading 1, else its leading digit), and values in lower case: how
// GTKWave's converters write them.
std::string normalized(std::string value, size_t width)
{
    for (char& c : value)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (value[0] != 'b' || value.size() < 2 || value.size() - 1 >= width)
        return value;
    char fill = value[1] == '1' ? '0' : value[1];
    value.insert(1, width - (value.size() - 1), fill);
    return value;
}

Dump parse_dump(const std::string& vcd, const std::string& skipped_scope = "",
                bool normalize = false)
{
    Dump dump;
    std::map<std::string, size_t> widths;
    std::istringstream in(vcd);
    std::string token, path;
    std::vector<size_t> ends;
    uint64_t now = 0, mul = 1, div = 1;
    bool body = false, skipping = false;
    auto block = [&in]() {
        std::vector<std::string> words;
        std::string w;
        while (in >> w && w != "$end")
            words.push_back(w);
        return words;
    };
    while (in >> token) {
        if (!body) {
            if (token == "$scope") {
                std::vector<std::string> w = block();
                ends.push_back(path.size());
                path += (path.empty() ? "" : ".") + w.at(1);
                skipping = path == skipped_scope;
            } else if (token == "$upscope") {
                block();
                path.resize(ends.back());
                ends.pop_back();
                skipping = false;
            } else if (token == "$var") {
                std::vector<std::string> w = block();
                std::string reference = w.at(3) + (w.size() > 4 ? " " + w[4] : "");
                std::string full =
                    (path.empty() ? "" : path + ".") + w[3] + (w.size() > 4 ? w[4] : "");
                if (skipping)
                    continue;
                dump.declarations.push_back(path + "|" + w[0] + "|" + w[1] + "|" + w[2] + "|" +
                                            reference);
                dump.path_ids[full] = w[2];
                widths[w[2]] = std::stoul(w[1]);
            } else if (token == "$timescale") {
                std::string t;
                for (const std::string& w : block())
                    t += w;
                uint64_t count = std::stoull(t);
                std::string unit = t.substr(t.find_first_not_of("0123456789"));
                int exponent = unit == "s"    ? 9
                               : unit == "ms" ? 6
                               : unit == "us" ? 3
                               : unit == "ns" ? 0
                               : unit == "ps" ? -3
                                              : -6;
                mul = count, div = 1;
                for (; exponent > 0; exponent--)
                    mul *= 10;
                for (; exponent < 0; exponent++)
                    div *= 10;
            } else if (token == "$enddefinitions") {
                block();
                body = true;
            } else if (token[0] == '$') {
                block();
            }
            continue;
        }
        if (token == "$comment") {
            block();
        } else if (token[0] == '$') {
            continue;
        } else if (token[0] == '#') {
            now = dump.end_ns = std::stoull(token.substr(1)) * mul / div;
        } else if (std::string("bBrRsS").find(token[0]) != std::string::npos) {
            std::string id;
            in >> id;
            dump.changes[id].push_back({now, normalize ? normalized(token, widths[id]) : token});
        } else {
            dump.changes[token.substr(1)].push_back({now, token.substr(0, 1)});
        }
    }
    return dump;
}

TEST(VcdCopy, HoldsEveryScopeVariableAndChangeOfTheCapture)
{
    // A simulator's dump: nested scopes, aliases, vectors with x, an
    // integer, a real, an event, $dumpoff; in 1 ps.
    std::string capture = read_fixture("bus_icarus.vcd");
    LoggedRun run = run_logged({"-m0", "--line=bench.prb.pin"}, capture, "copy");
    ASSERT_EQ(run.process.exit_status, 0) << run.process.err;
    Dump original = parse_dump(capture);
    Dump copy = parse_dump(run.vcd, "qarnbus");
    EXPECT_EQ(copy.declarations, original.declarations);
    ASSERT_GE(original.changes.size(), 6u);
    for (const auto& [id, changes] : original.changes) {
        SCOPED_TRACE(id);
        EXPECT_EQ(copy.changes[id], changes);
    }
    // The words, in a scope of their own.
    std::vector<std::string> declared = parse_dump(run.vcd).declarations;
    ASSERT_GE(declared.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(declared.end() - 3, declared.end()),
              (std::vector<std::string>{"qarnbus|string|0|!!\"|word", "qarnbus|wire|1|!!#|warning",
                                        "qarnbus|string|0|!!$|pulse"}));
    std::vector<std::string> words;
    for (const auto& change : parse_dump(run.vcd).of("qarnbus.word"))
        if (change.second.size() > 1)
            words.push_back(change.second.substr(1));
    EXPECT_EQ(words, (std::vector<std::string>{"syn", "012", "134", "2AB", "reset_(no_pulse)",
                                               "user_key_abort"}));
}

// The traffic with the line as bit 3 of a vector, gpio[3], the other bits
// changing beside it.
std::string in_vector(const std::string& vcd)
{
    std::string out;
    std::istringstream in(vcd);
    std::string line;
    int n = 0;
    while (std::getline(in, line)) {
        if (line == "$var wire 1 ! line $end")
            line = "$var wire 4 ! gpio [3:0] $end";
        else if (line == "0!" || line == "1!")
            line = std::string("b") + line[0] + (n++ % 2 ? "010" : "101") + " !";
        out += line + "\n";
    }
    return out;
}

// The copy read back by the program, with the same options: the same
// display, and the same note on the line when the capture had others.
TEST(VcdCopy, ReadsBackAsTheCaptureItCameFrom)
{
    struct {
        const char* name;
        std::string capture;
        std::vector<std::string> args;
        bool note;  // on the line taken
    } const cases[] = {
        {"one line", siggen::to_vcd(kTraffic), {"-m0"}, false},
        {"sigrok, 8 channels", read_fixture("bus_sigrok_8ch.vcd"), {"-m0"}, true},
        {"simulator, by name",
         read_fixture("bus_icarus_clk_first.vcd"),
         {"-m1", "--line=tb.dut.busy"},
         false},
        {"simulator, an alias",
         read_fixture("bus_icarus.vcd"),
         {"-m0", "--line=bench.prb.pin"},
         false},
        {"simulator, the first", read_fixture("bus_icarus_clk_first.vcd"), {"-m0"}, true},
        {"a bit of a vector",
         in_vector(siggen::to_vcd(kTraffic)),
         {"-m0", "--line=gpio[3]"},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoggedRun run = run_logged(c.args, c.capture, "readback");
        ASSERT_EQ(run.process.exit_status, 0) << run.process.err;
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), QARNBUS_BINARY);
        ProcessResult again = run_process(args, run.vcd);
        EXPECT_EQ(again.exit_status, 0) << again.err;
        // Where the line is taken by its name, the words are there to compare;
        // the first of several 1-bit variables is here a clock, and only noted.
        if (!c.note) {
            EXPECT_NE(run.process.out.find(" syn"), std::string::npos) << run.process.out;
        }
        EXPECT_EQ(again.out, run.process.out);
        auto note = [](const std::string& err) {
            size_t at = err.find("qarnbus: bus line");
            return at == std::string::npos ? "" : err.substr(at, err.find('\n', at) + 1 - at);
        };
        EXPECT_EQ(note(run.process.err).empty(), !c.note) << run.process.err;
        // The copy has one 1-bit variable more, the warning wire after the
        // capture's: the same line is taken.
        auto taken = [](const std::string& n) { return n.substr(0, n.find(" (")); };
        std::string before = note(run.process.err), after = note(again.err);
        if (before.empty()) {
            EXPECT_TRUE(after.empty() || taken(after) == "qarnbus: bus line 'line'") << after;
        } else {
            EXPECT_EQ(taken(after), taken(before));
        }
    }
}

// --vcd-channels: the capture's variables that the copy declares, and the
// copy read back with the line named as in it: the same words whatever is
// left out.  Eight sigrok channels, the bus on D3, a clock on D0.
TEST(VcdCopy, ChannelsChooseWhatIsCopiedTheWordsStay)
{
    const std::string capture = read_fixture("bus_sigrok_8ch.vcd");
    const LoggedRun all = run_logged({"-m0", "--line=D3"}, capture, "channels_default");
    ASSERT_EQ(all.process.exit_status, 0) << all.process.err;
    auto declared = [](const std::string& vcd) {
        std::vector<std::string> names;
        std::istringstream in(vcd);
        for (std::string word, type, size, id, name; in >> word;)
            if (word == "$var" && in >> type >> size >> id >> name)
                names.push_back(name);
        return names;
    };
    const std::vector<std::string> host = {"word", "warning", "pulse"};
    auto with_host = [&](std::vector<std::string> names) {
        names.insert(names.end(), host.begin(), host.end());
        return names;
    };
    const struct {
        const char* channels;
        std::vector<std::string> declared;
        const char* line;  // as the copy names it
        const char* err;   // the host's line on the channels, or ""
    } cases[] = {
        {"all", with_host({"D0", "D1", "D2", "D3", "D4", "D5", "D6", "D7"}), "D3", ""},
        {"line", with_host({"line"}), "qarnbus.line", ""},
        {"D0,D5", with_host({"D0", "D3", "D5"}), "D3", ""},
        {"D3", with_host({"D3"}), "D3", ""},
        {"D33,D6", with_host({"D3", "D6"}), "D3",
         "qarnbus: --vcd-channels: the capture has no variable 'D33': did you mean D3?\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.channels);
        LoggedRun run = run_logged(
            {"-m0", "--line=D3", std::string("--vcd-channels=") + c.channels}, capture, "channels");
        EXPECT_EQ(run.process.exit_status, 0) << run.process.err;
        EXPECT_EQ(run.process.out, all.process.out);
        EXPECT_EQ(declared(run.vcd), c.declared);
        EXPECT_EQ(run.process.err.find("qarnbus: --vcd-channels"),
                  *c.err ? run.process.err.find(c.err) : std::string::npos)
            << run.process.err;
        if (std::string(c.channels) == "all") {
            EXPECT_EQ(run.vcd, all.vcd) << "all is the default";
        }
        ProcessResult again =
            run_process({QARNBUS_BINARY, "-m0", std::string("--line=") + c.line}, run.vcd);
        EXPECT_EQ(again.exit_status, 0) << again.err;
        EXPECT_NE(again.out.find(" syn"), std::string::npos);
        EXPECT_EQ(again.out, all.process.out);
    }
    ProcessResult alone = run_process({QARNBUS_BINARY, "-m0", "--vcd-channels=line"}, capture);
    EXPECT_EQ(alone.exit_status, 1);
    EXPECT_EQ(alone.err,
              "qarnbus: --vcd-channels=line says what --vcd=FILE copies, which is not asked for\n");
}

TEST(VcdCopy, GtkwavesConvertersGiveTheSameChangesBack)
{
    if (std::system("command -v vcd2fst >/dev/null && command -v fst2vcd >/dev/null") != 0)
        GTEST_SKIP() << "vcd2fst and fst2vcd (gtkwave) not installed";
    struct {
        const char* name;
        std::string capture;
        std::vector<std::string> args;
    } const cases[] = {
        {"one line", siggen::to_vcd(kTraffic), {"-m0"}},
        {"simulator", read_fixture("bus_icarus.vcd"), {"-m0", "--line=bench.prb.pin"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoggedRun run = run_logged(c.args, c.capture, "gtkwave");
        fs::path vcd = scratch("gtkwave.vcd"), fst = scratch("gtkwave.fst"),
                 back = scratch("back.vcd");
        std::string command = "vcd2fst " + vcd.string() + " " + fst.string() +
                              " >/dev/null && fst2vcd " + fst.string() + " > " + back.string();
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        Dump ours = parse_dump(run.vcd, "", true), theirs = parse_dump(read_file(back), "", true);
        ASSERT_GE(ours.path_ids.size(), 2u);
        EXPECT_EQ(ours.path_ids.size(), theirs.path_ids.size());
        size_t changes = 0;
        for (const auto& [path, id] : ours.path_ids) {
            SCOPED_TRACE(path);
            EXPECT_EQ(ours.of(path), theirs.of(path));
            changes += ours.of(path).size();
        }
        EXPECT_GT(changes, 100u);
        EXPECT_EQ(ours.end_ns, theirs.end_ns);
    }
}

// The save file names the VCD by its full path and shows the line, by its
// name in the capture, and the words; it needs the VCD.
TEST(VcdCopy, TheSaveFileShowsTheLineAndTheWordsOfTheVcd)
{
    fs::path gtkw = scratch("view.gtkw"), vcd = scratch("view.vcd");
    fs::remove(gtkw);
    ProcessResult alone = run_process({QARNBUS_BINARY, "-m0", "--gtkw=" + gtkw.string()},
                                      read_fixture("bus_icarus_clk_first.vcd"));
    EXPECT_EQ(alone.exit_status, 1);
    EXPECT_NE(alone.err.find("qarnbus: --gtkw=" + gtkw.string() +
                             " is a save file for the VCD of --vcd=FILE, which is not asked for\n"),
              std::string::npos)
        << alone.err;
    EXPECT_EQ(alone.out, "");
    EXPECT_FALSE(fs::exists(gtkw));

    ProcessResult run = run_process(
        {QARNBUS_BINARY, "-m0", "--line=busy", "--vcd=" + vcd.string(), "--gtkw=" + gtkw.string()},
        read_fixture("bus_icarus_clk_first.vcd"));
    ASSERT_EQ(run.exit_status, 0) << run.err;
    std::string save = read_file(gtkw);
    EXPECT_NE(save.find("[dumpfile] \"" + fs::canonical(vcd).string() + "\"\n"), std::string::npos)
        << save;
    EXPECT_NE(save.find("\n@28\ntb.dut.busy\n@22\nqarnbus.word\n"), std::string::npos) << save;
}

// "-" is standard output, for either file: with a recording mode and -o
// the file's text is standard output alone, the same bytes as the file.
// A name from a capture is one word of VCD, and no line of the save file
// that holds it begins with one of GTKWave's marks.
TEST(VcdCopy, ANameFromTheCaptureIsOneWordThatNoFileReadsAsStructure)
{
    const std::pair<std::string, std::string> cases[] = {
        {"busy", "busy"},
        {"data[3]", "data[3]"},
        {"\\bus.pin ", "\\bus.pin_"},
        {"A $end $var wire 1 # evil $end", "A_$end_$var_wire_1_#_evil_$end"},
        {"A\n[dumpfile] \"/etc/passwd\"\n@28", "A_[dumpfile]_\"/etc/passwd\"_@28"},
        {"[savefile]", "_[savefile]"},
        {"*-3", "_*-3"},
        {"@28", "_@28"},
        {"$end", "_$end"},
        {"-x", "_-x"},
        {"", "_"},
        {std::string("a\tb\rc\x7f\0d", 8), "a_b_c__d"},
        {"\xce\xa9", "_\xce\xa9"},
    };
    for (const auto& [name, written] : cases)
        EXPECT_EQ(vcd_output_safe_name(name), written) << name;
}

// A source whose declarations come after the file's header was written
// (none does: each declares before its first change): the run says so,
// and the file holds no declaration in its body.
class LateSource : public CaptureSource {
public:
    void begin() override {}
    uint64_t pending_time() override { return kCaptureEnd; }
    void apply_pending() override {}
    void set_line_name(std::string_view) override {}
    uint64_t bytes_consumed() const override { return 0; }
    const CaptureCopy* copy() const { return hooks_.copy; }
};

class LateDeclarationTest : public ScratchDirTest {};

TEST_F(LateDeclarationTest, FailsLoudlyAndKeepsTheFileWhole)
{
    std::string vcd = dir + "/late.vcd";
    ASSERT_TRUE(vcd_output_expect(vcd.c_str(), nullptr));
    auto source = std::make_unique<LateSource>();
    LateSource* late = source.get();
    line_replay_open(std::move(source));
    ASSERT_TRUE(vcd_output_open(vcd.c_str(), nullptr));
    vcd_output_line(0, false);  // the header is written
    ASSERT_NE(late->copy(), nullptr);
    late->copy()->scope("module", "late");
    late->copy()->var({"wire", "1", "#", "busy", "", false});
    EXPECT_FALSE(vcd_output_close(1000));
    EXPECT_NE(err.find("qarnbus: " + vcd +
                       ": the capture declared variables after the file's header was written: "
                       "they are not in it\n"),
              std::string::npos)
        << err;
    std::string text = read_file(vcd);
    EXPECT_EQ(text.find("busy"), std::string::npos) << text;
    EXPECT_EQ(text.find("late"), std::string::npos) << text;
}

// Past the write deadline (the exit's time limit near), the file ends at
// its last whole timestamp: a prefix of the whole file that ends where a
// timestamp begins, and the run says so.
class WriteDeadlineTest : public ScratchDirTest {
protected:
    // The line's changes, 10 us apart, written with the deadline given.
    std::string written(const std::string& name, uint64_t deadline, bool* kept)
    {
        std::string vcd = dir + "/" + name;
        EXPECT_TRUE(vcd_output_open(vcd.c_str(), nullptr));
        for (uint64_t i = 1; i <= 20000; i++)
            vcd_output_line(i * 10000, i % 2);
        vcd_output_deadline(deadline);
        *kept = vcd_output_close(200010000);
        vcd_output_deadline(0);
        return read_file(vcd);
    }
};

TEST_F(WriteDeadlineTest, TheFileEndsAtItsLastWholeTimestamp)
{
    bool kept;
    std::string whole = written("whole.vcd", 0, &kept);
    EXPECT_TRUE(kept);
    EXPECT_EQ(err.find("ends at its last whole timestamp"), std::string::npos) << err;
    ASSERT_NE(whole.find("\n#200000000\n"), std::string::npos);
    std::string cut = written("cut.vcd", 1, &kept);  // long past
    EXPECT_FALSE(kept);
    EXPECT_NE(err.find("cut.vcd: ends at its last whole timestamp: the exit had no time left for "
                       "the rest\n"),
              std::string::npos)
        << err;
    ASSERT_LT(cut.size(), whole.size());
    EXPECT_EQ(whole.compare(0, cut.size(), cut), 0);
    EXPECT_EQ(whole[cut.size()], '#');
    EXPECT_EQ(cut.back(), '\n');
}

TEST(StandardOutputLog, DashWritesEitherFileToStandardOutput)
{
    const std::string capture =
        siggen::to_vcd("idle 1ms\nsync\nword 0x010\nword 0x121 b0=60us\nidle 30ms\n");
    char pattern[] = "/tmp/qarnbus_dash_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const fs::path dir = pattern;
    for (const char* option : {"--words", "--vcd"}) {
        SCOPED_TRACE(option);
        const fs::path file = dir / "log";
        ProcessResult to_file = run_qarnbus(
            {"-m1", "-o" + (dir / "a.dat").string(), std::string(option) + "=" + file.string()},
            capture);
        ProcessResult to_stdout = run_qarnbus(
            {"-m1", "-o" + (dir / "b.dat").string(), std::string(option) + "=-"}, capture);
        EXPECT_EQ(to_stdout.exit_status, 0) << to_stdout.err;
        EXPECT_EQ(to_stdout.err, to_file.err);
        EXPECT_FALSE(to_stdout.out.empty());
        EXPECT_EQ(to_stdout.out, read_file(file));
        EXPECT_FALSE(fs::exists("-")) << "a file named '-' was written";
        EXPECT_EQ(read_file(dir / "a.dat"), read_file(dir / "b.dat"));
    }
    const std::pair<std::string, std::string> pairs[] = {{"--words", "--vcd"}, {"--vcd", "--gtkw"}};
    for (const auto& [first, second] : pairs) {
        ProcessResult both = run_qarnbus({"-m1", first + "=-", second + "=-"}, capture);
        EXPECT_EQ(both.exit_status, 1);
        EXPECT_EQ(both.out, "");
        EXPECT_EQ(both.err, "qarnbus: " + first + "=- and " + second +
                                "=- cannot both write to standard output\n");
    }
    fs::remove_all(dir);
}

// ---- Memory ----

// The changes of the line wait in the file's held window until no result
// to come can begin before them; with the memory for them lowered, they go
// through a temporary file, and the file is the same byte for byte.
class HeldChangesTest : public BusTest {
protected:
    // The file, and the host's messages in err.
    std::string vcd_of(const std::string& traffic, size_t limit, size_t chunk)
    {
        TearDown();
        SetUp();
        err.clear();
        vcd_output_set_held_memory(limit, chunk);
        replay(traffic);
        EXPECT_TRUE(word_log_open(nullptr, vcd.c_str()));
        timer_setup(0);
        while (!bus_capture_ended(pc_at.now_ns))
            read_word();
        EXPECT_TRUE(word_log_close());
        return read_file(vcd);
    }

    const fs::path vcd = scratch("held.vcd");
};

TEST_F(HeldChangesTest, TheFileIsTheSameWhetherTheyWentThroughATemporaryFileOrNot)
{
    // A line that toggles faster than the machine polls it, which finds
    // no pulse: 13 bit results span a hundred thousand changes.
    std::string traffic = std::string(kTraffic) + "gap 100ns\nrepeat 100000\npulse 100ns\nend\n" +
                          "gap 100us\nidle 1ms\n" + kTraffic;
    std::string in_memory = vcd_of(traffic, 0, 0);
    EXPECT_EQ(err, "");
    ASSERT_GT(std::count(in_memory.begin(), in_memory.end(), '\n'), 400000);
    EXPECT_EQ(vcd_of(traffic, 64 << 10, 4 << 10), in_memory) << "spilled";
    EXPECT_EQ(err, "");

    // Where no temporary file can be made, the held window grows instead.
    fs::path not_a_directory = scratch("tmpdir");
    std::ofstream(not_a_directory).put('\n');
    const char* old = std::getenv("TMPDIR");
    std::string kept = old ? old : "";
    setenv("TMPDIR", not_a_directory.c_str(), 1);
    std::string held = vcd_of(traffic, 64 << 10, 4 << 10);
    old ? setenv("TMPDIR", kept.c_str(), 1) : unsetenv("TMPDIR");
    EXPECT_EQ(held, in_memory) << "held in memory";
    EXPECT_NE(err.find("held.vcd: cannot create a temporary file in " + not_a_directory.string() +
                       ": Not a directory (the changes were held in memory)\n"),
              std::string::npos)
        << err;
}

}  // namespace
