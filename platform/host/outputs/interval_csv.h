// SPDX-License-Identifier: GPL-3.0-or-later
// --intervals=FILE: a CSV row per interval and address (intervals.h),
// written as each interval ends and flushed, so that a live capture's file
// grows as it runs.
#include "platform/machine/outside_core.h"
#ifndef QARNBUS_PLATFORM_HOST_OUTPUTS_INTERVAL_CSV_H
#define QARNBUS_PLATFORM_HOST_OUTPUTS_INTERVAL_CSV_H

#include <cstdio>
#include <string>
#include <vector>

#include "platform/host/health/health.h"

// The header line, with its newline.
extern const char kIntervalCsvHeader[];

// The rows' text, each with its newline.
std::string interval_csv_rows(const std::vector<IntervalRow>& rows);

#endif
