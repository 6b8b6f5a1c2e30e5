// SPDX-License-Identifier: GPL-3.0-or-later
// The central directory at the end of a zip archive (a sigrok session
// file): the name, sizes and place of each entry, read with pread() from a
// file, without decompressing anything; and a small entry read whole.
// Zip64 sizes, offsets and counts are read too.
#include "platform/machine/outside_core.h"
#ifndef QARNBUS_PLATFORM_HOST_INPUT_SIGROK_ZIP_DIRECTORY_H
#define QARNBUS_PLATFORM_HOST_INPUT_SIGROK_ZIP_DIRECTORY_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct ZipEntry {
    std::string name;
    uint64_t size;  // uncompressed bytes
    // Bytes of its data in the archive, and where its local header begins:
    // 0xffffffff when a zip64 field should have said and does not.
    uint64_t compressed_size = 0;
    uint64_t header_offset = 0;
    uint32_t crc = 0;     // the CRC-32 of its uncompressed bytes
    uint16_t method = 0;  // 0 stored, 8 deflated
    uint16_t flags = 0;   // bit 0: encrypted
};

// The little-endian number in the n bytes at p, as the zip format has them.
uint64_t zip_little(const uint8_t* p, size_t n);
// The n bytes at `offset` of fd into out, through interruptions; false when
// they cannot all be read.
bool zip_read_at(int fd, uint64_t offset, size_t n, uint8_t* out);

// The entries of the archive in the regular file fd (its offset is left
// alone), in the directory's order.  False, with what is wrong in *fault,
// when there is no directory at its end ("no zip directory at its end: cut
// off?") or it does not read.
bool read_zip_directory(int fd, std::vector<ZipEntry>* entries, std::string* fault);

// The same, each entry handed to `each` in turn (which returns false to
// stop), in memory that does not grow with their number; *count (if not
// null) is told first how many the directory says there are, at most as
// many as its bytes can hold.
bool scan_zip_directory(int fd, const std::function<bool(const ZipEntry&)>& each, uint64_t* count,
                        std::string* fault);

// The bytes of `entry`, a small one (the metadata), stored or deflated, in
// *out.  False, with what is wrong in *fault, when it is larger than
// `limit` bytes or does not read.
bool read_zip_entry(int fd, const ZipEntry& entry, size_t limit, std::string* out,
                    std::string* fault);

#endif
