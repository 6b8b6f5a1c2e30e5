// SPDX-License-Identifier: GPL-3.0-or-later
// sigrok-cli style arguments split into name, keys and values, each value read as its key's type.
#include "platform/host/input/sigrok/sigrok_options.h"

#include <libsigrok/libsigrok.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

bool read_bool(const std::string& text, gboolean* value)
{
    // The empty string counts as true, so a key given without "=" switches its option on. Case is
    // ignored: "Yes" reads like "yes".
    for (const char* yes : {"", "1", "true", "yes", "on"}) {
        if (g_ascii_strcasecmp(text.c_str(), yes) == 0) {
            *value = TRUE;
            return true;
        }
    }
    for (const char* no : {"0", "false", "no", "off"}) {
        if (g_ascii_strcasecmp(text.c_str(), no) == 0) {
            *value = FALSE;
            return true;
        }
    }
    return false;
}

bool read_long(const std::string& text, long long* value)
{
    // strtoll() would read an empty text as 0 with nothing left over, which would pass the test
    // below.
    if (text.empty())
        return false;
    char* end;
    // strtoll() sets errno on overflow but does not clear it on success, so an old value would
    // look like a failure.
    errno = 0;
    *value = std::strtoll(text.c_str(), &end, 10);
    // The whole text must be used up: "12x" stops at the 'x' and is refused.
    return errno == 0 && *end == '\0';
}

bool read_unsigned(const std::string& text, uint64_t* value)
{
    // strtoull() accepts a minus sign and wraps, making "-1" 2^64 - 1, so a leading '-' is refused
    // first.
    if (text.empty() || text[0] == '-')
        return false;
    char* end;
    errno = 0;
    *value = std::strtoull(text.c_str(), &end, 10);
    return errno == 0 && *end == '\0';
}

// g_ascii_strtod() ignores the locale, so the decimal point is '.' everywhere.
bool read_double(const std::string& text, double* value)
{
    if (text.empty())
        return false;
    char* end;
    *value = g_ascii_strtod(text.c_str(), &end);
    return *end == '\0';
}

// "LOW-HIGH" (the first '-' after the first character splits).
bool split_range(const std::string& text, std::string* low, std::string* high)
{
    // Starting at 1 keeps the sign of a negative low end: "-5-10" splits at 2 into "-5" and "10".
    size_t dash = text.find('-', 1);
    if (dash == std::string::npos)
        return false;
    *low = text.substr(0, dash);
    *high = text.substr(dash + 1);
    return true;
}

// Returns a floating reference, or null both for a text that does not read and for a type not
// handled here.
GVariant* config_variant(int datatype, const std::string& value)
{
    switch (datatype) {
    case SR_T_UINT64: {
        // libsigrok's reading of a size takes "-5" as 2^64 - 5.
        uint64_t n;
        return value[0] != '-' && sr_parse_sizestring(value.c_str(), &n) == SR_OK
                   ? g_variant_new_uint64(n)
                   : nullptr;
    }
    case SR_T_INT32: {
        long long n;
        // Checked while still 64 bits wide: 2147483648 is refused instead of turning negative in
        // the cast.
        return read_long(value, &n) && n >= INT32_MIN && n <= INT32_MAX
                   ? g_variant_new_int32(static_cast<int32_t>(n))
                   : nullptr;
    }
    case SR_T_STRING:
        return g_variant_new_string(value.c_str());
    case SR_T_BOOL: {
        gboolean b;
        return read_bool(value, &b) ? g_variant_new_boolean(b) : nullptr;
    }
    case SR_T_FLOAT: {
        double d;
        return read_double(value, &d) ? g_variant_new_double(d) : nullptr;
    }
    case SR_T_RATIONAL_PERIOD:
    case SR_T_RATIONAL_VOLT: {
        // g_variant_new() reads its arguments by the format string, and "t" means 64 bits
        // unsigned, so these must stay uint64_t.
        uint64_t p, q;
        int ret = datatype == SR_T_RATIONAL_PERIOD ? sr_parse_period(value.c_str(), &p, &q)
                                                   : sr_parse_voltage(value.c_str(), &p, &q);
        return ret == SR_OK ? g_variant_new("(tt)", p, q) : nullptr;
    }
    case SR_T_UINT64_RANGE: {
        std::string low, high;
        uint64_t l, h;
        // Each end is read as a size of its own, so "1k-10k" gives the pair (1000, 10000).
        return split_range(value, &low, &high) && sr_parse_sizestring(low.c_str(), &l) == SR_OK &&
                       sr_parse_sizestring(high.c_str(), &h) == SR_OK
                   ? g_variant_new("(tt)", l, h)
                   : nullptr;
    }
    case SR_T_DOUBLE_RANGE: {
        std::string low, high;
        double l, h;
        return split_range(value, &low, &high) && read_double(low, &l) && read_double(high, &h)
                   ? g_variant_new("(dd)", l, h)
                   : nullptr;
    }
    default:
        return nullptr;
    }
}

}  // namespace

