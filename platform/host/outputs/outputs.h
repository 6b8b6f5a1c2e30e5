// SPDX-License-Identifier: GPL-3.0-or-later
// The outputs wing: the host's record of what the decoder finds
// (word_log.h: --words, --pulses, --stats, --report) and the capture with
// the decoded words as VCD with its GTKWave save file (vcd_output.h), and
// the verdict a script acts on (verdict_outputs.h: --summary, --intervals,
// --baseline, --fail-if), and a short clip of each fault (clips.h).
// Over the health, input and console wings and the machine.
#include "platform/machine/outside_core.h"
#ifndef QARNBUS_PLATFORM_HOST_OUTPUTS_OUTPUTS_H
#define QARNBUS_PLATFORM_HOST_OUTPUTS_OUTPUTS_H

#include "platform/host/outputs/clips.h"
#include "platform/host/outputs/spill_queue.h"
#include "platform/host/outputs/vcd_output.h"
#include "platform/host/outputs/verdict_outputs.h"
#include "platform/host/outputs/word_log.h"

#endif
