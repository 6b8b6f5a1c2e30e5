// SPDX-License-Identifier: GPL-3.0-or-later
// The counts a capture states, checked against their limits before libsigrok sees them.
#include "platform/host/input/sigrok/capture_limits.h"

#include <map>
#include <vector>

#include "platform/host/input/input.h"

namespace {

// 128 bits leave room to work past 2^64 before a result is compared with UINT64_MAX: a 64-bit
// count times 10^12, the largest multiplier used here, stays below 2^104.
__extension__ typedef unsigned __int128 Wide;

// The result is a view into `text`, so it lives no longer than the caller's bytes. A '\r' goes
// only at the end, which lets lines that end in "\r\n" read like those that end in "\n".
std::string_view trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

// Plain decimal digits, below 2^64.
bool parse_count(std::string_view text, uint64_t* n)
{
    text = trim(text);
    // 2^64 - 1 has twenty digits, so the bound keeps v below 10^20. Leading zeros count towards
    // the twenty.
    if (text.empty() || text.size() > 20)
        return false;
    Wide v = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + static_cast<unsigned>(c - '0');
    }
    // Twenty digits can still be too many: 18446744073709551616 stops here. *n is written only on
    // success.
    if (v > UINT64_MAX)
        return false;
    *n = static_cast<uint64_t>(v);
    return true;
}

// KEY=VALUE as a message shows it: a value with bytes that are not
// printable is quoted.
std::string setting(std::string_view key, std::string_view value)
{
    // A byte from 0x80 up is below ' ' where char is signed and above '~' where it is not, so it
    // leads to quoting either way.
    for (char c : value)
        if (c < ' ' || c > '~' || c == '\'' || c == '\\')
            return std::string(key) + "=" + quote(value);
    return std::string(key) + "=" + std::string(value);
}

std::string over(std::string_view key, std::string_view value, const std::string& limit)
{
    return setting(key, value) + " is more than the limit of " + limit;
}

const std::string kChannelLimit = std::to_string(kMaxChannels) + " channels";
const std::string kRateLimit = "1 THz";

// An empty result does not mean that the rate reads: "fast" passes here without a fault, which is
// why group_fault() parses the rate again.
std::string rate_fault(std::string_view key, std::string_view value)
{
    uint64_t hz;
    std::string_view text = trim(value);
    if (!text.empty() && text.front() == '-')
        return setting(key, value) + " is not a samplerate";
    bool digits = !text.empty() && text.front() >= '0' && text.front() <= '9';
    // parse_samplerate() fails alike for a malformed text and for one too large. Bare digits can
    // only fail by being too large, so they get the message on the limit.
    if (digits && !parse_samplerate(text, &hz) &&
        text.find_first_not_of("0123456789") == std::string_view::npos)
        return over(key, value, kRateLimit);  // past 2^64
    // The limit itself is allowed: "1 THz" passes, "1.1 THz" is refused.
    if (digits && parse_samplerate(text, &hz) && hz > kMaxSamplerateHz)
        return over(key, value, kRateLimit);
    return {};
}

// The channels that csv's column_formats gives: each comma-separated
// format is a count of columns (1 when none) and a letter.
uint64_t csv_columns(std::string_view formats)
{
    uint64_t total = 0;
    // An empty item counts as one column, so "2l,,3a" gives 2 + 1 + 3 = 6, and an empty text or
    // one after a last comma gives 1. The loop ends at the item that has no comma after it.
    for (size_t at = 0; at <= formats.size();) {
        size_t comma = formats.find(',', at);
        std::string_view item = formats.substr(at, comma - at);
        size_t digits = 0;
        while (digits < item.size() && item[digits] >= '0' && item[digits] <= '9')
            digits++;
        uint64_t n = 1;
        // A count that parse_count() refuses is taken as the largest number, which puts the whole
        // setting past the limit instead of dropping the item.
        if (digits > 0 && !parse_count(item.substr(0, digits), &n))
            n = UINT64_MAX;
        // The sum stops at UINT64_MAX; if it wrapped, UINT64_MAX + 1 would become 0 and pass as a
        // small count.
        total = n > UINT64_MAX - total ? UINT64_MAX : total + n;
        if (comma == std::string_view::npos)
            break;
        at = comma + 1;
    }
    return total;
}

