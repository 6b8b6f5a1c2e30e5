// SPDX-License-Identifier: GPL-3.0-or-later
// The --fail-if grammar, its refusals with what was expected, and a threshold checked over the
// figures.
#include "platform/host/health/thresholds.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>

namespace {

// Whose figure it is: a class's, a row's only (the verdict), a row's or
// the bus's total, or the bus's alone.
enum class Scope { kClass, kRow, kRowOrBus, kBus };
// Also fixes the scale a value is stored in: widths in microseconds, slopes in us/h, durations in
// seconds, a verdict as its enumerator's number. apply_unit converts to these scales and the
// checking half compares in them without converting again.
enum class Unit { kWidth, kSlope, kDuration, kCount, kVerdict };
// The whole a count may be a percentage of.
enum class Whole { kNone, kWords, kClassPulses, kPulses };

// One row of the grammar's table. The parser reads it to accept or refuse a class prefix, a row,
// "changed" and a percentage; threshold_check reads the scope again to choose between class_valued
// and row_valued.
struct FigureSpec {
    const char* name;
    Scope scope;
    Unit unit;
    // Only permits the % sign. The denominator itself is passed to count_valued by class_valued,
    // row_valued and bus_valued, so the two must agree: a figure allowed a % here but given a
    // whole of 0 there yields no value at all.
    Whole whole;
};

// A new figure needs its entry here and a branch where its value is fetched. That matters most for
// a row's figure, since row_valued returns the pulses for a name it doesn't test for, while
// bus_valued returns nothing.
constexpr FigureSpec kFigures[] = {
    {"n", Scope::kClass, Unit::kCount, Whole::kNone},
    {"min", Scope::kClass, Unit::kWidth, Whole::kNone},
    {"p0.1", Scope::kClass, Unit::kWidth, Whole::kNone},
    {"median", Scope::kClass, Unit::kWidth, Whole::kNone},
    {"p99.9", Scope::kClass, Unit::kWidth, Whole::kNone},
    {"max", Scope::kClass, Unit::kWidth, Whole::kNone},
    {"margin", Scope::kClass, Unit::kWidth, Whole::kNone},
    {"low_margin", Scope::kClass, Unit::kWidth, Whole::kNone},
    {"high_margin", Scope::kClass, Unit::kWidth, Whole::kNone},
    {"outside", Scope::kClass, Unit::kCount, Whole::kClassPulses},
    {"misread", Scope::kClass, Unit::kCount, Whole::kClassPulses},
    {"p0.1.slope", Scope::kClass, Unit::kSlope, Whole::kNone},
    {"median.slope", Scope::kClass, Unit::kSlope, Whole::kNone},
    {"p99.9.slope", Scope::kClass, Unit::kSlope, Whole::kNone},
    {"p0.1.reaches", Scope::kClass, Unit::kDuration, Whole::kNone},
    {"median.reaches", Scope::kClass, Unit::kDuration, Whole::kNone},
    {"p99.9.reaches", Scope::kClass, Unit::kDuration, Whole::kNone},
    {"verdict", Scope::kRow, Unit::kVerdict, Whole::kNone},
    {"words", Scope::kRowOrBus, Unit::kCount, Whole::kNone},
    {"flagged", Scope::kRowOrBus, Unit::kCount, Whole::kWords},
    {"flagged_clean", Scope::kRowOrBus, Unit::kCount, Whole::kWords},
    {"spikes", Scope::kRowOrBus, Unit::kCount, Whole::kPulses},
    {"pulses", Scope::kRowOrBus, Unit::kCount, Whole::kNone},
    {"synclost", Scope::kBus, Unit::kCount, Whole::kNone},
    {"resets", Scope::kBus, Unit::kCount, Whole::kNone},
    {"syncs", Scope::kBus, Unit::kCount, Whole::kNone},
    {"missed", Scope::kBus, Unit::kCount, Whole::kPulses},
    {"unattributed", Scope::kBus, Unit::kCount, Whole::kPulses},
    {"appeared", Scope::kBus, Unit::kCount, Whole::kNone},
    {"vanished", Scope::kBus, Unit::kCount, Whole::kNone},
};

// Matches the whole name exactly, case included. The pointer goes into the static table, so it
// stays valid for the program's life; null means no such figure.
const FigureSpec* find_figure(const std::string& name)
{
    for (const FigureSpec& f : kFigures)
        if (name == f.name)
            return &f;
    return nullptr;
}

// The dot belongs to a word so that "zero.p99.9" is read in one piece and split by figure()
// afterwards. Colons and comparison signs don't, so "max<310us" needs no blanks. The cast is there
// because isalnum is undefined for a negative char.
bool is_word_char(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.';
}

// A recursive-descent parser with one position and no backtracking. Each step either moves pos_
// past what it took and returns true, or records the refusal and returns false, which parse()
// passes straight up, so the first refusal is the one reported.
class Parser {
public:
    Parser(const std::string& text, Threshold* t, ThresholdRefusal* refusal)
        : s_(text), t_(t), refusal_(refusal)
    {
    }