// Cuts one part off the front of rest per turn. With named, "csv:samplerate=1m:header" gives the
// name "csv" and the settings samplerate with "1m" and header with "". On failure *out keeps the
// parts read so far. text must not be null.
bool parse_sigrok_argument(const char* text, bool named, SigrokArgument* out, std::string* fault)
{
    *out = {};
    std::string rest = text;
    bool first = true;
    for (;;) {
        // Every ':' splits, so a value cannot contain one. Without a colon, substr() takes all
        // that is left.
        size_t colon = rest.find(':');
        std::string part = rest.substr(0, colon);
        if (first && named) {
            if (part.empty()) {
                *fault = "no name before the first ':'";
                return false;
            }
            out->name = part;
        } else {
            // Only the first '=' splits: "a=b=c" is the key "a" with the value "b=c".
            size_t equals = part.find('=');
            SigrokSetting setting{part.substr(0, equals),
                                  equals == std::string::npos ? "" : part.substr(equals + 1)};
            // An empty part ends up here as well, as in "a=1::b=2" or after a trailing ':'.
            if (setting.key.empty()) {
                *fault = "a setting with no key";
                return false;
            }
            out->settings.push_back(setting);
        }
        first = false;
        if (colon == std::string::npos)
            return true;
        rest.erase(0, colon + 1);
    }
}

GVariant* sigrok_config_value(const SigrokSetting& setting, uint32_t* key, std::string* fault)
{
    const sr_key_info* info = sr_key_info_name_get(SR_KEY_CONFIG, setting.key.c_str());
    if (!info) {
        *fault = "no setting named '" + setting.key + "'";
        return nullptr;
    }
    *key = info->key;
    // *key is already set by now, even if the value turns out not to read, so callers must go by
    // the returned pointer.
    GVariant* value = config_variant(info->datatype, setting.value);
    if (!value)
        *fault = "'" + setting.value + "' is not a value for " + setting.key;
    return value;
}

GVariant* sigrok_option_value(const sr_option& option, const std::string& value, std::string* fault)
{
    GVariant* v = nullptr;
    // The default value is what tells an option's type. A type not listed below leaves v null and
    // is reported like a bad value.
    const GVariantType* type = g_variant_get_type(option.def);
    if (g_variant_type_equal(type, G_VARIANT_TYPE_UINT32)) {
        uint64_t n;
        if (read_unsigned(value, &n) && n <= UINT32_MAX)
            v = g_variant_new_uint32(static_cast<uint32_t>(n));
    } else if (g_variant_type_equal(type, G_VARIANT_TYPE_INT32)) {
        long long n;
        if (read_long(value, &n) && n >= INT32_MIN && n <= INT32_MAX)
            v = g_variant_new_int32(static_cast<int32_t>(n));
    } else if (g_variant_type_equal(type, G_VARIANT_TYPE_UINT64)) {
        // Plain digits as sigrok-cli reads them, or a size like 24m.
        uint64_t n;
        // For "24m" the first reading stops at the 'm' and fails, and the size reading then
        // overwrites n with 24000000.
        if (read_unsigned(value, &n) ||
            (value[0] != '-' && sr_parse_sizestring(value.c_str(), &n) == SR_OK))
            v = g_variant_new_uint64(n);
    } else if (g_variant_type_equal(type, G_VARIANT_TYPE_DOUBLE)) {
        double d;
        if (read_double(value, &d))
            v = g_variant_new_double(d);
    } else if (g_variant_type_equal(type, G_VARIANT_TYPE_STRING)) {
        // Any text is a valid string, the empty one included, so this branch cannot fail.
        v = g_variant_new_string(value.c_str());
    } else if (g_variant_type_equal(type, G_VARIANT_TYPE_BOOLEAN)) {
        gboolean b;
        if (read_bool(value, &b))
            v = g_variant_new_boolean(b);
    }
    if (!v)
        *fault = "'" + value + "' is not a value for " + option.id;
    return v;
}
