// SPDX-License-Identifier: GPL-3.0-or-later
// The logic members inflated, CRC-checked and searched for changes on worker threads.
#include "platform/host/input/sigrok/session_members.h"

#include <libdeflate.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>

#include "platform/host/input/sigrok/sample_scan.h"
#include "platform/host/input/sigrok/zip_directory.h"
#ifdef QARNBUS_HAVE_ISAL
#include <isa-l/crc.h>
#endif

namespace {

constexpr uint32_t kLocalSignature = 0x04034b50;
constexpr size_t kLocalSize = 30;
// Bytes past a member's data given to libdeflate, which then stays in its
// fast loop to the member's end (the zip's next header is there); that it
// consumed exactly the member's bytes is checked.
constexpr size_t kInputSlack = 1024;
// Room past the expected size, so that a stream inflating to somewhat more than the zip says shows
// as a wrong used_out.
constexpr size_t kOutputSlack = 1024;

// Through memcpy, as a word may start at any byte: find_sample_change() loads from i and from i -
// 1.
uint64_t load_word(const uint8_t* bytes)
{
    uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

// The one bit of a mask that has one, or -1.
int single_bit(const SampleMask& mask)
{
    int bit = -1;
    for (size_t i = 0; i < mask.mask.size(); i++) {
        uint8_t m = mask.mask[i];
        if (m == 0)
            continue;
        if (bit >= 0 || std::popcount(m) != 1)
            return -1;
        // The bit's number counts over the whole sample: the mask bytes 0x00, 0x04 give 8 + 2 =
        // 10.
        bit = static_cast<int>(i * 8) + std::countr_zero(m);
    }
    return bit;
}

}  // namespace

size_t find_sample_change(const uint8_t* samples, size_t count, const SampleMask& mask, size_t from)
{
    const uint32_t unit = mask.unitsize;
    if (from == 0 || from >= count)
        return count;
    // With one channel followed, a change is a departure from the level of sample from - 1, so the
    // faster find_change() can do the search.
    int bit = single_bit(mask);
    if (bit >= 0) {
        SampleLayout layout = {unit, static_cast<uint32_t>(bit)};
        return find_change(samples, count, layout, sample_bit(samples, layout, from - 1), from);
    }
    size_t i = from;
    if (unit == 1 && std::endian::native == std::endian::little) {
        // Eight samples against the eight before them at once.
        const uint64_t m = 0x0101010101010101u * mask.mask[0];
        while (i + 8 <= count) {
            // The second word starts one sample earlier, so each byte lane holds a sample against
            // its predecessor. In little-endian order the lowest differing bit belongs to the
            // earliest sample: bit 19 means sample i + 2.
            uint64_t differs = (load_word(samples + i) ^ load_word(samples + i - 1)) & m;
            if (differs)
                return i + static_cast<size_t>(std::countr_zero(differs)) / 8;
            i += 8;
        }
    }
    // Takes the samples too few for a word, and the whole search for other sample sizes or byte
    // orders.
    for (; i < count; i++) {
        const uint8_t* s = samples + i * unit;
        const uint8_t* before = s - unit;
        for (uint32_t b = 0; b < unit; b++)
            if ((s[b] ^ before[b]) & mask.mask[b])
                return i;
    }
    return count;
}

std::string member_name(size_t index)
{
    return "logic-1-" + std::to_string(index + 1);
}

uint32_t member_crc32(const uint8_t* data, size_t n)
{
#ifdef QARNBUS_HAVE_ISAL
    return crc32_gzip_refl(0, data, n);
#else
    return static_cast<uint32_t>(libdeflate_crc32(0, data, n));
#endif
}

// What one thread needs to read members. A decompressor must not be used by two threads at once,
// so each has its own; the buffers are kept from member to member to save allocations.
struct SessionMembers::Worker {
    Worker() : decompressor(libdeflate_alloc_decompressor()) {}
    ~Worker() { libdeflate_free_decompressor(decompressor); }
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    libdeflate_decompressor* decompressor;
    std::vector<uint8_t> input, output;
};

SessionMembers::SessionMembers(int fd, const std::vector<SessionMember>* members, SampleMask mask,
                               unsigned threads)
    : fd_(fd), members_(*members), mask_(std::move(mask))
{
    struct stat st;
    // If fstat() fails the size stays 0, and read_member() then reports each member it gets to as
    // cut short.
    if (fstat(fd_, &st) == 0)
        file_size_ = static_cast<uint64_t>(st.st_size);
    threads = std::max(1u, threads);
    size_t slots = threads == 1 ? 1 : threads * kSlotsPerThread;
    for (size_t i = 0; i < slots; i++)
        slots_.push_back(std::make_unique<Slot>());
    // A set own_ is what take() and release() test to work without threads or locks.
    if (threads == 1) {
        own_ = std::make_unique<Worker>();
        return;
    }
    // The workers take no signal: the replay's thread acts on them.
    sigset_t all, old;
    sigfillset(&all);
    // A new thread inherits its creator's signal mask, so the signals are blocked before the
    // workers start and the old mask is put back afterwards.
    pthread_sigmask(SIG_SETMASK, &all, &old);
    for (unsigned i = 0; i < threads; i++)
        threads_.emplace_back([this] { work(); });
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

SessionMembers::~SessionMembers()
{
    stop();
}

// The flag is set under the mutex, so a worker about to sleep cannot miss it. A worker inside
// read_member() finishes that member first. A second call, as from the destructor, finds no
// threads left to join.
void SessionMembers::stop()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    more_room_.notify_all();
    for (std::thread& t : threads_)
        t.join();
    threads_.clear();
}

void SessionMembers::work()
{
    Worker worker;
    for (;;) {
        size_t k;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // Keeps the workers within a window of slots_.size() members from the first unreleased
            // one. With 8 slots and released_ = 3, members up to 10 may start; member 10 goes into
            // slot 2, which member 2 has left.
            more_room_.wait(lock, [this] {
                return stopping_ || next_ >= members_.size() || next_ < released_ + slots_.size();
            });
            if (stopping_ || next_ >= members_.size())
                return;
            k = next_++;
        }
        Slot& slot = *slots_[k % slots_.size()];
        // Done without the lock, so that the workers inflate side by side. The window makes the
        // slot this worker's alone.
        read_member(k, worker, &slot.data);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // The member's number, not a flag: an older member's number left in the slot does not
            // satisfy take(k), so nothing has to reset it.
            slot.ready.store(static_cast<int64_t>(k));
        }
        more_ready_.notify_all();
    }
}

