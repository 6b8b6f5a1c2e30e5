// SPDX-License-Identifier: GPL-3.0-or-later
// The nearest of a list of names to a mistyped one, for the host's "did you mean" lines.
#include "platform/host/console/near_names.h"

#include <algorithm>
#include <cctype>

namespace {

bool same_letter(char a, char b)
{
    return std::tolower(static_cast<unsigned char>(a)) ==
           std::tolower(static_cast<unsigned char>(b));
}

bool starts_with(std::string_view name, std::string_view start)
{
    return name.size() >= start.size() &&
           std::equal(start.begin(), start.end(), name.begin(), same_letter);
}

}  // namespace

size_t name_distance(std::string_view a, std::string_view b)
{
    // Rows i-2, i-1 and i of the table of distances between prefixes.
    std::vector<size_t> before(b.size() + 1), last(b.size() + 1), row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); j++)
        last[j] = j;
    for (size_t i = 1; i <= a.size(); i++) {
        row[0] = i;
        for (size_t j = 1; j <= b.size(); j++) {
            size_t change = last[j - 1] + (same_letter(a[i - 1], b[j - 1]) ? 0 : 1);
            row[j] = std::min({last[j] + 1, row[j - 1] + 1, change});
            if (i > 1 && j > 1 && same_letter(a[i - 1], b[j - 2]) &&
                same_letter(a[i - 2], b[j - 1]))
                row[j] = std::min(row[j], before[j - 2] + 1);
        }
        std::swap(before, last);
        std::swap(last, row);
    }
    return last[b.size()];
}

std::string_view nearest_name(std::string_view typed, const std::vector<std::string_view>& names)
{
    const size_t allowed = typed.size() <= 4 ? 1 : 2;
    std::string_view best;
    size_t best_distance = SIZE_MAX;
    bool tied = false;
    size_t started = 0;  // names near by their start alone
    for (std::string_view name : names) {
        size_t d = name_distance(typed, name);
        if (d > allowed) {
            if (typed.size() < 3 || !starts_with(name, typed))
                continue;
            started++;
        }
        if (d < best_distance) {
            best = name;
            best_distance = d;
            tied = false;
        } else if (d == best_distance && name != best) {
            tied = true;
        }
    }
    // A start that several names share (tb.dut of tb.dut.clk, tb.dut.busy)
    // says none of them.
    if (tied || (best_distance > allowed && started > 1))
        return {};
    return best;
}
