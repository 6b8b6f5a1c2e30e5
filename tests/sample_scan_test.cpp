// SPDX-License-Identifier: GPL-3.0-or-later
// The search for the line's changes in logic samples: every sample size and
// channel against a sample-by-sample reading, the times of samples in
// integers, blocks of any size, and the zip directory that tells a session
// file's length.
#include "platform/host/input/sigrok/sample_scan.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/host/input/sigrok/sample_stream.h"
#include "platform/host/input/sigrok/zip_directory.h"
#include "support/files.h"

namespace {

// Samples whose channels change seldom, at random, and some runs of equal
// samples longer than the scan's blocks.
std::vector<uint8_t> random_samples(size_t count, uint32_t unitsize, uint32_t seed)
{
    std::mt19937 random(seed);
    std::vector<uint8_t> samples(count * unitsize);
    std::vector<uint8_t> sample(unitsize);
    for (size_t i = 0; i < count; i++) {
        if (random() % 23 == 0)
            sample[random() % unitsize] ^= static_cast<uint8_t>(1u << (random() % 8));
        std::copy(sample.begin(), sample.end(), samples.begin() + i * unitsize);
    }
    return samples;
}

TEST(SampleScan, FindsEveryChangeOfEveryChannelInEverySampleSize)
{
    for (uint32_t unitsize : {1u, 2u, 3u, 4u, 5u, 8u, 9u}) {
        const size_t count = 3000;
        std::vector<uint8_t> samples = random_samples(count, unitsize, unitsize);
        for (uint32_t channel = 0; channel < unitsize * 8; channel++) {
            SCOPED_TRACE("unitsize " + std::to_string(unitsize) + ", channel " +
                         std::to_string(channel));
            SampleLayout layout{unitsize, channel};
            std::vector<size_t> expected, found;
            for (size_t i = 1; i < count; i++)
                if (sample_bit(samples.data(), layout, i) !=
                    sample_bit(samples.data(), layout, i - 1))
                    expected.push_back(i);
            bool level = sample_bit(samples.data(), layout, 0);
            // From each change on, and from odd places between them.
            for (size_t at = 0;;) {
                at = find_change(samples.data(), count, layout, level, at);
                if (at == count)
                    break;
                found.push_back(at);
                level = !level;
            }
            EXPECT_EQ(found, expected);
            for (size_t from : {size_t{1}, size_t{7}, size_t{33}, count - 1}) {
                bool at_from = sample_bit(samples.data(), layout, from);
                size_t next = find_change(samples.data(), count, layout, at_from, from);
                size_t want = from;
                while (want < count && sample_bit(samples.data(), layout, want) == at_from)
                    want++;
                EXPECT_EQ(next, want) << "from " << from;
            }
        }
    }
}

TEST(SampleScan, AnUnchangedChannelIsSearchedToTheEndOfAnyCount)
{
    // Channel 3 high throughout, every other channel toggling at every
    // sample.
    for (size_t count : {0, 1, 7, 8, 9, 63, 64, 65, 1000}) {
        std::vector<uint8_t> samples(count);
        for (size_t i = 0; i < count; i++)
            samples[i] = static_cast<uint8_t>(i % 2 ? 0xff : 0x08);
        SampleLayout layout{1, 3};
        EXPECT_EQ(find_change(samples.data(), count, layout, true, 0), count);
        if (count > 1) {
            samples[count - 1] ^= 0x08;
            EXPECT_EQ(find_change(samples.data(), count, layout, true, 0), count - 1);
        }
    }
}

// ---- The stream ----

// Every change the stream finds: "time:L" or "time:H".
std::string changes(SampleStream& stream)
{
    std::string s;
    uint64_t ns;
    bool low;
    while (stream.next_change(&ns, &low))
        s += std::to_string(ns) + (low ? ":L " : ":H ");
    return s;
}

TEST(SampleStream, ASampleIsAtItsIndexOverTheSamplerateRoundedDown)
{
    SampleStream stream;
    stream.set_samplerate(24000000);
    EXPECT_EQ(stream.time_of(0), 0u);
    EXPECT_EQ(stream.time_of(1), 41u);   // 41.67 ns
    EXPECT_EQ(stream.time_of(2), 83u);   // 83.33
    EXPECT_EQ(stream.time_of(3), 125u);  // exact
    EXPECT_EQ(stream.time_of(24000000), 1000000000u);
    // 100 days at 24 MHz: index * 10^9 is far beyond 64 bits.
    const uint64_t days = 100ull * 86400 * 24000000 + 1;
    EXPECT_EQ(stream.time_of(days), 100ull * 86400 * 1000000000 + 41);
    stream.set_samplerate(3);
    EXPECT_EQ(stream.time_of(1), 333333333u);
    EXPECT_EQ(stream.time_of(2), 666666666u);
}

TEST(SampleStream, ChangesAreFoundAcrossBlocksOfAnySize)
{
    // The line on channel 9 of 16-bit samples, low from sample 3 to 5 and
    // from 10 on; the first sample high, so no change at 0.
    std::vector<uint8_t> bytes;
    for (int i = 0; i < 14; i++) {
        bool low = (i >= 3 && i < 6) || i >= 10;
        bytes.push_back(0xff);
        bytes.push_back(low ? 0xfd : 0x02);
    }
    for (size_t block : {size_t{1}, size_t{3}, size_t{28}}) {
        SCOPED_TRACE("blocks of " + std::to_string(block) + " bytes");
        SampleStream stream;
        stream.set_channel(9);
        stream.set_samplerate(1000000);
        std::string seen;
        for (size_t at = 0; at < bytes.size(); at += block) {
            ASSERT_TRUE(stream.append(bytes.data() + at, std::min(block, bytes.size() - at), 2));
            seen += changes(stream);
        }
        EXPECT_EQ(seen, "3000:L 6000:H 10000:L ");
        EXPECT_EQ(stream.samples(), 14u);
        EXPECT_EQ(stream.end_ns(), 14000u);
    }
}

TEST(SampleStream, ALineLowFromTheFirstSampleChangesAtTimeZero)
{
    SampleStream stream;
    stream.set_samplerate(1000);
    const uint8_t samples[] = {0, 0, 1};
    ASSERT_TRUE(stream.append(samples, 3, 1));
    EXPECT_EQ(changes(stream), "0:L 2000000:H ");
}

TEST(SampleStream, SamplesOfAnotherSizeOrTooSmallForTheChannelAreRefused)
{
    SampleStream stream;
    stream.set_channel(8);
    const uint8_t samples[4] = {};
    EXPECT_FALSE(stream.append(samples, 4, 1)) << "channel 8 is not in a 1-byte sample";
    EXPECT_TRUE(stream.append(samples, 4, 2));
    EXPECT_FALSE(stream.append(samples, 4, 4));
    EXPECT_EQ(stream.samples(), 2u);
}

// ---- The zip directory ----

struct ZipRead {
    bool ok;
    std::vector<ZipEntry> entries;
    std::string fault;
};

ZipRead read_zip(const std::string& bytes)
{
    char name[] = "/tmp/qarnbus-zip-test.XXXXXX";
    int fd = mkstemp(name);
    EXPECT_GE(fd, 0);
    unlink(name);
    EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ZipRead r;
    r.ok = read_zip_directory(fd, &r.entries, &r.fault);
    close(fd);
    return r;
}

std::string listing(const std::vector<ZipEntry>& entries)
{
    std::string s;
    for (const ZipEntry& e : entries)
        s += e.name + "=" + std::to_string(e.size) + " ";
    return s;
}

TEST(ZipDirectory, ASessionFileListsItsEntriesWithTheirSizes)
{
    ZipRead r = read_zip(read_fixture("words.sr"));
    ASSERT_TRUE(r.ok) << r.fault;
    EXPECT_EQ(listing(r.entries), "version=1 metadata=132 logic-1-1=17600 ");
}

// Little-endian fields of a zip record.
std::string le(uint64_t value, int bytes)
{
    std::string s;
    for (int i = 0; i < bytes; i++)
        s += static_cast<char>(value >> (8 * i));
    return s;
}

// The directory of an archive whose entry is larger than 4 GiB (written by
// a zip64 writer: its size in an extra field, the counts in a zip64 end
// record), with a comment after the end record; the entries' data left out,
// as the directory alone is read.
std::string zip64_archive()
{
    const std::string name = "logic-1-1";
    const uint64_t size = 5ull << 30;
    std::string extra = le(1, 2) + le(16, 2) + le(size, 8) + le(1 << 20, 8);
    std::string entry = le(0x02014b50, 4) + le(45, 2) + le(45, 2) + le(0, 2) + le(8, 2) + le(0, 4) +
                        le(0, 4) + le(0xffffffff, 4) + le(0xffffffff, 4) + le(name.size(), 2) +
                        le(extra.size(), 2) + le(0, 2) + le(0, 2) + le(0, 2) + le(0, 4) + le(0, 4) +
                        name + extra;
    std::string small = le(0x02014b50, 4) + le(20, 2) + le(20, 2) + le(0, 2) + le(8, 2) + le(0, 4) +
                        le(0, 4) + le(9, 4) + le(11, 4) + le(8, 2) + le(0, 2) + le(0, 2) +
                        le(0, 2) + le(0, 2) + le(0, 4) + le(0, 4) + "metadata";
    std::string archive = std::string(64, '\0');  // where the entries' data would be
    uint64_t directory = archive.size();
    archive += small + entry;
    uint64_t end64 = archive.size();
    uint64_t length = archive.size() - directory;
    archive += le(0x06064b50, 4) + le(44, 8) + le(45, 2) + le(45, 2) + le(0, 4) + le(0, 4) +
               le(2, 8) + le(2, 8) + le(length, 8) + le(directory, 8);
    archive += le(0x07064b50, 4) + le(0, 4) + le(end64, 8) + le(1, 4);
    const std::string comment = "PK\x05\x06 in a comment";
    archive += le(0x06054b50, 4) + le(0, 2) + le(0, 2) + le(0xffff, 2) + le(0xffff, 2) +
               le(0xffffffff, 4) + le(0xffffffff, 4) + le(comment.size(), 2) + comment;
    return archive;
}

TEST(ZipDirectory, Zip64SizesAndAnArchiveComment)
{
    ZipRead r = read_zip(zip64_archive());
    ASSERT_TRUE(r.ok) << r.fault;
    EXPECT_EQ(listing(r.entries), "metadata=11 logic-1-1=5368709120 ");
}

// An archive comment that ends with the bytes of an end record (an empty
// archive's, quoted): the archive's own record is the one whose directory
// comes right before it.
TEST(ZipDirectory, AnEndRecordInsideTheCommentIsNotTheArchives)
{
    std::string archive = read_fixture("words.sr");
    ASSERT_EQ(archive.substr(archive.size() - 22, 4), "PK\x05\x06");
    const std::string quoted = le(0x06054b50, 4) + std::string(18, '\0');
    archive.replace(archive.size() - 2, 2, le(quoted.size(), 2));
    ZipRead r = read_zip(archive + quoted);
    ASSERT_TRUE(r.ok) << r.fault;
    EXPECT_EQ(listing(r.entries), "version=1 metadata=132 logic-1-1=17600 ");
}

TEST(ZipDirectory, ACutOffOrDamagedArchiveIsAFault)
{
    const std::string whole = read_fixture("words.sr");
    for (size_t cut : {size_t{0}, size_t{3}, whole.size() / 2, whole.size() - 1}) {
        ZipRead r = read_zip(whole.substr(0, cut));
        EXPECT_FALSE(r.ok) << cut;
        EXPECT_EQ(r.fault, "no zip directory at its end: cut off?") << cut;
    }
    // The end record pointing past the directory's start.
    std::string bad = whole;
    size_t end = bad.rfind("PK\x05\x06");
    ASSERT_NE(end, std::string::npos);
    bad[end + 16] = '\x7f';
    ZipRead r = read_zip(bad);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.fault, "a damaged zip directory");
}

}  // namespace
