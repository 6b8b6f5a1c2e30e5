// SPDX-License-Identifier: GPL-3.0-or-later
// Captures in formats other than VCD text, told apart by their first bytes,
// with what to do about them.
#include "platform/machine/outside_core.h"
#ifndef QARNBUS_PLATFORM_HOST_INPUT_INPUT_SIGNATURES_H
#define QARNBUS_PLATFORM_HOST_INPUT_INPUT_SIGNATURES_H

#include <string_view>

struct InputSignature {
    std::string_view bytes;  // '?' stands for any byte
    // "gzip data, not VCD", then on lines of their own (after "\n") what
    // to do: "decompress it: zcat FILE | qarnbus ...".
    const char* what;
};

// The format whose signature the input beginning with `head` has, or
// null.  *open is set when `head` is too short to tell: a longer head could
// still have a signature.
const InputSignature* input_signature(std::string_view head, bool* open);

#endif