struct DeviceGroup {
    std::string name;
    std::map<std::string, std::string, std::less<>> keys;
    uint64_t last_probe = 0;  // the highest N of a probeN key
    std::string last_probe_name;
};

// Makes one group for each "[device " section, in the order of the text. Keys before the first
// such section or under another heading are dropped.
std::vector<DeviceGroup> device_groups(std::string_view metadata)
{
    std::vector<DeviceGroup> groups;
    bool in_device = false;
    for (size_t at = 0; at < metadata.size();) {
        size_t end = metadata.find('\n', at);
        std::string_view line = trim(metadata.substr(at, end - at));
        at = end == std::string_view::npos ? metadata.size() : end + 1;
        if (line.empty() || line.front() == '#')
            continue;
        if (line.front() == '[') {
            // Another heading, such as "[global]", ends the device section until the next one
            // begins. While in_device is true, groups has an entry, so back() below is valid.
            in_device = line.starts_with("[device ");
            if (in_device)
                groups.push_back({std::string(line), {}, 0, {}});
            continue;
        }
        size_t equals = line.find('=');
        if (!in_device || equals == std::string_view::npos)
            continue;
        std::string key(trim(line.substr(0, equals)));
        std::string_view value = trim(line.substr(equals + 1));
        uint64_t n;
        // "probe12" gives 12, while a bare "probe" leaves no digits and is no channel. Keeping the
        // highest number makes the order of the keys irrelevant.
        if (key.starts_with("probe") && parse_count(std::string_view(key).substr(5), &n) &&
            n > groups.back().last_probe) {
            groups.back().last_probe = n;
            groups.back().last_probe_name = value;
        }
        groups.back().keys.emplace(key, value);
    }
    return groups;
}

std::string bytes_text(uint64_t n)
{
    return std::to_string(n) + (n == 1 ? " byte" : " bytes");
}

// Returns the first fault found: channel counts, then samplerate, then unit size. The counts come
// first because the unit size is judged by the number of logic channels.
std::string group_fault(const DeviceGroup& group)
{
    uint64_t probes = 0;
    for (const char* key : {"total probes", "total analog"}) {
        auto it = group.keys.find(key);
        if (it == group.keys.end())
            continue;
        uint64_t n;
        if (!parse_count(it->second, &n) || n > kMaxChannels)
            return over(key, it->second, kChannelLimit);
        // Analog channels are held to the limit but take no part in the unit size check below.
        if (it->first == "total probes")
            probes = n;
    }
    auto rate = group.keys.find("samplerate");
    if (rate == group.keys.end())
        return "the metadata gives no samplerate";
    uint64_t hz;
    // A negative or too high rate gets its own message here; the parse after it catches what is
    // left, such as an empty value.
    std::string fault = rate_fault("samplerate", rate->second);
    if (!fault.empty())
        return fault;
    if (!parse_samplerate(rate->second, &hz))
        return setting("samplerate", rate->second) + " is not a samplerate";
    auto unit = group.keys.find("unitsize");
    uint64_t unitsize;
    // Without a unit size, or without logic channels to fill it, there is nothing to compare.
    if (unit == group.keys.end() || probes == 0)
        return {};
    if (!parse_count(unit->second, &unitsize) || unitsize == 0)
        return setting("unitsize", unit->second) + " is not a number of bytes";
    // A channel takes one bit of a sample, rounded up to whole bytes: channel 8 needs (8 + 7) / 8
    // = 1 byte, channel 9 needs 2.
    uint64_t needed = (group.last_probe + 7) / 8;
    uint64_t filled = (probes + 7) / 8;
    if (unitsize < needed)
        return "unitsize=" + unit->second + " is less than the " + bytes_text(needed) +
               " that channel " + std::to_string(group.last_probe) + " (" +
               quote(group.last_probe_name) + ") needs";
    // Both bounds are needed when the numbering has gaps. With 4 channels, the highest being
    // probe12, filled is 1 and needed is 2: unitsize=2 must pass, and only 3 or more is too large.
    if (unitsize > filled && unitsize > needed)
        return "unitsize=" + unit->second + " is more than the " + bytes_text(filled) +
               " that its " + std::to_string(probes) +
               (probes == 1 ? " channel fills" : " channels fill");
    return {};
}

}  // namespace

