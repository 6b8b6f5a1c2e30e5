// SPDX-License-Identifier: GPL-3.0-or-later
// --against: the other channels' edges from the capture's copy, each fault event held against them.
#include "platform/host/health/association.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <deque>
#include <memory>
#include <unordered_map>

#include "platform/host/console/console.h"
#include "platform/host/input/input.h"

namespace {

// The channels a fault names in full, the rest counted.
constexpr size_t kListedChannels = 8;
// The binomial tail is worked out in natural logarithms; dividing by this gives the base 10 figure
// that the results carry.
constexpr double kLn10 = 2.302585092994046;

// One channel's count for one kind of fault. An event counts in `events` whether or not an edge is
// near it, so near / events can be set against the chance; `delays` has one entry for each event
// counted in `near`.
struct Tally {
    uint64_t events = 0, near = 0;
    std::vector<int64_t> delays;  // of the near ones
};

struct Channel {
    std::string name;  // as the table shows it: its reference and range
    std::string id;
    bool seen = false;  // a value has come: the next change of level is an edge
    bool high = false;
    // Must stay ascending, as resolve() searches it by halves. association_bound() drops the old
    // ones from the front.
    std::deque<uint64_t> edges;  // those an event to come may need, ascending
    uint64_t covered_ns = 0;     // by the union of the windows so far
    uint64_t covered_end = 0;    // the end of the last window
    bool any_window = false;
    Tally tallies[kFaultKinds];
};

// Exists from association_expect() to association_reset(); a null `state` means that no
// association was asked for. The copy callbacks use it without a check, so it must outlive their
// registration.
struct AssociationState {
    std::string asked;
    uint64_t before_ns = kDefaultWindowNs, after_ns = kDefaultWindowNs;
    // The header as the copy declares it.
    std::vector<size_t> scope_ends;
    std::string scope_path;
    std::vector<std::string> offered;                 // 1-bit variables' names, for a fault
    std::vector<std::pair<std::string, bool>> named;  // asked for, and found
    std::string named_line;                           // a name asked for that is the line's
    std::vector<Channel> channels;
    // From a variable's id to its index in `channels`. An index stays good while the vector grows,
    // where a pointer would not.
    std::unordered_map<std::string, size_t> by_id;
    uint64_t copy_ns = 0;  // the last time the copy has reached
    // Events whose later edges may still be missing, in the order they came. Only the front is
    // tested for readiness, so they must come in ascending time.
    std::deque<FaultEvent> pending;
    bool finished = false;
    bool declared = false;  // the header was read and none of the names was refused
    uint64_t end_ns = 0;
};

std::unique_ptr<AssociationState> state;

// ---- What the source hands over ----

void copy_scope(std::string_view, std::string_view name)
{
    // The length before the name is added is what copy_upscope() cuts back to. With "top" open,
    // entering "bus" stores 3 and makes "top.bus"; leaving it resizes the path to "top" again.
    state->scope_ends.push_back(state->scope_path.size());
    if (!state->scope_path.empty())
        state->scope_path += '.';
    state->scope_path += name;
}

void copy_upscope()
{
    // An upscope with no scope open is ignored, as back() on an empty vector is undefined.
    if (state->scope_ends.empty())
        return;
    state->scope_path.resize(state->scope_ends.back());
    state->scope_ends.pop_back();
}

void copy_var(const CaptureVar& var)
{
    AssociationState& s = *state;
    bool one_bit =
        var.size == "1" && var.type != "real" && var.type != "string" && var.type != "event";
    if (!one_bit)
        return;
    std::string reference(var.reference);
    std::string ranged = reference + std::string(var.range);
    std::string path = s.scope_path.empty() ? ranged : s.scope_path + "." + ranged;
    // Noted before the choice is made, so that the fault can list the names that were not asked
    // for too.
    s.offered.push_back(ranged);
    bool take = false;
    if (s.asked == "all") {
        take = !var.line;
    } else {
        // A name may be given bare, with its range or with its scope path. The loop goes on after
        // a match, so that two spellings of one variable are both marked as found; a bare name
        // found in several scopes takes the variable in each.
        for (auto& [name, found] : s.named) {
            if (name != reference && name != ranged && name != path)
                continue;
            found = true;
            take = true;
            if (var.line && s.named_line.empty())
                s.named_line = name;
        }
    }
    // Variables that share an id share their changes, so they make one channel, under the name
    // taken first. The name asked for was marked as found above and is not refused for it.
    if (!take || s.by_id.contains(std::string(var.id)))
        return;
    s.by_id.emplace(var.id, s.channels.size());
    Channel c;
    c.name = ranged;
    c.id = std::string(var.id);
    s.channels.push_back(std::move(c));
}

// Returns the fault that refuses the names, or an empty string when they are accepted. With "all",
// `named` is empty and nothing is refused, even when there is no channel.
std::string copy_declared()
{
    AssociationState& s = *state;
    if (!s.named_line.empty())
        return "--against: " + quote(s.named_line) + " is the bus line: name other channels";
    for (const auto& [name, found] : s.named) {
        if (found)
            continue;
        std::string fault =
            "--against: no 1-bit channel named " + quote(name) + "; the capture has ";
        for (size_t i = 0; i < s.offered.size() && i < kListedChannels; i++)
            fault += (i ? ", " : "") + quote(s.offered[i]);
        // With 11 names on offer the fault lists 8 and ends with "and 3 more".
        if (s.offered.size() > kListedChannels)
            fault += " and " + std::to_string(s.offered.size() - kListedChannels) + " more";
        return fault;
    }
    s.declared = true;
    return {};
}

// The window of an edge at `ns` joins the union of the windows before it.
void cover(Channel& c, uint64_t ns)
{
    // An event is near when it falls from before_ns ahead of an edge to after_ns behind it. The
    // start is held at 0, since the unsigned difference would wrap for an edge early in the
    // capture.
    uint64_t from = ns > state->before_ns ? ns - state->before_ns : 0;
    // Only the part beyond the last window's end is added, so overlaps count once. With 20 before
    // and 10 after, an edge at 100 covers 80 to 110, which is 30; one at 120 covers 100 to 130 and
    // adds 20, for 50 in all.
    uint64_t to = ns + state->after_ns;
    if (!c.any_window || from > c.covered_end)
        c.covered_ns += to - from;
    else if (to > c.covered_end)
        c.covered_ns += to - c.covered_end;
    c.covered_end = c.any_window ? std::max(c.covered_end, to) : to;
    c.any_window = true;
}

void resolve_ready();

void copy_change(uint64_t ns, std::string_view value, std::string_view id)
{
    AssociationState& s = *state;
    // The time moves on for a change of a channel that was not taken too, and this can release
    // waiting events.
    s.copy_ns = std::max(s.copy_ns, ns);
    auto at = s.by_id.find(std::string(id));
    if (at != s.by_id.end()) {
        Channel& c = s.channels[at->second];
        // Whatever does not begin with 0 counts as high, x and z included: 0 to x is an edge, x to
        // 1 is none.
        bool high = value.empty() || value[0] != '0';
        if (c.seen && high != c.high) {
            c.edges.push_back(ns);
            cover(c, ns);
        }
        c.seen = true;
        c.high = high;
    }
    // Comes after the edge is stored, so that an event released by this change is held against it.
    resolve_ready();
}

// The line's own changes are not needed.
constexpr CaptureCopy kCopy = {copy_scope,    copy_upscope, copy_var,
                               copy_declared, copy_change,  false};

// ---- Events ----

// The event against each channel's nearest edge, once the edges after it
// that may be near are known.
void resolve(const FaultEvent& e)
{
    // Each event adds at most one to `near` for a channel, however many edges surround it: the
    // nearest edge within the window decides.
    AssociationState& s = *state;
    for (Channel& c : s.channels) {
        Tally& t = c.tallies[static_cast<int>(e.kind)];
        t.events++;
        // The first edge strictly after the event. An edge at the event's own time is therefore
        // the one before it, with a delay of 0.
        auto next = std::upper_bound(c.edges.begin(), c.edges.end(), e.ns);
        bool have = false;
        int64_t delay = 0;
        if (next != c.edges.begin() && e.ns - *(next - 1) <= s.after_ns) {
            have = true;
            delay = static_cast<int64_t>(e.ns - *(next - 1));
        }
        // The later edge wins only when it is strictly nearer. For an event at 1000 with edges at
        // 970 and 1010, both in the window, the delay goes from +30 to -10; with edges at 970 and
        // 1030 it stays +30.
        if (next != c.edges.end() && *next - e.ns <= s.before_ns &&
            (!have || *next - e.ns < static_cast<uint64_t>(delay))) {
            have = true;
            delay = -static_cast<int64_t>(*next - e.ns);
        }
        if (have) {
            t.near++;
            t.delays.push_back(delay);
        }
    }
}

void resolve_ready()
{
    AssociationState& s = *state;
    // The comparison is strict because more changes may come at the time already reached. With 20
    // before, an event at 100 waits until the copy is past 120, so an edge at 120 still counts.
    // After the finish no edge can come, and the rest are resolved at once.
    while (!s.pending.empty() && (s.finished || s.copy_ns > s.pending.front().ns + s.before_ns)) {
        resolve(s.pending.front());
        s.pending.pop_front();
    }
}

// ---- The figures ----

// log10 of the chance of `k` or more of `n` with the chance `p` each.
double log10_binomial_tail(uint64_t n, uint64_t k, double p)
{
    // No events or more is certain, so the logarithm is 0. Together with the test for p <= 0 this
    // keeps log(0) out of the sums below.
    if (k == 0 || p >= 1)
        return 0;
    if (p <= 0)
        return -INFINITY;
    // log1p keeps the digits of a small p that 1 - p would lose.
    double lp = std::log(p), lq = std::log1p(-p);
    double ln_n = std::lgamma(static_cast<double>(n) + 1);
    // The natural logarithm of the chance of exactly i of n; lgamma stands in for the factorials,
    // which would overflow.
    auto term = [&](uint64_t i) {
        double di = static_cast<double>(i);
        return ln_n - std::lgamma(di + 1) - std::lgamma(static_cast<double>(n - i) + 1) + di * lp +
               static_cast<double>(n - i) * lq;
    };
    // The first term is taken out of the sum and added back as a logarithm, so that a tail too
    // small for a double still has a figure. For 5 of 5 at p = 0.1 the loop does not run and the
    // result is 5 * log10(0.1) = -5.
    double first = term(k);
    double sum = 1;
    for (uint64_t i = k + 1; i <= n; i++) {
        double t = std::exp(term(i) - first);
        sum += t;
        // Terms grow up to about n * p, so a tiny term ends the sum only beyond that point.
        if (t<1e-17 * sum&& static_cast<double>(i)> static_cast<double>(n) * p)
            break;
    }
    // Rounding may leave the sum slightly above 1; its logarithm is held at 0.
    return std::min(0.0, (first + std::log(sum)) / kLn10);
}

int64_t percentile(const std::vector<int64_t>& sorted, double fraction)
{
    if (sorted.empty())
        return 0;
    // The nearest rank, rounded, without interpolation: of 10 values, 0.1 gives index 1, 0.5 index
    // 5 and 0.9 index 8. The input must be sorted.
    size_t at = static_cast<size_t>(fraction * static_cast<double>(sorted.size() - 1) + 0.5);
    return sorted[std::min(at, sorted.size() - 1)];
}

// "+30.0 us", "-1.25 ms", "+2.500 s": the unit chosen by `scale_ns`.
std::string delay_text(int64_t ns, int64_t scale_ns, bool unit = true)
{
    // The unit follows the scale and not the value, so that several delays can share one: 400000
    // ns at a scale of 2000000 gives "+0.40 ms".
    uint64_t magnitude = static_cast<uint64_t>(std::llabs(scale_ns));
    char text[32];
    const char* sign = ns < 0 ? "-" : "+";
    double v = std::fabs(static_cast<double>(ns));
    if (magnitude < 1000000)
        std::snprintf(text, sizeof text, "%s%.1f%s", sign, v / 1e3, unit ? " us" : "");
    else if (magnitude < 1000000000)
        std::snprintf(text, sizeof text, "%s%.2f%s", sign, v / 1e6, unit ? " ms" : "");
    else
        std::snprintf(text, sizeof text, "%s%.3f%s", sign, v / 1e9, unit ? " s" : "");
    return text;
}

std::string p_text(double log10_p)
{
    char text[16];
    // Also takes the minus infinity of a tail that cannot happen by chance.
    if (log10_p < -99)
        return "<1e-99";
    // Below 0.001 three decimals would show zeros: -4.3 is shown as "5e-05".
    if (log10_p < -3)
        std::snprintf(text, sizeof text, "%.0e", std::pow(10.0, log10_p));
    else
        std::snprintf(text, sizeof text, "%.3f", std::pow(10.0, log10_p));
    return text;
}

std::string window_text(uint64_t ns)
{
    // A width has no direction, so the leading "+" is cut off: 20000000 gives "20.00 ms".
    return delay_text(static_cast<int64_t>(ns), static_cast<int64_t>(ns)).substr(1);
}

}  // namespace

