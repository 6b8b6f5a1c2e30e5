// The bus line as the capture on standard input describes it.
//
// The printer port samples the line through bus_line_low(); the capture is
// read only as far as the machine time of that sample needs, and a fault in
// it ends the capture where it stands.  Once the capture has ended the line
// reads high, the bus idle.
#pragma once

#include <cstdint>
#include <string_view>

class VcdReader;

struct LineReplay {
    uint64_t next_event_ns;  // the line cannot change before this time
    bool line_low;           // pin 11 low: a pulse
    bool ended;              // no timestamp is left in the capture
    uint64_t end_ns;         // the capture's last timestamp, once ended
    VcdReader* reader;       // null: no capture, an idle line that never ends
};

extern LineReplay line_replay;

void line_replay_catch_up(uint64_t now);

inline bool bus_line_low(uint64_t now)
{
    if (now >= line_replay.next_event_ns)
        line_replay_catch_up(now);
    return line_replay.line_low;
}

// True once the capture is exhausted and `now` is at or past its last
// timestamp; reads the capture as far as needed for the answer.
bool bus_capture_ended(uint64_t now);

// True if the capture ended on a fault, which has been reported on the
// error stream.
bool bus_capture_faulted();

// Replays the capture read from fd (standard input on this host).
void line_replay_open_fd(int fd);
// Replays the capture in `text`, which must outlive the replay.
void line_replay_open_text(std::string_view text);
// No capture: the line idles high for ever.
void line_replay_idle();
// A key pressed on `fd` while the capture stalls ends the capture.
void line_replay_stop_on_key(int fd);
