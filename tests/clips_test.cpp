// SPDX-License-Identifier: GPL-3.0-or-later
// --clips: a short VCD and save file of each fault, which the monitor reads
// back to the same words as the whole capture over the clip's span.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "siggen.h"
#include "support/files.h"
#include "support/run_process.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::vector<std::string>> csv_rows(const std::string& text)
{
    std::vector<std::vector<std::string>> rows;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<std::string> fields;
        std::istringstream in(line);
        std::string field;
        while (std::getline(in, field, ','))
            fields.push_back(field);
        if (!line.empty() && line.back() == ',')
            fields.push_back("");
        rows.push_back(fields);
    }
    return rows;
}

uint64_t ns_of(const std::string& seconds)  // "0012.000345678"
{
    size_t dot = seconds.find('.');
    return std::stoull(seconds.substr(0, dot)) * 1000000000 + std::stoull(seconds.substr(dot + 1));
}

// The --words rows whose result lies within [from, to]: its start (for a
// word or a sync, the capture's edge; for a reset, the machine's wait),
// result and text.
struct Word {
    uint64_t start_ns;
    std::string result, text;
};

std::vector<Word> words_between(const std::string& csv, uint64_t from, uint64_t to)
{
    std::vector<Word> words;
    auto rows = csv_rows(csv);
    for (size_t i = 1; i < rows.size(); i++) {
        uint64_t start = ns_of(rows[i][0]), end = ns_of(rows[i][1]);
        if (start >= from && end <= to)
            words.push_back({start, rows[i][2], rows[i][3]});
    }
    return words;
}

class ClipsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::path(::testing::TempDir()) / "qarnbus_clips_XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
    }
    void TearDown() override { fs::remove_all(dir); }

    fs::path dir;
};

// The kinds of fault: glitches from a relay's edges and spikes in gaps
// (8 us, which every poll of the monitor sees), a lost stop, a pulse out
// of class, an idle, a long pulse.
const char* const kEveryKind =
    "channel relay 300ms 100ms couple 8us 30us\n"
    "spikes 8us 30us 97\n"
    "repeat 30\nsync\nword 0x021\nword 0x155\nword 0x2AA\nidle 1ms\nend\n"
    "spikes off\n"
    "sync\nword 0x021\nword 0x155 stoplost\nidle 1ms\n"
    "sync\nword 0x021\nword 0x155 b3=350us\nidle 40ms\n"
    "sync\nword 0x021\nword 0x155\nidle 40ms\n"
    "sync\nword 0x021\npulse 2ms\nidle 2ms\n"
    "sync\nword 0x021\nword 0x155\nidle 1ms\n";

TEST_F(ClipsTest, EachClipReadsBackToTheWordsOfTheWholeCaptureOverItsSpan)
{
    std::string capture = siggen::to_vcd(kEveryKind);
    fs::path words = dir / "words.csv";
    fs::path clips = dir / "clips";
    ProcessResult run = run_qarnbus(
        {"-m0", "--clips=" + clips.string(), "--clip-on=all", "--words=" + words.string()},
        capture);
    ASSERT_EQ(run.exit_status, 0) << run.err;
    std::string full = read_file(words);
    auto index = csv_rows(read_file(clips / "index.csv"));
    ASSERT_GE(index.size(), 2u) << run.err;
    EXPECT_EQ(index[0], (std::vector<std::string>{"file", "kind", "time_s", "end_s", "address",
                                                  "row", "cause", "from_s", "to_s"}));
    std::set<std::string> kinds;
    for (size_t i = 1; i < index.size(); i++) {
        const auto& row = index[i];
        ASSERT_EQ(row.size(), 9u);
        kinds.insert(row[1]);
        EXPECT_EQ(row[0].substr(0, 12), row[2].substr(0, 11) + "-") << row[0];
        fs::path vcd = clips / row[0];
        ASSERT_TRUE(fs::exists(vcd)) << vcd;
        fs::path gtkw = vcd;
        gtkw.replace_extension(".gtkw");
        std::string save = read_file(gtkw);
        EXPECT_NE(save.find("[dumpfile] \"" + fs::canonical(vcd).string() + "\""),
                  std::string::npos)
            << save;
        EXPECT_NE(save.find(" " + std::to_string(ns_of(row[2])) + " -1"), std::string::npos)
            << "the marker at the fault\n"
            << save;
        for (const char* trace :
             {"bus.line\n", "qarnbus.word\n", "qarnbus.warning\n", "qarnbus.pulse\n"})
            EXPECT_NE(save.find(trace), std::string::npos) << trace << save;
        uint64_t from = ns_of(row[7]), to = ns_of(row[8]);
        uint64_t at = ns_of(row[2]);
        // It begins at its first timestamp, where a reader that skips to
        // it (libsigrok's, for PulseView) begins too.
        std::string text = read_file(vcd);
        size_t body = text.find("$enddefinitions $end\n");
        ASSERT_NE(body, std::string::npos);
        EXPECT_EQ(text.substr(body + 21, text.find('\n', body + 21) - body - 21),
                  "#" + std::to_string(from))
            << row[0];
        EXPECT_LE(from, at);
        EXPECT_LE(at - from, 100000000u) << "a lead-in of 100 ms at most";
        fs::path clip_words = dir / ("clip" + std::to_string(i) + ".csv");
        ProcessResult back =
            run_qarnbus({"-m0", "--input=" + vcd.string(), "--words=" + clip_words.string()});
        ASSERT_EQ(back.exit_status, 0) << back.err;
        std::vector<Word> expected = words_between(full, from, to);
        std::vector<Word> got = words_between(read_file(clip_words), from, to);
        ASSERT_EQ(got.size(), expected.size()) << row[0];
        ASSERT_FALSE(expected.empty()) << row[0];
        for (size_t w = 0; w < got.size(); w++) {
            EXPECT_EQ(got[w].result, expected[w].result) << row[0] << " word " << w;
            EXPECT_EQ(got[w].text, expected[w].text) << row[0] << " word " << w;
            // A reset starts where the machine's wait began, which the
            // clip's polls may place a microsecond apart.
            EXPECT_NEAR(static_cast<double>(got[w].start_ns),
                        static_cast<double>(expected[w].start_ns), 2000)
                << row[0] << " word " << w;
        }
    }
    for (const char* kind :
         {"spike", "split", "missing-stop", "out-of-class", "idle", "long-pulse"})
        EXPECT_TRUE(kinds.contains(kind)) << kind << "\n" << read_file(clips / "index.csv");
}

