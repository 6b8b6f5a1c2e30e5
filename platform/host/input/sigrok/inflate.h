// SPDX-License-Identifier: GPL-3.0-or-later
// DEFLATE data (RFC 1951), as a zip archive stores an entry, inflated whole
// into memory up to a limit: for the few small entries that are read before
// libsigrok sees an archive (a session file's metadata).
#include "platform/machine/outside_core.h"
#ifndef QARNBUS_PLATFORM_HOST_INPUT_SIGROK_INFLATE_H
#define QARNBUS_PLATFORM_HOST_INPUT_SIGROK_INFLATE_H

#include <cstddef>
#include <cstdint>
#include <string>

// Inflates the raw DEFLATE stream in `data` into *out.  False when the
// stream is damaged, ends early, or inflates to more than `limit` bytes.
bool inflate_raw(const uint8_t* data, size_t size, size_t limit, std::string* out);

#endif