bool association_window_parse(std::string_view text, uint64_t* before_ns, uint64_t* after_ns,
                              std::string* fault)
{
    auto duration = [](std::string_view d, uint64_t* ns) {
        // "s" must come last, since the other units end in it as well.
        static constexpr std::pair<std::string_view, double> kUnits[] = {
            {"ns", 1}, {"us", 1e3}, {"ms", 1e6}, {"s", 1e9}};
        for (auto [unit, scale] : kUnits) {
            if (d.size() <= unit.size() || !d.ends_with(unit))
                continue;
            std::string number(d.substr(0, d.size() - unit.size()));
            // Keeps out what strtod would accept beyond a plain decimal: signs, exponents,
            // hexadecimal, spaces, "inf" and "nan".
            if (number.find_first_not_of("0123456789.") != std::string::npos)
                return false;
            char* end = nullptr;
            double v = std::strtod(number.c_str(), &end);
            // Text left over, as in "1.2.3", is refused. The bound of 1e18 ns keeps each time, and
            // the sum of both, within a signed 64-bit integer.
            if (*end || v * scale >= 1e18)
                return false;
            *ns = static_cast<uint64_t>(std::llround(v * scale));
            return true;
        }
        return false;
    };
    // Without a comma the one duration serves for both sides. A comma with nothing after it leaves
    // an empty second duration, which is refused.
    size_t comma = text.find(',');
    std::string_view first = text.substr(0, comma);
    std::string_view second = comma == std::string_view::npos ? first : text.substr(comma + 1);
    // One side may be 0, but not both. The outputs may have been written before a fault is found,
    // so they hold nothing usable when the result is false.
    if (!duration(first, before_ns) || !duration(second, after_ns) || *before_ns + *after_ns == 0) {
        *fault = "--against-window=" + std::string(text) +
                 ": give a duration, as 20ms, or the time before an edge and after it, as "
                 "20ms,10ms";
        return false;
    }
    return true;
}

