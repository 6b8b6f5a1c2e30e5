// SPDX-License-Identifier: GPL-3.0-or-later
// The health figures gathered from every pulse and result, and the --stats table written from them.
#include "platform/host/health/bus_stats.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include "platform/host/console/console.h"
#include "platform/host/health/health_report.h"

namespace {

constexpr uint64_t kNsPerUs = 1000;
constexpr size_t kAddressSlots = 257;  // none, then 0x00 to 0xFF
constexpr int kFramePulses = 13;

struct AddressFigures {
    uint32_t bins[2][kWidthBins];
    uint64_t bin_ns[2][kWidthBins];  // the sum of the widths in each bin
    uint64_t n[2];
    uint64_t min_ns[2], max_ns[2];
    uint64_t outside[2], misread[2];
    uint64_t words, warned;
};

struct BusStats {
    bool keeping;
    bool stats;
    std::FILE* report;
    std::string report_name;
    BusSummary summary;
    // Every address's figures in one block of zeros, whose pages the system
    // gives as they are first written: memory grows with the addresses seen.
    AddressFigures* addresses;
    bool seen[kAddressSlots];
    std::vector<ClassRow> rows;  // as last worked out, for rows_pulses pulses
    uint64_t rows_pulses;
    bool rows_valid;
    std::vector<SyncLossSeen> losses;
    bool timeline_kept;
    uint64_t interval_ns;
    std::vector<TimelineInterval> timeline;
    // The interval whose cells cached_cells holds, by slot, and its times.
    size_t cached_interval;
    uint64_t cached_from, cached_to;
    int cached_cells[kAddressSlots + 1];  // the last for the other addresses
    bool followed[kAddressSlots];         // in the timeline of its own
    size_t followed_count;
};

BusStats bus_stats;

// kOtherAddresses, no address, then 0x00 to 0xFF; only the timeline's
// cells are kept for the other addresses.
size_t slot(int16_t address)
{
    return address == kOtherAddresses ? kAddressSlots : static_cast<size_t>(address + 1);
}

AddressFigures& figures(int16_t address)
{
    bus_stats.seen[slot(address)] = true;
    return bus_stats.addresses[slot(address)];
}

const AddressFigures* figures_seen(size_t i)
{
    return bus_stats.seen[i] ? &bus_stats.addresses[i] : nullptr;
}

void add_to(SparseHistogram& h, uint16_t bin, uint32_t count)
{
    auto at = std::lower_bound(
        h.begin(), h.end(), bin,
        [](const std::pair<uint16_t, uint32_t>& e, uint16_t b) { return e.first < b; });
    if (at != h.end() && at->first == bin)
        at->second += count;
    else
        h.insert(at, {bin, count});
}

// Two neighbours as one: the timeline keeps its length as the capture grows.
void merge_timeline()
{
    std::vector<TimelineInterval>& t = bus_stats.timeline;
    for (size_t i = 0; i < t.size(); i += 2) {
        TimelineInterval merged = std::move(t[i]);
        if (i + 1 < t.size()) {
            TimelineInterval& next = t[i + 1];
            merged.warned += next.warned;
            merged.sync_losses += next.sync_losses;
            merged.resets += next.resets;
            for (TimelineCell& cell : next.cells) {
                auto same =
                    std::find_if(merged.cells.begin(), merged.cells.end(),
                                 [&](const TimelineCell& c) { return c.address == cell.address; });
                if (same == merged.cells.end()) {
                    merged.cells.push_back(std::move(cell));
                    continue;
                }
                same->warned += cell.warned;
                for (int bit = 0; bit < 2; bit++)
                    for (const auto& [bin, count] : cell.widths[bit])
                        add_to(same->widths[bit], bin, count);
            }
        }
        t[i / 2] = std::move(merged);
    }
    t.resize((t.size() + 1) / 2);
    bus_stats.interval_ns *= 2;
    bus_stats.cached_to = 0;
}

TimelineInterval& interval_at(uint64_t ns)
{
    while (ns / bus_stats.interval_ns >= kTimelineIntervals)
        merge_timeline();
    size_t i = static_cast<size_t>(ns / bus_stats.interval_ns);
    if (bus_stats.timeline.size() <= i)
        bus_stats.timeline.resize(i + 1);
    return bus_stats.timeline[i];
}

TimelineCell& cell_at(uint64_t ns, int16_t address)
{
    if (!bus_stats.followed[slot(address)]) {
        if (bus_stats.followed_count < kTimelineAddresses) {
            bus_stats.followed[slot(address)] = true;
            bus_stats.followed_count++;
        } else {
            address = kOtherAddresses;
        }
    }
    // The cells of the interval last used, by address: the pulses come in
    // time order, and an interval can hold a cell for every address.
    if (ns < bus_stats.cached_from || ns >= bus_stats.cached_to) {
        interval_at(ns);
        bus_stats.cached_interval = static_cast<size_t>(ns / bus_stats.interval_ns);
        bus_stats.cached_from = bus_stats.cached_interval * bus_stats.interval_ns;
        bus_stats.cached_to = bus_stats.cached_from + bus_stats.interval_ns;
        std::fill(std::begin(bus_stats.cached_cells), std::end(bus_stats.cached_cells), -1);
        const std::vector<TimelineCell>& cells =
            bus_stats.timeline[bus_stats.cached_interval].cells;
        for (size_t i = 0; i < cells.size(); i++)
            bus_stats.cached_cells[slot(cells[i].address)] = static_cast<int>(i);
    }
    std::vector<TimelineCell>& cells = bus_stats.timeline[bus_stats.cached_interval].cells;
    int& cell = bus_stats.cached_cells[slot(address)];
    if (cell < 0) {
        cell = static_cast<int>(cells.size());
        cells.push_back({address, {}, 0});
    }
    return cells[static_cast<size_t>(cell)];
}

void note_time(uint64_t ns)
{
    BusSummary& s = bus_stats.summary;
    if (s.pulses == 0 && s.results == 0)
        s.first_ns = ns;
    s.first_ns = std::min(s.first_ns, ns);
    s.last_ns = std::max(s.last_ns, ns);
}

}  // namespace

