// SPDX-License-Identifier: GPL-3.0-or-later
// --summary=FILE as a JSON document ("format": 1, laid out field by field
// in qarnbus(1) and checked against tests/summary.schema.json), and a
// summary read back as the figures of a --baseline.  Built over
// nlohmann-json where CMake finds it (QARNBUS_HAVE_JSON); without it the
// two options are refused before the run.
#include "platform/machine/outside_core.h"
#ifndef QARNBUS_PLATFORM_HOST_OUTPUTS_SUMMARY_JSON_H
#define QARNBUS_PLATFORM_HOST_OUTPUTS_SUMMARY_JSON_H

#include <cstdint>
#include <string>
#include <vector>

#include "platform/host/health/health.h"
#include "platform/host/outputs/verdict_outputs.h"

inline constexpr int kSummaryFormat = 1;

struct SummaryDocument {
    const RunIdentity* identity;
    CaptureTotals totals;
    uint64_t first_ns, last_ns, end_ns;  // the pulses' span and the capture's end
    std::string source;                  // "VCD, timescale 1 ns", "sigrok session file, 24 MHz"
    uint64_t samplerate_hz;              // 0: none (VCD)
    std::string line;                    // the line taken, or "": none
    const BusFigures* figures;
    uint64_t interval_ns;
    const std::vector<TrendFigures>* trends;
    const BusFigures* baseline;  // null: none
    std::string baseline_name;
    const std::vector<Threshold>* thresholds;
    const std::vector<ThresholdResult>* results;
};

// The document's text, pretty-printed, with a newline at its end.
std::string summary_json_text(const SummaryDocument& doc);

// Reads the summary in `text` as a baseline's figures.  False with what is
// wrong ("no \"format\": 1: not a summary of qarnbus") when it cannot.
bool summary_json_read(const std::string& text, BusFigures* figures, std::string* error);

#endif
