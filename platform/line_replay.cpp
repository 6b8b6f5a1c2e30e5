/*
 * Keeps line_replay in step with the capture as machine time advances. line_replay_catch_up
 * applies the reader's changes up to the time sampled and stores the time of the next one, so
 * samples before that need no reading. Opening a capture or going idle passes through
 * replace_reader, which resets this state and owns the reader.
 */
#include "platform/line_replay.h"


#include "platform/dos.h"
#include "platform/vcd_reader.h"

LineReplay line_replay = {UINT64_MAX, false, false, 0, nullptr};

namespace {

bool faulted;

// Once the capture has ended the bus is idle: the line reads high, and a
// pulse that the capture leaves open ends at the capture's end.
void replay_stopped(const VcdReader& reader)
{
    line_replay.ended = true;
    line_replay.line_low = false;
    line_replay.end_ns = reader.end_time();
    if (reader.failed() && !faulted) {
        faulted = true;
        host_message("%s", reader.error().c_str());
    }
}

void replace_reader(VcdReader* reader)
{
    delete line_replay.reader;
    // With a next event at 0 the first sample already reads the capture; without a reader,
    // UINT64_MAX puts the next event out of reach.
    line_replay = {reader ? 0 : UINT64_MAX, false, false, 0, reader};
    faulted = false;
    if (reader) {
        reader->set_interrupt_hook(dos_capture_wait_interrupted);
        reader->set_wait_hook(dos_capture_wait_begins);
    }
}

}  // namespace

void line_replay_catch_up(uint64_t now)
{
    VcdReader* reader = line_replay.reader;
    if (!reader)
        return;
    uint64_t pending;
    while ((pending = reader->pending_time()) <= now)
        reader->apply_pending();
    line_replay.line_low = reader->line_low();
    line_replay.next_event_ns = pending;
    if (pending == kCaptureEnd)
        replay_stopped(*reader);
}

bool bus_capture_ended(uint64_t now)
{
    if (now >= line_replay.next_event_ns)
        line_replay_catch_up(now);
    return line_replay.ended && now >= line_replay.end_ns;
}

bool bus_capture_faulted()
{
    return faulted;
}

void line_replay_open_fd(int fd)
{
    replace_reader(new VcdReader(fd));
}

void line_replay_open_text(std::string_view text)
{
    replace_reader(new VcdReader(text));
}

// Reaches only the reader now in place, so it has to follow the opening of the capture.
void line_replay_stop_on_key(int fd)
{
    if (line_replay.reader)
        line_replay.reader->set_stop_fd(fd);
}

void line_replay_idle()
{
    replace_reader(nullptr);
}
