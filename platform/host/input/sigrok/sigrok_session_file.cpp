// SPDX-License-Identifier: GPL-3.0-or-later
// A .sr session file loaded through libsigrok: in place, or a pipe copied to a temporary file.
#include "platform/host/input/sigrok/sigrok_session_file.h"

#include <libsigrok/libsigrok.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "platform/host/input/sigrok/capture_limits.h"
#include "platform/host/input/sigrok/session_copy.h"
#include "platform/host/input/sigrok/sigrok_context.h"
#include "platform/host/input/sigrok/zip_directory.h"

namespace {

// The most of a metadata entry read: a thousand channels' names fit.
constexpr size_t kMetadataLimit = 1 << 20;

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

// A pipe's input copied whole to a temporary file.  A key pressed while
// the pipe stalls ends the capture before it began.
bool SigrokSessionFile::copy_input()
{
    std::string fault;
    switch (copy_session_input(fd_, head_, hooks_, &copy_fd_, &bytes_consumed_, &fault)) {
    case SessionCopy::kCopied:
        return true;
    case SessionCopy::kStopped:
        state_.ended = true;
        return false;
    case SessionCopy::kFailed:
        break;
    }
    fail(fault);
    return false;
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
    int ret;
    {
        SignalsBlocked blocked;
        ret = sr_session_load(context, path.c_str(), &session);
    }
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
