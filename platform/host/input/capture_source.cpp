// SPDX-License-Identifier: GPL-3.0-or-later
// What the capture sources share: the first fault kept, the notes on the line, waiting for input.
#include "platform/host/input/capture_source.h"

#include <poll.h>

#include <cerrno>

namespace {

// Bytes of a variable's name or path quoted in a note.
constexpr size_t kNameQuoteMax = 120;

}  // namespace

void CaptureState::fail(std::string_view position, std::string_view what)
{
    if (!fault.empty())
        return;
    fault.assign(position);
    fault += ": ";
    fault += what;
    ended = true;
}

std::string line_note(const LineChoice& choice)
{
    std::string note = "bus line " + quote(choice.shown, false, kNameQuoteMax) + " (first of ";
    if (choice.name.empty() && choice.candidates > 1)
        return note + std::to_string(choice.candidates) +
               " one-bit variables; --line=NAME picks another)";
    if (!choice.name.empty() && choice.other_matches > 0)
        return note + std::to_string(choice.other_matches + 1) + " one-bit variables named " +
               quote(choice.name, false, kNameQuoteMax) + ")";
    return "";
}

std::string line_option(std::string_view name)
{
    for (char c : name)
        if (uint8_t(c) <= 0x20 || uint8_t(c) >= 0x7f)
            return "--line=" + quote(name, false, kNameQuoteMax);
    return "--line=" + std::string(name);
}

std::string line_too_wide(std::string_view name, uint64_t width, int64_t example)
{
    std::string bit = std::string(name) + "[" + std::to_string(example) + "]";
    return quote(name, false, kNameQuoteMax) + " is " + std::to_string(width) +
           " bits wide: name one bit, " + line_option(bit);
}

std::string line_bit_outside(std::string_view name, int64_t bit, int64_t left, int64_t right)
{
    std::string example = std::string(name) + "[" + std::to_string((left + right) / 2) + "]";
    return quote(name, false, kNameQuoteMax) + " has bits [" + std::to_string(left) + ":" +
           std::to_string(right) + "], not " + std::to_string(bit) + ": " + line_option(example);
}

std::string quote(std::string_view text, bool more, size_t max)
{
    static const char kHex[] = "0123456789abcdef";
    std::string q = "'";
    size_t n = text.size() < max ? text.size() : max;
    for (size_t i = 0; i < n; ++i) {
        uint8_t c = uint8_t(text[i]);
        if (c == '\'' || c == '\\') {
            q += '\\';
            q += char(c);
        } else if (c > 0x20 && c < 0x7f) {
            q += char(c);
        } else {
            q += "\\x";
            q += kHex[c >> 4];
            q += kHex[c & 15];
        }
    }
    if (more || n < text.size())
        q += "...";
    q += '\'';
    return q;
}

// The host gets to act on Ctrl-C and its other signals with every piece of
// input, so that a long stretch of input without a change (a comment of
// gigabytes) does not hold them off, and during a wait whenever a signal
// interrupts it (poll() is never restarted) or every kWaitLookMs, so that
// it also notices the terminal given to it.
constexpr int kWaitLookMs = 100;

bool capture_wait_for_input(int fd, const CaptureHooks& hooks)
{
    if (hooks.wait_interrupted)
        hooks.wait_interrupted();
    pollfd p[2] = {{fd, POLLIN, 0}, {hooks.stop_fd, POLLIN, 0}};
    if (::poll(p, 1, 0) != 0)
        return true;
    if (hooks.wait_begins)
        hooks.wait_begins();
    for (;;) {
        bool keys = p[1].fd >= 0 && (!hooks.stop_fd_heard || hooks.stop_fd_heard());
        // A key the host has read already shows no input on the keyboard.
        if (keys && hooks.stop_fd_key && hooks.stop_fd_key())
            return false;
        p[1].revents = 0;
        int ready = ::poll(p, keys ? 2 : 1, kWaitLookMs);
        if (ready == 0 || (ready < 0 && errno == EINTR)) {
            if (hooks.wait_interrupted)
                hooks.wait_interrupted();
            continue;
        }
        if (ready < 0 || p[0].revents)
            return true;
        if ((p[1].revents & POLLIN) && (!hooks.stop_fd_key || hooks.stop_fd_key()))
            return false;
        if (p[1].revents & POLLIN)
            continue;  // a key the host took for itself
        p[1].fd = -1;  // the keyboard has gone: wait for the capture alone
    }
}

void CaptureSource::note_line(const LineChoice& choice)
{
    line_taken_ = choice;
    if (hooks_.line_taken)
        hooks_.line_taken(choice);
    if (!hooks_.note)
        return;
    std::string note = line_note(choice);
    if (!note.empty())
        hooks_.note(note.c_str());
}

std::string samplerate_text(uint64_t hz)
{
    static constexpr struct {
        uint64_t hz;
        const char* unit;
    } kUnits[] = {{1000000000, "GHz"}, {1000000, "MHz"}, {1000, "kHz"}, {1, "Hz"}};
    for (const auto& u : kUnits) {
        if (hz < u.hz && u.hz > 1)
            continue;
        std::string text = std::to_string(hz / u.hz);
        uint64_t rest = hz % u.hz;
        if (rest) {
            std::string digits = std::to_string(u.hz + rest).substr(1);
            digits.erase(digits.find_last_not_of('0') + 1);
            text += "." + digits;
        }
        return text + " " + u.unit;
    }
    return "0 Hz";
}