// The reference is good until release(k), after which a worker may refill the slot. With one
// thread there is a single slot, which the next take() overwrites.
MemberData& SessionMembers::take(size_t k)
{
    Slot& slot = *slots_[k % slots_.size()];
    if (own_) {
        read_member(k, *own_, &slot.data);
        return slot.data;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    more_ready_.wait(lock, [&] { return slot.ready.load() == static_cast<int64_t>(k); });
    return slot.data;
}

void SessionMembers::release(size_t k)
{
    if (own_)
        return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Everything up to k counts as released, so the calls must come in order: releasing 5
        // while 4 is in use would open the slot of 4 as well.
        released_ = k + 1;
    }
    more_room_.notify_all();
}

void SessionMembers::read_member(size_t k, Worker& worker, MemberData* data) const
{
    const SessionMember& member = members_[k];
    data->fault.clear();
    data->changes.clear();
    data->change_samples.clear();
    data->listed_all = false;
    // Sample 0 has none before it in this member, so the search starts at 1. `first` and `last`
    // let the taker compare across the border between members.
    data->searched = 1;
    data->first.clear();
    data->last.clear();
    data->bytes = 0;
    uint8_t header[kLocalSize];
    if (!zip_read_at(fd_, member.header_offset, kLocalSize, header) ||
        zip_little(header, 4) != kLocalSignature) {
        data->fault = "a damaged local header";
        return;
    }
    // The name and extra field lengths come from the local header itself. For a header at 100 with
    // a name of 9 bytes and no extra field, the data starts at 139.
    uint64_t start =
        member.header_offset + kLocalSize + zip_little(header + 26, 2) + zip_little(header + 28, 2);
    // Subtracting after the first test keeps the comparison from wrapping round.
    if (start > file_size_ || member.compressed_size > file_size_ - start) {
        data->fault = "cut short";
        return;
    }
    size_t slack = static_cast<size_t>(
        std::min<uint64_t>(kInputSlack, file_size_ - start - member.compressed_size));
    size_t in_bytes = static_cast<size_t>(member.compressed_size);
    worker.input.resize(in_bytes + slack);
    if (!zip_read_at(fd_, start, in_bytes + slack, worker.input.data())) {
        data->fault = std::string("cannot read it: ") + std::strerror(errno);
        return;
    }
    size_t size = static_cast<size_t>(member.size);
    const uint8_t* samples;
    if (member.deflated) {
        worker.output.resize(size + kOutputSlack);
        size_t used_in = 0, used_out = 0;
        libdeflate_result result = libdeflate_deflate_decompress_ex(
            worker.decompressor, worker.input.data(), in_bytes + slack, worker.output.data(),
            worker.output.size(), &used_in, &used_out);
        // As bytes past the member were passed in too, success alone does not show that the stream
        // ended where the member does; both counts must match.
        if (result != LIBDEFLATE_SUCCESS || used_in != in_bytes || used_out != size) {
            data->fault = "damaged deflate data";
            return;
        }
        samples = worker.output.data();
    } else {
        if (in_bytes != size) {
            data->fault = "a wrong stored size";
            return;
        }
        samples = worker.input.data();
    }
    // Checked before the search, so that no change is listed from damaged samples.
    if (member_crc32(samples, size) != member.crc) {
        data->fault = "a wrong CRC-32";
        return;
    }
    data->bytes = size;
    const uint32_t unit = mask_.unitsize;
    // Bytes at the end that do not fill a sample are left out.
    size_t count = size / unit;
    if (count == 0)
        return;
    data->first.assign(samples, samples + unit);
    data->last.assign(samples + (count - 1) * unit, samples + count * unit);
    size_t at = 1;
    // Only a search that reaches the end sets listed_all. A member with exactly kMaxListedChanges
    // changes therefore leaves the loop with it false, and its samples are handed over although no
    // change may remain.
    while (data->changes.size() < kMaxListedChanges) {
        at = find_sample_change(samples, count, mask_, at);
        if (at == count) {
            data->listed_all = true;
            return;
        }
        data->changes.push_back(static_cast<uint32_t>(at));
        if (mask_.with_samples)
            data->change_samples.insert(data->change_samples.end(), samples + at * unit,
                                        samples + (at + 1) * unit);
        at++;
    }
    // Too many changes to list: the samples themselves go to the replay.
    data->searched = at;
    // Inflated samples change hands without a copy, and the worker gets the slot's old buffer to
    // reuse. Stored ones lie in the input buffer with the slack behind them, and are copied.
    if (samples == worker.output.data()) {
        worker.output.resize(size);
        std::swap(data->samples, worker.output);
    } else {
        data->samples.assign(samples, samples + size);
    }
}