void association_expect(const char* channels, uint64_t before_ns, uint64_t after_ns)
{
    // Takes an earlier request's callbacks off before its state goes; with null `channels` this is
    // all that happens.
    association_reset();
    if (!channels)
        return;
    state = std::make_unique<AssociationState>();
    state->asked = channels;
    state->before_ns = before_ns;
    state->after_ns = after_ns;
    if (state->asked != "all") {
        std::string_view list = channels;
        // Empty pieces are skipped: "A,,B," gives A and B. At the last piece `end` is the list's
        // size, so `begin` passes it and the loop ends.
        for (size_t begin = 0; begin <= list.size();) {
            size_t end = std::min(list.find(',', begin), list.size());
            if (end > begin)
                state->named.emplace_back(list.substr(begin, end - begin), false);
            begin = end + 1;
        }
    }
    line_replay_copy_add(&kCopy);
}

bool association_expected()
{
    return state != nullptr;
}

void association_event(const FaultEvent& event)
{
    if (!state || event.kind == FaultKind::kEndOfTraffic)
        return;
    // The copy may already be past this event's window, so readiness is tested at once and not at
    // the next change.
    state->pending.push_back(event);
    resolve_ready();
}

// Frees edges that are no longer needed. The caller vouches that no event earlier than `ns` will
// still come; the share covered is unaffected, as cover() counted each edge when it arrived.
void association_bound(uint64_t ns)
{
    if (!state)
        return;
    // An event still waiting needs the edges around its own time, so the cut does not pass the
    // first of them. The last edge at or before the cut stays: with edges at 100, 200 and 300 and
    // a cut at 250, only 100 goes, since an event at 250 may be near 200.
    uint64_t cut = state->pending.empty() ? ns : std::min(ns, state->pending.front().ns);
    for (Channel& c : state->channels)
        while (c.edges.size() >= 2 && c.edges[1] <= cut)
            c.edges.pop_front();
}