std::string micros_text(uint64_t ns)
{
    std::string text = std::to_string(ns / kNsPerUs) + ".000";
    uint64_t fraction = ns % kNsPerUs;
    for (size_t i = 1; i <= 3; i++, fraction /= 10)
        text[text.size() - i] = static_cast<char>('0' + fraction % 10);
    return text;
}

std::string decimal_text(double v)
{
    long long tenths = std::llround(v * 10);
    std::string text = tenths < 0 ? "-" : "";
    unsigned long long magnitude = static_cast<unsigned long long>(tenths < 0 ? -tenths : tenths);
    return text + std::to_string(magnitude / 10) + "." + static_cast<char>('0' + magnitude % 10);
}

double sparse_percentile(const SparseHistogram& h, double fraction)
{
    uint64_t n = 0;
    for (const auto& e : h)
        n += e.second;
    double rank = fraction * static_cast<double>(n);
    double below = 0;
    for (const auto& [bin, count] : h) {
        double c = count;
        if (below + c >= rank)
            return bin + (rank - below) / c;
        below += c;
    }
    return h.empty() ? 0 : h.back().first + 1;
}

ClassBounds class_bounds(int bit)
{
    return bit ? ClassBounds{400, 701} : ClassBounds{100, 301};
}

bool bus_stats_open(bool stats, const char* report)
{
    bus_stats_close();
    if (report) {
        std::string label = std::string("--report=") + report;
        OutputFile out = std::strcmp(report, "-") == 0 ? OutputFile{dup(STDOUT_FILENO), false}
                                                       : output_open(label.c_str(), report, false);
        if (out.fd >= 0)
            bus_stats.report = fdopen(out.fd, "w");
        if (!bus_stats.report) {
            if (!out.refused)
                host_message("cannot create %s: %s", report, std::strerror(errno));
            if (out.fd >= 0)
                close(out.fd);
            return false;
        }
        bus_stats.report_name = report;
    }
    bus_stats.stats = stats;
    bus_stats.keeping = stats || report;
    if (bus_stats.keeping) {
        bus_stats.addresses =
            static_cast<AddressFigures*>(std::calloc(kAddressSlots, sizeof(AddressFigures)));
        if (!bus_stats.addresses) {
            host_message("no memory for --stats and --report");
            return false;
        }
    }
    bus_stats.timeline_kept = report != nullptr;
    bus_stats.interval_ns = kFirstIntervalNs;
    return true;
}

void bus_stats_pulse(const Pulse& pulse)
{
    BusSummary& s = bus_stats.summary;
    note_time(pulse.fall_ns + pulse.width_ns);
    s.pulses++;
    if (pulse.read_as == kPulseMissed) {
        s.missed++;
        return;
    }
    if (pulse.hunting && pulse.word == 0)
        s.hunting_pulses++;
    BitResult exact = exact_class(pulse.width_ns);
    int bit = class_bit(exact);
    if (bit < 0) {
        s.long_pulses++;
        return;
    }
    AddressFigures& f = figures(pulse.address);
    uint64_t us = pulse.width_ns / kNsPerUs;
    f.bins[bit][us]++;
    f.bin_ns[bit][us] += pulse.width_ns;
    if (f.n[bit] == 0 || pulse.width_ns < f.min_ns[bit])
        f.min_ns[bit] = pulse.width_ns;
    f.max_ns[bit] = std::max(f.max_ns[bit], pulse.width_ns);
    f.n[bit]++;
    if (exact != BIT_ZERO && exact != BIT_ONE)
        f.outside[bit]++;
    if (exact != pulse.read_as)
        f.misread[bit]++;
    if (bus_stats.timeline_kept)
        add_to(cell_at(pulse.fall_ns, pulse.address).widths[bit], static_cast<uint16_t>(us), 1);
}

