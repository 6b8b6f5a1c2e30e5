// SPDX-License-Identifier: GPL-3.0-or-later
// A zip archive's central directory read with pread: its end record, zip64 and entry sizes.
#include "platform/host/input/sigrok/zip_directory.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>

#include "platform/host/input/sigrok/inflate.h"

namespace {

// Records of the zip format (APPNOTE.TXT), little-endian.
constexpr uint32_t kEndSignature = 0x06054b50;  // end of central directory
constexpr size_t kEndSize = 22;
constexpr uint32_t kEnd64LocatorSignature = 0x07064b50;
constexpr size_t kEnd64LocatorSize = 20;
constexpr uint32_t kEnd64Signature = 0x06064b50;
constexpr size_t kEnd64Size = 56;
constexpr uint32_t kEntrySignature = 0x02014b50;  // central directory file header
constexpr size_t kEntrySize = 46;
// The directory is read this much at a time, at least (an entry is at
// most 46 + 3 * 65535 bytes).
constexpr size_t kWindow = 256 << 10;
constexpr uint16_t kZip64ExtraId = 0x0001;
constexpr uint32_t kLocalSignature = 0x04034b50;  // local file header
constexpr size_t kLocalSize = 30;
constexpr uint16_t kStored = 0;
constexpr uint16_t kDeflated = 8;
constexpr size_t kMaxComment = 0xffff;

bool read_at(int fd, uint64_t offset, size_t n, std::vector<uint8_t>* out)
{
    out->resize(n);
    return zip_read_at(fd, offset, n, out->data());
}

struct DirectorySpan {
    uint64_t entries;
    uint64_t size;
    uint64_t offset;
};

// The directory an end record at `end_offset` names, through the zip64
// records where it points to them, and where the directory should end: at
// the zip64 end record if there is one, else at the end record itself.
bool directory_of(int fd, uint64_t end_offset, const uint8_t* end, DirectorySpan* span,
                  uint64_t* directory_end, std::string* fault)
{
    *span = {zip_little(end + 10, 2), zip_little(end + 12, 4), zip_little(end + 16, 4)};
    *directory_end = end_offset;
    bool zip64 = span->entries == 0xffff || span->size == 0xffffffff || span->offset == 0xffffffff;
    if (zip64 && end_offset >= kEnd64LocatorSize) {
        std::vector<uint8_t> locator, record;
        if (!read_at(fd, end_offset - kEnd64LocatorSize, kEnd64LocatorSize, &locator) ||
            zip_little(locator.data(), 4) != kEnd64LocatorSignature ||
            !read_at(fd, zip_little(locator.data() + 8, 8), kEnd64Size, &record) ||
            zip_little(record.data(), 4) != kEnd64Signature) {
            *fault = "a damaged zip64 directory";
            return false;
        }
        *directory_end = zip_little(locator.data() + 8, 8);
        *span = {zip_little(record.data() + 32, 8), zip_little(record.data() + 40, 8),
                 zip_little(record.data() + 48, 8)};
    }
    if (span->offset > end_offset || span->size > end_offset - span->offset) {
        *fault = "a damaged zip directory";
        return false;
    }
    return true;
}

// Finds the end record in the last bytes of the file (it is followed only
// by the archive's comment), and the zip64 record it points to if any.  A
// comment may itself hold the bytes of an end record (another archive's
// end, quoted): of the records whose comment reaches the file's end, the
// one whose directory ends where the record (or its zip64 record) begins is
// the archive's; failing that, the one nearest the file's end whose
// directory fits, else that one's fault.
bool find_directory(int fd, uint64_t file_size, DirectorySpan* span, std::string* fault)
{
    size_t tail = static_cast<size_t>(std::min<uint64_t>(file_size, kEndSize + kMaxComment));
    std::vector<uint8_t> bytes;
    if (tail < kEndSize || !read_at(fd, file_size - tail, tail, &bytes)) {
        *fault = "no zip directory at its end: cut off?";
        return false;
    }
    bool found = false, fits = false;
    std::string first_fault;
    for (size_t at = tail - kEndSize + 1; at-- > 0;) {
        const uint8_t* p = bytes.data() + at;
        if (zip_little(p, 4) != kEndSignature || at + kEndSize + zip_little(p + 20, 2) != tail)
            continue;
        DirectorySpan candidate{};
        uint64_t directory_end = 0;
        std::string candidate_fault;
        bool ok = directory_of(fd, file_size - tail + at, p, &candidate, &directory_end,
                               &candidate_fault);
        if (ok && candidate.offset + candidate.size == directory_end) {
            *span = candidate;
            return true;
        }
        if (ok && !fits)
            *span = candidate;
        if (!found)
            first_fault = candidate_fault;
        fits = fits || ok;
        found = true;
    }
    if (fits)
        return true;
    *fault = found ? first_fault : "no zip directory at its end: cut off?";
    return false;
}

// The sizes and offset of an entry whose header says 0xffffffff for them:
// in its zip64 extra field, which holds those that do, in this order.
// False when the field is not there or too short (what it holds is kept).
bool zip64_fields(const uint8_t* extra, size_t n, ZipEntry* entry)
{
    for (size_t i = 0; i + 4 <= n;) {
        uint64_t id = zip_little(extra + i, 2);
        size_t length = static_cast<size_t>(zip_little(extra + i + 2, 2));
        if (i + 4 + length > n)
            return false;
        if (id == kZip64ExtraId) {
            const uint8_t* field = extra + i + 4;
            size_t left = length;
            for (uint64_t* value : {&entry->size, &entry->compressed_size, &entry->header_offset}) {
                if (*value != 0xffffffff)
                    continue;
                if (left < 8)
                    return false;
                *value = zip_little(field, 8);
                field += 8;
                left -= 8;
            }
            return true;
        }
        i += 4 + length;
    }
    return false;
}

}  // namespace