    // Reads, in order: an optional row and colon, the figure with its optional class, an optional
    // "changed", the comparison, the value. For "0x33: one.max changed > 10us" that gives row
    // 0x33, bit 1, figure max, changed set, the greater-than operator and 10. figure() must come
    // before the rest, as they read spec_.
    bool parse()
    {
        t_->text = s_;
        blanks();
        size_t at = pos_;
        std::string word = read_word();
        blanks();
        std::string row;
        // The first word may be a row or a figure, and only a colon after it tells which. With
        // one, the word is checked as a row and the figure is read afresh, with `at` moved so that
        // a refusal points at the figure.
        if (peek() == ':') {
            if (!row_name(word, at))
                return false;
            row = word;
            pos_++;
            blanks();
            at = pos_;
            word = read_word();
        }
        if (!figure(word, at, row))
            return false;
        blanks();
        // A letter here can only start a separate word, as read_word took every letter joined to
        // the figure.
        if (std::isalpha(static_cast<unsigned char>(peek()))) {
            size_t changed_at = pos_;
            if (read_word() != "changed")
                return refuse(changed_at,
                              "expected a comparison (<, <=, >, >=, =, !=) or "
                              "\"changed\"");
            // These figures have no second value to subtract: for the baseline, threshold_check
            // passes class_valued no trends and bus_valued no baseline, and a verdict isn't a
            // quantity.
            if (spec_->unit == Unit::kVerdict || spec_->unit == Unit::kSlope ||
                spec_->unit == Unit::kDuration || spec_->name == std::string("appeared") ||
                spec_->name == std::string("vanished"))
                return refuse(changed_at, std::string(spec_->name) + " has no change to compare");
            t_->changed = true;
            blanks();
        }
        if (!comparison())
            return false;
        blanks();
        if (!value())
            return false;
        blanks();
        // Catches leftovers such as the sign in "3 %": a unit must touch its number, so the blank
        // ends the value and the % is refused here.
        if (pos_ < s_.size())
            return refuse(pos_, "nothing may follow the value");
        return true;
    }

private:
    // The '\0' at the end is no blank, letter, digit or sign, so the scanning loops stop there
    // without a bounds check of their own, and pos_ can't pass the text's size.
    char peek() const { return pos_ < s_.size() ? s_[pos_] : '\0'; }

    void blanks()
    {
        while (peek() == ' ' || peek() == '\t')
            pos_++;
    }

    // May return an empty word, with pos_ unmoved, when the next character isn't a word's; the
    // callers turn that into their own refusals.
    std::string read_word()
    {
        size_t from = pos_;
        while (is_word_char(peek()))
            pos_++;
        return s_.substr(from, pos_ - from);
    }

    // Returns false so that a caller can refuse and leave in one statement. `at` is an offset into
    // the text as given, blanks included.
    bool refuse(size_t at, const std::string& hint)
    {
        refusal_->at = at;
        refusal_->hint = hint;
        return false;
    }

