// SPDX-License-Identifier: GPL-3.0-or-later
// A sigrok session file read by this program itself: the zip directory,
// the `metadata` and `version` entries, and the logic data members
// inflated and searched on worker threads (session_members.h) ahead of the
// replay.  What it does not take (analog channels, several devices, an
// unknown version, a compression other than deflate or none, a metadata
// in a form libsigrok does not write) it hands, silently, to libsigrok's
// reader (`fallback`); for what it takes its line, note, faults, copy and
// times are those of libsigrok's reader: the same samples in the same
// blocks (a member's data in reads of 4 MiB, as libsigrok's session driver
// makes them).  A member that is damaged (a wrong CRC-32, deflate data
// that does not inflate to its size), cut short, missing or not of whole
// samples ends the capture where its data begins, with a fault that names
// it.
//
// It is built into its own module (session_module.h).
// QARNBUS_SESSION_READER=libsigrok in the environment makes every session
// file go to libsigrok's reader: the tests compare the two with it.
#include "platform/machine/outside_core.h"
#ifndef QARNBUS_PLATFORM_HOST_INPUT_SIGROK_SESSION_READER_H
#define QARNBUS_PLATFORM_HOST_INPUT_SIGROK_SESSION_READER_H

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/input/input.h"
#include "platform/host/input/sigrok/sample_stream.h"
#include "platform/host/input/sigrok/session_members.h"
#include "platform/host/input/sigrok/session_metadata.h"
#include "platform/host/input/sigrok/session_module.h"
#include "platform/host/input/sigrok/zip_directory.h"

class SessionReader : public CaptureSource {
public:
    // Reads the session file on fd (left open), of which `head`, its first
    // bytes, has been read already, on `threads` threads (1: none of its
    // own).
    SessionReader(int fd, std::string head, unsigned threads, SessionFallback fallback);
    ~SessionReader() override;

    void begin() override;
    uint64_t pending_time() override;
    void apply_pending() override;
    void set_line_name(std::string_view name) override { line_name_ = name; }
    uint64_t bytes_consumed() const override;
    uint64_t length_ns() const override;
    std::string describe() const override;
    uint64_t samplerate_hz() const override;
    uint64_t samplerate() const override;
    void stop() override;

private:
    void copy_changed() override;
    // The file's members and metadata, ready for the replay: false when
    // the file goes to libsigrok (or the capture ended before it began).
    bool open();
    bool in_place_or_copied(int* file);
    bool read_small(int file, const ZipEntry& entry, std::string* text) const;
    bool take_directory(int file);
    bool take_members();
    bool choose_line();
    void hand_over(int file);
    void sync_state();
    void declare_copy();
    void copy_changes();

    void advance();
    bool next_candidate();
    bool pump();
    void finish();
    void halt();
    uint64_t expected_samples() const;
    // The fault of a member: "logic-1-5, from sample 8388608: a wrong CRC-32".
    void fail_member_named(const std::string& name, std::string_view what);

    int fd_;
    std::string head_;
    unsigned threads_;
    SessionFallback fallback_make_;
    std::unique_ptr<CaptureSource> fallback_;
    int copy_fd_ = -1;
    std::string line_name_;
    uint64_t bytes_consumed_ = 0;

    SessionMetadata metadata_;
    std::optional<ZipEntry> version_entry_, metadata_entry_;  // while it opens
    std::vector<SessionMember> members_;                      // logic-1-1, logic-1-2..., in order
    std::string missing_;  // the member after the last, which is not there
    uint64_t expected_bytes_ = 0;
    std::unique_ptr<SessionMembers> reader_;
    SampleStream clock_;  // the samples' times
    uint32_t line_ = 0;   // the line's bit
    LineChoice choice_;
    bool opened_ = false, advanced_ = false;

    // The copy (--vcd): every enabled channel, with its identifier.
    struct Channel {
        uint32_t bit;
        std::string id;
    };
    std::vector<Channel> copied_;
    const CaptureCopy* copy_ = nullptr;
    std::vector<uint8_t> pending_sample_, copied_sample_;

    // The samples as libsigrok's datafeed brings them: member k_, of which
    // member_delivered_ bytes have come; samples_ whole samples in all.
    size_t k_ = 0;
    bool member_open_ = false;
    MemberData* data_ = nullptr;
    uint64_t member_delivered_ = 0;
    uint64_t member_first_ = 0;  // its first sample's index
    uint64_t delivered_ = 0;
    uint64_t samples_ = 0;
    bool unit_known_ = false;  // a block of samples has come
    bool feed_ended_ = false;
    // The search in the open member: the first sample against the one
    // before it, the listed changes, then its samples.
    bool check_first_ = false;
    size_t listed_ = 0;
    uint64_t search_from_ = 0;
    bool candidate_ = false;  // the next change is known:
    uint64_t candidate_index_ = 0;
    const uint8_t* candidate_sample_ = nullptr;
    bool high_ = true;                 // the line's level after the changes taken
    std::vector<uint8_t> last_taken_;  // the copy's search: the sample before

    uint64_t pending_ns_ = kCaptureEnd;
    bool pending_low_ = false;
    uint64_t reached_ns_ = 0;
    bool at_end_ = false;
};

#endif