TEST_F(ClipsTest, TheCapIsKeptAndWhatItLeftOutIsCounted)
{
    std::string capture = siggen::to_vcd(kEveryKind);
    ProcessResult all = run_qarnbus({"-m0", "--clips=" + (dir / "all").string()}, capture);
    ProcessResult capped =
        run_qarnbus({"-m0", "--clips=" + (dir / "capped").string(), "--clips-max=2"}, capture);
    ASSERT_EQ(capped.exit_status, 0) << capped.err;
    size_t every = csv_rows(read_file(dir / "all/index.csv")).size() - 1;
    ASSERT_GT(every, 3u);
    EXPECT_EQ(csv_rows(read_file(dir / "capped/index.csv")).size() - 1, 2u);
    size_t files = 0;
    for (const auto& entry : fs::directory_iterator(dir / "capped"))
        files += entry.path().extension() == ".vcd";
    EXPECT_EQ(files, 2u);
    EXPECT_NE(capped.err.find("qarnbus: --clips: " + std::to_string(every - 2) +
                              " more faults not clipped: --clips-max=2"),
              std::string::npos)
        << capped.err;
    // The default leaves out the end of traffic.
    EXPECT_EQ(read_file(dir / "all/index.csv").find(",end,"), std::string::npos);
}

TEST_F(ClipsTest, ClipOnChoosesTheKinds)
{
    std::string capture = siggen::to_vcd(kEveryKind);
    ProcessResult run = run_qarnbus(
        {"-m0", "--clips=" + (dir / "c").string(), "--clip-on=missing-stop,long-pulse"}, capture);
    ASSERT_EQ(run.exit_status, 0) << run.err;
    auto index = csv_rows(read_file(dir / "c/index.csv"));
    ASSERT_EQ(index.size(), 3u) << run.err;
    EXPECT_EQ(index[1][1], "missing-stop");
    EXPECT_EQ(index[2][1], "long-pulse");
}

TEST_F(ClipsTest, ACaptureWithoutFaultsWritesNoClipsAndSaysSo)
{
    std::string capture = siggen::to_vcd("repeat 20\nsync\nword 0x021\nword 0x155\nend\n");
    fs::path clips = dir / "made/here";
    ProcessResult run = run_qarnbus({"-m0", "--clips=" + clips.string()}, capture);
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_NE(run.err.find("qarnbus: --clips: no fault to clip in the capture"), std::string::npos)
        << run.err;
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(clips))
        files.push_back(entry.path().filename());
    EXPECT_EQ(files, std::vector<fs::path>{"index.csv"});
    EXPECT_EQ(csv_rows(read_file(clips / "index.csv")).size(), 1u);
}

