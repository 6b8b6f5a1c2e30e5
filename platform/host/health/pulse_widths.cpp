// SPDX-License-Identifier: GPL-3.0-or-later
// The pulses of the line as the decoder saw them, each tied to its bit
// result, its result and its sender, with the decoder's sync state kept
// from its results alone.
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
    uint64_t rise_ns;     // kNone while the line is low
    uint64_t applied_ns;  // when the rise was applied
    BitResult read_as;
    bool classified;  // read_as is known
    bool settled;     // its result is known
    uint64_t word;
    int16_t owner;
    bool hunting;
    Glitch glitch;
    uint32_t glitch_ns;
    uint64_t glitch_at_ns;
};

// A bit result of the result being read: the pulses found missed when it
// came, and the one it consumed.
struct BitTie {
    BitResult r;
    uint64_t first_missed;  // sequence numbers
    uint64_t consumed;      // kNone: none (no pulse, the rest of a long one)
    bool lost;              // the decoder's sync_lost once it was read
};

struct PulseWidths {
    void (*on_pulse)(const Pulse&);
    void (*on_split_first)(const Pulse&);
    // The pulse handed on last, and its sequence number: a split found at
    // the next fall may make it a first part after it was handed on.
    Pulse last_out;
    uint64_t last_out_seq = kNone;
    bool line_low;
    uint64_t last_rise_ns;  // kNone: none yet
    // The pulses not yet handed on, from front_seq to next_seq, at their
    // sequence number modulo the ring's size, a power of two.
    std::vector<PendingPulse> ring;
    uint64_t front_seq;
    uint64_t next_seq;         // of the next pulse to fall
    uint64_t unread_seq;       // the first pulse no bit result has seen yet
    std::vector<BitTie> bits;  // of the result being read
    bool start_seen;           // a synced result's start pulse has come
    // The decoder's sync_lost: set by a wait that found no pulse and by a
    // lost stop bit, cleared by a sync found while hunting.
    bool sync_lost;
    bool hunting;  // sync_lost as this result began: frame_word hunts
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
    if (!widths.on_pulse)
        return;
    Pulse out = {p.fall_ns, p.rise_ns - p.fall_ns, p.read_as,     p.owner, p.word, p.hunting,
                 p.glitch,  p.glitch_ns,           p.glitch_at_ns};
    // A spike is the pulse itself, whatever gaps it had.
    if (out.width_ns < kGlitchLimitNs) {
        // After a shorter gap that a poll saw, the spike is what is left of
        // a pulse the gap split: the glitch is the gap, the shorter of the
        // two, and began with it.
        if (p.glitch == Glitch::kSplit && p.glitch_ns < out.width_ns)
            out.glitch_at_ns = p.fall_ns - p.glitch_ns;
        out.glitch = p.read_as == kPulseMissed ? Glitch::kSpikeMissed : Glitch::kSpikeRead;
        out.glitch_ns = static_cast<uint32_t>(out.width_ns);
    }
    widths.last_out = out;
    widths.last_out_seq = widths.front_seq;
    widths.on_pulse(out);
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

void settle(uint64_t seq, uint64_t word, int16_t owner, bool hunting)
{
    if (seq == kNone || seq < widths.front_seq)
        return;
    PendingPulse& p = pulse_at(seq);
    if (p.settled)
        return;  // the rest of a long pulse: the result it gave has it
    p.settled = true;
    p.word = word;
    p.owner = owner;
    p.hunting = hunting;
}

// The pulses of bit i: those found missed at it, and the one it consumed.
// Missed pulses before a frame's first pulse are outside it.
void settle_bit(size_t i, uint64_t word, uint64_t missed_word, int16_t owner)
{
    const BitTie& bit = widths.bits[i];
    uint64_t end = bit.consumed != kNone        ? bit.consumed
                   : i + 1 < widths.bits.size() ? widths.bits[i + 1].first_missed
                                                : widths.unread_seq;
    // Pulses read while the decoder had lost sync are no sender's.
    int16_t own = bit.lost && owner >= 0 ? kOwnerUnattributed : owner;
    for (uint64_t seq = bit.first_missed; seq < end; seq++)
        settle(seq, missed_word, own, bit.lost);
    settle(bit.consumed, word, own, bit.lost);
}

const PendingPulse* consumed_pulse(const BitTie& bit)
{
    if (bit.consumed == kNone || bit.consumed < widths.front_seq)
        return nullptr;
    const PendingPulse& p = pulse_at(bit.consumed);
    return p.rise_ns == kNone ? nullptr : &p;
}

bool plain(BitResult r)
{
    return r == BIT_ZERO || r == BIT_ONE;
}

// Whether the start or a data bit of the frame read a spike, or a pulse
// that a spike split: the word's bits are one pulse off.  (A spike read as
// the stop leaves the word whole.)
bool frame_slipped()
{
    for (size_t i = 0; i + 1 < widths.bits.size() && i <= kDataPulses; i++) {
        const PendingPulse* p = consumed_pulse(widths.bits[i]);
        if (p && (p->rise_ns - p->fall_ns < kGlitchLimitNs || p->glitch == Glitch::kSplit))
            return true;
    }
    return false;
}

// Why a synced frame lost its stop bit: a glitch that slipped it, a pulse
// read out of class, or none.
SyncLoss stop_loss_cause(uint32_t& glitch_ns)
{
    SyncLoss cause = SyncLoss::kMissingStop;
    for (size_t i = 0; i < widths.bits.size() && i <= kDataPulses; i++) {
        const BitTie& bit = widths.bits[i];
        const PendingPulse* p = consumed_pulse(bit);
        if (p && p->rise_ns - p->fall_ns < kGlitchLimitNs) {
            glitch_ns = static_cast<uint32_t>(p->rise_ns - p->fall_ns);
            return SyncLoss::kSpikeRead;
        }
        if (p && p->glitch == Glitch::kSplit) {
            glitch_ns = p->glitch_ns;
            return SyncLoss::kSpikeSplit;
        }
        if (class_bit(bit.r) >= 0 && !plain(bit.r))
            cause = SyncLoss::kOutOfClass;
    }
    return cause;
}

// A flagged word whose every exact width was in class: the data pulses and
// the stop each read from one pulse of a plain class, the stop not a zero.
bool frame_clean()
{
    if (widths.bits.size() != kFramePulses)
        return false;
    for (size_t i = 1; i < kFramePulses; i++) {
        const BitTie& bit = widths.bits[i];
        const PendingPulse* p = consumed_pulse(bit);
        if (!p || bit.first_missed != bit.consumed || p->glitch != Glitch::kNone)
            return false;
        BitResult exact = exact_class(p->rise_ns - p->fall_ns);
        if (!plain(exact) || (i == kFramePulses - 1 && exact == BIT_ZERO))
            return false;
    }
    return true;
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
    case SyncLoss::kSpikeRead:
        return "a spike read as a bit";
    case SyncLoss::kSpikeSplit:
        return "a spike split a pulse";
    case SyncLoss::kEndOfTraffic:
        return "the end of traffic";
    case SyncLoss::kNone:
        break;
    }
    return "none";
}

