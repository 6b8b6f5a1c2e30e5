// SPDX-License-Identifier: GPL-3.0-or-later
// The logic data members of a session file (logic-1-1, logic-1-2...),
// each inflated with libdeflate, its CRC-32 checked (with ISA-L's where it
// is built in) and its samples searched for changes, on worker threads
// ahead of the replay, which takes them in order.
//
// Memory is bounded: at most kSlotsPerThread members per thread are in
// flight, each holding the changes found in it (up to kMaxListedChanges)
// or, for a member with more changes, its inflated samples; each worker
// holds a member's compressed and inflated bytes while it works on it.
// With one thread the replay's own thread inflates each member when it
// comes to it, and searches its samples itself.
#include "platform/machine/outside_core.h"
#ifndef QARNBUS_PLATFORM_HOST_INPUT_SIGROK_SESSION_MEMBERS_H
#define QARNBUS_PLATFORM_HOST_INPUT_SIGROK_SESSION_MEMBERS_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

inline constexpr size_t kSlotsPerThread = 2;
inline constexpr size_t kMaxListedChanges = 65536;
// Members larger than this are left to libsigrok, which streams them.
inline constexpr uint64_t kMaxMemberBytes = uint64_t{64} << 20;

// Where a member's data is in the file, and what it must inflate to: a
// few bytes, as a day's capture has hundreds of thousands of members.
struct SessionMember {
    uint64_t header_offset;    // its local header
    uint32_t compressed_size;  // bytes of data after the local header
    uint32_t size;             // bytes inflated
    uint32_t crc;              // CRC-32 of the inflated bytes
    uint32_t number : 31;      // N of its name, logic-1-N
    uint32_t deflated : 1;     // method 8 (else 0: stored)
};

// "logic-1-3" for the member at index 2.
std::string member_name(size_t index);

// What the search looks at: the bits under `mask` of each sample (one
// byte a byte of a sample), changes being samples that differ under it
// from the sample before; with `with_samples`, each listed change comes
// with its sample.
struct SampleMask {
    uint32_t unitsize;
    std::vector<uint8_t> mask;
    bool with_samples;
};

// A member as the replay takes it.  Either `changes` lists every change
// in the member (sample indexes from 1, in order), `samples` being empty,
// or, `listed_all` false, it lists those before sample `searched` and
// `samples` holds the member's samples for the search of the rest.  The
// member's first and last samples are there either way.
struct MemberData {
    std::string fault;  // "a wrong CRC-32": the member is not read
    uint64_t bytes = 0;
    std::vector<uint32_t> changes;
    std::vector<uint8_t> change_samples;  // with_samples: a sample a change
    bool listed_all = false;
    uint64_t searched = 0;
    std::vector<uint8_t> samples;
    std::vector<uint8_t> first, last;  // a sample each, empty for no sample
};

// The index of the first sample in [from, count) that differs from the
// sample before under `mask`, or count when there is none (from >= 1).
size_t find_sample_change(const uint8_t* samples, size_t count, const SampleMask& mask,
                          size_t from);

// The CRC-32 of zip archives, with ISA-L where it is built in.
uint32_t member_crc32(const uint8_t* data, size_t n);

class SessionMembers {
public:
    // Reads `members` (which outlive it) of the file `fd` (left open), on
    // `threads` threads (1: none of its own), searching as `mask` says.
    SessionMembers(int fd, const std::vector<SessionMember>* members, SampleMask mask,
                   unsigned threads);
    ~SessionMembers();
    SessionMembers(const SessionMembers&) = delete;
    SessionMembers& operator=(const SessionMembers&) = delete;

    size_t count() const { return members_.size(); }
    const SampleMask& mask() const { return mask_; }
    // Member k, once it is ready; members are taken in order, each once.
    MemberData& take(size_t k);
    // Member k is done with: its slot may take another.
    void release(size_t k);
    // Stops the workers where they stand and waits for them.
    void stop();

private:
    struct Worker;
    struct Slot {
        std::atomic<int64_t> ready{-1};  // the member it holds, once ready
        MemberData data;
    };
    void work();
    void read_member(size_t k, Worker& worker, MemberData* data) const;

    int fd_;
    uint64_t file_size_ = 0;
    const std::vector<SessionMember>& members_;
    SampleMask mask_;
    std::vector<std::thread> threads_;
    std::vector<std::unique_ptr<Slot>> slots_;
    std::unique_ptr<Worker> own_;  // with one thread: the replay's own
    std::mutex mutex_;
    std::condition_variable more_room_, more_ready_;
    size_t next_ = 0;      // the next member for a worker
    size_t released_ = 0;  // members done with: slots free below this + slots
    bool stopping_ = false;
};

#endif
