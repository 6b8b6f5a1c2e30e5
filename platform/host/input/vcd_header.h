// SPDX-License-Identifier: GPL-3.0-or-later
// The header of a value change dump: the timescale, the identifiers it
// declares, and which variable is the bus line.
//
// The line is the first variable the header declares with size 1 that is
// not a real nor an event, or the first such one a name given matches.
#include "platform/machine/outside_core.h"
#ifndef QARNBUS_PLATFORM_HOST_INPUT_VCD_HEADER_H
#define QARNBUS_PLATFORM_HOST_INPUT_VCD_HEADER_H

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "platform/host/input/capture_source.h"
#include "platform/host/input/vcd_scanner.h"

// The identifiers the header declares.
class IdentifierSet {
public:
    void add(std::string_view id)
    {
        if (id.size() == 1) {
            one_[uint8_t(id[0])] = true;
        } else if (id.size() == 2) {
            size_t k = size_t(uint8_t(id[0])) << 8 | uint8_t(id[1]);
            two_[k >> 6] |= uint64_t(1) << (k & 63);
        } else {
            longer_.emplace(id);
        }
    }
    bool has(std::string_view id) const
    {
        if (id.size() == 1)
            return one_[uint8_t(id[0])];
        if (id.size() == 2) {
            size_t k = size_t(uint8_t(id[0])) << 8 | uint8_t(id[1]);
            return two_[k >> 6] >> (k & 63) & 1;
        }
        return !longer_.empty() && longer_.find(id) != longer_.end();
    }

private:
    struct Hash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    bool one_[256] = {};
    uint64_t two_[65536 / 64] = {};
    std::unordered_set<std::string, Hash, std::equal_to<>> longer_;
};

// What the body is read with.  Ticks are converted to ns as tick * mul /
// div.
//
// Without $timescale a tick is taken as 1 ns.  Every producer of this
// machine (sigrok-cli, Icarus Verilog, GTKWave's converters) writes a
// $timescale, so this only matters for hand-written captures, where the
// natural unit is the machine's own ns; GTKWave also assumes 1 ns.
struct VcdDeclarations {
    uint64_t mul = 1;
    uint64_t div = 1;
    IdentifierSet ids;
    std::string line_id;  // the identifier of the line's variable
    // A bit of a vector as the line: its place in the vector's values,
    // counted from the right.  A 1-bit variable's value is its last digit.
    bool line_in_vector = false;
    uint64_t line_bit = 0;
    // The line's identifier where a change of it may be read from its last
    // digit alone (the quick path's "0!"): empty for a bit of a vector.
    std::string scalar_id;
};

// Reads the header from the start of the input up to its
// $enddefinitions, the line named `line_name` (empty: the first 1-bit
// variable; a name with a bit, "gpio[3]", may also name a bit of a vector).  True when it ended
// well; otherwise the capture has ended (an empty input is a capture that ended at 0), on a fault
// if there was one.  The scopes and variables go to `copy` (null: nowhere) as they are read.
bool read_vcd_header(VcdScanner& in, std::string_view line_name, VcdDeclarations& out,
                     LineChoice& choice, const CaptureCopy* copy = nullptr);

#endif
