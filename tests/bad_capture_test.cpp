// SPDX-License-Identifier: GPL-3.0-or-later
// Damaged captures end to end: the program on standard input that is cut
// short, malformed or huge.  A fault ends the capture where it stands, with
// one line on the error stream naming the capture's line; the run then ends
// as at the capture's end (the line then reads high), the listing holds
// what came before the fault, and the exit status is 2.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <regex>
#include <string>
#include <string_view>

#include "siggen.h"
#include "support/expected_texts.h"
#include "support/run_process.h"

namespace {

// Bytes at the start of the input that no text has, and how to read them.
#ifdef QARNBUS_HAVE_LIBSIGROK
const std::string kRawSamples =
    "binary data, not VCD (raw samples?)\n"
    "qarnbus: read them with --input-format=binary:numchannels=N:samplerate=R";
#else
const std::string kRawSamples =
    "binary data, not VCD (raw samples?)\n"
    "qarnbus: convert: sigrok-cli -I binary:numchannels=N:samplerate=R -i FILE -O vcd";
#endif

uint64_t count_lines(std::string_view text)
{
    return static_cast<uint64_t>(std::count(text.begin(), text.end(), '\n'));
}

ProcessResult qarnbus(const std::string& mode, const std::string& capture)
{
    return run_qarnbus({mode}, capture);
}

// A good capture to damage: a sync and two words, ending with the line
// high and a timestamp line of its own.
const std::string& good_start()
{
    static const std::string capture = siggen::to_vcd("idle 1ms\nsync\nword 0x010\nword 0x120\n");
    return capture;
}

// What the recording and the display show of good_start() once the
// capture has ended: the line idles high, so the word being read becomes a
// no-pulse reset.
const std::string kListingOfStart = std::string(kListingHeader) +
                                    "\n 000000: sync"
                                    "\n 000001: 0x10 0x20"
                                    "\n 000003: 111 0xFE reset (no pulse)";
const std::string kDisplayOfStart = std::string(" !!! syn 010 120") + kDisplayAtCaptureEnd;

std::string last_timestamp(const std::string& capture)
{
    size_t hash = capture.rfind('#');
    return capture.substr(hash + 1, capture.find('\n', hash) - hash - 1);
}

TEST(BadCapture, EachFaultNamesItsLineAndKeepsWhatCameBefore)
{
    const std::string& start = good_start();
    const uint64_t next_line = count_lines(start) + 1;  // the first line after it
    const std::string megabyte(1 << 20, 'q');
    std::string many_words;
    while (many_words.size() < megabyte.size())
        many_words += " qq";
    const std::string words =
        siggen::to_vcd("idle 1ms\nsync\nword 0x010\nword 0x120\nword 0x231\n");
    auto with_line_after = [&](uint64_t line, const std::string& inserted) {
        size_t at = 0;
        for (uint64_t i = 0; i < line; i++)
            at = words.find('\n', at) + 1;
        return words.substr(0, at) + inserted + words.substr(at);
    };
    const std::string listing_of_words = std::string(kListingHeader) +
                                         "\n 000000: sync"
                                         "\n 000001: 0x10 0x20 0x31"
                                         "\n 000004: 111 0xFE reset (no pulse)";

    const std::string cut = " (the input ends inside this line: cut off?)";
    const std::string end = last_timestamp(start);

    struct {
        const char* name;
        const char* mode;
        std::string capture;
        uint64_t line;      // of the fault; 0 when the capture is good
        std::string fault;  // after "capture line N: "
        std::string out;
    } const cases[] = {
        // Cut short inside a line: the line's fault, which says so.
        {"cut inside a $var", "-m1", start.substr(0, start.find(" line $end")), 4,
         "$var with no $end" + cut, kListingHeader},
        {"cut in a vector value change", "-m1", start + "b01", next_line,
         "value with no identifier 'b01'" + cut, kListingOfStart},
        {"cut in a vector value change", "-m0", start + "b01", next_line,
         "value with no identifier 'b01'" + cut, kDisplayOfStart},
        {"cut in a value change", "-m1", start + "#14600000\n0", next_line + 1,
         "value with no identifier '0'" + cut, kListingOfStart},
        {"cut in a timestamp", "-m1", start + "0!\n#" + end.substr(0, 3), next_line + 1,
         "timestamp goes backwards (#" + end.substr(0, 3) + " after #" + end + ")" + cut,
         kListingOfStart},
        {"cut after a timestamp's #", "-m1", start + "#", next_line, "bad timestamp '#'" + cut,
         kListingOfStart},
        {"cut in a comment", "-m1", start + "$comment the capture was", next_line,
         "$comment with no $end" + cut, kListingOfStart},
        {"a word of text", "-m1", "hello", 1, "unexpected 'hello' in the header" + cut,
         kListingHeader},
        {"binary data", "-m1", std::string("\0\0\0", 3), 1, kRawSamples, kListingHeader},
        // A logic analyzer's raw samples, the line on bit 0 or a byte of
        // alternate levels: said to be no text, with no "cut off?".
        {"raw samples, bit 0", "-m1", std::string("\x01\x01\x00\x01\x01", 5), 1, kRawSamples,
         kListingHeader},
        {"raw samples, no control byte", "-m1", std::string(100, '\xaa'), 1, kRawSamples,
         kListingHeader},
        {"raw samples, then a newline", "-m0", std::string(8, '\xaa') + "\n", 1, kRawSamples,
         kDisplayOfNoTraffic},
        // Cut at the end of a line: the fault itself.
        {"cut before $enddefinitions", "-m1", start.substr(0, start.find("$enddefinitions")), 5,
         "end of input in the header", kListingHeader},
        {"cut in a timestamp, then a newline", "-m1", start + "0!\n#" + end.substr(0, 3) + "\n",
         next_line + 1, "timestamp goes backwards (#" + end.substr(0, 3) + " after #" + end + ")",
         kListingOfStart},
        // A capture may end right after any timestamp: a normal end.
        {"ends after a timestamp line", "-m1", start, 0, "", kListingOfStart},
        {"ends inside a timestamp line", "-m1", start + "#14600000", 0, "", kListingOfStart},
        {"empty", "-m1", "", 0, "", kListingHeader},
        {"empty", "-m0", "", 0, "", kDisplayOfNoTraffic},
        // Malformed.
        {"binary garbage", "-m1", start + "\x01\x02\xff\xfe\x80\n", next_line,
         "not VCD text '\\x01\\x02\\xff\\xfe\\x80'", kListingOfStart},
        {"binary garbage", "-m0", start + "\x01\x02\xff\xfe\x80\n", next_line,
         "not VCD text '\\x01\\x02\\xff\\xfe\\x80'", kDisplayOfStart},
        {"NUL bytes", "-m1", start + std::string("\0\0\0\n", 4), next_line,
         "not VCD text '\\x00\\x00\\x00'", kListingOfStart},
        {"a NUL byte after an identifier", "-m1", start + std::string("0!\0\n", 4), next_line,
         "unknown identifier '!\\x00'", kListingOfStart},
        {"timestamp going backwards", "-m1", start + "#5\n1!\n", next_line,
         "timestamp goes backwards (#5 after #" + last_timestamp(start) + ")", kListingOfStart},
        {"unknown identifier", "-m1", start + "#14600000\n1?\n", next_line + 1,
         "unknown identifier '?'", kListingOfStart},
        {"no 1-bit variable", "-m1",
         "$timescale 1ns $end\n$scope module bus $end\n$var wire 8 # data $end\n"
         "$var real 1 $ level $end\n$upscope $end\n$enddefinitions $end\n#0\nb0 #\n",
         6, "no 1-bit variable in the header", kListingHeader},
        // A megabyte on one line.
        {"a megabyte of garbage", "-m1", start + megabyte + "\n", next_line,
         "not VCD text '" + megabyte.substr(0, 40) + "...'", kListingOfStart},
        {"a megabyte identifier", "-m1", start + "0" + std::string(1 << 20, '!') + "\n#20000000\n",
         next_line, "unknown identifier '" + std::string(40, '!') + "...'", kListingOfStart},
        {"a megabyte word in a comment", "-m1",
         with_line_after(120, "$comment " + megabyte + " $end\n"), 0, "", listing_of_words},
        {"a megabyte of words in a comment", "-m1",
         with_line_after(121, "$comment" + many_words + " $end\n"), 0, "", listing_of_words},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << " " << c.mode);
        ProcessResult r = qarnbus(c.mode, c.capture);
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.out, c.out);
        if (c.line) {
            EXPECT_EQ(r.exit_status, 2);
            // The header is read at the program's first access to the
            // machine, after its first lines: a fault, in the header or
            // after it, comes after them.
            std::string fault =
                "qarnbus: capture line " + std::to_string(c.line) + ": " + c.fault + "\n";
            EXPECT_EQ(r.err, kSizeReport + fault);
        } else {
            EXPECT_EQ(r.exit_status, 0);
            if (c.capture.empty())
                EXPECT_EQ(r.err, kSizeReport + std::string(kEmptyCaptureLine));
            else
                EXPECT_TRUE(std::regex_match(
                    r.err, std::regex(kSizeReport + std::string(kCaptureEndedPattern))))
                    << r.err;
        }
    }
}

