// SPDX-License-Identifier: GPL-3.0-or-later
// The live view's lines: header, address rows, the display's pane, keys.
#include "platform/host/top/top_screen.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>

namespace {

// The display's pane keeps at least this many lines however many addresses
// there are; the error stream's line and the keys take one each.
constexpr int kMinPaneLines = 3;
// The title line, the bus line and the column heads, as add_header pushes them; top_screen_lines
// reckons its room from this number.
constexpr int kHeaderLines = 3;
// The message line and the keys line, both pushed even when there is no message.
constexpr int kFooterLines = 2;
// The bar inside its brackets, at 80 columns and at most.
constexpr int kBarCells = 8;
// Reached at 87 columns; a wider terminal leaves the rest of the line to the verdict's reason.
constexpr int kMaxBarCells = 16;
// Where a line's bar begins, less its brackets: up to the last column but one.
constexpr int kBarColumn = 71;
// The column where an address's classes begin.
constexpr size_t kLeftBlock = 31;

std::string __attribute__((format(printf, 1, 2))) text(const char* format, ...)
{
    char buffer[256];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    // vsnprintf returns the length the full text would have had, or a negative number on an error.
    // The clamp turns these into at most the 255 bytes really in the buffer, or an empty string.
    return std::string(buffer, static_cast<size_t>(std::clamp(n, 0, int(sizeof buffer) - 1)));
}

// Gathers one line piece by piece. `text` and `tints` must stay equally long, so text goes in
// through add; widths and columns are counted in bytes.
struct Builder {
    ScreenLine line;
    void add(const std::string& s, Tint tint = Tint::kPlain)
    {
        line.text += s;
        line.tints.append(s.size(), static_cast<char>(tint));
    }
    void pad_to(size_t column)
    {
        // A line already past the column is left as it is, and what follows then starts further
        // right.
        if (line.text.size() < column)
            add(std::string(column - line.text.size(), ' '));
    }
    // Ends the line within `columns`; a tint that fills the line runs to its end.
    ScreenLine done(int columns, Tint fill = Tint::kPlain)
    {
        // The last column stays free, and a width of 0 or less gives an empty line instead of a
        // huge unsigned number.
        size_t width = static_cast<size_t>(std::max(columns - 1, 0));
        if (line.text.size() > width) {
            line.text.resize(width);
            line.tints.resize(width);
        }
        // The cut above has made the text no longer than `width`, so this subtraction cannot wrap.
        if (fill != Tint::kPlain)
            add(std::string(width - line.text.size(), ' '), fill);
        return line;
    }
};

Tint tint_of(Verdict v)
{
    switch (v) {
    case Verdict::kOk:
        return Tint::kOk;
    case Verdict::kMarginal:
        return Tint::kMarginal;
    case Verdict::kFailing:
        return Tint::kFailing;
    default:
        return Tint::kPlain;
    }
}

// A figure in us, one decimal, right in its 7 columns; "-" without one.
std::string number(bool valid, double v)
{
    // Seven is a minimum width: a value that needs more pushes the rest of its line to the right.
    return valid ? text("%7.1f", v) : "      -";
}

// The class from its lower to its upper bound in `cells`: '=' where the last
// interval's widths lie (p0.1 to p99.9), '|' at their median, '<' or '>'
// in the bracket when they reach past a bound.
void add_bar(Builder& b, const TopClass& c, int cells)
{
    std::string bar(static_cast<size_t>(cells), ' ');
    bool below = false, above = false;
    // Equal bounds would divide by zero in `cell`, so the bar then stays blank, as it does without
    // widths.
    if (c.last_valid && c.bound_high > c.bound_low) {
        double span = c.bound_high - c.bound_low;
        auto cell = [&](double us) {
            // With bounds of 20 and 60 in 8 cells, each cell is 5 us wide: 33 falls in cell 2,
            // while 60 gives 8, one past the end. The clamps below keep such widths inside the
            // string.
            return static_cast<int>(std::floor((us - c.bound_low) / span * cells));
        };
        below = c.low_last < c.bound_low;
        // The upper bound itself already counts as outside, the lower one as inside.
        above = c.high_last >= c.bound_high;
        int from = std::clamp(cell(c.low_last), 0, cells - 1);
        int to = std::clamp(cell(c.high_last), 0, cells - 1);
        for (int i = from; i <= to; i++)
            bar[static_cast<size_t>(i)] = '=';
        // Written after the '=' run, since it replaces one of its cells.
        bar[static_cast<size_t>(std::clamp(cell(c.median_last), 0, cells - 1))] = '|';
    }
    b.add(" ");
    b.add(below ? "<" : "[", below ? Tint::kFailing : Tint::kPlain);
    b.add(bar);
    b.add(above ? ">" : "]", above ? Tint::kFailing : Tint::kPlain);
}

// The block has fixed widths: 4 for the divider and the bit, 8 for each of the four figures, then
// a space and the bracket. From column 31 the bar's first cell is thus at 69. The order of the
// figures must match the heads in add_header.
void add_class(Builder& b, const TopRow& row, int bit, int bar_cells)
{
    b.pad_to(kLeftBlock);
    b.add(" | ");
    b.add(text("%d", bit));
    // All its flags are false, so a row without classes shows four dashes and an empty bar.
    TopClass unknown{};
    const TopClass& c = row.classes_known ? row.classes[bit] : unknown;
    // Piece by piece: GCC 12's -Wrestrict misreads a literal plus a string
    // at -O3, and a Release build with warnings as errors fails.
    for (const std::string& n :
         {number(c.last_valid, c.median_last), number(c.run_valid, c.median_run),
          number(c.last_valid, c.worst_last), number(c.run_valid, c.worst_run)}) {
        b.add(" ");
        b.add(n);
    }
    add_bar(b, c, bar_cells);
}

std::string address_text(int16_t address)
{
    // Each form takes 4 columns for addresses up to 0xFF, which keeps the traffic figures aligned.
    return address == kOwnerSync ? "sync" : address < 0 ? "   -" : text("0x%02X", address);
}

// Two lines: the address and its traffic beside bit 0, its verdict and its
// flagged words and spikes beside bit 1.
void add_row(std::vector<ScreenLine>& lines, const TopRow& row, int columns, int bar_cells)
{
    Tint verdict = tint_of(row.verdict);
    Builder a;
    // The five fields take 4, 7, 8, 7 and 5 columns, 31 in all, exactly kLeftBlock; each dash is
    // padded to the width of the figure it replaces.
    a.add(address_text(row.address), verdict);
    a.add(row.traffic_known ? text(" %6.1f", row.words_per_s) : "      -");
    a.add(row.period_ms >= 0 ? text(" %7.2f", row.period_ms) : "       -");
    a.add(row.jitter_ms >= 0 ? text(" %6.2f", row.jitter_ms) : "      -");
    // Adding 5 rounds thousandths to the nearest percent: 344 shows as 34%, 345 as 35%.
    a.add(row.traffic_known ? text(" %3u%%", static_cast<unsigned>((row.share_permille + 5) / 10))
                            : "    -");
    add_class(a, row, 0, bar_cells);
    lines.push_back(a.done(columns));

    Builder b;
    b.add(text("%-8s", verdict_name(row.verdict)), verdict);
    std::string counts = text(" flag %llu/%llu", static_cast<unsigned long long>(row.flagged_last),
                              static_cast<unsigned long long>(row.flagged_run));
    if (row.spikes_known)
        counts += text(" spk %llu/%llu", static_cast<unsigned long long>(row.spikes_last),
                       static_cast<unsigned long long>(row.spikes_run));
    // The verdict takes 8 columns, so the counts are cut to the other 23; large ones lose their
    // end rather than shift the figures of bit 1.
    b.add(counts.substr(0, kLeftBlock - 8));
    add_class(b, row, 1, bar_cells);
    // Above 100 columns the bar has its full 16 cells and ends at column 86, so there is room for
    // at least the start of the reason; done cuts the rest.
    if (!row.reason.empty() && columns > 100) {
        b.add("  ");
        b.add(row.reason, verdict);
    }
    lines.push_back(b.done(columns));
}

void add_header(std::vector<ScreenLine>& lines, const TopScreenData& d, int columns)
{
    Builder a;
    std::string where = "qarnbus --top  " + d.source;
    if (!d.line.empty())
        where += "  line '" + d.line + "'";
    if (d.samplerate_hz)
        where += "  " + top_rate_text(d.samplerate_hz);
    std::string when = "capture " + top_clock_text(d.capture_ns);
    if (d.live)
        when += "  live";
    else if (d.speed > 0)
        when += d.speed < 10 ? text("  %.1fx", d.speed) : text("  %.0fx", d.speed);
    if (d.ended)
        when += "  ENDED";
    if (d.frozen)
        when += "  FROZEN";
    // The time and the state stay at the right; the source gives way.
    size_t right = static_cast<size_t>(std::max(columns - 1, 0));
    // At least two spaces part the two texts. In 80 columns, 79 are usable, and a 17-byte "capture
    // 0:01:23.4" leaves the source 60.
    if (where.size() + 2 + when.size() > right)
        where.resize(right > when.size() + 2 ? right - when.size() - 2 : 0);
    a.add(where, Tint::kTitle);
    // The inner min keeps the subtraction from wrapping when the time alone is wider than the
    // line.
    a.add(std::string(right - std::min(right, where.size() + when.size()), ' '), Tint::kTitle);
    a.add(when, Tint::kTitle);
    lines.push_back(a.done(columns, Tint::kTitle));

    Builder b;
    b.add(text("bus %.1f words/s, load %llu%%", d.words_per_s,
               static_cast<unsigned long long>((d.load_permille + 5) / 10)));
    b.add(text("  words %llu", static_cast<unsigned long long>(d.words)));
    if (d.flagged)
        b.add(text(" (%llu flagged)", static_cast<unsigned long long>(d.flagged)));
    b.add(text("  sync losses %llu  resets %llu", static_cast<unsigned long long>(d.sync_losses),
               static_cast<unsigned long long>(d.resets)));
    lines.push_back(b.done(columns));

    Builder h;
    // The heads are one fixed string, laid out to the widths in add_row and add_class, so a change
    // there needs one here too.
    h.add("addr    w/s  per ms jit ms  bus | b  med 1s med run  wst 1s wst run", Tint::kHeads);
    h.add(d.by_margin ? "  by margin" : "  by address", Tint::kHeads);
    lines.push_back(h.done(columns, Tint::kHeads));
}

}  // namespace

