// SPDX-License-Identifier: GPL-3.0-or-later
// The host's long options taken out of the argument vector, and --help and --version.
#include "platform/host/host_options.h"

#include <sched.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/host/console/console.h"

// The one set of option values, filled by take_host_options through the pointers in kLongOptions.
// Its text members point into argv's strings and are not copies, so those strings must outlive
// their use. A null pointer or a false flag means the option was not given.
HostOptions host_options;

namespace {

// An option with a value names it as `metavar` says; one without sets a flag.
struct LongOption {
    const char* name;
    const char* metavar;  // null: the option takes no value
    // Where the value's text goes; null for a flag and for a repeatable option.
    const char** value;
    // Set to true when the option is seen; null for one that takes a value.
    bool* flag;
    std::vector<const char*>* values = nullptr;  // a repeatable option's
};

// Each row needs one target among values, value and flag: take_host_options tries them in that
// order and writes through flag when the other two are null. A new option needs a member in
// HostOptions, a row here and its text in print_host_help.
const LongOption kLongOptions[] = {
    {"input", "FILE", &host_options.input, nullptr},
    {"line", "NAME", &host_options.line, nullptr},
    {"words", "FILE", &host_options.words, nullptr},
    {"vcd", "FILE", &host_options.vcd, nullptr},
    {"vcd-channels", "line|all|LIST", &host_options.vcd_channels, nullptr},
    {"gtkw", "FILE", &host_options.gtkw, nullptr},
    {"pulses", "FILE", &host_options.pulses, nullptr},
    {"stats", nullptr, nullptr, &host_options.stats},
    {"report", "FILE", &host_options.report, nullptr},
    {"against", "CHANNELS", &host_options.against, nullptr},
    {"against-window", "BEFORE[,AFTER]", &host_options.against_window, nullptr},
    {"clips", "DIR", &host_options.clips, nullptr},
    {"clip-on", "KINDS", &host_options.clip_on, nullptr},
    {"clips-max", "N", &host_options.clips_max, nullptr},
    {"summary", "FILE", &host_options.summary, nullptr},
    {"intervals", "FILE", &host_options.intervals, nullptr},
    {"interval", "DURATION", &host_options.interval, nullptr},
    {"baseline", "FILE", &host_options.baseline, nullptr},
    {"fail-if", "EXPR", nullptr, nullptr, &host_options.fail_if},
    {"input-format", "NAME[:KEY=VALUE...]", &host_options.input_format, nullptr},
    {"driver", "NAME[:conn=...]", &host_options.driver, nullptr},
    {"config", "KEY=VALUE[:KEY=VALUE...]", &host_options.config, nullptr},
    {"top", nullptr, nullptr, &host_options.top},
    {"pace", "X", &host_options.pace, nullptr},
    {"threads", "N", &host_options.threads, nullptr},
    {"help", nullptr, nullptr, &host_options.help},
    {"version", nullptr, nullptr, &host_options.version},
};

// Splits at the first "=": "--line=D3" gives the row of "line" and the value "D3", "--line=" an
// empty value, "--line" a null one. Returns null for an argument without "--" and for an unknown
// name, a bare "--" included; *value is then not written.
const LongOption* find_long_option(const char* arg, const char** value)
{
    if (std::strncmp(arg, "--", 2) != 0)
        return nullptr;
    const char* name = arg + 2;
    const char* equals = std::strchr(name, '=');
    size_t length = equals ? static_cast<size_t>(equals - name) : std::strlen(name);
    for (const LongOption& option : kLongOptions) {
        // The lengths must agree too, since strncmp over the typed length alone would let "--in"
        // match "input".
        if (std::strlen(option.name) == length && std::strncmp(option.name, name, length) == 0) {
            *value = equals ? equals + 1 : nullptr;
            return &option;
        }
    }
    return nullptr;
}

// Whether `option` given as `arg` with `value` (null: no "=") is used as
// it takes; says what is wrong when it is not.
bool well_formed(const LongOption& option, const char* value)
{
    // An empty value counts as missing here. For a flag, even the empty value of "--stats=" is
    // refused below, as its pointer is not null.
    if (option.metavar && (!value || !*value)) {
        host_message("--%s needs a value: --%s=%s", option.name, option.name, option.metavar);
        return false;
    }
    if (!option.metavar && value) {
        host_message("--%s takes no value", option.name);
        return false;
    }
    return true;
}

// "4" -> 4; 0 for anything but a count from 1 to kThreadsMax.
unsigned parse_threads(const char* text)
{
    unsigned n = 0;
    for (const char* p = text; *p; p++) {
        // Testing n before the multiplication stops a long number early: n is at most 64 there, so
        // it reaches 649 at most before the next digit returns 0, and it cannot wrap.
        if (*p < '0' || *p > '9' || n > kThreadsMax)
            return 0;
        n = n * 10 + static_cast<unsigned>(*p - '0');
    }
    // Zero doubles as the failure value: "64" gives 64, while "0", "65" and an empty text give 0.
    return n <= kThreadsMax ? n : 0;
}

// The threshold's text and, under its first wrong character, a caret and
// what was expected: on the caret's line where it fits in 80 columns.
void refuse_threshold(const char* text, const ThresholdRefusal& refusal)
{
    constexpr size_t kColumns = 80, kPrefix = 9;  // "qarnbus: "
    std::string head = std::string("--fail-if=") + text;
    // Blanks up to the wrong character: for "margin<10x" with refusal.at 9, ten for the option's
    // name and nine more put the caret under the x. Both lines go through host_message, so they
    // begin in the same column.
    std::string caret(std::strlen("--fail-if=") + refusal.at, ' ');
    caret += "^";
    // The text is passed as an argument and not as the format, because a threshold can hold a
    // percent sign, as in "flagged>0.1%".
    host_message("%s", head.c_str());
    if (kPrefix + caret.size() + 1 + refusal.hint.size() <= kColumns) {
        host_message("%s %s", caret.c_str(), refusal.hint.c_str());
    } else {
        host_message("%s", caret.c_str());
        host_message("%s", refusal.hint.c_str());
    }
}

// "10s", "500ms", "2min", "1h" in ns, at least 1 ms; 0 when it is none.
uint64_t duration_ns(const char* text)
{
    char* end;
    double n = std::strtod(text, &end);
    static constexpr struct {
        const char* unit;
        double ns;
    } kUnits[] = {{"ms", 1e6}, {"s", 1e9}, {"min", 60e9}, {"h", 3600e9}};
    for (const auto& u : kUnits)
        if (end != text && std::strcmp(end, u.unit) == 0 && n * u.ns >= 1e6 && n * u.ns < 1e18)
            return static_cast<uint64_t>(n * u.ns + 0.5);
    return 0;
}

// The thresholds, the interval and the options that need a JSON library;
// false after a message.
bool verdict_options_well_formed()
{
    // Parsed thresholds are appended in the order given, so a second pass without
    // host_options_reset would add them again.
    for (const char* text : host_options.fail_if) {
        Threshold t;
        ThresholdRefusal refusal;
        if (!threshold_parse(text, &t, &refusal)) {
            refuse_threshold(text, refusal);
            return false;
        }
        if ((t.changed || t.figure == "appeared" || t.figure == "vanished") &&
            !host_options.baseline) {
            host_message("--fail-if='%s' needs --baseline=FILE", text);
            return false;
        }
        host_options.thresholds.push_back(t);
    }
    if (host_options.interval) {
        // 0 is duration_ns's failure and also the mark for the default in interval_ns. Refusing it
        // here keeps a mistyped duration from passing as the default.
        host_options.interval_ns = duration_ns(host_options.interval);
        if (!host_options.interval_ns) {
            host_message("--interval=%s: a duration of 1 ms or more, such as 10s, 500ms, 5min",
                         host_options.interval);
            return false;
        }
    }
#ifndef QARNBUS_HAVE_JSON
    const char* needs = host_options.summary    ? "--summary"
                        : host_options.baseline ? "--baseline"
                                                : nullptr;
    if (needs) {
        host_message("%s needs nlohmann-json: install nlohmann-json3-dev and rebuild", needs);
        return false;
    }
#endif
    return true;
}

}  // namespace