// Once the capture has ended the line reads high: a pulse that the capture
// leaves open, at its normal end or at a fault, ends at the capture's end.
// After the last pulse come the word being read and one no-pulse reset; a
// long-pulse reset only where the capture holds a pulse of over 800 us.
TEST(BadCapture, APulseThatTheCaptureLeavesOpenEndsAtItsEnd)
{
    const std::string& start = good_start();
    const uint64_t end = std::stoull(last_timestamp(start));
    const uint64_t next_line = count_lines(start) + 1;
    auto at = [end](uint64_t us) { return "#" + std::to_string(end + us * 1000) + "\n"; };
    const std::string long_pulse_then_end =
        " !!! syn 010 120\n 0xFFD reset (long pulse)\n 0xFFE reset (no pulse)\n !!!\n"
        " 0xFF7 user key abort\n";
    const std::string listing_of_long_pulse = std::string(kListingHeader) +
                                              "\n 000000: sync"
                                              "\n 000001: 0x10 0x20"
                                              "\n 000003: 111 0xFD reset (long pulse)"
                                              "\n 000004: 111 0xFE reset (no pulse)";
    struct {
        const char* name;
        const char* mode;
        std::string tail;   // after good_start()
        std::string fault;  // the error line after the report; empty: none
        std::string out;
    } const cases[] = {
        {"ends 300 us into a pulse", "-m0", "0!\n" + at(300), "", kDisplayOfStart},
        {"ends 300 us into a pulse", "-m1", "0!\n" + at(300), "", kListingOfStart},
        {"a fault 300 us into a pulse", "-m0", "0!\n" + at(300) + "1?\n",
         "capture line " + std::to_string(next_line + 2) + ": unknown identifier '?'",
         kDisplayOfStart},
        {"a fault 300 us into a pulse", "-m1", "0!\n" + at(300) + "1?\n",
         "capture line " + std::to_string(next_line + 2) + ": unknown identifier '?'",
         kListingOfStart},
        {"a fault at a pulse's start", "-m0", "0!\n#\n",
         "capture line " + std::to_string(next_line + 1) + ": bad timestamp '#'", kDisplayOfStart},
        // The capture holds a pulse of 1 ms: one long-pulse reset.
        {"a fault 1 ms into a pulse", "-m0",
         "0!\n" + at(300) + "1!\n" + at(400) + "0!\n" + at(1400) + "1?\n",
         "capture line " + std::to_string(next_line + 6) + ": unknown identifier '?'",
         long_pulse_then_end},
        {"a fault 1 ms into a pulse", "-m1",
         "0!\n" + at(300) + "1!\n" + at(400) + "0!\n" + at(1400) + "1?\n",
         "capture line " + std::to_string(next_line + 6) + ": unknown identifier '?'",
         listing_of_long_pulse},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << " " << c.mode);
        ProcessResult r = qarnbus(c.mode, start + c.tail);
        EXPECT_EQ(r.exit_status, c.fault.empty() ? 0 : 2);
        // A fault names where the capture ended; a normal end has the host's
        // line of its own.
        EXPECT_EQ(r.err,
                  kSizeReport +
                      (c.fault.empty()
                           ? "qarnbus: capture ended at 0:00:00.014: 2 words, 1 sync, 0 resets\n"
                           : "qarnbus: " + c.fault + "\n"));
        EXPECT_EQ(r.out, c.out);
    }
}

