// SPDX-License-Identifier: GPL-3.0-or-later
// The command line read into the settings, the -o file opened, and the usage screen.
#include <climits>
#include <cstring>

#include "platform/dos.h"
#include "run/settings.h"

namespace {

Settings default_settings()
{
    // The values are positional and follow the field order of Settings, so a change to that order
    // must be made here too.
    return Settings{MODE_ONE_SHOT, 0, 0, 4096, 0, 0x378, dos_stdout};
}

// Only '0' to '9': a byte of 0x80 or above is no digit in any locale.
bool is_decimal_digit(char c)
{
    return c >= '0' && c <= '9';
}

// The value of a digit in `base`, or -1.
int16_t digit_value(char c, int16_t base)
{
    int16_t value = -1;
    if (c >= '0' && c <= '9')
        value = c - '0';
    else if (c >= 'a' && c <= 'f')
        value = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
        value = c - 'A' + 10;
    // Letters up to f are decoded whatever the base, and this comparison rejects those too large
    // for it: '8' is -1 in base 8, 'a' is -1 in base 10.
    return value < base ? value : -1;
}

// Read as strtol with base 0 read it in the C library of the program's
// machine, clamped to the signed 32-bit range that long has there: leading
// white space, a sign, 0x or 0X hex, a leading 0 octal, decimal otherwise;
// the digits end at the first byte that does not fit.  Newer C libraries
// also take a 0b binary prefix, so strtol itself is not used.
int32_t read_number(const char* text)
{
    const char* p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        p++;
    bool negative = *p == '-';
    if (*p == '-' || *p == '+')
        p++;
    int16_t base = 10;
    // The prefix counts only when a hex digit follows it. Otherwise the 0 is read as octal and
    // reading stops at the x, so "0xg" gives 0.
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && digit_value(p[2], 16) >= 0) {
        base = 16;
        p += 2;
    } else if (p[0] == '0') {
        // The leading 0 is not skipped, so a lone "0" still reads as 0; "010" gives 8, and "09"
        // stops at the 9 and gives 0.
        base = 8;
    }
    // Past 2^31 the value is clamped whatever follows.
    constexpr int64_t beyond = int64_t(1) << 32;
    int64_t magnitude = 0;
    for (int16_t d; (d = digit_value(*p, base)) >= 0; p++)
        magnitude = magnitude < beyond ? magnitude * base + d : beyond;
    int64_t value = negative ? -magnitude : magnitude;
    if (value > INT32_MAX)
        return INT32_MAX;
    if (value < INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(value);
}

// The 16-bit settings take the low 16 bits.
int16_t low_16_bits(int32_t value)
{
    // Applied after the clamp of read_number: 65537 becomes 1 and 40000 becomes -25536, while
    // 0xFFFFFFFF is first clamped to 0x7FFFFFFF and then becomes -1.
    return static_cast<int16_t>(value);
}

void close_output_file(void)
{
    // Standard output is not closed here, and putting it back makes a second call do nothing.
    if (settings.output != dos_stdout) {
        dos_close(settings.output);
        settings.output = dos_stdout;
    }
}

// Returns -1 so that parse_options can pass the result straight on as its own failure.
int unknown_option(const char* arg)
{
    dos_eprintf("unknown option %s\n", arg);
    close_output_file();
    return -1;
}

// A name that cannot be opened is reported but does not refuse the argument: parsing goes on and
// the listing goes to standard output.
void open_output(const char* name)
{
    DosStream* file = dos_open_append(name);
    if (file) {
        settings.output = file;
        return;
    }
    settings.output = dos_stdout;
    dos_eprintf("can't open %s\n", name);
}

}  // namespace

Settings settings = default_settings();
int refused_argument;

void settings_reset(void)
{
    settings = default_settings();
    refused_argument = 0;
}

