// SPDX-License-Identifier: GPL-3.0-or-later
// The program's own session reader: directory, metadata and members, in order to the replay.
#include "platform/host/input/sigrok/session_reader.h"

#include <libdeflate.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "platform/host/input/sigrok/capture_limits.h"
#include "platform/host/input/sigrok/session_copy.h"
#include "platform/host/input/sigrok/zip_directory.h"

namespace {

// The bytes of a member in each block of libsigrok's datafeed: its
// session driver reads 4 MiB at a time, in whole samples.
constexpr uint64_t kDriverRead = 4 << 20;
constexpr uint64_t kMaxSmallEntry = 1 << 20;  // metadata, version
constexpr uint32_t kLocalSignature = 0x04034b50;
constexpr std::string_view kLogic = "logic-1";

// Entries that libsigrok's reader counts as logic data.
bool is_logic_data(const std::string& name)
{
    return name == kLogic || name.starts_with("logic-1-");
}

// "logic-1-12" -> 12; 0 for another name.
uint64_t member_number(const std::string& name)
{
    // The name must be longer than "logic-1": substr throws when its start, 8, is past the end.
    // take_directory() therefore gives the bare name number 0 without calling this.
    std::string_view n = std::string_view(name).substr(kLogic.size() + 1);
    // Nine digits keep the value at 999999999 or less, so it fits 32 bits. A leading zero is
    // refused, so "logic-1-01" cannot stand for the same member as "logic-1-1".
    if (n.empty() || n.size() > 9 || n[0] == '0')
        return 0;
    uint64_t v = 0;
    for (char c : n) {
        if (c < '0' || c > '9')
            return 0;
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    return v;
}

}  // namespace

SessionReader::SessionReader(int fd, std::string head, unsigned threads, SessionFallback fallback)
    : fd_(fd), head_(std::move(head)), threads_(threads), fallback_make_(fallback)
{
}

SessionReader::~SessionReader()
{
    // The fallback may have been given copy_fd_, so it goes before that descriptor is closed. fd_
    // belongs to the caller and stays open.
    fallback_.reset();
    halt();
    if (copy_fd_ >= 0)
        close(copy_fd_);
}

// ---- Opening ----------------------------------------------------------------

void SessionReader::begin()
{
    if (fallback_) {
        fallback_->begin();
        sync_state();
        return;
    }
    if (opened_)
        return;
    // Set before the attempt, so that a failed opening is not tried again. pending_time() calls
    // begin() itself when the caller has not.
    opened_ = true;
    if (!open()) {
        // Without a fallback, open() has met a fault or a stopped copy: the capture ends here.
        // With one, hand_over() has already taken over its state.
        if (!fallback_)
            state_.ended = true;
        return;
    }
    if (hooks_.copy)
        declare_copy();
    // The mask says which bits count as a change: those of the enabled channels when there is a
    // copy, else the line's alone. Bit 10 is byte 1, value 0x04.
    SampleMask mask{metadata_.unitsize, std::vector<uint8_t>(metadata_.unitsize), copy_ != nullptr};
    if (copy_)
        for (const Channel& c : copied_)
            mask.mask[c.bit / 8] |= static_cast<uint8_t>(1u << (c.bit % 8));
    else
        mask.mask[line_ / 8] = static_cast<uint8_t>(1u << (line_ % 8));
    // No more threads than members. members_ may be empty here, when logic-1-1 itself is not
    // there; pump() then reports it as missing.
    unsigned threads = static_cast<unsigned>(std::min<size_t>(threads_, members_.size()));
    reader_ = std::make_unique<SessionMembers>(copy_fd_ >= 0 ? copy_fd_ : fd_, &members_,
                                               std::move(mask), threads);
}

bool SessionReader::open()
{
    int file;
    if (!in_place_or_copied(&file))
        return false;
    std::string fault, version, metadata;
    // The order matters: take_directory() fills the two optional entries, which are tested before
    // they are dereferenced, and the metadata is read only once the version is exactly "2".
    bool taken = take_directory(file) && version_entry_ && metadata_entry_ &&
                 read_small(file, *version_entry_, &version) && version == "2" &&
                 read_small(file, *metadata_entry_, &metadata);
    // Its counts are checked against their limits before anything is made
    // of them, here or by libsigrok.
    if (taken && !(fault = session_metadata_fault(metadata)).empty()) {
        // This fault is final: the file is not handed over, so fallback_ stays null and begin()
        // marks the capture ended.
        state_.fail("session file", fault);
        return false;
    }
    // The capture name has to be "logic-1", since is_logic_data() and member_number() know the
    // members by that prefix only.
    taken = taken && parse_session_metadata(metadata, &metadata_) && metadata_.capture == kLogic &&
            take_members();
    version_entry_.reset();
    metadata_entry_.reset();
    // choose_line() comes last because it also notes the line. A file refused by an earlier step
    // is handed over with nothing noted here.
    if (!taken || !choose_line()) {
        hand_over(file);
        return false;
    }
    clock_.set_samplerate(metadata_.samplerate);
    return true;
}

// The file in place when the input is the whole of a regular file, else
// a copy of the pipe, as libsigrok's reader has it.
bool SessionReader::in_place_or_copied(int* file)
{
    struct stat st;
    off_t at = lseek(fd_, 0, SEEK_CUR);
    // Entries are read by their offset in the file, so byte 0 of the input must be byte 0 of the
    // file: that holds when the offset is just the length of the head. On a pipe lseek gives -1,
    // and the input is copied.
    if (fstat(fd_, &st) == 0 && S_ISREG(st.st_mode) && at >= 0 &&
        static_cast<uint64_t>(at) == head_.size()) {
        bytes_consumed_ = static_cast<uint64_t>(st.st_size);
        *file = fd_;
        return true;
    }
    std::string fault;
    switch (copy_session_input(fd_, head_, hooks_, &copy_fd_, &bytes_consumed_, &fault)) {
    case SessionCopy::kCopied:
        *file = copy_fd_;
        return true;
    // A stopped copy is no fault: nothing is recorded, and begin() only marks the end.
    case SessionCopy::kStopped:
        return false;
    case SessionCopy::kFailed:
        break;
    }
    state_.fail("session file", fault);
    return false;
}

// A small entry's bytes (version, metadata), stored or deflated.
bool SessionReader::read_small(int file, const ZipEntry& entry, std::string* text) const
{
    // Both sizes come from the file, so they are bounded before buffers of those sizes are made.
    // Flag bit 0 marks an encrypted entry; methods 0 and 8 are stored and deflate.
    if (entry.size > kMaxSmallEntry || entry.compressed_size > kMaxSmallEntry ||
        (entry.flags & 1) || (entry.method != 0 && entry.method != 8))
        return false;
    uint8_t header[30];
    if (!zip_read_at(file, entry.header_offset, sizeof header, header) ||
        zip_little(header, 4) != kLocalSignature)
        return false;
    // The data follows the 30 fixed bytes, the name and the extra field. The two lengths are taken
    // from this local header, as its extra field may differ in length from the directory's. With
    // the header at 100, an 8-byte name and no extra field, the data starts at 138.
    uint64_t start = entry.header_offset + sizeof header + zip_little(header + 26, 2) +
                     zip_little(header + 28, 2);
    std::vector<uint8_t> packed(static_cast<size_t>(entry.compressed_size));
    if (!zip_read_at(file, start, packed.size(), packed.data()))
        return false;
    text->assign(static_cast<size_t>(entry.size), '\0');
    if (entry.method == 0) {
        if (entry.compressed_size != entry.size)
            return false;
        std::memcpy(text->data(), packed.data(), packed.size());
    } else {
        libdeflate_decompressor* d = libdeflate_alloc_decompressor();
        // With a null pointer for the actual length, libdeflate succeeds only when the output
        // fills the buffer exactly, so data that inflates to fewer or more bytes than entry.size
        // is refused too.
        libdeflate_result r = libdeflate_deflate_decompress(d, packed.data(), packed.size(),
                                                            text->data(), text->size(), nullptr);
        libdeflate_free_decompressor(d);
        if (r != LIBDEFLATE_SUCCESS)
            return false;
    }
    return member_crc32(reinterpret_cast<const uint8_t*>(text->data()), text->size()) == entry.crc;
}

// The zip directory, in one pass that keeps the version and metadata
// entries and a few bytes a logic data member: the memory does not grow
// with the file more than that.  False for what libsigrok's reader is to
// read (or say is wrong).
bool SessionReader::take_directory(int file)
{
    std::string fault;
    bool mine = true;
    uint64_t count = 0;
    auto each = [&](const ZipEntry& e) {
        if (e.name == "version" || e.name == "metadata") {
            std::optional<ZipEntry>& kept = e.name == "version" ? version_entry_ : metadata_entry_;
            mine = mine && !kept;  // twice over
            kept = e;
            return mine;
        }
        if (!is_logic_data(e.name))
            return true;
        // Counts each logic entry met, also those past a gap that take_members() later drops, so
        // that finish() can tell when fewer samples came than the directory promised.
        expected_bytes_ += e.size;
        uint64_t n = e.name == kLogic ? 0 : member_number(e.name);
        // "logic-1" alone (version 1), another name, or what this reader
        // does not read.
        mine = n != 0 && n < (uint64_t{1} << 31) && !(e.flags & 1) &&
               (e.method == 0 || e.method == 8) && e.size <= kMaxMemberBytes &&
               e.compressed_size < 0xffffffff && e.header_offset != 0xffffffff;
        if (mine) {
            if (members_.empty())
                members_.reserve(static_cast<size_t>(count));
            // The narrowing casts lose nothing: the checks above hold the compressed size below
            // 0xffffffff and the number below 2^31.
            members_.push_back({e.header_offset, static_cast<uint32_t>(e.compressed_size),
                                static_cast<uint32_t>(e.size), e.crc, static_cast<uint32_t>(n),
                                e.method == 8});
        }
        return mine;
    };
    return scan_zip_directory(file, each, &count, &fault) && mine;
}

// The members logic-1-1, logic-1-2... up to the first one missing.
bool SessionReader::take_members()
{
    if (members_.empty())
        return false;
    // The directory may list members in any order, while the replay needs them by number. Sorting
    // also puts equal numbers side by side for the check below.
    std::sort(members_.begin(), members_.end(),
              [](const SessionMember& a, const SessionMember& b) { return a.number < b.number; });
    size_t run = 0;
    while (run < members_.size() && members_[run].number == run + 1)
        run++;
    // After the loop, run is the last number of the unbroken sequence. Numbers 1, 2, 2, 3 stop at
    // run 2 with another 2 there: a duplicate, refused. Numbers 1, 2, 4 also stop at 2 but find 4:
    // two members are kept and logic-1-3 is noted as missing.
    if (run < members_.size() && members_[run].number == run)
        return false;  // a member twice over
    if (run < members_.size())
        missing_ = member_name(run);
    members_.resize(run);
    members_.shrink_to_fit();
    return true;
}

bool SessionReader::choose_line()
{
    const SessionChannel* line = nullptr;
    uint64_t others_named = 0;
    for (const SessionChannel& channel : metadata_.channels) {
        // With no name asked for, every channel matches: the first becomes the line and the rest
        // are counted, 7 of 8 channels. With a name, the count is of further channels that bear
        // the same one.
        if (!line_name_.empty() && line_name_ != channel.name)
            continue;
        if (line)
            others_named++;
        else
            line = &channel;
    }
    if (!line)
        return false;  // libsigrok's reader says so, listing the channels
    line_ = line->bit;
    choice_ = {line->name, line_name_, metadata_.channels.size(), others_named};
    note_line(choice_);
    return true;
}

void SessionReader::hand_over(int file)
{
    // The fallback expects the descriptor just after the head. The copy is moved there; fd_ was
    // accepted in place only at that very offset.
    if (file == copy_fd_)
        lseek(copy_fd_, static_cast<off_t>(head_.size()), SEEK_SET);
    // Stands as the reason when no fallback maker was given; a maker that returns null can replace
    // it with its own.
    std::string fault = "libsigrok's reader is not built in";
    if (fallback_make_)
        fallback_ = fallback_make_(file, head_, &fault);
    if (!fallback_) {
        state_.fail("session file", fault);
        return;
    }
    // Hooks and line name are passed before begin(), which may already need them to choose the
    // line and declare the copy.
    pass_hooks(*fallback_);
    if (!line_name_.empty())
        fallback_->set_line_name(line_name_);
    fallback_->begin();
    sync_state();
}

// Mirrors the fallback into this object's own state, so it has to follow each forwarded call that
// can move the replay: begin, pending_time, apply_pending and stop. A fault already recorded is
// kept.
void SessionReader::sync_state()
{
    take_line_of(*fallback_);
    state_.low = fallback_->line_low();
    state_.ended = fallback_->ended();
    state_.end_ns = fallback_->end_time();
    if (fallback_->failed() && state_.fault.empty())
        state_.fault = fallback_->error();
}

// The enabled channels, as libsigrok's reader declares them for the copy.
void SessionReader::declare_copy()
{
    copy_ = hooks_.copy;
    copy_->scope("module", "libsigrok");
    for (const SessionChannel& channel : metadata_.channels) {
        if (!channel.enabled)
            continue;
        Channel c{channel.bit, {}};
        // Identifiers run through the 94 printable characters from '!' to '~', then grow longer.
        // Channel 0 is "!", 93 is "~"; 94 gives '!' and goes on with 94 / 94 - 1 = 0, which puts
        // another '!' in front: "!!". The -1 is what keeps each identifier distinct with no length
        // skipped.
        for (size_t n = copied_.size();; n = n / 94 - 1) {
            c.id.insert(c.id.begin(), static_cast<char>('!' + n % 94));
            if (n < 94)
                break;
        }
        copy_->var({"wire", "1", c.id, channel.name, "", c.bit == line_});
        copied_.push_back(std::move(c));
    }
    copy_->upscope();
    if (std::string fault = copy_->declared(); !fault.empty())
        state_.fail("session file", fault);
}

void SessionReader::copy_changes()
{
    for (const Channel& c : copied_) {
        uint8_t bit = static_cast<uint8_t>(1u << (c.bit % 8));
        bool now = pending_sample_[c.bit / 8] & bit;
        // Before the first sample copied_sample_ is empty, so each copied channel gets its
        // starting value. Later only differing bits are written: for channels 0 and 2, going from
        // 0x05 to 0x04 writes a "0" for channel 0 and nothing for channel 2.
        if (copied_sample_.empty() || now != static_cast<bool>(copied_sample_[c.bit / 8] & bit))
            copy_->change(pending_ns_, now ? "1" : "0", c.id);
    }
    copied_sample_ = pending_sample_;
}

// ---- The replay ---------------------------------------------------------------

uint64_t SessionReader::pending_time()
{
    if (fallback_) {
        uint64_t t = fallback_->pending_time();
        sync_state();
        return t;
    }
    if (!advanced_) [[unlikely]] {
        begin();
        // Opening may have handed the file over; the second call then takes the branch at the top.
        if (fallback_)
            return pending_time();
        advanced_ = true;
        // After a failed opening state_.ended is set, so advance() goes straight to finish() and
        // never touches the reader, which was not made.
        advance();
    }
    return pending_ns_;
}

void SessionReader::apply_pending()
{
    if (fallback_) {
        fallback_->apply_pending();
        sync_state();
        return;
    }
    if (pending_ns_ == kCaptureEnd)
        return;
    // The pending level and time are taken over before advance() overwrites them. advance() also
    // compares against reached_ns_ to decide whether a later time is left to report.
    state_.low = pending_low_;
    reached_ns_ = pending_ns_;
    // pending_sample_ is empty for a step that only moves time on, such as the last sample of a
    // block, and nothing is copied then. It is cleared after use so that the next such step stays
    // silent.
    if (copy_ && !pending_sample_.empty()) {
        copy_changes();
        pending_sample_.clear();
    }
    advance();
}

// As libsigrok's reader: the next change among the samples come, or the
// last of them when they hold none, or more samples.
void SessionReader::advance()
{
    if (at_end_) {
        pending_ns_ = kCaptureEnd;
        return;
    }
    const uint32_t unit = metadata_.unitsize;
    for (;;) {
        // A change can be known before its block has come. With 1-byte samples in an 8 MiB member,
        // a change at sample 5000000 is held back while samples_ is 4194304: the time of sample
        // 4194303 is reported first, then pump() brings the next block. candidate_ keeps the
        // change meanwhile.
        if (!state_.ended && member_open_ && next_candidate() && candidate_index_ < samples_) {
            candidate_ = false;
            pending_ns_ = clock_.time_of(candidate_index_);
            if (copy_) {
                // The bytes are copied out because candidate_sample_ points into the member's
                // data, which pump() releases when it moves on. last_taken_ has to outlive that,
                // for the first sample of the next member.
                pending_sample_.assign(candidate_sample_, candidate_sample_ + unit);
                last_taken_ = pending_sample_;
                pending_low_ = !(pending_sample_[line_ / 8] >> (line_ % 8) & 1);
            } else {
                // Without a copy the mask holds the line's bit alone, so each change is a flip and
                // no sample is needed. high_ starts true: a capture that begins high has no change
                // at sample 0.
                high_ = !high_;
                pending_low_ = !high_;
            }
            return;
        }
        bool more = !state_.ended && !feed_ended_;
        if (more && samples_ > 0) {
            state_.end_ns = clock_.time_of(samples_ - 1);
            // The comparison must be strict: once this time has been applied, reached_ns_ equals
            // it, and the next call goes on to pump() instead of reporting it again.
            if (state_.end_ns > reached_ns_) {
                pending_ns_ = state_.end_ns;
                pending_low_ = state_.low;
                return;
            }
        }
        if (!more || !pump())
            break;
    }
    finish();
}

// The next change in the open member, whether its sample has come or not.
bool SessionReader::next_candidate()
{
    if (candidate_)
        return true;
    const uint32_t unit = metadata_.unitsize;
    const uint64_t count = data_->bytes / unit;
    // A member's first sample is checked against the level or sample left by the member before.
    // With a copy, the very first sample of the capture always counts as a change, and later only
    // masked bits are compared.
    if (check_first_) {
        check_first_ = false;
        const uint8_t* first = data_->first.data();
        bool change;
        if (copy_) {
            change = last_taken_.empty();
            for (uint32_t b = 0; b < unit && !change; b++)
                change = ((first[b] ^ last_taken_[b]) & reader_->mask().mask[b]) != 0;
        } else {
            change = static_cast<bool>(first[line_ / 8] >> (line_ % 8) & 1) != high_;
        }
        if (change) {
            candidate_ = true;
            candidate_index_ = member_first_;
            candidate_sample_ = first;
            return true;
        }
    }
    if (listed_ < data_->changes.size()) {
        uint64_t at = data_->changes[listed_];
        // The listed samples lie end to end, unit bytes each: with 2-byte samples, entry 3 starts
        // at byte 6.
        candidate_sample_ = copy_ ? data_->change_samples.data() + listed_ * unit : nullptr;
        listed_++;
        candidate_ = true;
        candidate_index_ = member_first_ + at;
        return true;
    }
    // Past the list, the member's samples are searched here, unless the list was complete.
    // search_from_ starts where the listing stopped.
    if (data_->listed_all || search_from_ >= count)
        return false;
    uint64_t at = find_sample_change(data_->samples.data(), static_cast<size_t>(count),
                                     reader_->mask(), static_cast<size_t>(search_from_));
    // Moves past the hit, so one at 7 resumes at 8. When nothing is found it lands beyond count,
    // and later calls return at the test above without searching again.
    search_from_ = at + 1;
    if (at >= count)
        return false;
    candidate_ = true;
    candidate_index_ = member_first_ + at;
    candidate_sample_ = data_->samples.data() + at * unit;
    return true;
}

// One block of libsigrok's datafeed: false once the capture has ended.
bool SessionReader::pump()
{
    const uint32_t unit = metadata_.unitsize;
    if (!member_open_ || member_delivered_ == members_[k_].size) {
        if (member_open_) {
            reader_->release(k_);
            member_open_ = false;
            k_++;
        }
        if (k_ == members_.size()) {
            // A gap is reported only when the replay gets to it, after the members before it have
            // been played.
            if (!missing_.empty()) {
                fail_member_named(missing_, "missing");
                return false;
            }
            // Returns true although nothing came: advance() goes round once more, may still report
            // the last sample's time, and then finishes.
            feed_ended_ = true;
            return true;
        }
        data_ = &reader_->take(k_);
        // The division is exact, since any earlier member that was not whole samples ended the
        // capture.
        member_first_ = delivered_ / unit;
        // A unit size that the members' sizes belie: samples split
        // between members, or a partial one at the end.
        if (members_[k_].size % unit != 0) {
            fail_member_named(member_name(k_),
                              "not whole " + std::to_string(unit) + "-byte samples");
            return false;
        }
        if (!data_->fault.empty()) {
            fail_member_named(member_name(k_), data_->fault);
            return false;
        }
        member_open_ = true;
        member_delivered_ = 0;
        check_first_ = data_->bytes >= unit;
        listed_ = 0;
        search_from_ = data_->searched;
        candidate_ = false;
        // An empty member brings no block. The next call finds 0 of 0 bytes left and goes on to
        // the following member.
        if (members_[k_].size == 0)
            return true;
    }
    // Rounds the block down to whole samples: for 3-byte samples 4194304 becomes 4194303. The last
    // block of a member is whatever remains.
    uint64_t block = kDriverRead / unit * unit;
    uint64_t n = std::min(block, members_[k_].size - member_delivered_);
    member_delivered_ += n;
    delivered_ += n;
    samples_ = delivered_ / unit;
    unit_known_ = true;
    return true;
}

void SessionReader::fail_member_named(const std::string& name, std::string_view what)
{
    // Callers fail a member before any of its bytes are added to delivered_, so the sample named
    // is the one where its data would begin.
    state_.fail("session file", name + ", from sample " +
                                    std::to_string(delivered_ / metadata_.unitsize) + ": " +
                                    std::string(what));
}

// The capture ends at the time of its sample count: pending, with no
// change, unless the capture ends at 0.
void SessionReader::finish()
{
    uint64_t expected = expected_samples();
    // Tested before ended is set below, so a capture that had already ended gets no shortfall
    // fault on top.
    if (expected > samples_ && !state_.ended)
        state_.fail("session file", "the logic data stops at sample " + std::to_string(samples_) +
                                        " of " + std::to_string(expected) + ": damaged?");
    at_end_ = true;
    state_.end_ns = clock_.time_of(samples_);
    // The end is one sample period after the last sample. It is left pending once if it lies
    // beyond the time reached; after that at_end_ makes advance() report kCaptureEnd.
    pending_ns_ = state_.end_ns > reached_ns_ ? state_.end_ns : kCaptureEnd;
    pending_low_ = state_.low;
    state_.ended = true;
    halt();
}

void SessionReader::halt()
{
    // There is no reader before a successful opening, nor when the fallback has the file.
    if (reader_)
        reader_->stop();
}

uint64_t SessionReader::expected_samples() const
{
    // Until a block has come the sample size is worked out from the channel count, rounded up to
    // bytes: 9 channels give 2. With no channels it is 0, and the result is 0 instead of a
    // division by zero.
    uint32_t unit = unit_known_ ? metadata_.unitsize
                                : static_cast<uint32_t>((metadata_.channels.size() + 7) / 8);
    return unit ? expected_bytes_ / unit : 0;
}

uint64_t SessionReader::bytes_consumed() const
{
    return fallback_ ? fallback_->bytes_consumed() : bytes_consumed_;
}

uint64_t SessionReader::length_ns() const
{
    // An estimate from the directory's sizes, so it can be more than what finish() finds when
    // members are missing or damaged.
    return fallback_ ? fallback_->length_ns() : clock_.time_of(expected_samples());
}

void SessionReader::stop()
{
    if (fallback_) {
        fallback_->stop();
        sync_state();
        return;
    }
    // With at_end_ set and kCaptureEnd pending, later calls of apply_pending() do nothing. The end
    // time counts only the samples delivered so far.
    at_end_ = true;
    state_.ended = true;
    state_.end_ns = clock_.time_of(samples_);
    pending_ns_ = kCaptureEnd;
    halt();
}

std::string SessionReader::describe() const
{
    if (fallback_)
        return fallback_->describe();
    return "sigrok session file, " + samplerate_text(metadata_.samplerate);
}

uint64_t SessionReader::samplerate_hz() const
{
    return fallback_ ? fallback_->samplerate_hz() : metadata_.samplerate;
}

uint64_t SessionReader::samplerate() const
{
    return fallback_ ? fallback_->samplerate() : metadata_.samplerate;
}

// A copy set or dropped once the file is read: libsigrok's reader is told;
// this one, as libsigrok's, keeps to the copy it began with.
void SessionReader::copy_changed()
{
    if (fallback_)
        fallback_->set_copy(hooks_.copy);
}