void host_options_reset()
{
    // Assigned in place, so the addresses held in kLongOptions stay good. The pointers become
    // null, the flags false and the two vectors empty.
    host_options = HostOptions{};
}

unsigned host_threads()
{
    // An explicit count may go up to kThreadsMax, past the default's limit. take_host_options has
    // refused a bad one before, so 0 does not come back here once it has succeeded.
    if (host_options.threads)
        return parse_threads(host_options.threads);
    // The affinity mask holds the CPUs this process may use, which taskset can make fewer than the
    // machine's. 16 CPUs give 4 threads and 2 give 2; if the call fails, the answer is 1.
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return 1;
    return std::clamp(static_cast<unsigned>(CPU_COUNT(&set)), 1u, kDefaultThreadsMax);
}

int take_host_options(int argc, char** argv)
{
    // argv is compacted in place: kept never passes i, so no argument is overwritten before it is
    // read. argv[0] stays. {qarnbus, --line=D3, -m0} becomes {qarnbus, -m0}, and 2 is returned.
    int kept = 1;
    for (int i = 1; i < argc; i++) {
        const char* value;
        const LongOption* option = find_long_option(argv[i], &value);
        if (!option) {
            argv[kept++] = argv[i];
            continue;
        }
        if (!well_formed(*option, value))
            return -1;
        // A repeatable option gathers its values; for the other options with a value, the last one
        // given wins.
        if (option->values)
            option->values->push_back(value);
        else if (option->value)
            *option->value = value;
        else
            *option->flag = true;
    }
    // kept is at most argc, so the null lands on an existing slot. A return of -1 from inside the
    // loop comes before this and can leave argv partly shifted.
    argv[kept] = nullptr;
    // The checks from here on run after the loop, so that options which depend on each other may
    // come in either order. They also run with --help or --version, which up to here have merely
    // set a flag.
    if (host_options.threads && parse_threads(host_options.threads) == 0) {
        host_message("--threads takes a count from 1 to %u: --threads=N", kThreadsMax);
        return -1;
    }
    uint64_t pace;
    if (host_options.pace && !parse_pace(host_options.pace, &pace)) {
        host_message("--pace takes a speed above 0, in times the bus's: --pace=1, --pace=0.5");
        return -1;
    }
    if (host_options.config && !host_options.driver) {
        host_message("--config sets up a device: it needs --driver=NAME");
        return -1;
    }
    // --input and --input-format stand for a recorded capture, --driver for a live one. When both
    // of the former are given, the message names --input.
    if (host_options.driver && (host_options.input_format || host_options.input)) {
        host_message("--driver and --%s name two captures: give one",
                     host_options.input ? "input" : "input-format");
        return -1;
    }
    if (!verdict_options_well_formed())
        return -1;
    return kept;
}