    // Checks the form of a row's name, not whether the capture has such a row; threshold_check
    // reports that in its note.
    bool row_name(const std::string& word, size_t at)
    {
        if (word == "any" || word == "sync" || word == "unattributed" || word == "few" ||
            word == "bus")
            return true;
        if (word.size() >= 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X')) {
            // An address cut short is refused where the missing digit should stand: "0x3" gives
            // offset 3, just past the word, and "0xg1" gives offset 2, at the g.
            for (size_t i = 2; i < 4; i++)
                if (i >= word.size() || !std::isxdigit(static_cast<unsigned char>(word[i])))
                    return refuse(at + std::min(i, word.size()),
                                  "an address is 0x and two hex digits: 0x33");
            if (word.size() > 4)
                return refuse(at + 4, "an address is 0x and two hex digits: 0x33");
            return true;
        }
        return refuse(at, "a row is any, an address (0x33), sync, unattributed, few or bus");
    }

    // The figure, with its class before it if any, and the row it applies to.
    bool figure(const std::string& word, size_t at, const std::string& row)
    {
        std::string name = word;
        size_t name_at = at;
        // Splits off the class: "one.p99.9" sets bit 1, leaves the name "p99.9" and moves name_at
        // four characters on, so that a refusal of the name points past the prefix. Without a
        // prefix, bit keeps the value parse() found it with.
        for (int bit = 0; bit < 2; bit++) {
            std::string prefix = class_word(bit) + std::string(".");
            if (word.compare(0, prefix.size(), prefix) == 0) {
                t_->bit = bit;
                name = word.substr(prefix.size());
                name_at = at + prefix.size();
            }
        }
        if (word.empty())
            return refuse(at, row.empty() ? "expected a figure (margin, p99.9, flagged, "
                                            "synclost, verdict...) or a row and a colon (0x33:)"
                                          : "expected a figure, or a class: zero. or one.");
        spec_ = find_figure(name);
        // Tested before the general refusal so that a word with a class prefix gets the list of a
        // class's figures.
        if (!spec_ && t_->bit >= 0)
            return refuse(name_at,
                          "a class's figures: n, min, p0.1, median, p99.9, max, "
                          "margin, outside, misread...");
        if (!spec_)
            return refuse(at,
                          "not a figure: margin, p99.9, flagged, synclost, verdict... "
                          "(man qarnbus)");
        if (t_->bit >= 0 && spec_->scope != Scope::kClass)
            return refuse(at, std::string(spec_->name) + " is not a class's: leave out " +
                                  class_word(t_->bit) + ".");
        // Figures that exist only per row can't be asked of the bus, and those of the bus alone
        // can't follow a row, though "bus:" before them is accepted.
        bool class_or_row = spec_->scope == Scope::kClass || spec_->scope == Scope::kRow;
        if (row == "bus" && class_or_row)
            return refuse(
                name_at, std::string(spec_->name) + " is a row's: name an address (0x33:) or any:");
        if (!row.empty() && row != "bus" && spec_->scope == Scope::kBus)
            return refuse(name_at,
                          std::string(spec_->name) + " is the whole bus's: no row before it");
        t_->figure = spec_->name;
        // Without a row, a figure that only rows have is checked over the addresses, and the
        // others over the bus: "margin < 10us" means any, "flagged > 3" means bus.
        t_->row = !row.empty() ? row : class_or_row ? "any" : "bus";
        return true;
    }

    bool comparison()
    {
        struct Op {
            const char* text;
            ThresholdOp op;
        };
        // The two-character signs come first, since the loop takes the first match: with "<" ahead
        // of "<=", the "=" would be left for value() to refuse.
        static constexpr Op kOps[] = {
            {"<=", ThresholdOp::kLessEqual}, {">=", ThresholdOp::kGreaterEqual},
            {"!=", ThresholdOp::kNotEqual},  {"==", ThresholdOp::kEqual},
            {"<", ThresholdOp::kLess},       {">", ThresholdOp::kGreater},
            {"=", ThresholdOp::kEqual},
        };
        for (const Op& op : kOps) {
            size_t n = std::char_traits<char>::length(op.text);
            if (s_.compare(pos_, n, op.text) == 0) {
                t_->op = op.op;
                pos_ += n;
                return true;
            }
        }
        return refuse(pos_, "expected a comparison: <, <=, >, >=, = or !=");
    }