// Works in integers, with the decimals held as fraction / scale: "1.5k" has whole 1, fraction 5,
// scale 10 and multiplier 1000, which gives 1000 + 5 * 1000 / 10 = 1500. *hz is left alone on
// failure.
bool parse_samplerate(std::string_view text, uint64_t* hz)
{
    text = trim(text);
    size_t i = 0;
    Wide whole = 0;
    size_t digits = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; i++, digits++) {
        whole = whole * 10 + static_cast<unsigned>(text[i] - '0');
        // Checked at each digit, so that a long run of digits cannot overflow Wide itself.
        if (whole > UINT64_MAX)
            return false;
    }
    Wide fraction = 0, scale = 1;
    if (i < text.size() && text[i] == '.') {
        for (i++; i < text.size() && text[i] >= '0' && text[i] <= '9'; i++, digits++) {
            // Decimals after the fifteenth are read but dropped, which keeps fraction * multiplier
            // below 10^27.
            if (scale < 1'000'000'000'000'000ull) {
                fraction = fraction * 10 + static_cast<unsigned>(text[i] - '0');
                scale *= 10;
            }
        }
    }
    // One digit on either side of the point is enough: ".5k" and "5." read, "." and "k" do not.
    if (digits == 0)
        return false;
    while (i < text.size() && text[i] == ' ')
        i++;
    Wide multiplier = 1;
    if (i < text.size()) {
        switch (text[i]) {
        case 'k':
        case 'K':
            multiplier = 1'000;
            break;
        case 'm':
        // Either case means mega, so "24m" is 24,000,000 Hz and not a thousandth.
        case 'M':
            multiplier = 1'000'000;
            break;
        case 'g':
        case 'G':
            multiplier = 1'000'000'000;
            break;
        case 't':
        case 'T':
            multiplier = 1'000'000'000'000;
            break;
        default:
            break;
        }
        // With no prefix i stays where it is, so the 'H' of "Hz" is still there for the unit
        // check. After a prefix the unit must follow directly: "1 MHz" reads, "1M Hz" does not.
        if (multiplier > 1)
            i++;
    }
    std::string_view unit = text.substr(i);
    if (!unit.empty() && unit != "Hz" && unit != "hz" && unit != "HZ")
        return false;
    // The division rounds down, so "1.9" gives 1 Hz and "0.5" gives 0.
    Wide value = whole * multiplier + fraction * multiplier / scale;
    if (value > UINT64_MAX)
        return false;
    *hz = static_cast<uint64_t>(value);
    return true;
}

std::string setting_over_limit(std::string_view key, std::string_view value)
{
    if (key.ends_with("channels")) {
        uint64_t n;
        if (parse_count(value, &n) && n <= kMaxChannels)
            return {};
        // Digits that get this far are past the limit. Other text, such as "abc" or an empty
        // value, is no fault here and is left to libsigrok.
        bool digits =
            !value.empty() && value.find_first_not_of("0123456789") == std::string_view::npos;
        return digits ? over(key, value, kChannelLimit) : std::string();
    }
    if (key == "column_formats")
        return csv_columns(value) > kMaxChannels ? over(key, value, kChannelLimit) : std::string();
    if (key == "samplerate")
        return rate_fault(key, value);
    return {};
}

std::string session_metadata_fault(std::string_view metadata)
{
    // Each device section is judged by itself, and the first one with a fault gives the message.
    // Metadata without a device section yields none.
    for (const DeviceGroup& group : device_groups(metadata)) {
        std::string fault = group_fault(group);
        if (!fault.empty())
            return fault;
    }
    return {};
}
