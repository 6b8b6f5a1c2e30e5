// SPDX-License-Identifier: GPL-3.0-or-later
// libFuzzer target: the capture reader on arbitrary bytes.
//
// The bytes are read three times: from memory, as the tests replay
// captures, and twice from a file descriptor, as the program reads standard
// input.  The descriptor is a socket of sequenced packets, so that each
// read(2) returns one packet.  First the bytes are sent as a few packets
// cut at points that depend on the input, and the reader gets them in
// pieces as from a slow pipe, its tokens, lines and look-aheads split
// there.  Then they are sent a few bytes a packet: with so little in hand
// the reader reads nearly every line by its general path, where from
// memory it takes its quick path for the common lines.  All readings must
// see the same capture: the same timestamps, the same line levels, the
// same end and the same fault.  Each reading must keep the reader's
// promises: pending times never decrease, the loop ends, an ended capture
// stays ended, and a fault is a printable line "capture line N: ..."
// naming a line that exists, perhaps followed by printable lines of its
// fix.  A quarter of the inputs are read with a name for the line
// (--line), picked by the input.  A note on the line taken is one
// printable line, given at most once.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/host/input/vcd_reader.h"

namespace {

// Packets the bytes are cut into; all are sent before the reading starts,
// so they must fit the socket's buffer together.
constexpr size_t kMaxPackets = 8;
// Bytes a packet when the bytes come in small pieces (a thread sends them
// while the reader reads): far fewer than the reader's quick path wants in
// hand.
constexpr size_t kSmallPiece = 8;
// A packet longer than a read asks for would be cut short, and the reader
// asks for less than its 64 KiB buffer while it holds the start of a
// token: larger inputs (not made by the fuzzer, whose -max_len is smaller)
// are read from memory only.
constexpr size_t kMaxPacketInput = 32 * 1024;

[[noreturn]] void violated(const char* what, const std::string& detail = "")
{
    std::fprintf(stderr, "capture_reader_fuzz: %s%s%s\n", what, detail.empty() ? "" : ": ",
                 detail.c_str());
    std::abort();
}

struct Step {
    uint64_t pending;
    bool line_low;  // after the step's value changes were applied
    bool operator==(const Step&) const = default;
};

struct Reading {
    std::vector<Step> steps;
    uint64_t end_time = 0;
    std::string error;
    std::string note;
};

// Names for the line: those of the seeds' variables, paths, a bit select,
// an escaped name, a bit of a vector.
const char* const kLineNames[] = {
    "line", "D1", "D3", "bench.prb.pin", "tb.dut.busy", "busy", "data[3]", "\\bus[0]", "gpio[3]",
};

bool printable(std::string_view text)
{
    for (char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f)
            return false;
    return true;
}

// The reading under way, for its note.
Reading* reading;

void take_note(const char* note)
{
    if (!reading->note.empty())
        violated("a second note", note);
    std::string_view n(note);
    if (!n.starts_with("bus line '") || !printable(n))
        violated("the note is not one printable line \"bus line '...\"", note);
    reading->note = n;
}

// Reads the whole capture, checking what must hold at every step.
// `lines` is the number of lines of the text the reader sees.
Reading read_capture(VcdReader& r, const char* line_name, uint64_t lines, size_t size)
{
    Reading out;
    reading = &out;
    if (line_name)
        r.set_line_name(line_name);
    r.set_note_hook(take_note);
    uint64_t last = 0;
    bool any = false;
    // Every timestamp is a token of at least two bytes, and the values
    // before the first timestamp add one step at time 0.
    const size_t max_steps = size / 2 + 2;
    for (;;) {
        uint64_t t = r.pending_time();
        if (t == kCaptureEnd)
            break;
        if (r.ended())
            violated("a pending timestamp after the capture ended");
        if (any && t < last)
            violated("pending time went backwards",
                     std::to_string(t) + " after " + std::to_string(last));
        last = t;
        any = true;
        r.apply_pending();
        out.steps.push_back({t, r.line_low()});
        if (out.steps.size() > max_steps)
            violated("more timestamps than the input can hold");
    }
    if (!r.ended())
        violated("pending_time() is the end but ended() is false");
    if (r.pending_time() != kCaptureEnd)
        violated("an ended capture did not stay ended");
    r.apply_pending();  // must do nothing
    if (r.pending_time() != kCaptureEnd || !r.ended())
        violated("apply_pending() after the end revived the capture");
    out.end_time = r.end_time();
    // The last valid timestamp is the last one that was pending (time 0 for
    // values before any timestamp counts as none, which is also 0).
    if (out.end_time != (any ? last : 0))
        violated("end_time() is not the last pending timestamp",
                 std::to_string(out.end_time) + " vs " + std::to_string(last));
    if (r.failed() != !r.error().empty())
        violated("failed() disagrees with error()");
    out.error = r.error();
    if (r.failed()) {
        const std::string& e = out.error;
        constexpr std::string_view kPrefix = "capture line ";
        if (e.compare(0, kPrefix.size(), kPrefix) != 0)
            violated("error does not begin with \"capture line \"", e);
        size_t i = kPrefix.size();
        uint64_t n = 0;
        size_t digits = 0;
        while (i < e.size() && e[i] >= '0' && e[i] <= '9' && digits < 20) {
            n = n * 10 + uint64_t(e[i] - '0');
            ++i;
            ++digits;
        }
        if (digits == 0 || e.compare(i, 2, ": ") != 0 || e.size() == i + 2)
            violated("error is not \"capture line N: what\"", e);
        if (n < 1 || n > lines)
            violated("error names a line the input does not have",
                     e + " (lines: " + std::to_string(lines) + ")");
        // The fault's line may be followed by lines of its fix, each a host
        // line of its own.
        for (size_t begin = 0; begin <= e.size();) {
            size_t end = std::min(e.find('\n', begin), e.size());
            if (end == begin || !printable(std::string_view(e).substr(begin, end - begin)))
                violated("error is not printable lines, none empty", e);
            begin = end + 1;
        }
    }
    reading = nullptr;
    return out;
}

uint64_t count_lines(const uint8_t* data, size_t size)
{
    uint64_t lines = 1;
    for (size_t i = 0; i < size; ++i)
        lines += data[i] == '\n';
    return lines;
}

bool send_all(int fd, const uint8_t* p, size_t n)
{
    while (n > 0) {
        ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
        if (w <= 0)
            return false;
        p += w;
        n -= size_t(w);
    }
    return true;
}

// Reads the bytes from a socket of sequenced packets: cut at a few points
// that `hash` chooses (piece 0), or `piece` bytes a packet.
Reading read_in_packets(const uint8_t* data, size_t size, const char* line_name, uint64_t lines,
                        uint64_t hash, size_t piece)
{
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0)
        violated("socketpair failed");
    std::vector<std::pair<size_t, size_t>> packets;  // offset, size
    size_t sent = 0;
    if (piece == 0) {
        size_t cuts = size ? 1 + hash % kMaxPackets : 0;
        for (size_t i = 1; i <= cuts; ++i) {
            hash = hash * 6364136223846793005u + 1442695040888963407u;
            size_t until = i == cuts ? size : sent + (hash >> 33) % (size - sent + 1);
            if (until > sent)
                packets.push_back({sent, until - sent});
            sent = until;
        }
    } else {
        for (; sent < size; sent += piece)
            packets.push_back({sent, size - sent < piece ? size - sent : piece});
    }
    auto send_packets = [&] {
        bool sent_all = true;
        for (const auto& [at, n] : packets)
            if (!(sent_all = send_all(fds[1], data + at, n)))
                break;
        ::close(fds[1]);
        return sent_all;
    };
    // A few packets fit the socket's buffer; many need a sender meanwhile,
    // which stops when a fault ends the reading and the socket is closed.
    std::thread sender;
    if (piece == 0) {
        if (!send_packets())
            violated("cannot send a packet");
    } else {
        sender = std::thread(send_packets);
    }
    VcdReader from_fd(fds[0]);
    Reading out = read_capture(from_fd, line_name, lines, size);
    ::close(fds[0]);
    if (sender.joinable())
        sender.join();
    return out;
}

