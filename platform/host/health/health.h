// SPDX-License-Identifier: GPL-3.0-or-later
// The health wing: the exact widths of the line's pulses (pulse_widths.h)
// and the bus's health figures, on the error stream and as a page
// (bus_stats.h).  Over the console; the outputs feed it.
#include "platform/machine/outside_core.h"
#ifndef QARNBUS_PLATFORM_HOST_HEALTH_HEALTH_H
#define QARNBUS_PLATFORM_HOST_HEALTH_HEALTH_H

#include "platform/host/health/bus_stats.h"
#include "platform/host/health/pulse_widths.h"

#endif