bool parse_pace(const char* text, uint64_t* thousandths)
{
    constexpr uint64_t kMaxPace = 1'000'000'000;  // a million times, in thousandths
    uint64_t whole = 0, fraction = 0;
    int decimals = 0;
    const char* p = text;
    if (*p < '0' || *p > '9')
        return false;
    for (; *p >= '0' && *p <= '9'; p++) {
        whole = whole * 10 + static_cast<uint64_t>(*p - '0');
        // Checked at each digit, so whole is at most 1000000 before the next multiplication and
        // cannot overflow, however long the number is.
        if (whole * 1000 > kMaxPace)
            return false;
    }
    if (*p == '.') {
        // The first three decimals are gathered; later ones must be zeros, which change nothing.
        // "0.5000" passes, while "0.0005" is refused rather than rounded. decimals counts them
        // all, so "1." is caught below.
        for (p++; *p >= '0' && *p <= '9'; p++, decimals++)
            if (decimals < 3)
                fraction = fraction * 10 + static_cast<uint64_t>(*p - '0');
            else if (*p != '0')
                return false;
        if (decimals == 0)
            return false;
    }
    if (*p)
        return false;
    // Scales fraction to thousandths: "0.5" leaves 5 with one decimal, and two multiplications by
    // 10 make it 500. With three or more decimals the loop does not run.
    for (int i = decimals; i < 3; i++)
        fraction *= 10;
    uint64_t value = whole * 1000 + fraction;
    // Catches zero in any spelling, and a fraction on top of the largest whole part: "1000000.5"
    // passes the loop above but comes to 1000000500. *thousandths is written on success alone.
    if (value == 0 || value > kMaxPace)
        return false;
    *thousandths = value;
    return true;
}

