// SPDX-License-Identifier: GPL-3.0-or-later
// Pulses timed from the line's edges, held until the bit result and word that read them are known.
#include "platform/host/health/pulse_widths.h"

#include <algorithm>
#include <vector>

namespace {

// A word's frame is its start pulse, eleven data pulses and its stop pulse;
// a sync's twelve zeros and the result that ends them.
constexpr size_t kFramePulses = 13;
constexpr size_t kDataPulses = 11;
// Pulses wait for their result only while a frame is read; a line that
// toggles between every two polls can pile up more, and past this many the
// oldest go on without their result.
constexpr size_t kPendingMax = 1 << 14;
constexpr uint64_t kNone = UINT64_MAX;
constexpr size_t kRingStart = 64;

struct PendingPulse {
    uint64_t fall_ns;
    uint64_t rise_ns;  // kNone while the line is low
    BitResult read_as;
    bool classified;  // read_as is known
    bool settled;     // its result is known
    uint64_t word;
    int16_t address;
    bool hunting;
};

// A bit result of the result being read: the pulses found missed when it
// came, and the one it consumed.
struct BitTie {
    BitResult r;
    uint64_t first_missed;  // sequence numbers
    uint64_t consumed;      // kNone: none (no pulse, the rest of a long one)
};

struct PulseWidths {
    void (*on_pulse)(const Pulse&);
    bool line_low;
    // The pulses not yet handed on, from front_seq to next_seq, at their
    // sequence number modulo the ring's size, a power of two.
    std::vector<PendingPulse> ring;
    uint64_t front_seq;
    uint64_t next_seq;         // of the next pulse to fall
    uint64_t unread_seq;       // the first pulse no bit result has seen yet
    std::vector<BitTie> bits;  // of the result being read
    bool start_seen;           // a synced result's start pulse has come
    // The decoder's sync_lost as its results show it: set by a wait that
    // found no pulse and by a lost stop bit, cleared by a sync.
    bool hunting;        // in this result
    bool no_pulse_seen;  // a wait in this result found no pulse
    int16_t address;
    uint64_t row;
};

PulseWidths widths;

PendingPulse& pulse_at(uint64_t seq)
{
    return widths.ring[seq & (widths.ring.size() - 1)];
}

uint64_t pending()
{
    return widths.next_seq - widths.front_seq;
}

void push_pulse(const PendingPulse& p)
{
    if (pending() == widths.ring.size()) {
        std::vector<PendingPulse> larger(widths.ring.size() * 2);
        for (uint64_t seq = widths.front_seq; seq < widths.next_seq; seq++)
            larger[seq & (larger.size() - 1)] = pulse_at(seq);
        widths.ring.swap(larger);
    }
    pulse_at(widths.next_seq++) = p;
}

void hand_on(const PendingPulse& p)
{
    if (widths.on_pulse)
        widths.on_pulse(
            {p.fall_ns, p.rise_ns - p.fall_ns, p.read_as, p.address, p.word, p.hunting});
}

// Hands on the pulses at the front that are known.
void release()
{
    while (pending() > 0) {
        PendingPulse& p = pulse_at(widths.front_seq);
        if (pending() > kPendingMax && p.rise_ns != kNone) {
            p.classified = true;
            p.settled = true;
        }
        if (!p.classified || !p.settled || p.rise_ns == kNone)
            return;
        hand_on(p);
        widths.front_seq++;
    }
}

void settle(uint64_t seq, uint64_t word, int16_t address)
{
    if (seq == kNone || seq < widths.front_seq)
        return;
    PendingPulse& p = pulse_at(seq);
    if (p.settled)
        return;  // the rest of a long pulse: the result it gave has it
    p.settled = true;
    p.word = word;
    p.address = address;
    p.hunting = widths.hunting;
}

// The pulses of bit i: those found missed at it, and the one it consumed.
// Missed pulses before a frame's first pulse are outside it.
void settle_bit(size_t i, uint64_t word, uint64_t missed_word, int16_t address)
{
    const BitTie& bit = widths.bits[i];
    uint64_t end = bit.consumed != kNone        ? bit.consumed
                   : i + 1 < widths.bits.size() ? widths.bits[i + 1].first_missed
                                                : widths.unread_seq;
    for (uint64_t seq = bit.first_missed; seq < end; seq++)
        settle(seq, missed_word, address);
    settle(bit.consumed, word, address);
}

}  // namespace