// The gigabyte runs in the normal build only: under the sanitizers it takes
// ten times as long, over half a minute.
#ifndef QARNBUS_SANITIZED

// The capture of `traffic` with a second, 64-bit variable whose value
// changes `per_edge` times at each edge of the line: the same bus traffic in
// far more bytes (the machine replays bus time at a few hundred times real
// time, so a gigabyte of words alone would take minutes), made piece by
// piece as the child takes it.
class PaddedCapture {
public:
    PaddedCapture(const std::string& capture, uint64_t per_edge) : capture_(capture)
    {
        for (uint64_t i = 0; i < per_edge; i++)
            padding_ += "b0110100101101001011010010110100101101001011010010110100101101001 \"\n";
        pos_ = capture_.find("$upscope");
        header_ = capture_.substr(0, pos_) + "$var wire 64 \" data $end\n";
        size_ = header_.size() + capture_.size() - pos_;
        for (size_t p = pos_; (p = capture_.find("\n0!\n", p)) != std::string::npos; p += 3)
            size_ += padding_.size();
        for (size_t p = pos_; (p = capture_.find("\n1!\n", p)) != std::string::npos; p += 3)
            size_ += padding_.size();
    }

    uint64_t size() const { return size_; }

    std::string_view next()
    {
        piece_.clear();
        if (!header_sent_) {
            header_sent_ = true;
            piece_ = header_;
        }
        while (piece_.size() < (1 << 20) && pos_ < capture_.size()) {
            size_t end = capture_.find('\n', pos_) + 1;
            std::string_view line(capture_.data() + pos_, end - pos_);
            piece_ += line;
            if (line == "0!\n" || line == "1!\n")
                piece_ += padding_;
            pos_ = end;
        }
        return piece_;
    }

private:
    const std::string& capture_;
    std::string padding_;
    std::string header_;
    std::string piece_;
    bool header_sent_ = false;
    size_t pos_;  // of the rest of capture_ to send
    uint64_t size_;
};

