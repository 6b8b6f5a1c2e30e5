// SPDX-License-Identifier: GPL-3.0-or-later
// qarnsamples: samples a capture that qarngen wrote (VCD, one variable) at
// a logic analyzer's samplerate, and writes the samples raw, as sigrok's
// binary input format reads them: one or more bytes a sample, channel n
// in bit n % 8 of byte n / 8.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr const char* kUsage =
    "usage: qarnsamples [-r HZ] [-c CHANNELS] [-l CHANNEL] [-k HZ] < CAPTURE.vcd > SAMPLES\n"
    "Samples the line of a capture that qarngen wrote at a samplerate and writes\n"
    "the samples raw to standard output, as sigrok's binary input reads them:\n"
    "  sigrok-cli -I binary:numchannels=CHANNELS:samplerate=HZ -i - -o cap.sr\n"
    "A sample holds the line's level at its start.\n"
    "  -r HZ         the samplerate (default 1000000)\n"
    "  -c CHANNELS   channels a sample, 1 to 64 (default 1)\n"
    "  -l CHANNEL    the line's channel (default 0)\n"
    "  -k HZ         a clock of that frequency on channel 0 (default none), when\n"
    "                the line is on another; the channels left are 1 and 0 in turn\n";

__extension__ typedef unsigned __int128 Wide;

constexpr uint64_t kPsPerSecond = 1000000000000;
// Samples written at once, at most.
constexpr uint64_t kRunMax = 1 << 16;

int fail(const std::string& message)
{
    std::fprintf(stderr, "qarnsamples: %s\n", message.c_str());
    return 1;
}

bool read_number(const char* text, uint64_t* value)
{
    char* end;
    errno = 0;
    *value = std::strtoull(text, &end, 10);
    return *text && !*end && errno == 0;
}

// The first sample at or after t_ps.
uint64_t sample_at(uint64_t t_ps, uint64_t rate)
{
    return static_cast<uint64_t>((static_cast<Wide>(t_ps) * rate + kPsPerSecond - 1) /
                                 kPsPerSecond);
}

class SampleWriter {
public:
    SampleWriter(uint64_t rate, uint32_t channels, uint32_t line, uint64_t clock_hz)
        : rate_(rate), unitsize_((channels + 7) / 8), line_(line), clock_hz_(clock_hz)
    {
        // The channels other than the line and the clock: 1, 0, 1, ...
        for (uint32_t c = 0; c < channels; c++)
            if (c != line && !(c == 0 && clock_hz) && c % 2 == 1)
                rest_ |= uint64_t{1} << c;
    }

    // Samples up to (not including) sample `end`, the line at `high`: runs
    // of equal samples, each up to the clock's next edge.
    bool run_to(uint64_t end, bool high)
    {
        while (next_ < end) {
            uint64_t run = std::min<uint64_t>(end - next_, kRunMax);
            if (clock_hz_) {
                // A half period of the clock is rate / (2 clock_hz) samples,
                // counted exactly: phase_ gains 2 clock_hz a sample, and the
                // clock changes where it reaches the rate.
                uint64_t to_edge = (rate_ - phase_ + 2 * clock_hz_ - 1) / (2 * clock_hz_);
                run = std::min(run, to_edge);
                phase_ += 2 * clock_hz_ * run;
            }
            uint64_t sample = rest_ | (uint64_t{high} << line_) | clock_;
            if (unitsize_ == 1) {
                buffer_.insert(buffer_.end(), run, static_cast<char>(sample));
            } else {
                for (uint64_t i = 0; i < run; i++)
                    for (uint32_t b = 0; b < unitsize_; b++)
                        buffer_.push_back(static_cast<char>(sample >> (8 * b)));
            }
            next_ += run;
            if (clock_hz_ && phase_ >= rate_) {
                phase_ -= rate_;
                clock_ ^= 1;
            }
            if (buffer_.size() >= (1 << 16) && !flush())
                return false;
        }
        return true;
    }

    bool flush()
    {
        bool ok = std::fwrite(buffer_.data(), 1, buffer_.size(), stdout) == buffer_.size();
        buffer_.clear();
        return ok;
    }

private:
    uint64_t rate_;
    uint32_t unitsize_;
    uint32_t line_;
    uint64_t clock_hz_;
    uint64_t rest_ = 0;
    uint64_t next_ = 0;
    uint64_t phase_ = 0;
    uint64_t clock_ = 0;
    std::vector<char> buffer_;
};

}  // namespace

int main(int argc, char** argv)
{
    uint64_t rate = 1000000, channels = 1, line = 0, clock_hz = 0;
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        uint64_t* value = arg == "-r"   ? &rate
                          : arg == "-c" ? &channels
                          : arg == "-l" ? &line
                          : arg == "-k" ? &clock_hz
                                        : nullptr;
        if (!value || i + 1 == argc || !read_number(argv[++i], value))
            return fail("bad argument '" + arg + "' (try -h)");
    }
    if (rate == 0 || channels < 1 || channels > 64 || line >= channels || (clock_hz && line == 0))
        return fail("no such samplerate, channel count or line (try -h)");

    SampleWriter writer(rate, static_cast<uint32_t>(channels), static_cast<uint32_t>(line),
                        clock_hz);
    uint64_t tick_ps = 0, t_ps = 0;
    bool high = true;
    char text[256];
    while (std::fgets(text, sizeof text, stdin)) {
        uint64_t t;
        if (std::strncmp(text, "$timescale", 10) == 0) {
            char unit[3] = {};
            unsigned long long n;
            if (std::sscanf(text + 10, "%llu%2s", &n, unit) != 2)
                return fail("a timescale that does not read");
            std::string u = unit;
            uint64_t per = u == "ps" ? 1 : u == "ns" ? 1000 : u == "us" ? 1000000 : 0;
            tick_ps = n * per;
            if (!tick_ps)
                return fail("a timescale that does not read");
        } else if (text[0] == '#' && read_number(std::strtok(text + 1, "\n"), &t)) {
            if (!tick_ps)
                return fail("a timestamp before the timescale");
            t_ps = t * tick_ps;
            if (!writer.run_to(sample_at(t_ps, rate), high))
                return fail(std::string("cannot write: ") + std::strerror(errno));
        } else if ((text[0] == '0' || text[0] == '1') && text[1] == '!') {
            high = text[0] == '1';
        }
    }
    // The capture's last timestamp is its end.
    if (!writer.flush() || std::fflush(stdout) != 0)
        return fail(std::string("cannot write: ") + std::strerror(errno));
    return 0;
}