TEST_F(ClipsTest, ItsOptionsAreCheckedBeforeTheCaptureIsRead)
{
    write_file(dir / "file", "");
    struct Case {
        std::vector<std::string> args;
        std::string says;
    } cases[] = {
        {{"--clip-on=spike"}, "--clip-on=spike says what --clips=DIR clips, which is not"},
        {{"--clips-max=3"}, "--clips-max=3 says what --clips=DIR clips"},
        {{"--clips=" + dir.string(), "--clip-on=spik"},
         "no fault kind 'spik': did you mean spike?"},
        {{"--clips=" + dir.string(), "--clips-max=lots"}, "give a count of clips"},
        {{"--clips=" + (dir / "file").string()}, "cannot make the directory"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        args.push_back("-m0");
        ProcessResult run = run_qarnbus(args, "");
        EXPECT_EQ(run.exit_status, 1) << c.args[0];
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    }
}

// Glitches of 2 us from a relay's edges, some of which the monitor reads
// as spikes, some splitting a pulse, some merged unseen, some losing sync
// with a word or a sync read wrong: each is one fault, at the glitch 30 us
// after its edge (or within a glitch's reach of it, where it merged with
// the line's own gap), whatever its consequences.
TEST_F(ClipsTest, EachGlitchIsOneFaultAtTheGlitchWhateverItsConsequences)
{
    std::string capture = siggen::to_vcd(
        "channel relay 40ms 15ms couple 2us 30us\n"
        "repeat 400\nsync\nword 0x021\nword 0x155\nword 0x2AA\nidle 1ms\n"
        "sync\nword 0x010\nword random\nidle 2ms\nend\n");
    std::vector<uint64_t> edges;
    std::istringstream lines(capture.substr(capture.find("$enddefinitions")));
    std::string line;
    uint64_t t = 0;
    bool first = true;
    while (std::getline(lines, line)) {
        if (line.starts_with("#"))
            t = std::stoull(line.substr(1));
        else if (line == "0\"" || line == "1\"")
            first ? (void)(first = false) : edges.push_back(t);
    }
    ASSERT_GT(edges.size(), 200u);
    ProcessResult run = run_qarnbus(
        {"-m0", "--clips=" + (dir / "c").string(), "--clips-max=100000", "--clip-on=all"}, capture);
    ASSERT_EQ(run.exit_status, 0) << run.err;
    auto index = csv_rows(read_file(dir / "c/index.csv"));
    std::set<uint64_t> edges_with_faults;
    std::set<std::string> kinds, causes;
    size_t exact = 0;
    for (size_t i = 1; i < index.size(); i++) {
        uint64_t at = ns_of(index[i][2]);
        auto edge = std::upper_bound(edges.begin(), edges.end(), at);
        ASSERT_NE(edge, edges.begin()) << index[i][0];
        EXPECT_NEAR(static_cast<double>(at - *(edge - 1)), 30000, 20000) << index[i][0];
        exact += at - *(edge - 1) == 30000;
        EXPECT_TRUE(edges_with_faults.insert(*(edge - 1)).second)
            << "a second fault of the glitch at " << *(edge - 1) << ": " << index[i][0];
        kinds.insert(index[i][1]);
        causes.insert(index[i][6]);
    }
    // Nearly every glitch is one: a few fall where the line changes anyway.
    EXPECT_GE(edges_with_faults.size(), edges.size() * 95 / 100);
    EXPECT_GE(exact, edges_with_faults.size() * 9 / 10) << "faults exactly at their glitch";
    EXPECT_EQ(kinds, (std::set<std::string>{"merged", "spike", "split"}));
    EXPECT_GT(causes.size(), 2u) << "faults that lost sync, of more than one cause";
}

// The report in a directory of its own: its section on the faults against
// other channels, a plot per channel, and each listed sync loss linked to
// its clip by a path that leads there from the report's directory.
TEST_F(ClipsTest, TheReportLinksEachListedFaultToItsClip)
{
    std::string capture = siggen::to_vcd(
        "channel relay 400ms 150ms couple 8us 30us\nchannel other 300ms 200ms\n"
        "repeat 300\nsync\nword 0x021\nword 0x155\nword 0x2AA\nidle 1ms\nend\n");
    fs::create_directories(dir / "pages");
    ProcessResult run = run_qarnbus({"-m0", "--against=all", "--clips=" + (dir / "clips").string(),
                                     "--report=" + (dir / "pages/r.html").string()},
                                    capture);
    ASSERT_EQ(run.exit_status, 0) << run.err;
    std::string page = read_file(dir / "pages/r.html");
    EXPECT_NE(page.find("<h2 id=\"against\">Faults against other channels</h2>"),
              std::string::npos);
    for (const char* channel : {"relay", "other"})
        EXPECT_NE(page.find(std::string("aria-label=\"faults against the delay from an edge of ") +
                            channel + "\""),
                  std::string::npos)
            << channel;
    EXPECT_NE(page.find("<td class=\"name\">relay</td><td>split</td>"), std::string::npos);
    EXPECT_NE(page.find("<a href=\"../clips/index.csv\">"), std::string::npos);
    size_t links = 0;
    std::string index = read_file(dir / "clips/index.csv");
    for (size_t at = page.find("<td><a href=\""); at != std::string::npos;
         at = page.find("<td><a href=\"", at + 1)) {
        size_t from = at + 13;
        std::string link = page.substr(from, page.find('"', from) - from);
        EXPECT_TRUE(link.starts_with("../clips/")) << link;
        EXPECT_TRUE(fs::exists(dir / "pages" / link)) << link;
        EXPECT_NE(index.find(fs::path(link).filename().string() + ","), std::string::npos) << link;
        links++;
    }
    EXPECT_GE(links, 2u) << "the sync losses listed, each with its clip";
}

}  // namespace
