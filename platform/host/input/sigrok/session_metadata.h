// SPDX-License-Identifier: GPL-3.0-or-later
// The `metadata` entry of a sigrok session file, as libsigrok writes it (a
// key file: "[device 1]", "samplerate=24 MHz", "total probes=8",
// "probe1=D0", "unitsize=1", "capturefile=logic-1"), read for the session
// reader of this program.  Only the plain form libsigrok writes is taken:
// whatever else it could mean (escapes, comments, analog channels, several
// devices, a fractional samplerate, a channel of the sample's bits not
// held) is left to libsigrok, which reads such files as it always has.
#include "platform/machine/outside_core.h"
#ifndef QARNBUS_PLATFORM_HOST_INPUT_SIGROK_SESSION_METADATA_H
#define QARNBUS_PLATFORM_HOST_INPUT_SIGROK_SESSION_METADATA_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// A logic channel as libsigrok makes it: channel k of "total probes" is
// bit k of a sample, named "k" and disabled until a "probe<k+1>" line
// names it, which enables it.
struct SessionChannel {
    std::string name;
    uint32_t bit;
    bool enabled;
};

struct SessionMetadata {
    uint64_t samplerate;  // Hz, not 0
    uint32_t unitsize;    // bytes a sample, holding every channel's bit
    std::string capture;  // the members' prefix: "logic-1" names logic-1-1, logic-1-2...
    std::vector<SessionChannel> channels;
};

// Limits of what is taken here; past them libsigrok's own reading (and its
// checks) applies.
inline constexpr uint32_t kSessionMaxChannels = 4096;
inline constexpr uint64_t kSessionMaxSamplerate = 1000000000000;  // 1 THz

// The metadata in `text`, or false when it is not the plain form above.
bool parse_session_metadata(std::string_view text, SessionMetadata* metadata);

#endif
