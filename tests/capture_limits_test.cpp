// SPDX-License-Identifier: GPL-3.0-or-later
// The limits on what a capture through libsigrok states, checked before
// libsigrok sees it: a session file's metadata (inflated from its zip
// entry), the settings of an input format or a driver, and sigrok's
// samplerates as text.
#include <gtest/gtest.h>

#include <string>

#include "platform/host/input/sigrok/capture_limits.h"
#include "platform/host/input/sigrok/inflate.h"

namespace {

// The base that the metadata tests vary: one channel, no analog, one byte a sample, so that a case
// changes one setting and the fault it expects comes from that setting alone. It is also the text
// that kDynamic inflates to: after an edit here kDynamic must be made again, or the Inflate tests
// fail.
const std::string kMetadata =
    "[global]\nsigrok version=0.5.2\n\n[device 1]\ncapturefile=logic-1\ntotal probes=1\n"
    "samplerate=1 MHz\ntotal analog=0\nprobe1=line\nunitsize=1\n";

// kMetadata with `from` replaced by `to`.
std::string metadata_with(const std::string& from, const std::string& to)
{
    // Works on a copy, so that the cases do not see each other's changes.
    std::string text = kMetadata;
    // Only the first match is replaced. The check below does not stop the test: with `from` not
    // found, replace() at npos throws std::out_of_range, so a stale `from` cannot pass as
    // unchanged metadata.
    size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
}

bool inflated(const std::string& deflated, size_t limit, std::string* out)
{
    // `limit` is the most bytes the output may have, not the input's size.
    return inflate_raw(reinterpret_cast<const uint8_t*>(deflated.data()), deflated.size(), limit,
                       out);
}

// The three kinds of DEFLATE block, as zlib writes them; the third is
// kMetadata at zlib's level 9.
const std::string kStored("\x01\x0b\x00\xf4\xff\x73\x74\x6f\x72\x65\x64\x20\x74\x65\x78\x74", 16);
// The length is given because the last byte is zero: a string made from the literal alone would
// end before it and be a cut stream.
const std::string kFixed("\x4b\x4c\x4a\x4e\x84\x21\x05\x20\x06\x00", 10);
const std::string kDynamic(
    "\x2d\xcb\x31\x0e\x83\x30\x0c\x40\xd1\xdd\xa7\xc8\x05\x8a\x48\xa5\x8e\xde\xbb\xf4\x04\x88\xc1"
    "\xa4\x26\xb2\xea\xc6\x91\x13\x18\x38\x3d\xa8\xea\xfc\xdf\x9f\xb2\xda\x42\x3a\x43\x93\xec\xf6"
    "\x09\x3b\x7b\x13\x2b\x38\x0e\x8f\xe1\x0e\x30\xbd\x79\x97\xc4\x21\xce\x90\xa8\xf6\xcd\x79\x15"
    "\x65\x54\xcb\x92\x6e\x11\xba\x75\xd2\x50\xdd\x16\x6e\x18\xa1\xd1\xb7\x2a\x3b\x75\xc6\x18\x5e"
    "\xcf\xe3\xdf\xa9\xd0\x35\xe0\x08\x3f\x18\x51\xa5\x30\x6c\x45\x7a\x93\xe3\x92\x70\x02",
    113);

TEST(Inflate, ReadsEachKindOfBlock)
{
    const std::pair<std::string, std::string> cases[] = {
        {kStored, "stored text"}, {kFixed, "abcabcabcabc abc"}, {kDynamic, kMetadata}};
    for (const auto& [deflated, text] : cases) {
        // A new string for each case, so that no text is left over from the case before.
        std::string out;
        EXPECT_TRUE(inflated(deflated, 1 << 20, &out)) << text;
        EXPECT_EQ(out, text);
    }
}

TEST(Inflate, RefusesADamagedOrCutStreamAndOneLargerThanTheLimit)
{
    std::string out;
    // The input ends before the stream does: what was inflated up to there must not count as a
    // success.
    EXPECT_FALSE(inflated(kDynamic.substr(0, kDynamic.size() - 3), 1 << 20, &out));
    // The 16 bytes end with the 11 of the text, so the first 10 hold only 5 of them.
    EXPECT_FALSE(inflated(kStored.substr(0, 10), 1 << 20, &out));
    std::string reserved = kFixed;
    // 0x07 is binary 111: the low bit marks the last block, the next two give its type, 3, which
    // DEFLATE reserves.
    reserved[0] = '\x07';  // block type 3
    EXPECT_FALSE(inflated(reserved, 1 << 20, &out));
    // The limit is inclusive: one byte less than the text is refused, its exact size on the next
    // line is enough.
    EXPECT_FALSE(inflated(kDynamic, kMetadata.size() - 1, &out));
    EXPECT_TRUE(inflated(kDynamic, kMetadata.size(), &out));
    // No input is a cut stream, not an empty text.
    EXPECT_FALSE(inflated("", 1 << 20, &out));
}

TEST(Samplerate, ReadsAsSigrokWritesIt)
{
    const std::pair<const char*, uint64_t> good[] = {
        {"1 MHz", 1000000},   {"24m", 24000000},     {"1.5k", 1500},
        {"1000000", 1000000}, {"100 GHz", 100e9},    {"0", 0},
        {"250 kHz", 250000},  {"2.5 G", 2500000000}, {"18446744073709551615", UINT64_MAX}};
    for (const auto& [text, hz] : good) {
        // Starts at 1 so that the case "0" shows that the value was written.
        uint64_t read = 1;
        EXPECT_TRUE(parse_samplerate(text, &read)) << text;
        EXPECT_EQ(read, hz) << text;
    }
    // 18446744073709551616 is UINT64_MAX + 1: it must be refused, not wrap to 0. An exponent or a
    // letter after the unit is refused too.
    for (const char* bad : {"", "-5 MHz", "MHz", "18446744073709551616", "1 MHzz", "1x", "1e6"}) {
        uint64_t read;
        EXPECT_FALSE(parse_samplerate(bad, &read)) << bad;
    }
}

TEST(SessionMetadata, CountsPastTheLimitsAreNamedWithTheLimit)
{
    // An empty fault means accepted. The unit size is bounded from both sides: above by the total,
    // 1 channel filling 1 byte, and below by the highest channel named. So 16 channels with
    // unitsize=1 pass while only probe1 is named, but probe16 needs (16 + 7) / 8 = 2 bytes.
    const std::pair<std::string, std::string> cases[] = {
        {kMetadata, ""},
        {metadata_with("total probes=1", "total probes=4096"), ""},
        {metadata_with("total probes=1", "total probes=100000"),
         "total probes=100000 is more than the limit of 4096 channels"},
        {metadata_with("total probes=1", "total probes=1000000000"),
         "total probes=1000000000 is more than the limit of 4096 channels"},
        {metadata_with("total analog=0", "total analog=1000000"),
         "total analog=1000000 is more than the limit of 4096 channels"},
        {metadata_with("samplerate=1 MHz", "samplerate=18446744073709551615"),
         "samplerate=18446744073709551615 is more than the limit of 1 THz"},
        {metadata_with("samplerate=1 MHz", "samplerate=18446744073709551616"),
         "samplerate=18446744073709551616 is more than the limit of 1 THz"},
        {metadata_with("samplerate=1 MHz\n", ""), "the metadata gives no samplerate"},
        {metadata_with("samplerate=1 MHz", "samplerate=-5 MHz"),
         "samplerate=-5 MHz is not a samplerate"},
        {metadata_with("samplerate=1 MHz", "samplerate=fast"),
         "samplerate=fast is not a samplerate"},
        {metadata_with("unitsize=1", "unitsize=0"), "unitsize=0 is not a number of bytes"},
        {metadata_with("unitsize=1", "unitsize=2"),
         "unitsize=2 is more than the 1 byte that its 1 channel fills"},
        {metadata_with("unitsize=1", "unitsize=9"),
         "unitsize=9 is more than the 1 byte that its 1 channel fills"},
        {metadata_with("unitsize=1", "unitsize=4000000"),
         "unitsize=4000000 is more than the 1 byte that its 1 channel fills"},
        {metadata_with("total probes=1", "total probes=16"), ""},
        {metadata_with("total probes=1", "total probes=16\nprobe16=D15"),
         "unitsize=1 is less than the 2 bytes that channel 16 ('D15') needs"},
        {"[device 1]\ntotal probes=16\nsamplerate=1 MHz\nprobe1=A\nprobe9=D8\nunitsize=2\n", ""},
    };
    for (const auto& [metadata, fault] : cases)
        EXPECT_EQ(session_metadata_fault(metadata), fault) << metadata;
}

TEST(SettingLimits, ChannelCountsAndSampleratesPastTheLimits)
{
    // The limits themselves pass: 4096 channels do, 4097 do not. A number too large for 64 bits is
    // reported as over the limit, with its digits as given. In column_formats the number before a
    // letter counts channels, so 2000000l is refused. 2000g is 2 THz, twice the limit. A
    // limit_samples of any such size passes, being neither a channel count nor a samplerate.
    const std::tuple<const char*, const char*, std::string> cases[] = {
        {"numchannels", "8", ""},
        {"numchannels", "4096", ""},
        {"numchannels", "4097", "numchannels=4097 is more than the limit of 4096 channels"},
        {"numchannels", "1000000", "numchannels=1000000 is more than the limit of 4096 channels"},
        {"logic_channels", "100000",
         "logic_channels=100000 is more than the limit of 4096 channels"},
        {"analog_channels", "99999999999999999999999",
         "analog_channels=99999999999999999999999 is more than the limit of 4096 channels"},
        {"numchannels", "x", ""},  // libsigrok's reading names it
        {"column_formats", "t,8l,2a", ""},
        {"column_formats", "t,2000000l",
         "column_formats=t,2000000l is more than the limit of 4096 channels"},
        {"samplerate", "24m", ""},
        {"samplerate", "-5m", "samplerate=-5m is not a samplerate"},
        {"samplerate", "2000g", "samplerate=2000g is more than the limit of 1 THz"},
        {"samplerate", "18446744073709551616",
         "samplerate=18446744073709551616 is more than the limit of 1 THz"},
        {"limit_samples", "100000000000", ""},
    };
    for (const auto& [key, value, fault] : cases)
        EXPECT_EQ(setting_over_limit(key, value), fault) << key << "=" << value;
}

}  // namespace