// A gigabyte through a pipe: the reader's memory does not grow with the
// capture, and the display shows what it shows of the same traffic without
// the other variable.
TEST(BadCapture, AGigabyteCaptureStreamsThroughInBoundedMemory)
{
    const std::string traffic = siggen::to_vcd("idle 1ms\nsync\nrepeat 10000\nword random\nend\n");
    ProcessResult plain = qarnbus("-m0", traffic);
    ASSERT_EQ(plain.exit_status, 0) << plain.err;
    ASSERT_GT(plain.out.size(), 40000u);

    uint64_t edges = count_lines(traffic) / 2;
    PaddedCapture padded(traffic, (uint64_t(1) << 30) / (edges * 68) + 1);
    ASSERT_GE(padded.size(), uint64_t(1) << 30);

    StreamedRun run;
    run.timeout_seconds = 600;
    run.next_input = [&padded] { return padded.next(); };
    StreamedResult r = run_qarnbus_streamed({"-m0"}, run);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_TRUE(
        std::regex_match(r.err, std::regex(kSizeReport + std::string(kCaptureEndedPattern))))
        << r.err;
    EXPECT_TRUE(r.input_complete);
    EXPECT_EQ(r.in_bytes, padded.size());
    EXPECT_EQ(r.out_bytes, plain.out.size());
    EXPECT_EQ(r.out, plain.out);
    EXPECT_LT(r.max_rss_kib, 64 * 1024);
}
#endif

}  // namespace
