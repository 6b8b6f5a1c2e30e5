// SPDX-License-Identifier: GPL-3.0-or-later
// The record queue's chunks in memory and their spill to an unlinked temporary file and back.
#include "platform/host/outputs/spill_queue.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// A chunk in the file: its length, then its bytes.
using ChunkLength = uint64_t;

// pwrite may take only part of the bytes, so pointer, count and offset move on together until
// nothing is left; a call interrupted by a signal is tried again.
bool write_all(int fd, const char* bytes, size_t n, uint64_t offset)
{
    while (n > 0) {
        ssize_t done = ::pwrite(fd, bytes, n, static_cast<off_t>(offset));
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            return false;
        bytes += done;
        n -= static_cast<size_t>(done);
        offset += static_cast<uint64_t>(done);
    }
    return true;
}

bool read_all(int fd, char* bytes, size_t n, uint64_t offset)
{
    while (n > 0) {
        ssize_t done = ::pread(fd, bytes, n, static_cast<off_t>(offset));
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0) {
            // Reaching the end of the file is no error to pread and leaves errno alone, so EIO
            // gives read_back() a reason to report.
            if (done == 0)
                errno = EIO;
            return false;
        }
        bytes += done;
        n -= static_cast<size_t>(done);
        offset += static_cast<uint64_t>(done);
    }
    return true;
}

}  // namespace

SpillQueue::SpillQueue(size_t memory_limit, size_t chunk_size)
    : memory_limit_(memory_limit), chunk_size_(chunk_size)
{
}

SpillQueue::~SpillQueue()
{
    // fd_ stays -1 until the first spill; the file has no name by now, so closing it also frees
    // its space.
    if (fd_ >= 0)
        ::close(fd_);
}

SpillQueue::Chunk SpillQueue::new_chunk(size_t size)
{
    Chunk chunk;
    // Takes over the memory of the last used-up chunk and leaves spare_ empty. Old bytes are not
    // cleared; `used` at 0 keeps them out of unread().
    chunk.bytes.swap(spare_);
    chunk.bytes.resize(std::max(size, chunk_size_));
    return chunk;
}

char* SpillQueue::room(size_t size)
{
    // Records go to head_ only while the file and tail_ are both empty; otherwise they would
    // overtake those in the file.
    std::deque<Chunk>& back = tail_.empty() && file_read_ == file_write_ ? head_ : tail_;
    // With the default sizes 512 chunks of 64 KiB fill the 32 MiB: when 512 are held, the new one
    // would be the 513th, so one is spilled first.
    if (back.empty() || back.back().bytes.size() - back.back().used < size) {
        // Every chunk held is full: past the limit, the oldest after the
        // one being read goes to the file.
        if ((head_.size() + tail_.size() + 1) * chunk_size_ > memory_limit_)
            spill();
        // Chosen again, since spill() may have put the first chunk into the file, which moves the
        // back from head_ to tail_.
        std::deque<Chunk>& now_back = tail_.empty() && file_read_ == file_write_ ? head_ : tail_;
        now_back.push_back(new_chunk(size));
        return now_back.back().bytes.data();
    }
    return back.back().bytes.data() + back.back().used;
}

void SpillQueue::push(size_t used)
{
    // Relies on room() having just left the chunk at the back; a pop() between the two could take
    // that chunk away.
    Chunk& back = tail_.empty() ? head_.back() : tail_.back();
    back.used += used;
}

void SpillQueue::pop(size_t n)
{
    Chunk& chunk = head_.front();
    chunk.read += n;
    if (chunk.read < chunk.used)
        return;
    // The used-up chunk's memory is kept for new_chunk(). The file is read only once head_ has run
    // out, which keeps the order.
    spare_.swap(chunk.bytes);
    head_.pop_front();
    if (head_.empty() && file_read_ < file_write_)
        read_back();
}

// Moves the oldest chunk after the one being read into the file.  After a
// fault the queue holds everything in memory.
void SpillQueue::spill()
{
    if (!fault_.empty())
        return;
    // The front of head_ is being read and must stay, hence index 1 there. With A B C D in head_
    // and an empty file, B is written, A stays and C D move to tail_; the next spill takes C.
    std::deque<Chunk>& from = file_read_ == file_write_ ? head_ : tail_;
    size_t index = &from == &head_ ? 1 : 0;
    if (from.size() <= index || (fd_ < 0 && !open_file()))
        return;
    Chunk& chunk = from[index];
    ChunkLength length = chunk.used - chunk.read;
    if (!write_all(fd_, reinterpret_cast<const char*>(&length), sizeof length, file_write_) ||
        !write_all(fd_, chunk.bytes.data() + chunk.read, length, file_write_ + sizeof length)) {
        note_fault("cannot write the temporary file", errno);
        return;
    }
    // Moved on only after both writes succeed, so a chunk written in part lies outside the file's
    // range and is still held in memory.
    file_write_ += sizeof length + length;
    spilled_ += length;
    spare_.swap(chunk.bytes);
    if (&from == &head_) {
        // What followed it now follows the file.
        for (size_t i = index + 1; i < head_.size(); i++)
            tail_.push_back(std::move(head_[i]));
        head_.resize(index);
    } else {
        tail_.pop_front();
    }
}

// Reads the file's oldest chunk back to be read next.
void SpillQueue::read_back()
{
    ChunkLength length = 0;
    Chunk chunk;
    if (read_all(fd_, reinterpret_cast<char*>(&length), sizeof length, file_read_)) {
        chunk = new_chunk(length);
        if (!read_all(fd_, chunk.bytes.data(), length, file_read_ + sizeof length))
            length = 0;
    }
    // A length of 0 stands for a failed read of either part. The rest of the file is given up with
    // it, while the chunks in tail_ are still delivered.
    if (length == 0) {
        note_fault("cannot read the temporary file", errno);
        lost_ = true;
        file_read_ = file_write_;
    } else {
        chunk.used = length;
        head_.push_back(std::move(chunk));
        file_read_ += sizeof length + length;
    }
    if (file_read_ == file_write_) {
        // Drained: the file's space is given back, and what waited after
        // it follows on directly.
        file_read_ = file_write_ = 0;
        // A failure here loses no record, but the fault it notes stops further spills.
        if (::ftruncate(fd_, 0) != 0)
            note_fault("cannot empty the temporary file", errno);
        while (!tail_.empty()) {
            head_.push_back(std::move(tail_.front()));
            tail_.pop_front();
        }
    }
}

size_t SpillQueue::memory_held() const
{
    size_t bytes = spare_.capacity();
    for (const std::deque<Chunk>* chunks : {&head_, &tail_})
        for (const Chunk& chunk : *chunks)
            bytes += chunk.bytes.capacity();
    return bytes;
}

bool SpillQueue::open_file()
{
    const char* dir = std::getenv("TMPDIR");
    // An unset or empty TMPDIR means /tmp. mkstemp fills in the X's within the string itself, so
    // the path must be writable.
    std::string path = std::string(dir && *dir ? dir : "/tmp") + "/qarnbus-held.XXXXXX";
    fd_ = ::mkstemp(path.data());
    if (fd_ < 0) {
        note_fault(("cannot create a temporary file in " + path.substr(0, path.rfind('/'))).c_str(),
                   errno);
        return false;
    }
    ::unlink(path.c_str());
    ::fcntl(fd_, F_SETFD, FD_CLOEXEC);
    return true;
}

void SpillQueue::note_fault(const char* what, int error)
{
    // Keeps the first fault only; spill() also takes a fault text as the sign to leave the file
    // alone.
    if (fault_.empty())
        fault_ = std::string(what) + ": " + std::strerror(error);
}
