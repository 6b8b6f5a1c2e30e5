// SPDX-License-Identifier: GPL-3.0-or-later
// The first bytes of compressed, zip and GTKWave captures, each with the command that converts it.
#include "platform/host/input/input_signatures.h"

#include <algorithm>

namespace {

// No signature has a '?' of its own.
using namespace std::string_view_literals;
constexpr InputSignature kSignatures[] = {
#ifdef QARNBUS_HAVE_LIBSIGROK
    // With libsigrok a session file is read as one before it gets here.
    {"PK\x03\x04"sv,
     "a zip archive, not VCD (a sigrok session file?)\n"
     "convert it: sigrok-cli -i FILE -O vcd | qarnbus ..."},
#else
    {"PK\x03\x04"sv,
     "a zip archive, not VCD (a sigrok session file?)\n"
     "libsigrok reads them: install libsigrok-dev and build qarnbus again,\n"
     "or convert it: sigrok-cli -i FILE -O vcd | qarnbus ..."},
#endif
    {"\x1f\x8b"sv, "gzip data, not VCD\ndecompress it: zcat FILE | qarnbus ..."},
    {"BZh?1AY&SY"sv, "bzip2 data, not VCD\ndecompress it: bzcat FILE | qarnbus ..."},
    {"\xfd"
     "7zXZ\0"sv,
     "xz data, not VCD\ndecompress it: xzcat FILE | qarnbus ..."},
    {"\x28\xb5\x2f\xfd"sv, "zstd data, not VCD\ndecompress it: zstdcat FILE | qarnbus ..."},
    // GTKWave's formats.  FST begins with its header block (type 0, 329
    // bytes long) or, compressed whole (vcd2fst -c), with a wrapper block
    // (type 254, two lengths) around gzip data.
    {"\0\0\0\0\0\0\0\x01\x49"sv,
     "a GTKWave FST file, not VCD\nconvert it: fst2vcd FILE | qarnbus ..."},
    {"\xfe????????????????\x1f\x8b"sv,
     "a GTKWave FST file, not VCD\nconvert it: fst2vcd FILE | qarnbus ..."},
    {"\x13\x80\0\x01"sv, "a GTKWave LXT2 file, not VCD\nconvert it: lxt2vcd FILE | qarnbus ..."},
    {"VZ\0\x01"sv, "a GTKWave VZT file, not VCD\nconvert it: vzt2vcd FILE | qarnbus ..."},
};

}  // namespace

const InputSignature* input_signature(std::string_view head, bool* open)
{
    *open = false;
    for (const InputSignature& s : kSignatures) {
        size_t n = std::min(head.size(), s.bytes.size());
        size_t i = 0;
        while (i < n && (s.bytes[i] == '?' || s.bytes[i] == head[i]))
            ++i;
        if (i < n)
            continue;
        if (n == s.bytes.size())
            return &s;
        *open = true;
    }
    return nullptr;
}
