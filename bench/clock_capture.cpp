// SPDX-License-Identifier: GPL-3.0-or-later
// clock_capture: writes to standard output a simulator's dump in which a
// clock is the first 1-bit variable, and so the line, beside an idle bus
// line: the capture whose line changes as often as a line can.  The clock
// is high at every multiple of twice the half period, where the machine's
// port accesses (a microsecond each) see it, so that the monitor finds no
// pulse on the line for as long as it lasts.  The count of bytes written
// goes to the error stream.
//
//   clock_capture HALF_PERIOD_NS SECONDS
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

unsigned long long written = 0;

bool write_all(const std::string& bytes)
{
    written += bytes.size();
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(STDOUT_FILENO, bytes.data() + done, bytes.size() - done);
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3 || std::atoll(argv[1]) <= 0 || std::atof(argv[2]) <= 0) {
        std::fprintf(stderr, "usage: clock_capture HALF_PERIOD_NS SECONDS\n");
        return 2;
    }
    const unsigned long long half = std::strtoull(argv[1], nullptr, 10);
    const auto end = static_cast<unsigned long long>(std::atof(argv[2]) * 1e9);
    std::string out =
        "$timescale 1ns $end\n$scope module tb $end\n$var wire 1 ! clk $end\n"
        "$var wire 1 \" busy $end\n$upscope $end\n$enddefinitions $end\n#0\n$dumpvars\n1!\n"
        "1\"\n$end\n";
    // The time's decimal digits, counted up in place (printf would take
    // longer than the replay), behind a leading zero that a carry takes.
    std::string digits = "0";
    const std::string step = std::to_string(half);
    bool high = true;
    for (unsigned long long t = half; t <= end; t += half) {
        if (digits[0] != '0' || digits.size() <= step.size())
            digits.insert(digits.begin(), '0');
        unsigned carry = 0;
        for (size_t i = 1; i <= digits.size() && (carry || i <= step.size()); i++) {
            char& digit = digits[digits.size() - i];
            unsigned d = static_cast<unsigned>(digit - '0') + carry;
            if (i <= step.size())
                d += static_cast<unsigned>(step[step.size() - i] - '0');
            digit = static_cast<char>('0' + d % 10);
            carry = d / 10;
        }
        size_t lead = digits.find_first_not_of('0');
        high = !high;
        out += '#';
        out.append(digits, lead, std::string::npos);
        out += high ? "\n1!\n" : "\n0!\n";
        if (out.size() >= (1 << 16)) {
            if (!write_all(out))
                return 1;
            out.clear();
        }
    }
    if (!write_all(out))
        return 1;
    std::fprintf(stderr, "%llu\n", written);
    return 0;
}
