// SPDX-License-Identifier: GPL-3.0-or-later
// A first-in first-out queue of records (byte strings of up to a chunk's
// size) whose memory stays within a limit however many it holds: past the
// limit, the records between the oldest chunk and the newest go to a
// temporary file, unlinked from its creation, and come back in order.
#include "platform/machine/outside_core.h"
#ifndef QARNBUS_PLATFORM_HOST_OUTPUTS_SPILL_QUEUE_H
#define QARNBUS_PLATFORM_HOST_OUTPUTS_SPILL_QUEUE_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

class SpillQueue {
public:
    // Bytes of records held in memory before the file takes the rest, and
    // the size of a chunk (records never straddle two).
    static constexpr size_t kMemoryLimit = 32 << 20;
    static constexpr size_t kChunkSize = 64 << 10;

    explicit SpillQueue(size_t memory_limit = kMemoryLimit, size_t chunk_size = kChunkSize);
    SpillQueue(const SpillQueue&) = delete;
    SpillQueue& operator=(const SpillQueue&) = delete;
    ~SpillQueue();

    // Room for a record of up to `size` bytes (at most the chunk size) at
    // the back; push() then adds the `used` bytes written there.
    char* room(size_t size);
    void push(size_t used);

    // The bytes of the oldest records, up to the end of their chunk: whole
    // records, none of them split.  Empty when the queue is.
    std::string_view front() const
    {
        return head_.empty() ? std::string_view() : head_.front().unread();
    }
    // Takes `n` bytes of front(), then makes front() the next chunk's when
    // the chunk is used up.
    void pop(size_t n);
    bool empty() const { return head_.empty(); }

    // How many bytes have gone through the file, and the first fault of
    // the file ("" if none): a record that could not be written stays in
    // memory, one that could not be read back is lost.
    uint64_t spilled() const { return spilled_; }
    const std::string& fault() const { return fault_; }
    // True once a record was lost.
    bool lost() const { return lost_; }
    // The bytes of the chunks held in memory.
    size_t memory_held() const;

private:
    struct Chunk {
        std::vector<char> bytes;
        size_t used = 0;
        size_t read = 0;
        std::string_view unread() const { return {bytes.data() + read, used - read}; }
    };

    Chunk new_chunk(size_t size);
    void spill();
    void read_back();
    bool open_file();
    void note_fault(const char* what, int error);

    size_t memory_limit_;
    size_t chunk_size_;
    // In order: the chunks before the file (the first is being read), the
    // file's, the chunks after it.  While the file holds none, tail_ is
    // empty.  The last chunk is the one being written.
    std::deque<Chunk> head_;
    std::deque<Chunk> tail_;
    int fd_ = -1;
    uint64_t file_read_ = 0;   // offset of the file's oldest chunk
    uint64_t file_write_ = 0;  // its end
    uint64_t spilled_ = 0;
    std::string fault_;
    bool lost_ = false;
    std::vector<char> spare_;  // a used-up chunk's memory, for the next
};

#endif
