// SPDX-License-Identifier: GPL-3.0-or-later
// The parts of the session reader of qarnbus's own: the metadata it takes
// (and what it leaves to libsigrok), the search for samples that change
// under a mask against a sample-by-sample reading, and the CRC-32.  The
// reader as a whole is compared with libsigrok's in sigrok_capture_test.sh.
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/host/input/sigrok/session_metadata.h"
#ifdef QARNBUS_HAVE_SESSION_READER
#include "platform/host/input/sigrok/session_members.h"
#endif

namespace {

// As libsigrok 0.5.2 writes it (sigrok-cli -o), with eight channels of
// which probe3 is not named.
const std::string kMetadata =
    "[global]\nsigrok version=0.5.2\n\n[device 1]\ncapturefile=logic-1\ntotal probes=8\n"
    "samplerate=24 MHz\ntotal analog=0\nprobe1=D0\nprobe2=D1\nprobe4=D3\nprobe5=D4\n"
    "probe6=D5\nprobe7=D6\nprobe8=D7\nunitsize=1\n";

std::string with(const std::string& from, const std::string& to)
{
    std::string text = kMetadata;
    text.replace(text.find(from), from.size(), to);
    return text;
}

TEST(SessionMetadata, TheFormLibsigrokWritesIsTakenWithItsChannels)
{
    SessionMetadata m;
    ASSERT_TRUE(parse_session_metadata(kMetadata, &m));
    EXPECT_EQ(m.samplerate, 24000000u);
    EXPECT_EQ(m.unitsize, 1u);
    EXPECT_EQ(m.capture, "logic-1");
    ASSERT_EQ(m.channels.size(), 8u);
    EXPECT_EQ(m.channels[5].name, "D5");
    EXPECT_EQ(m.channels[5].bit, 5u);
    EXPECT_TRUE(m.channels[5].enabled);
    // Not named: libsigrok's own name for it, its index, and disabled.
    EXPECT_EQ(m.channels[2].name, "2");
    EXPECT_FALSE(m.channels[2].enabled);
    for (const char* rate : {"24000 kHz", "24MHz", "24 mhz", "24000000 Hz", "24000000"}) {
        ASSERT_TRUE(parse_session_metadata(with("24 MHz", rate), &m)) << rate;
        EXPECT_EQ(m.samplerate, 24000000u) << rate;
    }
    // A rate not whole in its unit, as libsigrok writes it (and reads it:
    // the fraction in a double).
    const std::pair<const char*, uint64_t> fractions[] = {
        {"1.5 MHz", 1500000}, {"333.333 kHz", 333333}, {"2.5 GHz", 2500000000}};
    for (const auto& [rate, hz] : fractions) {
        ASSERT_TRUE(parse_session_metadata(with("24 MHz", rate), &m)) << rate;
        EXPECT_EQ(m.samplerate, hz) << rate;
    }
}

TEST(SessionMetadata, WhatLibsigrokWouldReadOtherwiseIsLeftToIt)
{
    const std::pair<const char*, const char*> cases[] = {
        {"total analog=0", "total analog=1"},     // analog channels
        {"[global]", "[device 2]\n[global]"},     // several devices
        {"24 MHz", "1.5MHz"},                     // which libsigrok reads as 1 Hz
        {"24 MHz", "1.5 Hz"},                     //
        {"24 MHz", "-5 MHz"},                     //
        {"24 MHz", "0"},                          // no samplerate
        {"24 MHz", "2 THz"},                      // past the limit
        {"unitsize=1", "unitsize=0"},             //
        {"unitsize=1\n", ""},                     // no unit size
        {"total probes=8", "total probes=9"},     // more channels than bits
        {"probe1=D0", "probe9=D0"},               // a channel not made
        {"probe1=D0", "probe1=D\\s0"},            // an escape
        {"probe1=D0", "probe1 = D0"},             // blanks a key file drops
        {"probe1=D0", "probe1=D\xc3\xa9"},        // not ASCII (nor checked UTF-8)
        {"probe1=D0", "# a comment\nprobe1=D0"},  //
        {"probe1=D0", "probe1=D0\nprobe1=D9"},    // a key twice
        {"capturefile=logic-1\n", ""},            // no logic data
        {"total probes=8\n", ""},                 //
    };
    for (const auto& [from, to] : cases) {
        SessionMetadata m;
        EXPECT_FALSE(parse_session_metadata(with(from, to), &m)) << from << " -> " << to;
    }
    // A "probeN" before "total probes" names a channel not yet made.
    std::string early = with("total probes=8\n", "");
    early.insert(early.find("probe1"), "total probes=8\n");
    SessionMetadata m;
    EXPECT_TRUE(parse_session_metadata(early, &m));
    early = with("total probes=8\n", "");
    early += "total probes=8\n";
    EXPECT_FALSE(parse_session_metadata(early, &m));
}

#ifdef QARNBUS_HAVE_SESSION_READER

TEST(SessionMembers, ChangesUnderAMaskAreFoundAsSampleBySample)
{
    std::mt19937 random(7);
    for (uint32_t unitsize : {1u, 2u, 3u, 8u}) {
        // Samples that change seldom, in any bit.
        std::vector<uint8_t> samples(unitsize * 5000);
        for (size_t i = unitsize; i < samples.size(); i++)
            samples[i] =
                random() % 40 == 0 ? static_cast<uint8_t>(random()) : samples[i - unitsize];
        for (int trial = 0; trial < 20; trial++) {
            SampleMask mask{unitsize, std::vector<uint8_t>(unitsize), false};
            // One bit (the line), or several (the channels of a copy).
            int bits = trial % 3 == 0 ? 1 : 1 + static_cast<int>(random() % 6);
            for (int b = 0; b < bits; b++)
                mask.mask[random() % unitsize] |= static_cast<uint8_t>(1u << (random() % 8));
            size_t count = samples.size() / unitsize;
            std::vector<size_t> found, expected;
            for (size_t at = 1; (at = find_sample_change(samples.data(), count, mask, at)) < count;
                 at++)
                found.push_back(at);
            for (size_t i = 1; i < count; i++)
                for (uint32_t b = 0; b < unitsize; b++)
                    if ((samples[i * unitsize + b] ^ samples[(i - 1) * unitsize + b]) &
                        mask.mask[b]) {
                        expected.push_back(i);
                        break;
                    }
            ASSERT_EQ(found, expected) << "unitsize " << unitsize << ", trial " << trial;
        }
    }
}

TEST(SessionMembers, TheCrc32IsTheZipArchivesOne)
{
    const std::string text = "123456789";
    EXPECT_EQ(member_crc32(reinterpret_cast<const uint8_t*>(text.data()), text.size()),
              0xcbf43926u);
    std::vector<uint8_t> zeros(1 << 16);
    EXPECT_EQ(member_crc32(zeros.data(), zeros.size()), 0xd7978eebu);
}

#endif

}  // namespace
