// SPDX-License-Identifier: GPL-3.0-or-later
// Judges the other 1-bit variables of a capture by the widths of their pulses.
#include "platform/host/input/line_finder.h"

#include <array>
#include <unordered_map>
#include <vector>

namespace {

// A variable carries the bus when a word's worth of its pulses, or more,
// read as bits, and nine in ten of its pulses do: a clock's are too short,
// a slow control line has too few.
constexpr uint64_t kBusPulsesMin = 13;
constexpr uint64_t kInClassTenths = 9;

constexpr size_t kHintColumns = 80 - 9;  // after "qarnbus: "

struct Judged {
    std::string reference;  // "D3", "busy", "data[3]"
    std::string path;       // "tb.dut.busy"
    bool low = false;       // x and z read high, as on the line
    uint64_t fell_ns = 0;
    uint64_t pulses = 0;
    uint64_t in_class = 0;
};

struct LineFinder {
    bool (*in_class)(uint64_t width_ns) = nullptr;
    bool judging = false;
    std::vector<Judged> judged;
    // The variables by identifier: one-byte ones in a table, the others
    // in a map; -1 for an identifier not judged (the line, a vector).
    std::array<int, 256> by_byte;
    std::unordered_map<std::string, int> by_id;
    std::vector<size_t> scope_ends;
    std::string scope_path;
    LineFinder() { by_byte.fill(-1); }
};

LineFinder finder;

bool is_one_bit(const CaptureVar& var)
{
    return var.size == "1" && var.type != "real" && var.type != "event" && var.type != "string";
}

int slot_of(std::string_view id)
{
    if (id.size() == 1)
        return finder.by_byte[static_cast<uint8_t>(id[0])];
    auto at = finder.by_id.find(std::string(id));
    return at == finder.by_id.end() ? -1 : at->second;
}

bool carries_bus(const Judged& j)
{
    return j.in_class >= kBusPulsesMin && j.in_class * 10 >= j.pulses * kInClassTenths;
}

// The name that --line takes for it: its reference, or its path where
// another variable judged has the same reference.
std::string line_name(const Judged& j)
{
    for (const Judged& other : finder.judged)
        if (&other != &j && other.reference == j.reference)
            return j.path;
    return j.reference;
}

}  // namespace

void line_finder_classes(bool (*in_class)(uint64_t width_ns))
{
    finder.in_class = in_class;
}

bool line_finder_has_classes()
{
    return finder.in_class != nullptr;
}

void line_finder_scope(std::string_view name)
{
    finder.scope_ends.push_back(finder.scope_path.size());
    if (!finder.scope_path.empty())
        finder.scope_path += '.';
    finder.scope_path += name;
}

void line_finder_upscope()
{
    if (finder.scope_ends.empty())
        return;
    finder.scope_path.resize(finder.scope_ends.back());
    finder.scope_ends.pop_back();
}

void line_finder_var(const CaptureVar& var)
{
    // An alias, which shares an identifier, is the variable declared first.
    if (var.line || !is_one_bit(var) || slot_of(var.id) >= 0)
        return;
    Judged j;
    j.reference = std::string(var.reference) + std::string(var.range);
    j.path = finder.scope_path.empty() ? j.reference : finder.scope_path + "." + j.reference;
    int slot = static_cast<int>(finder.judged.size());
    finder.judged.push_back(std::move(j));
    if (var.id.size() == 1)
        finder.by_byte[static_cast<uint8_t>(var.id[0])] = slot;
    else
        finder.by_id.emplace(var.id, slot);
}

void line_finder_change(uint64_t ns, std::string_view value, std::string_view id)
{
    if (!finder.judging || value.size() != 1)
        return;
    int slot = slot_of(id);
    if (slot < 0)
        return;
    Judged& j = finder.judged[static_cast<size_t>(slot)];
    bool low = value[0] == '0';
    if (low == j.low)
        return;
    j.low = low;
    if (low) {
        j.fell_ns = ns;
        return;
    }
    j.pulses++;
    if (finder.in_class(ns - j.fell_ns))
        j.in_class++;
}

void line_finder_judge(bool on)
{
    finder.judging = on && finder.in_class;
}

bool line_finder_judging()
{
    return finder.judging;
}

std::string line_finder_hint(const LineChoice& taken)
{
    if (!finder.judging || !taken.name.empty() || taken.candidates < 2)
        return "";
    std::string head =
        "no word on line " + quote(taken.shown) + ", first of " + std::to_string(taken.candidates);
    std::vector<std::string> found;
    for (const Judged& j : finder.judged)
        if (carries_bus(j))
            found.push_back(line_name(j));
    if (finder.judged.empty())
        return head + ": --line=NAME picks another";
    if (found.empty())
        return head + "; no other has bus pulses";
    std::string tail = (found.size() == 1 ? " has" : " have") +
                       std::string(" bus pulses: --line=") + found[0] + "?";
    auto hint_with = [&](const std::string& list, size_t listed) {
        std::string more =
            listed < found.size() ? " and " + std::to_string(found.size() - listed) + " more" : "";
        return head + "; " + list + more + tail;
    };
    std::string list = found[0];
    size_t listed = 1;
    while (listed < found.size() &&
           hint_with(list + ", " + found[listed], listed + 1).size() <= kHintColumns)
        list += ", " + found[listed++];
    return hint_with(list, listed);
}

void line_finder_reset()
{
    bool (*in_class)(uint64_t) = finder.in_class;
    finder = LineFinder{};
    finder.in_class = in_class;
}
