// SPDX-License-Identifier: GPL-3.0-or-later
// The health wing: the exact widths of the line's pulses as the decoder saw
// them, each tied to what sent it (pulse_widths.h); the bus's health per
// transmitter with its verdicts, readable at any time of the run and said
// on the error stream (bus_stats.h); and the page of them (health_report.h).
// The faults as events (fault_events.h), held against the capture's other
// channels (association.h).  Over the input wing, whose copy of the
// capture gives the other channels, and the console; the outputs feed it
// and close it.
// The figures per interval and their trend (intervals.h, trend.h), the
// --fail-if thresholds (thresholds.h) over the figures as plain values, a
// baseline's too (verdict_figures.h).
// Over the console; the outputs feed it and close it.
#include "platform/machine/outside_core.h"
#ifndef QARNBUS_PLATFORM_HOST_HEALTH_HEALTH_H
#define QARNBUS_PLATFORM_HOST_HEALTH_HEALTH_H

#include "platform/host/health/association.h"
#include "platform/host/health/bus_stats.h"
#include "platform/host/health/fault_events.h"
#include "platform/host/health/health_report.h"
#include "platform/host/health/intervals.h"
#include "platform/host/health/pulse_widths.h"
#include "platform/host/health/thresholds.h"
#include "platform/host/health/trend.h"
#include "platform/host/health/verdict_figures.h"
#include "platform/host/health/verdict_report.h"

#endif
