/*
 * Replays a capture onto pin 11 of the printer port on demand: the pin holds the time its next
 * change is due and the function to call then, catch_up, which moves the reader on to the time
 * asked for. Each replay starts in replace_reader, so the stop key and the line name must be set
 * after an open; before one they are ignored. The capture's end is noticed only inside catch_up,
 * so bus_capture_ended runs it first when a change is due.
 */
#include "platform/host/line_replay.h"

#include <algorithm>

#include "platform/host/host.h"
#include "platform/host/progress.h"
#include "platform/host/vcd_reader.h"
#include "platform/machine/printer_port.h"

namespace {

struct LineReplay {
    bool ended;         // no timestamp is left in the capture
    uint64_t end_ns;    // the capture's last timestamp, once ended
    VcdReader* reader;  // null: no capture, an idle line that never ends
};

LineReplay line_replay = {false, 0, nullptr};
bool faulted;
void (*line_watch)(uint64_t ns, bool low);

// Once the capture has ended the bus is idle: the line reads high, and a
// pulse that the capture leaves open ends at the capture's end.
void replay_stopped(const VcdReader& reader)
{
    line_replay.ended = true;
    lpt1_pin11.low = false;
    line_replay.end_ns = reader.end_time();
    // Progress can make catch_up due again after the end, so faulted holds the reader's error to
    // one message per replay.
    if (reader.failed() && !faulted) {
        faulted = true;
        host_message("%s", reader.error().c_str());
    }
}

void note_line(const char* note)
{
    host_message("%s", note);
}

void catch_up(uint64_t now)
{
    VcdReader* reader = line_replay.reader;
    if (!reader)
        return;
    uint64_t pending;
    while ((pending = reader->pending_time()) <= now) {
        reader->apply_pending();
        if (line_watch)
            line_watch(pending, reader->line_low());
    }
    lpt1_pin11.low = reader->line_low();
    if (now >= progress_due_ns)
        progress_tick(now, *reader);
    // Whichever comes first: with an edge at 9 ms and progress due at 4 ms, catch_up is due again
    // at 4 ms, though the line has not changed.
    lpt1_pin11.next_change_ns = std::min(pending, progress_due_ns);
    if (pending == kCaptureEnd)
        replay_stopped(*reader);
}

void replace_reader(VcdReader* reader)
{
    delete line_replay.reader;
    line_replay = {false, 0, reader};
    // A due time of 0 makes catch_up due at once; UINT64_MAX leaves an idle line with nothing to
    // wait for.
    lpt1_pin11 = {reader ? 0 : UINT64_MAX, false, catch_up};
    faulted = false;
    if (reader) {
        reader->set_note_hook(note_line);
        reader->set_interrupt_hook(dos_capture_wait_interrupted);
        reader->set_wait_hook(dos_capture_wait_begins);
    }
}

}  // namespace

bool bus_capture_ended(uint64_t now)
{
    if (now >= lpt1_pin11.next_change_ns)
        catch_up(now);
    return line_replay.ended && now >= line_replay.end_ns;
}

uint64_t bus_capture_end_reached()
{
    return line_replay.ended ? line_replay.end_ns : UINT64_MAX;
}

bool bus_capture_empty()
{
    return line_replay.ended && line_replay.reader && line_replay.reader->bytes_consumed() == 0;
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

void line_replay_stop_on_key(int fd)
{
    if (line_replay.reader)
        line_replay.reader->set_stop_fd(fd);
}

void line_replay_name_line(const char* name)
{
    if (line_replay.reader)
        line_replay.reader->set_line_name(name);
}

void line_replay_watch(void (*watch)(uint64_t ns, bool low))
{
    line_watch = watch;
}

void line_replay_idle()
{
    replace_reader(nullptr);
}