void association_finish(uint64_t end_ns)
{
    if (!state || state->finished)
        return;
    line_replay_copy_remove(&kCopy);
    // Set before resolve_ready(), which then resolves all waiting events; it also tells
    // association_reset() that the callbacks are already off.
    state->finished = true;
    state->end_ns = end_ns;
    resolve_ready();
}

std::vector<Association> association_results()
{
    std::vector<Association> rows;
    if (!state)
        return rows;
    // At least 1, so that the share below has no division by zero.
    uint64_t end = std::max<uint64_t>(state->end_ns, 1);
    for (const Channel& c : state->channels) {
        // The last window may run past the capture's end, and that part is no time an event could
        // fall in. With the end at 1000, an edge at 990 and 20 after, covered_end is 1010 and 10
        // is taken off.
        uint64_t covered = c.covered_ns;
        if (c.any_window && c.covered_end > end)
            covered -= std::min(covered, c.covered_end - end);
        double chance = std::min(1.0, static_cast<double>(covered) / static_cast<double>(end));
        for (int k = 0; k < kFaultKinds; k++) {
            const Tally& t = c.tallies[k];
            if (t.events == 0)
                continue;
            Association a{c.name,   static_cast<FaultKind>(k),
                          t.events, t.near,
                          chance,   0,
                          0,        0,
                          false,    0,
                          0,        0,
                          {}};
            a.expected = static_cast<double>(t.events) * chance;
            // Nothing is expected when the channel had no window at all; association_text() shows
            // such a ratio as "-" if no event was near.
            a.ratio = a.expected > 0 ? static_cast<double>(t.near) / a.expected : INFINITY;
            a.log10_p = log10_binomial_tail(t.events, t.near, chance);
            // A small p alone is not enough: a few near events could reach it by luck, so a
            // minimum count is asked for as well.
            a.associated = a.log10_p < std::log10(kAssociatedP) && t.near >= kAssociatedMin &&
                           static_cast<double>(t.near) > a.expected;
            std::vector<int64_t> sorted = t.delays;
            std::sort(sorted.begin(), sorted.end());
            a.median_ns = percentile(sorted, 0.5);
            a.p10_ns = percentile(sorted, 0.1);
            a.p90_ns = percentile(sorted, 0.9);
            a.delays = std::move(sorted);
            rows.push_back(std::move(a));
        }
    }
    // Associated rows come first, then the least likely by chance, then the highest ratio. Being
    // stable, the sort leaves ties in the order of the channels' declaration and, within one, of
    // the kinds.
    std::stable_sort(rows.begin(), rows.end(), [](const Association& a, const Association& b) {
        if (a.associated != b.associated)
            return a.associated;
        if (a.log10_p != b.log10_p)
            return a.log10_p < b.log10_p;
        return a.ratio > b.ratio;
    });
    return rows;
}