void expect_same(const Reading& a, const Reading& b, const char* how)
{
    if (a.steps != b.steps)
        violated("the readings differ in their steps",
                 std::string(how) + ": " + std::to_string(a.steps.size()) + " vs " +
                     std::to_string(b.steps.size()) + " steps");
    if (a.end_time != b.end_time)
        violated("the readings differ in end_time()", how);
    if (a.error != b.error)
        violated("the readings differ in their fault",
                 std::string(how) + ": " + a.error + " | " + b.error);
    if (a.note != b.note)
        violated("the readings differ in their note",
                 std::string(how) + ": " + a.note + " | " + b.note);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const uint64_t lines = count_lines(data, size);
    uint64_t hash = 0xcbf29ce484222325u;
    for (size_t i = 0; i < size; ++i)
        hash = (hash ^ data[i]) * 0x100000001b3u;
    const char* line_name =
        (hash >> 40) % 4 == 0 ? kLineNames[(hash >> 44) % std::size(kLineNames)] : nullptr;

    // From memory.  libFuzzer's copy of the input is exactly `size` bytes,
    // so a read past its end is reported by AddressSanitizer.
    std::string_view text(reinterpret_cast<const char*>(data), size);
    VcdReader from_text(text);
    Reading a = read_capture(from_text, line_name, lines, size);

    if (size > kMaxPacketInput)
        return 0;

    // From a file descriptor, in a few packets, then in small ones.
    expect_same(a, read_in_packets(data, size, line_name, lines, hash, 0), "a few packets");
    expect_same(a, read_in_packets(data, size, line_name, lines, hash, kSmallPiece),
                "small packets");
    return 0;
}
