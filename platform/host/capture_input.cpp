// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/host/capture_input.h"

#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>

#include "platform/host/host.h"
#include "platform/host/host_options.h"
#include "platform/host/line_replay.h"
#include "platform/host/progress.h"
#include "platform/host/terminal.h"
#include "platform/host/vcd_reader.h"
#ifdef QARNBUS_HAVE_LIBSIGROK
#include "platform/host/sigrok_device.h"
#include "platform/host/sigrok_input_module.h"
#include "platform/host/sigrok_session_file.h"
#endif

namespace {

// The source that --input-format or --driver names, made ready before the
// run; null for the others, which are chosen by the input's first bytes.
std::unique_ptr<CaptureSource> prepared;
bool prepared_device;

// A zip archive's first bytes: a sigrok session file.
constexpr std::string_view kZipSignature = "PK\x03\x04";

// The capture on fd, read by the source that its first bytes call for: a
// sigrok session file, or VCD.  They are read when the replay first asks,
// as the run begins, so that nothing waits on a pipe before the program
// starts.  The chosen source's state is mirrored in this one's.
class CaptureByContent final : public CaptureSource {
public:
    explicit CaptureByContent(int fd) : fd_(fd) {}

    uint64_t pending_time() override
    {
        if (!source_) [[unlikely]]
            choose();
        uint64_t t = source_->pending_time();
        mirror();
        return t;
    }
    void apply_pending() override
    {
        source_->apply_pending();
        state_.low = source_->line_low();
    }
    void set_line_name(std::string_view name) override { line_name_.assign(name); }
    uint64_t bytes_consumed() const override { return source_ ? source_->bytes_consumed() : 0; }
    uint64_t length_ns() const override { return source_ ? source_->length_ns() : 0; }
    void stop() override
    {
        if (source_) {
            source_->stop();
            mirror();
        } else {
            state_.ended = true;
        }
    }

private:
    void choose();
    void mirror()
    {
        state_.ended = source_->ended();
        state_.end_ns = source_->end_time();
        if (state_.fault.empty() && source_->failed())
            state_.fault = source_->error();
    }

    int fd_;
    std::string line_name_;
    std::unique_ptr<CaptureSource> source_;
};

void CaptureByContent::choose()
{
    std::string head(kZipSignature.size(), '\0');
    size_t got = 0;
    bool stopped = false;
    while (got < head.size()) {
        if (!capture_wait_for_input(fd_, hooks_)) {
            stopped = true;  // a key, while the input stalls
            break;
        }
        ssize_t n = read(fd_, head.data() + got, head.size() - got);
        if (n > 0)
            got += static_cast<size_t>(n);
        else if (n == 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK))
            break;  // the end, or a fault that the reader meets again
    }
    head.resize(got);
    if (stopped)
        source_ = std::make_unique<VcdReader>(std::string_view());
#ifdef QARNBUS_HAVE_LIBSIGROK
    else if (head == kZipSignature)
        source_ = std::make_unique<SigrokSessionFile>(fd_, head);
#endif
    else
        source_ = std::make_unique<VcdReader>(fd_, head);
    if (!line_name_.empty())
        source_->set_line_name(line_name_);
    source_->set_note_hook(hooks_.note);
    source_->set_interrupt_hook(hooks_.wait_interrupted);
    source_->set_wait_hook(hooks_.wait_begins);
    source_->set_stop_fd(hooks_.stop_fd);
}

}  // namespace

bool capture_prepare()
{
    const char* needs = host_options.driver         ? "--driver"
                        : host_options.input_format ? "--input-format"
                                                    : nullptr;
    if (!needs)
        return true;
#ifdef QARNBUS_HAVE_LIBSIGROK
    std::string fault;
    bool ready;
    if (host_options.driver) {
        auto device = std::make_unique<SigrokDevice>(host_options.driver, host_options.config);
        if (host_options.line)
            device->set_line_name(host_options.line);
        ready = device->prepare(&fault);
        prepared = std::move(device);
        prepared_device = true;
    } else {
        auto input = std::make_unique<SigrokInputModule>(STDIN_FILENO, host_options.input_format);
        ready = input->prepare(&fault);
        prepared = std::move(input);
    }
    if (!ready) {
        prepared.reset();
        host_message("%s", fault.c_str());
    }
    return ready;
#else
    host_message(
        "%s needs libsigrok, which this qarnbus is built without: install libsigrok-dev "
        "and build qarnbus again",
        needs);
    return false;
#endif
}

bool capture_from_device()
{
    return prepared_device;
}

void capture_open_fd(int fd)
{
    if (!prepared_device)
        progress_open(fd);
    std::unique_ptr<CaptureSource> source =
        prepared ? std::move(prepared) : std::make_unique<CaptureByContent>(fd);
    if (host_options.line)
        source->set_line_name(host_options.line);
    source->set_stop_fd(terminal_keyboard_fd());
    line_replay_open(std::move(source));
}

void capture_open_text(std::string_view text)
{
    line_replay_open(std::make_unique<VcdReader>(text));
}