// Applies each argument as it is met, chosen by the letter after '-' or '/'. A later option
// overrides an earlier one, and settings made before a refused argument stay changed.
int parse_options(int argc, char** argv)
{
    for (int i = 1; i < argc; i++) {
        const char* arg = argv[i];
        // Set before any check, so every return of -1 leaves the index of the argument at fault.
        refused_argument = i;
        if (arg[0] != '-' && arg[0] != '/')
            return unknown_option(arg);
        const char* rest = arg + 1;
        // For a lone "-" this points past the terminator, but arg[1] is then 0 and the default
        // case returns without reading it.
        const char* value = arg + 2;
        switch (arg[1]) {
        case 'b':
            // The first character must be a digit, so a sign or a space is refused; what follows
            // the number is ignored, and "-b4K" asks for 4 words.
            if (!is_decimal_digit(value[0]))
                return -1;
            settings.trace_size = read_number(value);
            break;
        case 'm':
            if (is_decimal_digit(value[0])) {
                // Any number is accepted: "-m7" parses, and run_main then captures nothing.
                settings.mode = low_16_bits(read_number(value));
                break;
            }
            if (std::strcmp(rest, "master") == 0)
                dos_printf("master mode not available\n");
            return -1;
        case 't':
            // The digit test separates the two uses of the letter: "-t0x0009" sets the trigger
            // data, while the timer names must match in full.
            if (is_decimal_digit(value[0]))
                settings.trigger_data = low_16_bits(read_number(value));
            else if (std::strcmp(rest, "timer0") == 0)
                settings.timer_channel = 0;
            else if (std::strcmp(rest, "timer2") == 0)
                settings.timer_channel = 2;
            else
                return -1;
            break;
        case 'd':
            // No digit is required here: "-d" alone gives 0 and "-d-5" gives -5.
            settings.trigger_delay = low_16_bits(read_number(value));
            break;
        case 'o':
            open_output(value);
            break;
        case 'p':
            // Hex needs its 0x prefix: "-p378" is decimal and is echoed as 17A. The cast keeps the
            // low 16 bits.
            settings.port_base = static_cast<uint16_t>(read_number(value));
            dos_printf("Port base address %03X\n", settings.port_base);
            break;
        case 's':
            if (std::strcmp(rest, "slave") == 0)
                dos_printf("slave mode not available\n");
            return -1;
        case '?':
        case 'h':
        case 'H':
            // Help is handled as a refusal, which makes run_main print the usage and return -1.
            return -1;
        default:
            return unknown_option(arg);
        }
    }
    return 0;
}

void print_usage(void)
{
    dos_printf(" qarn-bus monitor\n");
    dos_printf(" qarnbus.exe version %s\n\n", QARNBUS_VERSION);
    dos_printf(" AT pararel port BUSY(11p)  --- connect to qarn-bus\n");
    dos_printf(" usage:\n");
    dos_printf("  >qarnbus [option]\n\n");
    dos_printf(" options:\n");
    dos_printf("    -b[size]  set trace memory size (default 4K)\n");
    dos_printf("    -m0       display\n");
    dos_printf("    -m1       free run\n");
    dos_printf("    -m2       wait trigger data\n");
    dos_printf("    -m3       1 shot trace          (default)\n");
    dos_printf("    -t[n]     trigger data [n]      (default 0x000)\n");
    dos_printf("              category summary 0x0XX address\n");
    dos_printf("                               0x1XX command\n");
    dos_printf("                               0x2XX data\n");
    dos_printf("    -timer0   use timer CH 0\n");
    dos_printf("    -timer2   use timer CH 2        (default)\n");
    dos_printf("    -d[n]     trigger delay [n]     (default 0)\n");
    dos_printf("    -o[file]  output to [file]      (default stdout)\n\n");
    dos_printf(" exsample:\n");
    dos_printf("  >qarnbus -m0\n");
    dos_printf("  >qarnbus -otrace.dat -m1\n");
    dos_printf("  >qarnbus -otrace.dat -m2\n");
    dos_printf("  >qarnbus -otrace.dat -m3 -t0x0009 -d100\n");
}