    bool value()
    {
        size_t at = pos_;
        if (spec_->unit == Unit::kVerdict) {
            std::string word = read_word();
            Verdict v = verdict_from_name(word);
            if (v == Verdict::kNone)
                return refuse(at, "a verdict is ok, marginal or failing");
            // Stored as the enumerator's number, so "<" and ">" between verdicts follow the order
            // in which Verdict declares them.
            t_->value = static_cast<double>(v);
            return true;
        }
        // The sign is skipped here but kept in the text strtod gets, which starts at `at`. A slope
        // may need it: "median.slope < -5us/h".
        if (peek() == '+' || peek() == '-')
            pos_++;
        size_t digits = pos_;
        while (std::isdigit(static_cast<unsigned char>(peek())))
            pos_++;
        if (peek() == '.') {
            pos_++;
            while (std::isdigit(static_cast<unsigned char>(peek())))
                pos_++;
        }
        // At least one digit must come before any point: "5." and "0.5" pass, ".5" and a lone sign
        // are refused. The first test guards the second, since s_[digits] is read only when
        // something was scanned.
        if (pos_ == digits || s_[digits] == '.')
            return refuse(digits, spec_->unit == Unit::kWidth   ? "expected a width: 10us"
                                  : spec_->unit == Unit::kSlope ? "expected a slope: 5us/h"
                                  : spec_->unit == Unit::kDuration
                                      ? "expected a time: 24h"
                                      : "expected a number: 0, 3, 0.1%");
        double number = std::strtod(s_.substr(at, pos_ - at).c_str(), nullptr);
        size_t unit_at = pos_;
        std::string unit;
        while (pos_ < s_.size() &&
               (std::isalpha(static_cast<unsigned char>(peek())) || peek() == '/' || peek() == '%'))
            unit += s_[pos_++];
        return apply_unit(number, unit, unit_at);
    }

    // Scales the number to the figure's unit, or refuses at the place the unit should be: "0.5ms"
    // becomes 500 for a width and "24h" becomes 86400 for a duration. Units are compared case and
    // all, and only a count may go without one.
    bool apply_unit(double number, const std::string& unit, size_t at)
    {
        t_->value = number;
        switch (spec_->unit) {
        case Unit::kWidth: {
            static constexpr struct {
                const char* name;
                double us;
            } kUnits[] = {{"ns", 0.001}, {"us", 1}, {"ms", 1000}, {"s", 1e6}};
            for (const auto& u : kUnits) {
                if (unit == u.name) {
                    t_->value = number * u.us;
                    return true;
                }
            }
            return refuse(at, "a width takes its unit: us, ns, ms or s (10us)");
        }
        case Unit::kSlope:
            if (unit == "us/h")
                return true;
            return refuse(at, "a slope is in us/h (5us/h)");
        case Unit::kDuration: {
            static constexpr struct {
                const char* name;
                double s;
            } kUnits[] = {{"s", 1}, {"min", 60}, {"h", 3600}, {"d", 86400}};
            for (const auto& u : kUnits) {
                if (unit == u.name) {
                    t_->value = number * u.s;
                    return true;
                }
            }
            return refuse(at, "a time takes its unit: s, min, h or d (24h)");
        }
        case Unit::kCount:
            if (unit.empty())
                return true;
            // The value stays as typed, so "0.1%" is stored as 0.1, the scale count_valued
            // computes in.
            if (unit == "%" && spec_->whole != Whole::kNone) {
                t_->percent = true;
                return true;
            }
            if (unit == "%")
                return refuse(at, std::string(spec_->name) + " is a count out of no whole: no %");
            return refuse(at, std::string(spec_->name) + " is a count: a number, or a %");
        case Unit::kVerdict:
            break;
        }
        return true;
    }

