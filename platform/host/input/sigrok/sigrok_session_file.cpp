// SPDX-License-Identifier: GPL-3.0-or-later
// A .sr session file loaded through libsigrok: in place, or a pipe copied to a temporary file.
#include "platform/host/input/sigrok/sigrok_session_file.h"

#include <libsigrok/libsigrok.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/host/input/sigrok/capture_limits.h"
#include "platform/host/input/sigrok/sigrok_context.h"
#include "platform/host/input/sigrok/zip_directory.h"

namespace {

constexpr size_t kCopyBlock = 1 << 16;

// The most of a metadata entry read: a thousand channels' names fit.
constexpr size_t kMetadataLimit = 1 << 20;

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

// Logic data entries: "logic-1" in version 1 files, "logic-1-1",
// "logic-1-2"... in version 2.
bool is_logic_data(const std::string& name)
{
    return name == "logic-1" || name.starts_with("logic-1-");
}

}  // namespace

SigrokSessionFile::SigrokSessionFile(int fd, std::string head)
    : SigrokCapture("session file"), fd_(fd), head_(std::move(head))
{
}

SigrokSessionFile::~SigrokSessionFile()
{
    halt();
    if (copy_fd_ >= 0)
        close(copy_fd_);
}

bool SigrokSessionFile::open()
{
    struct stat st;
    int file = fd_;
    // In place when the input is the whole of a regular file.
    off_t at = lseek(fd_, 0, SEEK_CUR);
    bool in_place = fstat(fd_, &st) == 0 && S_ISREG(st.st_mode) && at >= 0 &&
                    static_cast<uint64_t>(at) == head_.size();
    bytes_consumed_ = head_.size();
    if (!in_place) {
        if (!copy_input())
            return false;
        file = copy_fd_;
    } else {
        bytes_consumed_ = static_cast<uint64_t>(st.st_size);
    }
    std::vector<ZipEntry> entries;
    std::string fault;
    if (!read_zip_directory(file, &entries, &fault)) {
        fail(fault);
        return false;
    }
    const ZipEntry* metadata = nullptr;
    for (const ZipEntry& entry : entries) {
        if (entry.name == "metadata")
            metadata = &entry;
        if (is_logic_data(entry.name))
            expected_bytes_ += entry.size;
    }
    if (!metadata) {
        fail("no metadata");
        return false;
    }
    // Its counts are checked before libsigrok makes a channel of them.
    std::string text;
    if (!read_zip_entry(file, *metadata, kMetadataLimit, &text, &fault) ||
        !(fault = session_metadata_fault(text)).empty()) {
        fail(fault);
        return false;
    }
    if (expected_bytes_ == 0) {
        fail("no logic data");
        return false;
    }
    return load("/dev/fd/" + std::to_string(file));
}

// A pipe's input copied whole to a temporary file, unlinked at once.  A
// key pressed while the pipe stalls ends the capture before it began.
bool SigrokSessionFile::copy_input()
{
    const char* dir = std::getenv("TMPDIR");
    std::string name = std::string(dir && *dir ? dir : "/tmp") + "/qarnbus-session.XXXXXX";
    copy_fd_ = mkstemp(name.data());
    if (copy_fd_ < 0) {
        fail("cannot copy it from the pipe: " + name + ": " + std::strerror(errno));
        return false;
    }
    unlink(name.c_str());
    if (!write_all(copy_fd_, head_.data(), head_.size())) {
        fail(std::string("cannot copy it from the pipe: ") + std::strerror(errno));
        return false;
    }
    std::vector<char> block(kCopyBlock);
    for (;;) {
        if (!capture_wait_for_input(fd_, hooks_)) {
            state_.ended = true;
            return false;
        }
        ssize_t n = read(fd_, block.data(), block.size());
        if (n == 0)
            return true;
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            if (errno == EINTR && hooks_.wait_interrupted)
                hooks_.wait_interrupted();
            continue;
        }
        if (n < 0) {
            fail(std::string("cannot read the capture: ") + std::strerror(errno));
            return false;
        }
        bytes_consumed_ += static_cast<uint64_t>(n);
        if (!write_all(copy_fd_, block.data(), static_cast<size_t>(n))) {
            fail(std::string("cannot copy it from the pipe: ") + std::strerror(errno));
            return false;
        }
    }
}

void SigrokSessionFile::halt()
{
    stop_session();
    if (device_)
        sr_dev_close(device_);
    device_ = nullptr;
}

bool SigrokSessionFile::load(const std::string& path)
{
    sr_context* context = sigrok_context(&state_.fault);
    if (!context)
        return false;
    sigrok_said_clear();
    sr_session* session;
    int ret = sr_session_load(context, path.c_str(), &session);
    if (ret != SR_OK) {
        fail("libsigrok cannot load it: " + sigrok_error(ret));
        return false;
    }
    attach(session);
    GSList* devices = nullptr;
    sr_session_dev_list(session_, &devices);
    device_ = devices ? static_cast<sr_dev_inst*>(devices->data) : nullptr;
    g_slist_free(devices);
    if (!device_) {
        fail("no device");
        return false;
    }
    const sr_dev_inst* device = device_;
    if (!choose_line(device))
        return false;
    GVariant* rate;
    if (sr_config_get(sr_dev_inst_driver_get(device), device, nullptr, SR_CONF_SAMPLERATE, &rate) ==
        SR_OK) {
        samples_.set_samplerate(g_variant_get_uint64(rate));
        g_variant_unref(rate);
    }
    if (samples_.samplerate() == 0) {
        fail("samplerate 0");
        return false;
    }
    return start_session();
}