void bus_stats_result(const ResultHealth& r)
{
    BusSummary& s = bus_stats.summary;
    note_time(r.end_ns);
    s.results++;
    bool warned = r.w > 0 && (r.w & WORD_WARNING);
    if (r.w > 0) {
        s.words++;
        AddressFigures& f = figures(r.address);
        f.words++;
        if (warned) {
            s.warned_words++;
            f.warned++;
        }
    } else if (r.w == 0) {
        s.syncs++;
    } else if (r.w == RESET_NO_PULSE) {
        s.resets_no_pulse++;
    } else if (r.w == RESET_LONG_PULSE) {
        s.resets_long_pulse++;
    }
    if (r.sync_loss != SyncLoss::kNone) {
        s.sync_losses[static_cast<int>(r.sync_loss)]++;
        s.sync_losses_total++;
        if (bus_stats.losses.size() < kSyncLossesKept)
            bus_stats.losses.push_back({r.start_ns, r.row, r.address, r.sync_loss});
    }
    if (!bus_stats.timeline_kept)
        return;
    TimelineInterval& interval = interval_at(r.start_ns);
    if (warned) {
        interval.warned++;
        cell_at(r.start_ns, r.address).warned++;
    }
    if (r.sync_loss != SyncLoss::kNone)
        interval_at(r.start_ns).sync_losses++;
    if (r.w == RESET_NO_PULSE || r.w == RESET_LONG_PULSE)
        interval_at(r.start_ns).resets++;
}

BusSummary bus_stats_summary()
{
    return bus_stats.summary;
}

std::vector<ClassRow> bus_stats_rows()
{
    // The text and the page both ask, once the pulses have ended.
    if (bus_stats.rows_valid && bus_stats.rows_pulses == bus_stats.summary.pulses)
        return bus_stats.rows;
    std::vector<ClassRow> rows;
    for (size_t i = 0; i < kAddressSlots; i++) {
        const AddressFigures* f = figures_seen(i);
        if (!f)
            continue;
        for (int bit = 0; bit < 2; bit++) {
            uint64_t n = f->n[bit];
            if (n == 0)
                continue;
            const uint32_t* bins = f->bins[bit];
            const uint64_t* sums = f->bin_ns[bit];
            ClassRow row = {};
            row.address = static_cast<int16_t>(i) - 1;
            row.bit = bit;
            row.n = n;
            row.min_ns = f->min_ns[bit];
            row.max_ns = f->max_ns[bit];
            // One pass from the shortest, for the percentiles in order.
            int bin = static_cast<int>(row.min_ns / kNsPerUs);
            uint64_t below = 0;
            auto at = [&](double fraction) {
                double rank = fraction * static_cast<double>(n);
                while (bin < kWidthBins - 1 &&
                       (bins[bin] == 0 || static_cast<double>(below + bins[bin]) < rank))
                    below += bins[bin++];
                return static_cast<double>(sums[bin]) / bins[bin] / kNsPerUs;
            };
            row.p001_us = at(0.001);
            row.median_us = at(0.5);
            row.p999_us = at(0.999);
            ClassBounds b = class_bounds(bit);
            row.median_margin_us = std::min(row.median_us - b.low, b.high - row.median_us);
            row.low_margin_us = row.p001_us - b.low;
            row.high_margin_us = b.high - row.p999_us;
            row.outside = f->outside[bit];
            row.misread = f->misread[bit];
            row.bins = bins;
            rows.push_back(row);
        }
    }
    bus_stats.rows = rows;
    bus_stats.rows_pulses = bus_stats.summary.pulses;
    bus_stats.rows_valid = true;
    return rows;
}

std::vector<AddressWords> bus_stats_words()
{
    std::vector<AddressWords> words;
    for (size_t i = 0; i < kAddressSlots; i++) {
        const AddressFigures* f = figures_seen(i);
        if (f && f->words)
            words.push_back({static_cast<int16_t>(static_cast<int>(i) - 1), f->words, f->warned});
    }
    return words;
}