    // A reference, so the text must outlive the parser.
    const std::string& s_;
    Threshold* t_;
    ThresholdRefusal* refusal_;
    size_t pos_ = 0;
    // Null until figure() finds the entry; comparison() needs nothing of it, but value() and
    // apply_unit() dereference it.
    const FigureSpec* spec_ = nullptr;
};

// ---- Checking ----

struct Candidate {
    std::string row;
    // 0 or 1 for a class's figure, -1 for a row's or the bus's.
    int bit;
    double value;
    std::string text;
};

// Compares the full values, not the rounded text: a width of 316.44 is shown as "316.4 us" but
// doesn't equal a limit of 316.4us.
bool compare(double v, ThresholdOp op, double limit)
{
    switch (op) {
    case ThresholdOp::kLess:
        return v < limit;
    case ThresholdOp::kLessEqual:
        return v <= limit;
    case ThresholdOp::kGreater:
        return v > limit;
    case ThresholdOp::kGreaterEqual:
        return v >= limit;
    case ThresholdOp::kEqual:
        return v == limit;
    case ThresholdOp::kNotEqual:
        return v != limit;
    }
    return false;
}

// Separate from Unit because a count may be shown as a percentage, and because changed() must
// print a difference the way its two figures are printed.
enum class Shown { kWidth, kSlope, kPercent, kPlain };

// "316.4 us", "+42.0 us/h", "0.52%", "6.8"; without `unit` the number alone.
std::string number_text(double v, Shown shown, bool unit = true)
{
    char text[48];
    switch (shown) {
    case Shown::kWidth:
        std::snprintf(text, sizeof text, unit ? "%.1f us" : "%.1f", v);
        break;
    case Shown::kSlope:
        std::snprintf(text, sizeof text, unit ? "%+.1f us/h" : "%+.1f", v);
        break;
    case Shown::kPercent:
        std::snprintf(text, sizeof text, unit ? "%.3g%%" : "%.3g", v);
        break;
    case Shown::kPlain:
        std::snprintf(text, sizeof text, "%g", v);
        break;
    }
    return text;
}

struct Valued {
    double value;
    std::string text;  // "316.4 us", "12", "0.52% (12 of 2301)", "FAILING"
    Shown shown = Shown::kPlain;
};

// A count as it stands, or as a percentage when the threshold asked for one: 3 of 1000 gives the
// value 0.3 and the text "0.3% (3 of 1000)". A whole of 0 gives no value for a percentage, which
// avoids the division, and is what callers pass for a figure without a whole.
std::optional<Valued> count_valued(const Threshold& t, uint64_t count, uint64_t whole)
{
    if (!t.percent)
        return Valued{static_cast<double>(count), std::to_string(count)};
    if (whole == 0)
        return std::nullopt;
    double percent = 100.0 * static_cast<double>(count) / static_cast<double>(whole);
    return Valued{percent,
                  number_text(percent, Shown::kPercent) + " (" + std::to_string(count) + " of " +
                      std::to_string(whole) + ")",
                  Shown::kPercent};
}

// The value of one class's figure in one row, or nothing when it can't be had. `trends` may be
// null, as it is for the baseline's side of a change; slopes and reaches then have no value.
std::optional<Valued> class_valued(const Threshold& t, const RowFigures& row, int bit,
                                   const std::vector<TrendFigures>* trends)
{
    const ClassFigures& c = row.classes[bit];
    // Holds for n as well: a class without pulses gives no candidate, so "n < 5" isn't broken by
    // it.
    if (c.n == 0)
        return std::nullopt;
    if (t.figure == "n")
        return count_valued(t, c.n, 0);
    if (t.figure == "outside")
        return count_valued(t, c.outside, c.n);
    if (t.figure == "misread")
        return count_valued(t, c.misread, c.n);
    size_t reaches = t.figure.find(".reaches");
    if (reaches != std::string::npos) {
        if (!trends)
            return std::nullopt;
        // The trend is looked up under the figure it follows: "p99.9.reaches" is cut to "p99.9". A
        // trend that doesn't point at a bound is passed over, so it can't break a limit on the
        // time left.
        std::string figure = t.figure.substr(0, reaches);
        for (const TrendFigures& trend : *trends)
            if (trend.row == row.name && trend.bit == bit && trend.figure == figure &&
                trend.points_at_bound) {
                // From the capture's end; 0 once the line has met the bound.
                double after = std::max(0.0, trend.crossing_s - trend.end_s);
                return Valued{after, duration_text(after) + " after the end, at " +
                                         clock_text(trend.crossing_s)};
            }
        return std::nullopt;
    }
    size_t slope = t.figure.find(".slope");
    if (slope != std::string::npos) {
        if (!trends)
            return std::nullopt;
        // Cut as for the reaches, but a slope counts only when its trend has at least two
        // intervals.
        std::string figure = t.figure.substr(0, slope);
        for (const TrendFigures& trend : *trends)
            if (trend.row == row.name && trend.bit == bit && trend.figure == figure &&
                trend.intervals >= 2)
                return Valued{trend.slope_us_per_hour,
                              number_text(trend.slope_us_per_hour, Shown::kSlope)};
        return std::nullopt;
    }
    // Set by one branch or the other before it is used; "margin" is worked out here as the smaller
    // of the two sides, and the remaining names go to class_figure, whose refusal returns before v
    // is read.
    double v;
    if (t.figure == "margin")
        v = std::min(c.low_margin_us, c.high_margin_us);
    else if (!class_figure(c, t.figure, &v))
        return std::nullopt;
    return Valued{v, number_text(v, Shown::kWidth), Shown::kWidth};
}

// Expects a figure whose scope is a row's, with the last return standing for "pulses". A row
// without a verdict gives nothing, so even "verdict != ok" passes it by.
std::optional<Valued> row_valued(const Threshold& t, const RowFigures& row)
{
    if (t.figure == "verdict") {
        if (row.verdict == Verdict::kNone)
            return std::nullopt;
        return Valued{static_cast<double>(row.verdict), verdict_name(row.verdict)};
    }
    if (t.figure == "words")
        return count_valued(t, row.words, 0);
    if (t.figure == "flagged")
        return count_valued(t, row.flagged, row.words);
    if (t.figure == "flagged_clean")
        return count_valued(t, row.flagged_clean, row.words);
    if (t.figure == "spikes")
        return count_valued(t, row.spikes, row.pulses);
    return count_valued(t, row.pulses, 0);
}

std::optional<Valued> bus_valued(const Threshold& t, const BusFigures& b,
                                 const BusFigures* baseline)
{
    // Summed over the rows, while the bus's other counts are read from its own totals.
    uint64_t flagged_clean = 0;
    for (const RowFigures& row : b.rows)
        flagged_clean += row.flagged_clean;
    const std::string& f = t.figure;
    if (f == "appeared" || f == "vanished") {
        if (!baseline)
            return std::nullopt;
        // The baseline goes first, so what appeared is in the capture now and not in the baseline.
        BaselineChanges changes = baseline_changes(*baseline, b);
        const std::vector<std::string>& names =
            f == "appeared" ? changes.appeared : changes.vanished;
        std::string text = std::to_string(names.size());
        // Builds "2 (0x31, 0x33)": the first name opens the bracket and the last closes it, and
        // with no names the text is just "0".
        for (size_t i = 0; i < names.size(); i++)
            text += (i ? ", " : " (") + names[i] + (i + 1 == names.size() ? ")" : "");
        return Valued{static_cast<double>(names.size()), text};
    }
    struct Count {
        const char* name;
        uint64_t count, whole;
    };
    const Count counts[] = {{"words", b.words, 0},
                            {"flagged", b.flagged, b.words},
                            {"flagged_clean", flagged_clean, b.words},
                            {"spikes", b.spikes, b.pulses},
                            {"pulses", b.pulses, 0},
                            {"synclost", b.sync_losses, 0},
                            {"resets", b.resets, 0},
                            {"syncs", b.syncs, 0},
                            {"missed", b.missed, b.pulses},
                            {"unattributed", b.unattributed, b.pulses}};
    for (const Count& c : counts)
        if (f == c.name)
            return count_valued(t, c.count, c.whole);
    return std::nullopt;
}

// A change from the baseline's figure, as a magnitude in the same unit.
std::optional<Valued> changed(const std::optional<Valued>& now, const std::optional<Valued>& then)
{
    // A figure missing on either side gives no change, rather than a change from 0.
    if (!now || !then)
        return std::nullopt;
    // Without a sign, so a limit on a change catches moves both ways: 310.0 to 316.4 us and back
    // are both 6.4 us. Between percentages it is the difference in points, 0.3% to 0.8% being 0.5.
    double change = std::fabs(now->value - then->value);
    // The two figures bare, so that the line stays short.
    return Valued{change,
                  "changed " + number_text(change, now->shown) + ": " +
                      number_text(then->value, now->shown, false) + " to " +
                      number_text(now->value, now->shown, false),
                  now->shown};
}

// Names the figure for the report, as in "0x33 one max". The bus's row is left out, as its figures
// need no row to be understood.
std::string head(const std::string& row, int bit, const std::string& figure)
{
    std::string text = row == "bus" ? "" : row + " ";
    if (bit >= 0)
        text += class_word(bit) + std::string(" ");
    return text + figure;
}

}  // namespace