std::string sync_loss_text(SyncLoss cause, uint32_t glitch_ns)
{
    if (cause != SyncLoss::kSpikeRead && cause != SyncLoss::kSpikeSplit)
        return sync_loss_name(cause);
    uint32_t tenths = (glitch_ns + 50) / 100;
    std::string width = std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " us";
    return cause == SyncLoss::kSpikeRead ? "a spike of " + width + " read as a bit"
                                         : "a spike of " + width + " split a pulse";
}

void pulse_widths_start(void (*on_pulse)(const Pulse&), void (*on_split_first)(const Pulse&))
{
    widths = PulseWidths{};
    widths.ring.resize(kRingStart);
    widths.on_pulse = on_pulse;
    widths.on_split_first = on_split_first;
    widths.sync_lost = true;
    widths.hunting = true;
    widths.address = kNoAddress;
    widths.last_rise_ns = kNone;
}

void pulse_widths_line(uint64_t ns, bool low, uint64_t applied_ns)
{
    if (low == widths.line_low)
        return;
    widths.line_low = low;
    if (!low) {
        widths.last_rise_ns = ns;
        if (pending() == 0)
            return;
        PendingPulse& p = pulse_at(widths.next_seq - 1);
        p.rise_ns = ns;
        p.applied_ns = applied_ns;
        // Only the first pulse waiting can go now that it has ended, or the
        // oldest of too many.
        if (pending() == 1 || pending() > kPendingMax)
            release();
        return;
    }
    if (pending() > 0) {
        PendingPulse& p = pulse_at(widths.next_seq - 1);
        if (p.rise_ns != kNone && p.applied_ns == applied_ns) {
            // No sample of the line saw the gap: the decoder's pulse goes on.
            uint32_t gap = static_cast<uint32_t>(std::min<uint64_t>(ns - p.rise_ns, UINT32_MAX));
            if (p.glitch != Glitch::kMerged || gap > p.glitch_ns)
                p.glitch_at_ns = p.rise_ns;
            p.glitch_ns = p.glitch == Glitch::kMerged ? std::max(p.glitch_ns, gap) : gap;
            p.glitch = Glitch::kMerged;
            p.rise_ns = kNone;
            return;
        }
    }
    PendingPulse p = {ns,    kNone,         0, kPulseMissed,
                      false, false,         0, kOwnerUnattributed,
                      false, Glitch::kNone, 0, 0};
    if (widths.last_rise_ns != kNone && ns - widths.last_rise_ns < kGlitchLimitNs) {
        p.glitch = Glitch::kSplit;
        p.glitch_ns = static_cast<uint32_t>(ns - widths.last_rise_ns);
        if (pending() > 0 && pulse_at(widths.next_seq - 1).glitch == Glitch::kNone) {
            pulse_at(widths.next_seq - 1).glitch = Glitch::kSplitFirst;
            pulse_at(widths.next_seq - 1).glitch_ns = p.glitch_ns;
        } else if (pending() == 0 && widths.last_out_seq == widths.next_seq - 1 &&
                   widths.last_out.glitch == Glitch::kNone && widths.on_split_first) {
            // Its result came before the gap ended: it was handed on whole.
            widths.last_out.glitch = Glitch::kSplitFirst;
            widths.last_out.glitch_ns = p.glitch_ns;
            widths.on_split_first(widths.last_out);
        }
    }
    push_pulse(p);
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
    // measure_pulse sets sync_lost on a wait that found no pulse.
    if (r == RESET_NO_PULSE)
        widths.sync_lost = true;
    BitTie bit = {r, widths.unread_seq, consumed, widths.sync_lost};
    widths.unread_seq = consumed != kNone ? consumed + 1 : widths.next_seq;

    if (!widths.hunting && !widths.start_seen) {
        if (r == BIT_ONE) {
            // A leading one: no result's, and nor is what came before it.
            widths.bits.assign(1, bit);
            settle_bit(0, 0, 0, kOwnerUnattributed);
            widths.bits.clear();
        } else {
            // The start pulse: what was missed before it is outside the word.
            widths.start_seen = true;
            uint64_t missed_end = consumed != kNone ? consumed : widths.unread_seq;
            for (uint64_t seq = bit.first_missed; seq < missed_end; seq++)
                settle(seq, 0, kOwnerUnattributed, widths.sync_lost);
            bit.first_missed = missed_end;
            widths.bits.assign(1, bit);
        }
    } else {
        widths.bits.push_back(bit);
        // Hunting, only the last kFramePulses can still be a sync's.
        if (widths.hunting && widths.bits.size() > kFramePulses) {
            settle_bit(0, 0, 0, kOwnerUnattributed);
            widths.bits.erase(widths.bits.begin());
        }
    }
    release();
}