std::vector<ScreenLine> top_screen_lines(const TopScreenData& d, int rows, int columns)
{
    std::vector<ScreenLine> lines;
    if (rows < kHeaderLines + kFooterLines + 1 || columns < 40) {
        Builder b;
        b.add("qarnbus --top: the terminal is too small", Tint::kTitle);
        lines.push_back(b.done(columns));
        return lines;
    }
    // At 80 columns this gives 9 cells, and the closing bracket takes the last usable column.
    // Below 79 the bar keeps 8 cells and done cuts its end.
    int bar_cells = std::clamp(columns - kBarColumn, kBarCells, kMaxBarCells);
    add_header(lines, d, columns);
    // What the address rows may take: the 1 is the pane's title. Of 24 lines, 15 are left, enough
    // for seven addresses at two lines each.
    int room = rows - kHeaderLines - kFooterLines - 1 - kMinPaneLines;
    // Rows are taken in the order given, so the sync row, which top_rows_sort puts last, is the
    // first to go.
    size_t shown = std::min(d.rows.size(), static_cast<size_t>(std::max(room, 0) / 2));
    bool more = shown < d.rows.size() || d.small_addresses > 0;
    // The note needs a line of its own. With 25 lines the room is 16 and eight addresses would
    // fill it, so one gives way; with 24 the odd line is free and all seven stay.
    if (more && shown > 0 && static_cast<int>(shown) * 2 + 1 > room)
        shown--;
    for (size_t i = 0; i < shown; i++)
        add_row(lines, d.rows[i], columns, bar_cells);
    if (more) {
        Builder m;
        std::string note;
        if (shown < d.rows.size())
            note =
                text("+%zu more addresses (a taller terminal shows them)", d.rows.size() - shown);
        if (d.small_addresses)
            note += text("%s%llu under the clean-word count", note.empty() ? "" : "; ",
                         static_cast<unsigned long long>(d.small_addresses));
        m.add(note);
        lines.push_back(m.done(columns));
    }

    Builder t;
    t.add("-- " + d.pane_title + " ", Tint::kHeads);
    lines.push_back(t.done(columns, Tint::kHeads));
    int pane_lines = rows - static_cast<int>(lines.size()) - kFooterLines;
    size_t first = d.pane.size() > static_cast<size_t>(pane_lines)
                       ? d.pane.size() - static_cast<size_t>(pane_lines)
                       : 0;
    for (size_t i = first; i < d.pane.size(); i++) {
        Builder p;
        p.add(d.pane[i]);
        lines.push_back(p.done(columns));
    }
    // Blank lines fill up a short pane, so the message and the keys stay at the bottom instead of
    // moving with the amount of text.
    while (static_cast<int>(lines.size()) < rows - kFooterLines)
        lines.push_back(Builder().done(columns));

    Builder m;
    m.add(d.message, Tint::kMessage);
    lines.push_back(m.done(columns));
    Builder k;
    // The letters are written out here, so they must be changed together with kTopSortKey and
    // kTopFreezeKey.
    k.add(d.ended ? " the capture has ended: any key closes the view"
                  : " s sort by address/margin  f freeze  any other key ends the run  Ctrl-C break",
          Tint::kKeys);
    lines.push_back(k.done(columns, Tint::kKeys));
    return lines;
}

std::string top_clock_text(uint64_t ns)
{
    // Whole tenths, cut and not rounded: 83.49 s gives 834, which shows as 0:01:23.4. The hours
    // are not wrapped.
    uint64_t tenths = ns / 100'000'000;
    return text("%llu:%02u:%02u.%u", static_cast<unsigned long long>(tenths / 36000),
                static_cast<unsigned>(tenths / 600 % 60), static_cast<unsigned>(tenths / 10 % 60),
                static_cast<unsigned>(tenths % 10));
}

std::string top_rate_text(uint64_t hz)
{
    // The largest unit that divides evenly is used, so no digit is lost: 1,500,000 shows as "1500
    // kHz" and 44,100 as "44100 Hz".
    if (hz % 1'000'000 == 0)
        return text("%llu MHz", static_cast<unsigned long long>(hz / 1'000'000));
    if (hz % 1000 == 0)
        return text("%llu kHz", static_cast<unsigned long long>(hz / 1000));
    return text("%llu Hz", static_cast<unsigned long long>(hz));
}