const std::vector<SyncLossSeen>& bus_stats_sync_losses()
{
    return bus_stats.losses;
}

const std::vector<TimelineInterval>& bus_stats_timeline()
{
    return bus_stats.timeline;
}

uint64_t bus_stats_interval_ns()
{
    return bus_stats.interval_ns;
}

namespace {

std::string address_text(int16_t address)
{
    if (address == kNoAddress)
        return "-";
    static constexpr char kHex[] = "0123456789ABCDEF";
    return {'0', 'x', kHex[address >> 4 & 0xF], kHex[address & 0xF]};
}

// `text` right-aligned in `width` columns, after a blank unless first.
void column(std::string& out, const std::string& text, size_t width)
{
    if (out.size() > 0 && out.back() != ' ')
        out += ' ';
    if (text.size() < width)
        out.append(width - text.size(), ' ');
    out += text;
}

void line(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));

void line(std::string& out, const char* format, ...)
{
    char text[160];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    out += "qarnbus: ";
    out += text;
    out += '\n';
}

}  // namespace

std::string bus_stats_text()
{
    const BusSummary& s = bus_stats.summary;
    std::string out;
    line(out, "bus health, %.3f s to %.3f s: %llu pulses, %llu missed", s.first_ns / 1e9,
         s.last_ns / 1e9, static_cast<unsigned long long>(s.pulses),
         static_cast<unsigned long long>(s.missed));
    std::vector<ClassRow> rows = bus_stats_rows();
    line(out, "exact widths in us, of the pulses read as bits:");
    line(out, "addr bit        n      min   p0.1 median  p99.9      max");
    // The rows by hand, as a report has one for each address and bit.
    for (const ClassRow& r : rows) {
        std::string row;
        column(row, address_text(r.address), 4);
        column(row, std::to_string(r.bit), 3);
        column(row, std::to_string(r.n), 8);
        column(row, micros_text(r.min_ns), 8);
        column(row, decimal_text(r.p001_us), 6);
        column(row, decimal_text(r.median_us), 6);
        column(row, decimal_text(r.p999_us), 6);
        column(row, micros_text(r.max_ns), 8);
        out += "qarnbus: " + row + "\n";
    }
    line(out, "margins in us to the class bounds (0: 100 to 301, 1: 400 to 701):");
    line(out, "addr bit median   p0.1  p99.9  outside  misread");
    for (const ClassRow& r : rows) {
        std::string row;
        column(row, address_text(r.address), 4);
        column(row, std::to_string(r.bit), 3);
        column(row, decimal_text(r.median_margin_us), 6);
        column(row, decimal_text(r.low_margin_us), 6);
        column(row, decimal_text(r.high_margin_us), 6);
        column(row, std::to_string(r.outside), 8);
        column(row, std::to_string(r.misread), 8);
        out += "qarnbus: " + row + "\n";
    }
    line(out, "words with warnings per address:");
    for (const AddressWords& w : bus_stats_words()) {
        std::string row;
        column(row, address_text(w.address), 4);
        column(row, std::to_string(w.warned), 8);
        out += "qarnbus: " + row + " of " + std::to_string(w.words) + "\n";
    }
    line(out, "syncs lost: %llu", static_cast<unsigned long long>(s.sync_losses_total));
    for (int cause = 1; cause < kSyncLossCauses; cause++)
        if (s.sync_losses[cause])
            line(out, "%8llu by %s", static_cast<unsigned long long>(s.sync_losses[cause]),
                 sync_loss_name(static_cast<SyncLoss>(cause)));
    line(out, "pulses read while hunting for sync, in no word: %llu (%.1f words)",
         static_cast<unsigned long long>(s.hunting_pulses),
         static_cast<double>(s.hunting_pulses) / kFramePulses);
    line(out, "resets: %llu no pulse, %llu long pulse",
         static_cast<unsigned long long>(s.resets_no_pulse),
         static_cast<unsigned long long>(s.resets_long_pulse));
    return out;
}

bool bus_stats_close()
{
    bool kept = true;
    if (bus_stats.stats)
        std::fputs(bus_stats_text().c_str(), stderr);
    if (bus_stats.report) {
        write_health_report(bus_stats.report);
        bool lost = std::fflush(bus_stats.report) != 0 || std::ferror(bus_stats.report);
        int error = errno;
        lost = std::fclose(bus_stats.report) != 0 || lost;
        if (lost) {
            host_message("%s: %s", bus_stats.report_name.c_str(),
                         std::strerror(error ? error : EIO));
            kept = false;
        }
    }
    std::free(bus_stats.addresses);
    bus_stats = BusStats{};
    return kept;
}
