// SPDX-License-Identifier: GPL-3.0-or-later
// Settings for libsigrok as sigrok-cli's -d, -I and --config take them:
// "NAME:KEY=VALUE:KEY=VALUE" (a driver or input module and its options) or
// "KEY=VALUE:KEY=VALUE" (a device's configuration), each value read as
// the key's type wants it ("samplerate=1m", "limit_samples=10k").
#include "platform/machine/outside_core.h"
#ifndef QARNBUS_PLATFORM_HOST_INPUT_SIGROK_SIGROK_OPTIONS_H
#define QARNBUS_PLATFORM_HOST_INPUT_SIGROK_SIGROK_OPTIONS_H

#include <glib.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct sr_option;

struct SigrokSetting {
    std::string key;
    std::string value;  // empty when the key came without "="
};

struct SigrokArgument {
    std::string name;  // before the first ':' (none for a configuration)
    std::vector<SigrokSetting> settings;
};

// Splits `text`; with `named` its first part is the name.  False, with
// what is wrong in *fault, for an empty name or key.
bool parse_sigrok_argument(const char* text, bool named, SigrokArgument* out, std::string* fault);

// The value of a configuration key by the type libsigrok gives the key:
// a new floating reference, or null with what is wrong in *fault (an
// unknown key, a value that does not read).  *key gets the key's number.
GVariant* sigrok_config_value(const SigrokSetting& setting, uint32_t* key, std::string* fault);

// The value of an input module's option, read as its default's type.
GVariant* sigrok_option_value(const sr_option& option, const std::string& value,
                              std::string* fault);

#endif
