// SPDX-License-Identifier: GPL-3.0-or-later
// The queue of records that goes to a temporary file past its memory: every
// record back, whole and in order, however pushes and pops interleave.
#include "platform/host/outputs/spill_queue.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>

namespace {

// Records of 1 to `longest` bytes, each telling its number, '\n'-ended so
// that front() can be cut into them.
std::string record(size_t n, size_t longest)
{
    std::string r = std::to_string(n) + ":";
    r.append(n * 7919 % longest, static_cast<char>('a' + n % 26));
    return r + "\n";
}

void push(SpillQueue& queue, const std::string& r)
{
    std::memcpy(queue.room(r.size()), r.data(), r.size());
    queue.push(r.size());
}

// Pops the oldest record, or "" when there is none.
std::string pop(SpillQueue& queue)
{
    std::string_view front = queue.front();
    if (front.empty())
        return "";
    size_t end = front.find('\n');
    EXPECT_NE(end, std::string_view::npos) << "a record split between chunks";
    std::string r(front.substr(0, end + 1));
    queue.pop(r.size());
    return r;
}

struct Limits {
    const char* name;
    size_t memory;
    size_t chunk;
    size_t longest;  // record
    bool spills;
};

class SpillQueueTest : public testing::TestWithParam<Limits> {};

TEST_P(SpillQueueTest, GivesEveryRecordBackInOrder)
{
    const Limits& l = GetParam();
    SpillQueue queue(l.memory, l.chunk);
    std::mt19937 random(7);
    size_t pushed = 0, popped = 0, most_held = 0;
    // Bursts: the queue grows over many chunks, drains to empty, grows again.
    for (int round = 0; round < 40; round++) {
        size_t in = random() % 3000, out = random() % 3000;
        if (round % 10 == 9)
            out = pushed - popped + in;
        for (size_t i = 0; i < std::max(in, out); i++) {
            if (i < in)
                push(queue, record(pushed++, l.longest));
            most_held = std::max(most_held, queue.memory_held());
            if (i < out && popped < pushed) {
                ASSERT_EQ(pop(queue), record(popped, l.longest)) << "round " << round;
                popped++;
            }
        }
        if (round % 10 == 9) {
            EXPECT_TRUE(queue.empty());
            EXPECT_EQ(pop(queue), "");
        }
    }
    while (popped < pushed)
        ASSERT_EQ(pop(queue), record(popped++, l.longest));
    EXPECT_TRUE(queue.empty());
    EXPECT_EQ(queue.spilled() > 0, l.spills);
    // The limit, the chunk being read and a spare one.
    if (l.longest < l.chunk) {
        EXPECT_LE(most_held, l.memory + 2 * l.chunk);
    }
    if (l.spills) {
        EXPECT_GT(pushed * l.longest / 2, 4 * l.memory) << "records enough to spill";
    }
    EXPECT_EQ(queue.fault(), "");
    EXPECT_FALSE(queue.lost());
}

INSTANTIATE_TEST_SUITE_P(Limits, SpillQueueTest,
                         testing::Values(Limits{"InMemory", SpillQueue::kMemoryLimit,
                                                SpillQueue::kChunkSize, 40, false},
                                         Limits{"Spilled", 4096, 512, 40, true},
                                         Limits{"TwoChunks", 1024, 512, 40, true},
                                         Limits{"RecordsOverAChunk", 4096, 64, 200, true}),
                         [](const testing::TestParamInfo<Limits>& p) { return p.param.name; });

TEST(SpillQueue, WithNoTemporaryFileHoldsEverythingInMemory)
{
    // A file where the directory should be.
    std::string not_a_directory = testing::TempDir() + "spill_queue_" + std::to_string(getpid());
    std::ofstream(not_a_directory).put('\n');
    const char* old = std::getenv("TMPDIR");
    std::string kept = old ? old : "";
    setenv("TMPDIR", not_a_directory.c_str(), 1);
    SpillQueue queue(1024, 256);
    for (size_t i = 0; i < 1000; i++)
        push(queue, record(i, 30));
    if (old)
        setenv("TMPDIR", kept.c_str(), 1);
    else
        unsetenv("TMPDIR");
    std::remove(not_a_directory.c_str());
    EXPECT_EQ(queue.fault(),
              "cannot create a temporary file in " + not_a_directory + ": Not a directory");
    for (size_t i = 0; i < 1000; i++)
        ASSERT_EQ(pop(queue), record(i, 30));
    EXPECT_FALSE(queue.lost());
    EXPECT_EQ(queue.spilled(), 0u);
}

}  // namespace
