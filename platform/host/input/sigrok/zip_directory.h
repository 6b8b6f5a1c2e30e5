// SPDX-License-Identifier: GPL-3.0-or-later
// The central directory at the end of a zip archive (a sigrok session
// file): the name and uncompressed size of each entry, read with pread()
// from a file, without decompressing anything.  Zip64 sizes and counts are
// read too.
#include "platform/machine/outside_core.h"
#ifndef QARNBUS_PLATFORM_HOST_INPUT_SIGROK_ZIP_DIRECTORY_H
#define QARNBUS_PLATFORM_HOST_INPUT_SIGROK_ZIP_DIRECTORY_H

#include <cstdint>
#include <string>
#include <vector>

struct ZipEntry {
    std::string name;
    uint64_t size;  // uncompressed bytes
};

// The entries of the archive in the regular file fd (its offset is left
// alone), in the directory's order.  False, with what is wrong in *fault,
// when there is no directory at its end ("no zip directory at its end: cut
// off?") or it does not read.
bool read_zip_directory(int fd, std::vector<ZipEntry>* entries, std::string* fault);

#endif
