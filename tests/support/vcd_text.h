// SPDX-License-Identifier: GPL-3.0-or-later
// The value changes of a VCD text by variable name, as tests read the files the program writes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <vector>

struct VcdChange {
    uint64_t ns;
    std::string var;
    std::string value;
    bool operator==(const VcdChange& o) const = default;
};

// The changes of a VCD of scalars and strings, each by its variable's
// reference (its last declaration's, without the scope), in time order and
// in the file's order within a timestamp.
inline std::vector<VcdChange> vcd_changes(const std::string& vcd)
{
    std::map<std::string, std::string> names;
    std::vector<VcdChange> changes;
    std::istringstream in(vcd);
    std::string token;
    uint64_t now = 0;
    bool body = false;
    while (in >> token) {
        if (token == "$var") {
            std::string type, size, id, name;
            in >> type >> size >> id >> name;
            names[id] = name;
        } else if (token == "$enddefinitions") {
            body = true;
        } else if (!body || token[0] == '$') {
            continue;
        } else if (token[0] == '#') {
            now = std::stoull(token.substr(1));
        } else if (token[0] == 's') {
            std::string id;
            in >> id;
            changes.push_back({now, names[id], token.substr(1)});
        } else {
            changes.push_back({now, names[token.substr(1)], token.substr(0, 1)});
        }
    }
    std::stable_sort(changes.begin(), changes.end(),
                     [](const VcdChange& a, const VcdChange& b) { return a.ns < b.ns; });
    return changes;
}
