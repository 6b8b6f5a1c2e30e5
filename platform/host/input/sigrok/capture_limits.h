// SPDX-License-Identifier: GPL-3.0-or-later
// The limits on the counts a capture through libsigrok states, checked
// before libsigrok sees them: its channels, the bytes of a sample and its
// samplerate, in a session file's metadata and in the settings of an input
// format or a driver.  A count past them is refused with one line that
// names the value and the limit; libsigrok would otherwise spend hours
// making channels, or read a capture silently empty.
#include "platform/machine/outside_core.h"
#ifndef QARNBUS_PLATFORM_HOST_INPUT_SIGROK_CAPTURE_LIMITS_H
#define QARNBUS_PLATFORM_HOST_INPUT_SIGROK_CAPTURE_LIMITS_H

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/host/input/sigrok/session_metadata.h"

// Logic channels, and analog ones, a capture may have, and the highest
// samplerate: those of the session reader, 4096 and 1 THz.
inline constexpr uint64_t kMaxChannels = kSessionMaxChannels;
inline constexpr uint64_t kMaxSamplerateHz = kSessionMaxSamplerate;

// A samplerate as sigrok writes one ("1 MHz", "24m", "1.5k", "1000000"),
// in Hz.  False unless the text reads whole and the rate is below 2^64.
bool parse_samplerate(std::string_view text, uint64_t* hz);

// The fault of a setting KEY=VALUE of an input format or a driver that is
// past a limit: a count of channels (numchannels=, logic_channels=, the
// columns of csv's column_formats=) or a samplerate that is negative or
// too high.  Empty when there is none, or when libsigrok is to judge it.
std::string setting_over_limit(std::string_view key, std::string_view value);

// The fault of a session file's metadata (its "metadata" entry) against
// the limits: its channels ("total probes", "total analog"), a unit size
// ("unitsize") too small for a channel it names or larger than its
// channels fill, a samplerate that is missing, does not read or is too
// high.  Empty when there is none.
std::string session_metadata_fault(std::string_view metadata);

#endif