std::vector<std::string_view> host_option_names()
{
    // The views refer to the table's string literals, so they stay good for the whole run.
    std::vector<std::string_view> names;
    for (const LongOption& option : kLongOptions)
        names.emplace_back(option.name);
    return names;
}

void print_host_version()
{
    std::printf("qarnbus %s\n", QARNBUS_VERSION);
}

void print_host_help()
{
    // fputs prints the text as it stands, so its percent signs need no doubling, and it adds no
    // newline of its own. The text is kept by hand, apart from kLongOptions and the constants: the
    // "up to 4" threads, for one, has to change along with kDefaultThreadsMax.
    std::fputs(
        "Usage: qarnbus [OPTION]... < CAPTURE.vcd\n"
        "  or:  qarnbus [OPTION]... --input=CAPTURE.vcd\n"
        "  or:  qarnbus [OPTION]... < SESSION.sr\n"
        "  or:  qarnbus [OPTION]... --input-format=FORMAT[:KEY=VALUE...] < CAPTURE\n"
        "  or:  qarnbus [OPTION]... --driver=DRIVER[:conn=...] [--config=KEY=VALUE...]\n"
        "Monitor the qarn-bus: decode the pulses of the bus line in a capture read\n"
        "from standard input or a file (VCD, a sigrok session file, or one of\n"
        "sigrok's input formats) or live from a logic analyzer, and show the words\n"
        "live or record them into a trace and write its listing.  The line is\n"
        "replayed on the BUSY input of an emulated PC/AT printer port and timed with\n"
        "its 8254 interval timer.\n"
        "\n"
        "The monitor's options (a value follows its letter directly; / may stand for -):\n"
        "  -m0         display the words as they arrive, on standard output\n"
        "  -m1         free run: record until a key is pressed, wrapping around\n"
        "  -m2         wait trigger data: record until the trigger word and -d more\n"
        "  -m3         one-shot trace: record until the buffer is full (default)\n"
        "  -t<n>       trigger data: 0x0XX address, 0x1XX command, 0x2XX data\n"
        "  -d<n>       trigger delay: words recorded after the trigger word\n"
        "  -b<n>       trace memory size in words (default 4096)\n"
        "  -o<file>    append the listing to file (DOS text, CR LF)\n"
        "  -timer0, -timer2\n"
        "              the 8254 counter that times the pulses (default 0)\n"
        "  -p<n>       the printer port's base address (default 0x378)\n"
        "  -h, -H, -?  the monitor's own usage screen (exit status 255)\n"
        "\n"
        "The host's options:\n"
        "  --input=FILE  read the capture from FILE instead of standard input\n"
        "  --line=NAME   the bus line: a 1-bit variable by its name (D3, busy),\n"
        "                name and bit (data[3]) or scope path (tb.dut.busy), or\n"
        "                a sigrok channel by its name (D3); without it, the first\n"
        "                1-bit variable or channel of the capture\n"
        "  --input-format=FORMAT[:KEY=VALUE...]\n"
        "                read the capture in sigrok's input format FORMAT with\n"
        "                its options, as sigrok-cli -I takes them\n"
        "                (binary:numchannels=8:samplerate=24m, csv)\n"
        "  --driver=DRIVER[:conn=...]\n"
        "                capture live from a logic analyzer through its sigrok\n"
        "                driver (fx2lafw), as sigrok-cli -d takes it\n"
        "  --config=KEY=VALUE[:KEY=VALUE...]\n"
        "                the device's settings, as sigrok-cli --config takes them\n"
        "                (samplerate=1m:limit_samples=10m)\n"
        "  --threads=N   read a session file on N threads (default: the CPUs it may\n"
        "                run on, up to 4; 1: no threads of its own)\n"
        "  --words=FILE  write every decoded result as a CSV row, with its times\n"
        "  --vcd=FILE    write the capture with the decoded words as VCD, for GTKWave\n"
        "  --vcd-channels=line|all|LIST\n"
        "                what --vcd copies of the capture: the line alone, every\n"
        "                variable (the default), or those LIST names (D0,D3) and\n"
        "                the line\n"
        "  --gtkw=FILE   write a GTKWave save file that opens the VCD on the words\n"
        "  --pulses=FILE write every pulse as a CSV row: its exact width, how the\n"
        "                monitor read it, the address that sent it and its word\n"
        "  --stats       at the end, the bus's health on the error stream: a verdict\n"
        "                per address, exact widths and margins, spikes, sync losses\n"
        "  --report=FILE the same as an HTML page with histograms and a timeline\n"
        "  --summary=FILE the same as one JSON document, for scripts\n"
        "                (FILE - for one of them: standard output, unless the\n"
        "                display or a listing without -o is there)\n"
        "  --intervals=FILE\n"
        "                a CSV row per interval and address, as each one ends\n"
        "  --interval=DURATION\n"
        "                the intervals' length, and the trend's (default 10s)\n"
        "  --baseline=FILE\n"
        "                compare with an earlier run's --summary\n"
        "  --fail-if=EXPR\n"
        "                exit status 4 when the threshold holds (repeatable):\n"
        "                margin<10us, flagged>0.1%, 0x33:zero.p99.9>298us,\n"
        "                verdict>=marginal, synclost>0 (man qarnbus)\n"
        "  --against=CHANNELS\n"
        "                hold the faults against the edges of other channels\n"
        "                (D2,D5, or all): how many fall near an edge against\n"
        "                chance, and the delay; a table on the error stream\n"
        "  --against-window=BEFORE[,AFTER]\n"
        "                near: from BEFORE ahead of an edge to AFTER past it\n"
        "                (default 20ms, as far before as after)\n"
        "  --clips=DIR   a short VCD and GTKWave save file of each fault in DIR,\n"
        "                listed in DIR/index.csv\n"
        "  --clip-on=KINDS  the faults clipped: spike,split,merged,out-of-class,\n"
        "                missing-stop,no-pulse,idle,long-pulse,end or all\n"
        "                (default: all but end, the end of traffic)\n"
        "  --clips-max=N the most clips written (default 100)\n"
        "  --top         a live view on the terminal: the bus's health per address,\n"
        "                the program's display below it (keys: s sort, f freeze)\n"
        "  --pace=X      replay the capture at X times the bus's speed (1: as live);\n"
        "                without it a replay runs as fast as it can\n"
        "  --help        show this help and exit\n"
        "  --version     show the version and exit\n"
        "\n"
        "Exit status: 0 after a run, 1 when output was lost, 2 after a malformed\n"
        "capture, 3 after Ctrl-C, 4 when a --fail-if threshold holds, 255 after a\n"
        "bad command line; ended by SIGPIPE when the reader of standard output\n"
        "has gone.\n"
        "\n"
        "Example: qarnbus --driver=fx2lafw --config=samplerate=1m --line=D3 -m0\n"
        "   or, without libsigrok: sigrok-cli -d fx2lafw --config samplerate=1m \\\n"
        "             -C D3 --continuous -O vcd | qarnbus -m0\n"
#ifndef QARNBUS_HAVE_LIBSIGROK
        "This qarnbus is built without libsigrok: session files, --input-format\n"
        "and --driver need it (install libsigrok-dev and build qarnbus again).\n"
#endif
        "The manual: man qarnbus (in the source tree: man -l man/qarnbus.1).\n",
        stdout);
}