ResultHealth pulse_widths_result(CapturedWord w, uint64_t start_ns, uint64_t end_ns)
{
    bool began_hunting = widths.hunting;
    bool lost_in_frame = false;
    for (const BitTie& bit : widths.bits)
        lost_in_frame = lost_in_frame || bit.lost;
    bool stop_lost = !began_hunting && w > 0 && widths.bits.size() == kFramePulses &&
                     widths.bits.back().r == BIT_ZERO;
    // frame_word: hunting, only a sync clears sync_lost; synced, a lost
    // stop bit sets it (a wait with no pulse set it as it came).
    if (began_hunting && w == 0)
        widths.sync_lost = false;
    if (stop_lost)
        widths.sync_lost = true;

    ResultHealth h = {++widths.row,       w, start_ns, end_ns, kNoAddress,
                      kOwnerUnattributed, 0, 0,        0,      0,
                      SyncLoss::kNone,    0, false,    0};
    bool is_sync = w == 0 && (began_hunting || !lost_in_frame);
    bool is_word = w > 0 && !began_hunting && !lost_in_frame;
    bool names_address = (w >> WORD_CATEGORY_SHIFT & WORD_CATEGORY_MASK) == CATEGORY_ADDRESS;
    // A glitch the decoder read slipped the frame: a command or data word
    // is the message's in progress; an address word may begin another,
    // whose sender is not known until the next address word.
    if (is_word && names_address) {
        widths.address = frame_slipped() ? kNoAddress : static_cast<int16_t>(w & WORD_PAYLOAD);
        is_word = widths.address != kNoAddress;
    }
    if (is_word) {
        h.address = widths.address;
        h.owner = widths.address >= 0 ? widths.address : kOwnerUnattributed;
    } else if (is_sync) {
        h.owner = kOwnerSync;
    }

    // The frame: a sync's last kFramePulses bits, a synced result's bits from
    // its start pulse; a key abort has none.
    size_t first = widths.bits.size();
    if (w != USER_KEY_ABORT) {
        if (began_hunting)
            first = widths.bits.size() > kFramePulses ? widths.bits.size() - kFramePulses : 0;
        else
            first = 0;
    }
    for (size_t i = 0; i < widths.bits.size(); i++) {
        bool framed = i >= first;
        settle_bit(i, framed ? h.row : 0, framed && i > first ? h.row : 0,
                   framed ? h.owner : kOwnerUnattributed);
    }

    if (w > 0 && widths.bits.size() == kFramePulses) {
        for (size_t i = 1; i <= kDataPulses; i++) {
            const PendingPulse* p = consumed_pulse(widths.bits[i]);
            if (!p)
                continue;
            uint64_t width = p->rise_ns - p->fall_ns;
            if (width < kGlitchLimitNs)
                h.spike_bits |= static_cast<uint16_t>(1u << (i - 1));
            int bit = class_bit(widths.bits[i].r);
            uint64_t& lo = bit ? h.one_min_ns : h.zero_min_ns;
            uint64_t& hi = bit ? h.one_max_ns : h.zero_max_ns;
            if (lo == 0 || width < lo)
                lo = width;
            if (width > hi)
                hi = width;
        }
        h.flagged_clean = is_word && (w & WORD_WARNING) && frame_clean();
    }

    if (!began_hunting && widths.sync_lost) {
        if (w == RESET_NO_PULSE || (!widths.bits.empty() && widths.bits.back().r == RESET_NO_PULSE))
            h.sync_loss = SyncLoss::kNoPulse;
        else if (!widths.bits.empty() && widths.bits[0].r == RESET_NO_PULSE)
            h.sync_loss = SyncLoss::kIdle;
        else
            h.sync_loss = stop_loss_cause(h.glitch_ns);
    }
    widths.bits.clear();
    widths.start_seen = false;
    widths.hunting = widths.sync_lost;
    release();
    return h;
}

bool pulse_widths_hunting()
{
    return widths.sync_lost;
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
            p.owner = kOwnerUnattributed;
            p.hunting = widths.sync_lost;
        }
    }
    while (pending() > 0 && pulse_at(widths.front_seq).rise_ns != kNone)
        hand_on(pulse_at(widths.front_seq++));
    widths = PulseWidths{};
}