// Clears the threshold first, so nothing of an earlier parse remains. After a refusal it holds
// whatever was read up to that point and only the refusal is of use.
bool threshold_parse(const std::string& text, Threshold* threshold, ThresholdRefusal* refusal)
{
    *threshold = Threshold{};
    return Parser(text, threshold, refusal).parse();
}

// Works in two passes: every value the threshold applies to becomes a candidate, then those that
// meet the comparison are counted and the worst is reported. The threshold must come from a
// successful parse, as the figure's table entry is dereferenced. `held` is set when the condition
// came true, that is, when the limit was broken.
ThresholdResult threshold_check(const Threshold& t, const BusFigures& now,
                                const std::vector<TrendFigures>& trends, const BusFigures* baseline)
{
    ThresholdResult result;
    std::vector<Candidate> candidates;
    // Values that couldn't be had are dropped here, so a missing figure can't break a threshold.
    auto consider = [&](const std::string& row, int bit, const std::optional<Valued>& v) {
        if (v)
            candidates.push_back({row, bit, v->value, head(row, bit, t.figure) + " " + v->text});
    };
    // Returning here is what lets the changed branches below dereference the baseline.
    if (t.changed && !baseline) {
        result.note = "no baseline to compare with";
        return result;
    }
    if (t.row == "bus") {
        std::optional<Valued> v = bus_valued(t, now, baseline);
        consider("bus", -1, t.changed ? changed(v, bus_valued(t, *baseline, nullptr)) : v);
    } else {
        bool any = t.row == "any";
        bool found = false;
        for (const RowFigures& row : now.rows) {
            // "any" covers the rows of addresses alone; sync, unattributed and few are checked
            // only when named.
            if (any ? !row.address : row.name != t.row)
                continue;
            // Set before the baseline's row is looked for, so a row new since the baseline is
            // skipped without a note that it is absent.
            found = true;
            const RowFigures* then = baseline ? baseline->row(row.name) : nullptr;
            if (t.changed && !then)
                continue;
            bool of_class = t.figure != "verdict" && find_figure(t.figure)->scope == Scope::kClass;
            if (!of_class) {
                std::optional<Valued> v = row_valued(t, row);
                consider(row.name, -1, t.changed ? changed(v, row_valued(t, *then)) : v);
                continue;
            }
            // Without a class in the threshold both are considered, each as its own candidate.
            for (int bit = 0; bit < 2; bit++) {
                if (t.bit >= 0 && bit != t.bit)
                    continue;
                std::optional<Valued> v = class_valued(t, row, bit, &trends);
                consider(row.name, bit,
                         t.changed ? changed(v, class_valued(t, *then, bit, nullptr)) : v);
            }
        }
        if (!found)
            result.note =
                any ? "no address has a row in this capture" : t.row + " is not in this capture";
    }
    const Candidate* worst = nullptr;
    for (const Candidate& c : candidates) {
        if (!compare(c.value, t.op, t.value))
            continue;
        result.broken++;
        bool above = t.op == ThresholdOp::kGreater || t.op == ThresholdOp::kGreaterEqual;
        bool below = t.op == ThresholdOp::kLess || t.op == ThresholdOp::kLessEqual;
        // The worst is the farthest beyond the limit: for "max > 310us" with 312, 316.4 and 305,
        // two break it and 316.4 is reported, with "(and 1 more)". For = and != there is no
        // farther side, and the first in row order stays; ties also keep the first.
        if (!worst || (above && c.value > worst->value) || (below && c.value < worst->value))
            worst = &c;
    }
    if (!worst)
        return result;
    result.held = true;
    result.row = worst->row;
    result.bit = worst->bit;
    result.figure = worst->value;
    result.broken_by = worst->text;
    if (result.broken > 1)
        result.broken_by += " (and " + std::to_string(result.broken - 1) + " more)";
    return result;
}