const char* class_name(BitResult r)
{
    switch (r) {
    case BIT_ZERO:
        return "0";
    case BIT_ONE:
        return "1";
    case WARN_TOO_SHORT:
        return "too short";
    case WARN_VOLATILE_0:
        return "volatile 0";
    case WARN_VOLATILE_1:
        return "volatile 1";
    case WARN_TOO_LONG:
        return "too long";
    case RESET_LONG_PULSE:
        return "long pulse";
    default:
        return "missed";
    }
}

const char* sync_loss_name(SyncLoss cause)
{
    switch (cause) {
    case SyncLoss::kIdle:
        return "an idle of 25.6 to 51.2 ms";
    case SyncLoss::kOutOfClass:
        return "a pulse out of class";
    case SyncLoss::kMissingStop:
        return "a missing stop pulse";
    case SyncLoss::kNoPulse:
        return "no pulse for 25.6 ms";
    case SyncLoss::kNone:
        break;
    }
    return "none";
}

void pulse_widths_start(void (*on_pulse)(const Pulse&))
{
    widths = PulseWidths{};
    widths.ring.resize(kRingStart);
    widths.on_pulse = on_pulse;
    widths.hunting = true;
    widths.address = kNoAddress;
}

void pulse_widths_line(uint64_t ns, bool low)
{
    if (low == widths.line_low)
        return;
    widths.line_low = low;
    if (low) {
        push_pulse({ns, kNone, kPulseMissed, false, false, 0, kNoAddress, false});
    } else if (pending() > 0) {
        pulse_at(widths.next_seq - 1).rise_ns = ns;
        // Only the first pulse waiting can go now that it has ended, or the
        // oldest of too many.
        if (pending() == 1 || pending() > kPendingMax)
            release();
    }
}

void pulse_widths_bit_read(BitResult r)
{
    // The decoder has seen the edges the replay has applied: a width
    // consumed the last pulse, which has ended; a long pulse the one still
    // on.  A pulse the reset already has is the rest of it.
    uint64_t consumed = kNone;
    if (r != RESET_NO_PULSE && widths.next_seq > widths.front_seq &&
        !pulse_at(widths.next_seq - 1).classified)
        consumed = widths.next_seq - 1;
    uint64_t seen_to = consumed != kNone ? consumed : widths.next_seq;
    for (uint64_t seq = std::max(widths.unread_seq, widths.front_seq); seq < seen_to; seq++)
        pulse_at(seq).classified = true;
    if (consumed != kNone) {
        PendingPulse& p = pulse_at(consumed);
        p.read_as = r;
        p.classified = true;
    }
    BitTie bit = {r, widths.unread_seq, consumed};
    if (r == RESET_NO_PULSE)
        widths.no_pulse_seen = true;
    widths.unread_seq = consumed != kNone ? consumed + 1 : widths.next_seq;

    if (!widths.hunting && !widths.start_seen) {
        if (r == BIT_ONE) {
            // A leading one: no result's, and nor is what came before it.
            widths.bits.assign(1, bit);
            settle_bit(0, 0, 0, widths.address);
            widths.bits.clear();
        } else {
            // The start pulse: what was missed before it is outside the word.
            widths.start_seen = true;
            uint64_t missed_end = consumed != kNone ? consumed : widths.unread_seq;
            for (uint64_t seq = bit.first_missed; seq < missed_end; seq++)
                settle(seq, 0, widths.address);
            bit.first_missed = missed_end;
            widths.bits.assign(1, bit);
        }
    } else {
        widths.bits.push_back(bit);
        // Hunting, only the last kFramePulses can still be a sync's.
        if (widths.hunting && widths.bits.size() > kFramePulses) {
            settle_bit(0, 0, 0, widths.address);
            widths.bits.erase(widths.bits.begin());
        }
    }
    release();
}

