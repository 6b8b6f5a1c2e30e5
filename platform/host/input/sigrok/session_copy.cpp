// SPDX-License-Identifier: GPL-3.0-or-later
// A session file on a pipe copied to an unlinked temporary file, its zip read from the end.
#include "platform/host/input/sigrok/session_copy.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr size_t kCopyBlock = 1 << 16;

// A write may take fewer bytes than asked, so this loops until all n are out. An interrupted write
// is tried again; a return of 0 counts as failure, since otherwise the loop could spin without
// progress.
bool write_all(int fd, const char* data, size_t n)
{
    while (n > 0) {
        ssize_t written = write(fd, data, n);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        n -= static_cast<size_t>(written);
    }
    return true;
}

}  // namespace

SessionCopy copy_session_input(int fd, const std::string& head, const CaptureHooks& hooks,
                               int* copy_fd, uint64_t* bytes, std::string* fault)
{
    const char* dir = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkstemp() writes the name it chose over the X's, so the
    // string has to be writable.
    std::string name = std::string(dir && *dir ? dir : "/tmp") + "/qarnbus-session.XXXXXX";
    *copy_fd = mkstemp(name.data());
    if (*copy_fd < 0) {
        // Quoted: $TMPDIR may hold a newline, which would end the line.
        *fault = "cannot copy it from the pipe: " + quote(name, false, name.size()) + ": " +
                 std::strerror(errno);
        return SessionCopy::kFailed;
    }
    // With the name gone, the data lives just as long as the descriptor, so no way out below has a
    // file to remove.
    unlink(name.c_str());
    *bytes = head.size();
    if (!write_all(*copy_fd, head.data(), head.size())) {
        *fault = std::string("cannot copy it from the pipe: ") + std::strerror(errno);
        return SessionCopy::kFailed;
    }
    std::vector<char> block(kCopyBlock);
    for (;;) {
        if (!capture_wait_for_input(fd, hooks))
            return SessionCopy::kStopped;
        ssize_t n = read(fd, block.data(), block.size());
        if (n == 0) {
            // The writes left the offset at the end. It goes back to where the pipe stood after
            // `head` was read: with a head of 4 bytes, to offset 4 and not 0.
            lseek(*copy_fd, static_cast<off_t>(head.size()), SEEK_SET);
            return SessionCopy::kCopied;
        }
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            // Neither is an error of the input: the loop goes back to waiting, and the hook runs
            // first if a signal broke in.
            if (errno == EINTR && hooks.wait_interrupted)
                hooks.wait_interrupted();
            continue;
        }
        if (n < 0) {
            *fault = std::string("cannot read the capture: ") + std::strerror(errno);
            return SessionCopy::kFailed;
        }
        *bytes += static_cast<uint64_t>(n);
        if (!write_all(*copy_fd, block.data(), static_cast<size_t>(n))) {
            *fault = std::string("cannot copy it from the pipe: ") + std::strerror(errno);
            return SessionCopy::kFailed;
        }
    }
}
