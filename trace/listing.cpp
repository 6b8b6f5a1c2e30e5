// SPDX-License-Identifier: GPL-3.0-or-later
// The trace listing: the words numbered from the trigger, a message a line, warnings named.
#include "platform/dos.h"
#include "run/settings.h"
#include "trace/trace.h"

namespace {

// Layout states: what the current line of the listing holds.
constexpr int16_t LINE_CLOSED = 0;        // nothing, or an item that ends a message
constexpr int16_t LINE_ADDRESS = 1;       // a sync or an address
constexpr int16_t LINE_COMMAND_DATA = 2;  // a command or a data byte

// Returns null for a code without a name, and write_trace_listing then prints the bare code. Four
// of the constants are negated to match the code field taken from the word.
const char* warning_message(int code)
{
    switch (code) {
    case WARN_STOP_BIT_LOST:
        return " (warning 1:stop bit lost)";
    case -WARN_TOO_LONG:
        return " (warning 4:too long pulse)";
    case -WARN_TOO_SHORT:
        return " (warning 5:too short pulse)";
    case -WARN_VOLATILE_0:
        return " (warning 6:volatile 0)";
    case -WARN_VOLATILE_1:
        return " (warning 7:volatile 1)";
    default:
        return nullptr;
    }
}

// Takes the state the previous item left and returns the new one. Newlines come before an item,
// not after it, so the caller can still append text to the line. Address, command, data, data
// share one line; a second command, or data straight after an address, starts its own, indented to
// its column.
int16_t print_word(DosStream* out, CapturedWord w, long n, int16_t state)
{
    int payload = w & WORD_PAYLOAD;
    int category = (w >> WORD_CATEGORY_SHIFT) & WORD_CATEGORY_MASK;
    if ((w & WORD_IDENTITY) == 0) {
        dos_fprintf(out, "\n %06ld: sync", n);
        return LINE_ADDRESS;
    }
    switch (category) {
    case CATEGORY_ADDRESS:
        dos_fprintf(out, "\n %06ld: 0x%02X", n, payload);
        return LINE_ADDRESS;
    case CATEGORY_COMMAND:
        if (state == LINE_ADDRESS)
            dos_fprintf(out, " 0x%02X", payload);
        else
            dos_fprintf(out, "\n %06ld:       0x%02X", n, payload);
        return LINE_COMMAND_DATA;
    case CATEGORY_DATA:
        if (state == LINE_COMMAND_DATA)
            dos_fprintf(out, " 0x%02X", payload);
        else
            dos_fprintf(out, "\n %06ld:            0x%02X", n, payload);
        return LINE_COMMAND_DATA;
    default:
        // An unnamed category is shown as its three bits, so 5 prints as 101.
        dos_fprintf(out, "\n %06ld: %d%d%d 0x%02X", n, category >> 2 & 1, category >> 1 & 1,
                    category & 1, payload);
        return LINE_CLOSED;
    }
}

}  // namespace

// Goes through the slots in storage order from 0, so once free run has wrapped, newer words can
// come before older ones. An empty trace gives the heading alone.
void write_trace_listing(DosStream* out)
{
    dos_fprintf(out, "          add  cmd  dat...");
    int16_t state = LINE_CLOSED;
    for (int32_t i = 0; i < trace.count; i++) {
        CapturedWord w = trace.words[i];
        // With the trigger in slot 5, slot 3 is numbered -00002 and slot 5 000000.
        long n = static_cast<long>(i - trace.trigger_position);
        state = print_word(out, w, n, state);
        // Negative words are status codes. print_word has already put them on a line, and the text
        // follows there; their bits must not reach the warning and trigger tests below.
        if (w < 0) {
            switch (w) {
            case USER_KEY_ABORT:
                dos_fprintf(out, " user key abort");
                return;
            case RESET_LONG_PULSE:
                dos_fprintf(out, " reset (long pulse)");
                break;
            case RESET_NO_PULSE:
                dos_fprintf(out, " reset (no pulse)");
                break;
            default:
                dos_fprintf(out, " ??? error %04X", static_cast<uint16_t>(w));
                break;
            }
            state = LINE_CLOSED;
            continue;
        }
        if (w & WORD_WARNING) {
            int code = (w >> WORD_CODE_SHIFT) & WORD_CODE_MASK;
            const char* message = warning_message(code);
            if (message)
                dos_fprintf(out, "%s", message);
            else
                dos_fprintf(out, " (warning %1X:?)", code);
            // Closing the line makes a following command or data byte start a new one after the
            // appended text.
            state = LINE_CLOSED;
        }
        // trigger_seen() changes settings.mode, which trigger_waiting() reads, so later matches
        // stay unmarked.
        if (trigger_waiting() && (w & WORD_IDENTITY) == settings.trigger_data) {
            trigger_seen();
            dos_fprintf(out, " <- trigger data");
            state = LINE_CLOSED;
        }
    }
}