std::vector<std::string> association_text()
{
    std::vector<std::string> lines;
    if (!state || !state->declared)
        return lines;
    std::vector<Association> rows = association_results();
    lines.push_back("fault events near an edge of another channel: from " +
                    window_text(state->before_ns) + " before");
    lines.push_back("it to " + window_text(state->after_ns) + " after; by chance: the " +
                    "capture's share in such windows");
    if (state->channels.empty()) {
        lines.push_back("no channel to hold them against");
        return lines;
    }
    if (rows.empty()) {
        lines.push_back("no fault events");
        return lines;
    }
    char line[128];
    // The widths must match those of the rows below. They come to 67 columns, 69 with the " *",
    // which fits in kHostColumns as long as the fields keep to their widths.
    std::snprintf(line, sizeof line, "%-8s %-12s %5s %6s %6s %6s %7s %10s", "channel", "kind",
                  "near", "events", "chance", "ratio", "p-value", "delay");
    lines.push_back(line);
    for (const Association& a : rows) {
        char chance[16], ratio[16];
        std::snprintf(chance, sizeof chance, "%.1f%%", a.chance * 100);
        // From 9999.5 on, the ratio could outgrow its six columns, so it is capped.
        if (std::isinf(a.ratio) || a.ratio >= 9999.5)
            std::snprintf(ratio, sizeof ratio, "%s", a.near ? ">9999" : "-");
        else
            std::snprintf(ratio, sizeof ratio, "%.1f", a.ratio);
        // Without a near event the median is 0 only for want of delays; it is left blank so as not
        // to read as a real delay of zero.
        std::string delay = a.near ? delay_text(a.median_ns, a.median_ns) : "";
        std::snprintf(line, sizeof line, "%-8.8s %-12s %5llu %6llu %6s %6s %7s %10s%s",
                      a.channel.c_str(), fault_kind_name(a.kind),
                      static_cast<unsigned long long>(a.near),
                      static_cast<unsigned long long>(a.events), chance, ratio,
                      p_text(a.log10_p).c_str(), delay.c_str(), a.associated ? " *" : "");
        std::string text = line;
        text.erase(text.find_last_not_of(' ') + 1);
        lines.push_back(text);
    }
    bool any = false;
    for (const Association& a : rows) {
        if (!a.associated)
            continue;
        // The limits are spelled out here and in the last line below, so they must be changed
        // together with kAssociatedP and kAssociatedMin.
        if (!any)
            lines.push_back("* associated: p < 0.001, 5 events or more near an edge; the delay");
        if (!any)
            lines.push_back("  from the edge to the event, positive after the edge:");
        any = true;
        // The larger end of the range sets the unit for all three delays, so the first end can go
        // without one: "from +0.40 to +2.00 ms".
        int64_t scale = std::max(std::llabs(a.p10_ns), std::llabs(a.p90_ns));
        lines.push_back("  " + a.channel + ", " + fault_kind_name(a.kind) + ": delay median " +
                        delay_text(a.median_ns, scale) + ", 80 % from " +
                        delay_text(a.p10_ns, scale, false) + " to " + delay_text(a.p90_ns, scale));
    }
    if (!any)
        lines.push_back("no channel is associated with a kind (p < 0.001, 5 events or more)");
    return lines;
}

// Unlike association_expected(), true only once the capture's header was read and the names
// accepted.
bool association_ready()
{
    return state && state->declared;
}

void association_window(uint64_t* before_ns, uint64_t* after_ns)
{
    *before_ns = state ? state->before_ns : kDefaultWindowNs;
    *after_ns = state ? state->after_ns : kDefaultWindowNs;
}

std::vector<std::string> association_channels()
{
    std::vector<std::string> names;
    if (state)
        for (const Channel& c : state->channels)
            names.push_back(c.name);
    return names;
}

void association_print()
{
    for (const std::string& text : association_text())
        host_message("%s", text.c_str());
}

void association_reset()
{
    // The callbacks must be off before the state is freed, as they use it unchecked. After
    // association_finish() they are off already.
    if (state && !state->finished)
        line_replay_copy_remove(&kCopy);
    state.reset();
}
