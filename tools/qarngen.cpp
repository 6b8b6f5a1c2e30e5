// SPDX-License-Identifier: GPL-3.0-or-later
// qarngen: writes a qarn-bus capture (VCD) from a description of bus traffic.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "siggen.h"

namespace {

// Turns the command line into one call of siggen::write_vcd. main accepts at most one path, reads
// that file or standard input whole into a string, and passes the text on with stdout as the
// target. Since stdout carries the capture, messages go to stderr through fail, whose result main
// returns as the exit status. Nothing is parsed here: a faulty description comes back as a
// siggen::Error and ends in the same fail.
constexpr const char* kUsage =
    "usage: qarngen [FILE]\n"
    "Writes a qarn-bus capture (VCD) to standard output from the description\n"
    "of bus traffic in FILE, or on standard input if FILE is absent or '-'.\n"
    "\n"
    "One command per line; '#' starts a comment.  Durations have a unit, ns,\n"
    "us, ms or s (200us, 1.5ms); numbers are decimal or 0x hex; a pulse\n"
    "width W may also be 'zero' or 'one', the current bit widths.\n"
    "  zero W            width of a zero bit (default 200us)\n"
    "  one W             width of a one bit (default 500us)\n"
    "  gap W             high time after each pulse (default 100us)\n"
    "  idle D            line high for D\n"
    "  pulse W           one pulse of width W, then the gap\n"
    "  sync              12 zero pulses, then a one pulse\n"
    "  word V [OPT...]   start pulse (zero), the 11 bits of V (0..0x7FF)\n"
    "                    least significant first, stop pulse (one); V may be\n"
    "                    'random' (1..0x7FF).  OPT: bN=W (data pulse N, 0..10),\n"
    "                    start=W, stop=W, stoplost (stop pulse sent as a zero)\n"
    "  seed N            restart the generators of 'word random' and of the\n"
    "                    jitter (default 1)\n"
    "  jitter W          from here on, each pulse W longer or shorter at most,\n"
    "                    evenly drawn to the tick; 'jitter off' ends it\n"
    "  drift A zero|one W1 W2 D\n"
    "                    the 0 (or 1) bits of address A's messages (its address\n"
    "                    word and the words up to the next) go from W1 here to\n"
    "                    W2 after D, linearly with capture time, then stay W2\n"
    "  spikes W D N      from here on, a spike of width W begins D after the\n"
    "                    end of every Nth pulse, inside its gap; 'spikes off'\n"
    "  chatter W B N     from here on, every Nth pulse is broken by a high gap\n"
    "                    of width W, B before its end; 'chatter off'\n"
    "  channel NAME EVERY SPREAD [couple W D]\n"
    "                    a channel beside the line with an edge every EVERY\n"
    "                    give or take SPREAD; with couple, each edge inverts\n"
    "                    the line for W, D after it (a spike, or a split)\n"
    "  repeat N ... end  the lines between, N times; repeats nest\n"
    "  timescale T       1, 10 or 100 with ps, ns or us (default 1ns); each\n"
    "                    duration is rounded to the nearest tick, halves up;\n"
    "                    sigrok-cli samples at one tick: give 1us for 1 MHz\n"
    "--version prints the version.\n";

// Returns the exit status 1 so that a caller can print and leave main in one statement, "return
// fail(...)".
int fail(const std::string& message)
{
    std::fprintf(stderr, "qarngen: %s\n", message.c_str());
    return 1;
}

bool read_all(std::FILE* f, std::string& text)
{
    char buf[1 << 16];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        text.append(buf, n);
    // fread returns 0 both at the end of the input and on an error, so the stream's error flag has
    // to tell the two apart. Text read before an error stays in the string.
    return !std::ferror(f);
}

}  // namespace

int main(int argc, char** argv)
{
    std::string path;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (arg == "--version") {
            std::puts("qarngen " QARNBUS_VERSION);
            return 0;
        }
        // A lone "-" has size 1 and passes as a path; it means standard input further down.
        if (arg.size() > 1 && arg[0] == '-')
            return fail("unknown option '" + std::string(arg) + "' (try -h)");
        if (!path.empty())
            return fail("one description file at most (try -h)");
        path = arg;
    }

    std::string text;
    if (path.empty() || path == "-") {
        if (!read_all(stdin, text))
            return fail(std::string("cannot read standard input: ") + std::strerror(errno));
    } else {
        // Binary mode hands the bytes over unchanged; carriage returns are dealt with where the
        // description is split into words.
        std::FILE* f = std::fopen(path.c_str(), "rb");
        if (!f)
            return fail("cannot open '" + path + "': " + std::strerror(errno));
        const bool ok = read_all(f, text);
        // fclose may overwrite errno, so the read's error is saved before the file is closed.
        const int err = errno;
        std::fclose(f);
        if (!ok)
            return fail("cannot read '" + path + "': " + std::strerror(err));
    }

    try {
        // A syntax error throws before any output. An error met while the commands run can come
        // after part of the capture has reached stdout, so the exit status has to be checked by
        // whoever uses the output.
        siggen::write_vcd(text, stdout);
        // write_vcd leaves bytes in stdio's own buffer. Without this flush, a full disk could go
        // unnoticed and the program would still return 0.
        if (std::fflush(stdout) != 0)
            return fail(std::string("cannot write the capture: ") + std::strerror(errno));
    } catch (const siggen::Error& e) {
        return fail(e.what());
    }
    return 0;
}