ResultHealth pulse_widths_result(CapturedWord w, uint64_t start_ns, uint64_t end_ns)
{
    bool stop_lost =
        w > 0 && widths.bits.size() == kFramePulses && widths.bits.back().r == BIT_ZERO;
    bool hunting = w == 0 ? false : widths.hunting || widths.no_pulse_seen || stop_lost;
    ResultHealth h = {++widths.row,   w, start_ns, end_ns, widths.address, 0, 0, 0, 0,
                      SyncLoss::kNone};
    int16_t before = widths.address;
    if (w > 0 && (w >> WORD_CATEGORY_SHIFT & WORD_CATEGORY_MASK) == CATEGORY_ADDRESS)
        widths.address = static_cast<int16_t>(w & WORD_PAYLOAD);
    h.address = widths.address;

    // The frame: a sync's last kFramePulses bits, a synced result's bits from
    // its start pulse; a key abort has none.
    size_t first = widths.bits.size();
    if (w != USER_KEY_ABORT) {
        if (widths.hunting)
            first = widths.bits.size() > kFramePulses ? widths.bits.size() - kFramePulses : 0;
        else
            first = 0;
    }
    for (size_t i = 0; i < widths.bits.size(); i++) {
        bool framed = i >= first;
        settle_bit(i, framed ? h.row : 0, framed && i > first ? h.row : 0,
                   framed ? widths.address : before);
    }

    if (w > 0 && widths.bits.size() == kFramePulses) {
        for (size_t i = 1; i <= kDataPulses; i++) {
            const BitTie& bit = widths.bits[i];
            if (bit.consumed == kNone || bit.consumed < widths.front_seq)
                continue;
            const PendingPulse& p = pulse_at(bit.consumed);
            if (p.rise_ns == kNone)
                continue;
            uint64_t width = p.rise_ns - p.fall_ns;
            uint64_t& lo = class_bit(bit.r) ? h.one_min_ns : h.zero_min_ns;
            uint64_t& hi = class_bit(bit.r) ? h.one_max_ns : h.zero_max_ns;
            if (lo == 0 || width < lo)
                lo = width;
            if (width > hi)
                hi = width;
        }
    }

    if (!widths.hunting && hunting) {
        if (w == RESET_NO_PULSE) {
            h.sync_loss = SyncLoss::kNoPulse;
        } else if (!widths.bits.empty() && widths.bits[0].r == RESET_NO_PULSE) {
            h.sync_loss = SyncLoss::kIdle;
        } else {
            // The stop bit was lost: by a pulse out of class that shifted the
            // frame, or with every pulse in class.
            h.sync_loss = SyncLoss::kMissingStop;
            for (size_t i = 0; i <= kDataPulses && i < widths.bits.size(); i++)
                if (class_bit(widths.bits[i].r) >= 0 && widths.bits[i].r != BIT_ZERO &&
                    widths.bits[i].r != BIT_ONE)
                    h.sync_loss = SyncLoss::kOutOfClass;
        }
    }
    widths.bits.clear();
    widths.start_seen = false;
    widths.hunting = hunting;
    widths.no_pulse_seen = false;
    release();
    return h;
}

bool pulse_widths_hunting()
{
    return widths.hunting;
}

uint64_t pulse_widths_pending_ns()
{
    return pending() > 0 ? pulse_at(widths.front_seq).fall_ns : UINT64_MAX;
}

void pulse_widths_finish()
{
    for (uint64_t seq = widths.front_seq; seq < widths.next_seq; seq++) {
        PendingPulse& p = pulse_at(seq);
        if (p.rise_ns == kNone)
            break;
        p.classified = true;
        if (!p.settled) {
            p.settled = true;
            p.address = widths.address;
        }
    }
    while (pending() > 0 && pulse_at(widths.front_seq).rise_ns != kNone)
        hand_on(pulse_at(widths.front_seq++));
    widths = PulseWidths{};
}
