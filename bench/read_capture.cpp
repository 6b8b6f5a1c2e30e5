// SPDX-License-Identifier: GPL-3.0-or-later
// read_capture: reads a capture from standard input through the VCD reader
// alone, as the machine's replay does but with no machine: the floor of
// replay speed.  Prints the capture's length in ns and its timestamps.
#include <unistd.h>

#include <cinttypes>
#include <cstdio>

#include "platform/host/input/vcd_reader.h"

int main()
{
    VcdReader reader(STDIN_FILENO);
    uint64_t timestamps = 0;
    while (reader.pending_time() != kCaptureEnd) {
        reader.apply_pending();
        timestamps++;
    }
    if (reader.failed()) {
        std::fprintf(stderr, "read_capture: %s\n", reader.error().c_str());
        return 1;
    }
    std::printf("%" PRIu64 " ns, %" PRIu64 " timestamps\n", reader.end_time(), timestamps);
    return 0;
}
