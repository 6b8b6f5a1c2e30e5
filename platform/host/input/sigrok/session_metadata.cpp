// SPDX-License-Identifier: GPL-3.0-or-later
// A session file's metadata parsed as libsigrok writes it, its counts held to limits.
#include "platform/host/input/sigrok/session_metadata.h"

#include <charconv>
#include <map>
#include <set>

namespace {

constexpr std::string_view kDevice = "device 1";

bool all_digits(std::string_view text)
{
    if (text.empty() || text.size() > 18)
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

uint64_t number(std::string_view digits)
{
    uint64_t v = 0;
    for (char c : digits)
        v = v * 10 + static_cast<uint64_t>(c - '0');
    return v;
}

// A line's bytes as the plain form has them: printable ASCII, no escape,
// nothing that a key file would read otherwise.
bool plain(std::string_view text)
{
    for (char c : text)
        if (c < 0x20 || c > 0x7e || c == '\\')
            return false;
    return true;
}

// "24 MHz", "1 kHz", "500 Hz", "2MHz", "1.5 MHz": a whole number, an
// optional blank, an optional k, M or G and an optional "Hz", or a
// fraction, a blank, k, M or G and "Hz" (as libsigrok writes a samplerate
// that is not whole in its unit), worked out as libsigrok's
// sr_parse_sizestring() does: the fraction as a double, times the unit,
// added to the whole part in a double and cut to an integer.
bool parse_rate(std::string_view text, uint64_t* hz)
{
    size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9')
        digits++;
    if (!all_digits(text.substr(0, digits)) || digits > 13)
        return false;
    uint64_t value = number(text.substr(0, digits));
    std::string_view rest = text.substr(digits);
    double fraction = 0;
    bool fractional = rest.starts_with('.');
    if (fractional) {
        size_t end = 1;
        while (end < rest.size() && rest[end] >= '0' && rest[end] <= '9')
            end++;
        // Piece by piece: GCC 12's -Wrestrict misreads a literal plus a
        // string at -O3, and a Release build with warnings as errors fails.
        std::string decimal = "0";
        decimal += rest.substr(0, end);
        if (end == 1 || end > 16 ||
            std::from_chars(decimal.data(), decimal.data() + decimal.size(), fraction).ec !=
                std::errc())
            return false;
        rest.remove_prefix(end);
        if (!rest.starts_with(' '))
            return false;
    }
    if (rest.starts_with(' '))
        rest.remove_prefix(1);
    uint64_t multiplier = 1;
    if (!rest.empty()) {
        switch (rest[0]) {
        case 'k':
        case 'K':
            multiplier = 1000;
            break;
        case 'm':
        case 'M':
            multiplier = 1000000;
            break;
        case 'g':
        case 'G':
            multiplier = 1000000000;
            break;
        default:
            multiplier = 0;
        }
        if (multiplier)
            rest.remove_prefix(1);
        else
            multiplier = 1;
    }
    bool hz_suffix = rest.empty() || (rest.size() == 2 && (rest[0] == 'H' || rest[0] == 'h') &&
                                      (rest[1] == 'z' || rest[1] == 'Z'));
    if (!hz_suffix || (fractional && (multiplier == 1 || rest.empty())) ||
        value > kSessionMaxSamplerate / multiplier)
        return false;
    value *= multiplier;
    if (fractional)
        value = static_cast<uint64_t>(static_cast<double>(value) +
                                      fraction * static_cast<double>(multiplier));
    if (value == 0 || value > kSessionMaxSamplerate)
        return false;
    *hz = value;
    return true;
}

}  // namespace

bool parse_session_metadata(std::string_view text, SessionMetadata* metadata)
{
    *metadata = SessionMetadata{};
    std::string_view section;
    std::set<std::string_view> sections;
    // The device's keys in their order; libsigrok reads "probeN" only after
    // "total probes" has made the channels.
    std::map<std::string_view, std::string_view> keys;
    bool has_total = false, has_rate = false, has_unitsize = false;
    uint64_t total = 0;
    while (!text.empty()) {
        size_t end = text.find('\n');
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end < text.size() ? end + 1 : end);
        if (line.empty())
            continue;
        if (!plain(line) || line.front() == ' ' || line.back() == ' ' || line.front() == '#')
            return false;
        if (line.front() == '[') {
            if (line.back() != ']')
                return false;
            section = line.substr(1, line.size() - 2);
            if ((section != "global" && section != kDevice) || !sections.insert(section).second)
                return false;  // several devices, or something else
            continue;
        }
        size_t equals = line.find('=');
        if (sections.empty() || equals == std::string_view::npos || equals == 0)
            return false;
        std::string_view key = line.substr(0, equals), value = line.substr(equals + 1);
        if (key.back() == ' ' || value.starts_with(' ') || key.find('[') != std::string_view::npos)
            return false;
        if (section != kDevice)
            continue;
        if (!keys.emplace(key, value).second)
            return false;  // a repeated key
        if (key == "samplerate") {
            has_rate = parse_rate(value, &metadata->samplerate);
            if (!has_rate)
                return false;
        } else if (key == "unitsize") {
            if (!all_digits(value) || number(value) == 0 || number(value) > kSessionMaxChannels / 8)
                return false;
            metadata->unitsize = static_cast<uint32_t>(number(value));
            has_unitsize = true;
        } else if (key == "total probes") {
            if (!all_digits(value) || number(value) == 0 || number(value) > kSessionMaxChannels)
                return false;
            total = number(value);
            has_total = true;
            for (uint32_t k = 0; k < total; k++)
                metadata->channels.push_back({std::to_string(k), k, false});
        } else if (key == "total analog") {
            if (!all_digits(value) || number(value) != 0)
                return false;
        } else if (key == "capturefile") {
            metadata->capture = value;
        } else if (key.starts_with("probe")) {
            std::string_view n = key.substr(5);
            if (!has_total || !all_digits(n) || n[0] == '0' || number(n) > total || value.empty())
                return false;
            SessionChannel& channel = metadata->channels[number(n) - 1];
            channel.name = value;
            channel.enabled = true;
        } else if (key.starts_with("analog")) {
            return false;
        }
    }
    return has_total && has_rate && has_unitsize && !metadata->capture.empty() &&
           total <= uint64_t{metadata->unitsize} * 8;
}
