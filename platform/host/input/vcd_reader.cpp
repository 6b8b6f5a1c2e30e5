// SPDX-License-Identifier: GPL-3.0-or-later
// The VCD capture source: the scanner, the header read at first use, then the body.
#include "platform/host/input/vcd_reader.h"

#include "platform/host/input/input.h"

VcdReader::VcdReader(int fd, std::string_view head)
    : scanner_(fd, head, hooks_, state_), body_(scanner_, declared_, hooks_)
{
}

VcdReader::VcdReader(std::string_view text)
    : scanner_(text, hooks_, state_), body_(scanner_, declared_, hooks_)
{
}

void VcdReader::begin()
{
    if (begun_)
        return;
    begun_ = true;
    LineChoice choice;
    if (read_vcd_header(scanner_, line_name_, declared_, choice, hooks_.copy))
        note_line(choice);
}

std::unique_ptr<CaptureSource> vcd_source(int fd, std::string_view head)
{
    return std::make_unique<VcdReader>(fd, head);
}

std::unique_ptr<CaptureSource> vcd_source(std::string_view text)
{
    return std::make_unique<VcdReader>(text);
}

// Out of line, so that pending_time() stays small.
[[gnu::noinline]] void VcdReader::start()
{
    begin();
    started_ = true;
    if (!state_.ended) {
        body_.begin(hooks_.copy);
        body_.run(true);
    }
}

std::string VcdReader::describe() const
{
    // A tick is mul / div ns: a power of ten from 1 fs to 100 s.
    uint64_t fs = declared_.mul * 1000000 / declared_.div;
    static constexpr struct {
        uint64_t fs;
        const char* unit;
    } kUnits[] = {{1000000000000000, "s"}, {1000000000000, "ms"}, {1000000000, "us"},
                  {1000000, "ns"},         {1000, "ps"},          {1, "fs"}};
    for (const auto& u : kUnits)
        if (fs >= u.fs)
            return "VCD, timescale " + std::to_string(fs / u.fs) + " " + u.unit;
    return "VCD";
}