uint64_t zip_little(const uint8_t* p, size_t n)
{
    uint64_t v = 0;
    for (size_t i = n; i-- > 0;)
        v = v << 8 | p[i];
    return v;
}

bool zip_read_at(int fd, uint64_t offset, size_t n, uint8_t* out)
{
    size_t done = 0;
    while (done < n) {
        ssize_t got = pread(fd, out + done, n - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        done += static_cast<size_t>(got);
    }
    return true;
}

bool scan_zip_directory(int fd, const std::function<bool(const ZipEntry&)>& each, uint64_t* count,
                        std::string* fault)
{
    struct stat st;
    if (fstat(fd, &st) != 0) {
        *fault = std::string("cannot read it: ") + std::strerror(errno);
        return false;
    }
    DirectorySpan span{};
    if (!find_directory(fd, static_cast<uint64_t>(st.st_size), &span, fault))
        return false;
    // As many as the directory's bytes can hold, whatever it says.
    if (count)
        *count = std::min<uint64_t>(span.entries, span.size / kEntrySize);
    // Read a window at a time, which holds at least a whole entry: the
    // memory stays the same however many entries there are.
    std::vector<uint8_t> window;
    uint64_t window_at = span.offset;  // where window[0] is in the file
    size_t at = 0;                     // the entry's place in the window
    auto have = [&](size_t n) {
        if (window.size() - at >= n)
            return true;
        uint64_t from = window_at + at;
        uint64_t left = span.offset + span.size - from;
        if (left < n)
            return false;
        window_at = from;
        at = 0;
        return read_at(fd, from, static_cast<size_t>(std::min<uint64_t>(left, kWindow)), &window) &&
               window.size() >= n;
    };
    for (uint64_t i = 0; i < span.entries; i++) {
        if (!have(kEntrySize) || zip_little(window.data() + at, 4) != kEntrySignature) {
            *fault = "a damaged zip directory";
            return false;
        }
        const uint8_t* p = window.data() + at;
        size_t name = static_cast<size_t>(zip_little(p + 28, 2));
        size_t extra = static_cast<size_t>(zip_little(p + 30, 2));
        size_t comment = static_cast<size_t>(zip_little(p + 32, 2));
        if (!have(kEntrySize + name + extra + comment)) {
            *fault = "a damaged zip directory";
            return false;
        }
        p = window.data() + at;
        ZipEntry entry{std::string(reinterpret_cast<const char*>(p + kEntrySize), name),
                       zip_little(p + 24, 4),
                       zip_little(p + 20, 4),
                       zip_little(p + 42, 4),
                       static_cast<uint32_t>(zip_little(p + 16, 4)),
                       static_cast<uint16_t>(zip_little(p + 10, 2)),
                       static_cast<uint16_t>(zip_little(p + 8, 2))};
        bool wide = entry.size == 0xffffffff || entry.compressed_size == 0xffffffff ||
                    entry.header_offset == 0xffffffff;
        // Only the uncompressed size is needed to list the entry.
        if (wide && !zip64_fields(p + kEntrySize + name, extra, &entry) &&
            entry.size == 0xffffffff) {
            *fault = "a damaged zip directory";
            return false;
        }
        at += kEntrySize + name + extra + comment;
        if (!each(entry))
            return true;
    }
    return true;
}

bool read_zip_directory(int fd, std::vector<ZipEntry>* entries, std::string* fault)
{
    entries->clear();
    return scan_zip_directory(
        fd,
        [entries](const ZipEntry& entry) {
            entries->push_back(entry);
            return true;
        },
        nullptr, fault);
}

bool read_zip_entry(int fd, const ZipEntry& entry, size_t limit, std::string* out,
                    std::string* fault)
{
    *fault = "a damaged entry '" + entry.name + "'";
    if (entry.size > limit || entry.compressed_size > limit) {
        *fault = "'" + entry.name + "' of " + std::to_string(entry.size) +
                 " bytes, more than the " + std::to_string(limit) + " read";
        return false;
    }
    std::vector<uint8_t> local, data;
    if (!read_at(fd, entry.header_offset, kLocalSize, &local) ||
        zip_little(local.data(), 4) != kLocalSignature)
        return false;
    uint64_t start = entry.header_offset + kLocalSize + zip_little(local.data() + 26, 2) +
                     zip_little(local.data() + 28, 2);
    if (!read_at(fd, start, static_cast<size_t>(entry.compressed_size), &data))
        return false;
    if (entry.method == kStored) {
        out->assign(data.begin(), data.end());
        return true;
    }
    if (entry.method != kDeflated) {
        *fault = "'" + entry.name + "' compressed by method " + std::to_string(entry.method) +
                 ", which is not read";
        return false;
    }
    return inflate_raw(data.data(), data.size(), limit, out);
}
