// SPDX-License-Identifier: GPL-3.0-or-later
// The VCD header read: timescale, scopes and variables, the line chosen, faults with their line.
#include "platform/host/input/vcd_header.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "platform/host/console/console.h"
#include "platform/host/input/input_signatures.h"

namespace {

// Longest identifier a $var may declare (a value change is one byte more).
constexpr size_t kMaxIdentifier = kKeep - 1;
// Bytes of a variable's name or path quoted in a message.
constexpr size_t kNameQuoteMax = 120;
// The 1-bit variables a message lists when the line's name matches none.
constexpr size_t kListed = 10;
// The widest vector whose bit can be the line: a value of it, its 'b' and
// its digits, is a token that is kept whole.
constexpr uint64_t kWidestLineVector = kKeep - 1;
// Variable sizes are counted up to this, past any real one.
constexpr uint64_t kSizeCap = uint64_t(1) << 40;

// Whether the kept bytes of `t` have one that text does not (a control
// character other than white space).
bool has_control_byte(const Token& t)
{
    for (size_t i = 0; i < t.shown; ++i) {
        uint8_t c = uint8_t(t.text[i]);
        if (c < 0x20 || c == 0x7f)
            return true;
    }
    return false;
}

// The bytes of a header's first word shown, where it is no keyword: none of
// a text in UTF-8 or any 8-bit code page begins a VCD header.
bool has_high_byte(const Token& t)
{
    for (size_t i = 0; i < t.shown; ++i)
        if (uint8_t(t.text[i]) >= 0x80)
            return true;
    return false;
}

#ifdef QARNBUS_HAVE_LIBSIGROK
constexpr const char* kNotText =
    "binary data, not VCD (raw samples?)\n"
    "read them with --input-format=binary:numchannels=N:samplerate=R";
#else
constexpr const char* kNotText =
    "binary data, not VCD (raw samples?)\n"
    "convert: sigrok-cli -I binary:numchannels=N:samplerate=R -i FILE -O vcd";
#endif

// A signed decimal index, all of `text`.
bool parse_index(std::string_view text, int64_t* index)
{
    bool negative = !text.empty() && text[0] == '-';
    if (negative)
        text.remove_prefix(1);
    if (text.empty() || text.size() > 18)
        return false;
    int64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + (c - '0');
    }
    *index = negative ? -v : v;
    return true;
}

// A vector's range, "[7:0]", "[0:7]", "[15:8]": the indices of its
// leftmost and rightmost bits.  False, for anything else.
bool parse_range(std::string_view range, int64_t* left, int64_t* right)
{
    if (range.size() < 5 || range.front() != '[' || range.back() != ']')
        return false;
    range = range.substr(1, range.size() - 2);
    size_t colon = range.find(':');
    return colon != std::string_view::npos && parse_index(range.substr(0, colon), left) &&
           parse_index(range.substr(colon + 1), right);
}

// The header being read, and the choice of the line.  The scope path of the
// declarations is kept as declared and with the backslash of escaped names
// taken off, with the sizes of both before each open scope.
class HeaderReader {
public:
    HeaderReader(VcdScanner& in, std::string_view line_name, VcdDeclarations& out,
                 LineChoice& choice, const CaptureCopy* copy)
        : in_(in), out_(out), choice_(choice), copy_(copy)
    {
        choice_ = {"", std::string(line_name), 0, 0};
    }

    bool header();

private:
    bool binary_input();
    bool timescale(uint64_t at);
    bool var(uint64_t at);
    bool scope(uint64_t at);
    void copy_word(int i, const Token& t);
    void one_bit_var(bool new_id);
    void vector_var(uint64_t width, uint64_t at);
    void take_line(std::string shown);
    std::string var_path() const;
    std::string scoped(std::string reference) const;
    template <class Names>
    bool names_var(Names names) const;
    bool names_reference(std::string_view name) const;
    std::string no_line_named() const;

    VcdScanner& in_;
    VcdDeclarations& out_;
    LineChoice& choice_;
    const CaptureCopy* copy_;
    bool have_line_ = false;
    bool took_line_ = false;  // the $var just read is the line
    std::string scope_path_;
    std::string scope_plain_;
    std::vector<std::pair<size_t, size_t>> scope_ends_;
    // The 1-bit variables (not reals nor events) so far: declarations, and
    // the paths of the first kListed.  choice_.candidates counts the
    // distinct identifiers.
    uint64_t one_bit_vars_ = 0;
    std::vector<std::string> one_bit_paths_;
    // The $var being read: identifier, reference, bit select or range.
    std::string var_id_;
    std::string var_ref_;
    std::string var_range_;
    // The first vector the line's name names without a bit, for the fault
    // when it names nothing else.
    std::string too_wide_;
    // Every $var's and $scope's words, for the copy: type, size,
    // identifier, reference, range; a scope's type and name.
    std::string copied_[5];
};

// At the input's start: true, the capture failed, when the first bytes are
// those of a format that is not VCD.  Reads on only while the bytes in hand
// could still begin one.
bool HeaderReader::binary_input()
{
    for (;;) {
        bool open;
        const InputSignature* s =
            input_signature(std::string_view(in_.pos, size_t(in_.end - in_.pos)), &open);
        if (s) {
            in_.fail_whole(1, s->what);
            return true;
        }
        const char* keep = in_.pos;
        if (!open || in_.fill(keep) != VcdScanner::Fill::kMore)
            return false;
    }
}

bool HeaderReader::header()
{
    if (binary_input())
        return false;
    bool any = false;
    Token t;
    for (;;) {
        if (!in_.skip_space(true)) {
            if (in_.state.ended)
                return false;
            if (any)
                in_.fail(in_.last_line, one_bit_vars_ > 0 ? "end of input in the header"
                                                          : "no 1-bit variable in the header");
            in_.state.ended = true;
            return false;
        }
        t = in_.token();
        if (in_.state.ended)  // a key ended the input inside the token
            return false;
        // Bytes that no text has, at the start: not VCD, and not cut off,
        // most likely a logic analyzer's raw samples.
        if (!any && (has_control_byte(t) || (t.text[0] != '$' && has_high_byte(t)))) {
            in_.fail_whole(t.line, kNotText);
            return false;
        }
        any = true;
        Keyword k = t.keyword();
        switch (k) {
        case Keyword::kDate:
        case Keyword::kVersion:
        case Keyword::kComment:
            if (!in_.skip_block(k, t.line))
                return false;
            break;
        case Keyword::kScope:
            if (!scope(t.line))
                return false;
            break;
        case Keyword::kUpscope:
            if (!in_.skip_declaration(k, t.line))
                return false;
            if (copy_)
                copy_->upscope();
            if (!scope_ends_.empty()) {
                scope_path_.resize(scope_ends_.back().first);
                scope_plain_.resize(scope_ends_.back().second);
                scope_ends_.pop_back();
            }
            break;
        case Keyword::kTimescale:
            if (!timescale(t.line))
                return false;
            break;
        case Keyword::kVar:
            if (!var(t.line))
                return false;
            break;
        case Keyword::kEnd:  // stray, as after some converters' $version
            break;
        case Keyword::kEnddefinitions: {
            uint64_t at = t.line;
            if (!in_.skip_block(k, at))
                return false;
            if (!have_line_) {
                in_.fail(at, !too_wide_.empty()  ? too_wide_
                             : one_bit_vars_ > 0 ? no_line_named()
                                                 : "no 1-bit variable in the header");
                return false;
            }
            if (std::string fault = copy_ ? copy_->declared() : std::string(); !fault.empty()) {
                in_.fail(at, fault);
                return false;
            }
            return true;
        }
        case Keyword::kDumpvars:
        case Keyword::kDumpall:
        case Keyword::kDumpon:
        case Keyword::kDumpoff:
            in_.fail(t.line, "unexpected " + quote(t) + " in the header");
            return false;
        case Keyword::kNone:
            if (t.text[0] == '$')
                in_.fail(t.line, "not a VCD keyword " + quote(t));
            else
                in_.fail(t.line, "unexpected " + quote(t) + " in the header");
            return false;
        }
    }
}

// $timescale 1 us $end, 10ns, or "\n\t1ps\n" (after the keyword at line `at`).
bool HeaderReader::timescale(uint64_t at)
{
    Token t;
    if (!in_.next(t, false))
        return in_.not_closed(Keyword::kTimescale, at);
    std::string_view s = t.view();
    size_t digits = 0;
    while (digits < s.size() && s[digits] >= '0' && s[digits] <= '9')
        ++digits;
    std::string_view count = s.substr(0, digits);
    int exponent;
    if (count == "1") {
        exponent = 0;
    } else if (count == "10") {
        exponent = 1;
    } else if (count == "100") {
        exponent = 2;
    } else {
        in_.fail(t.line, "bad timescale " + quote(t));
        return false;
    }
    std::string_view unit = s.substr(digits);
    if (unit.empty()) {
        if (!in_.next(t, false))
            return in_.not_closed(Keyword::kTimescale, at);
        unit = t.view();
    }
    static constexpr struct {
        std::string_view name;
        int exponent;  // of 10, in ns
    } kUnits[] = {{"s", 9}, {"ms", 6}, {"us", 3}, {"ns", 0}, {"ps", -3}, {"fs", -6}};
    bool known = false;
    if (!t.cut) {
        for (const auto& u : kUnits) {
            if (unit.size() == u.name.size() &&
                std::equal(unit.begin(), unit.end(), u.name.begin(),
                           [](char a, char b) { return (a | 0x20) == b; })) {
                exponent += u.exponent;
                known = true;
            }
        }
    }
    if (!known) {
        in_.fail(t.line, "bad timescale " + quote(t));
        return false;
    }
    if (!in_.next(t, false))
        return in_.not_closed(Keyword::kTimescale, at);
    if (!t.is("$end")) {
        in_.fail(t.line, "bad timescale " + quote(t));
        return false;
    }
    out_.mul = out_.div = 1;
    for (; exponent > 0; --exponent)
        out_.mul *= 10;
    for (; exponent < 0; ++exponent)
        out_.div *= 10;
    return true;
}

// $var type size identifier reference [range] $end (after the keyword at
// line `at`).
bool HeaderReader::var(uint64_t at)
{
    Token t;
    auto part = [&]() {
        if (!in_.next(t, false))
            return in_.not_closed(Keyword::kVar, at);
        if (t.is("$end")) {
            in_.fail(t.line, "incomplete $var");
            return false;
        }
        return true;
    };
    if (!part())
        return false;
    copy_word(0, t);
    bool analog = t.is("real") || t.is("realtime") || t.is("real_parameter") || t.is("event") ||
                  t.is("string");
    if (!part())
        return false;
    if (t.cut || !(kClasses[t.text[0]] & kDigit) || !(t.tail_classes() & kDigit)) {
        in_.fail(t.line, "bad variable size " + quote(t));
        return false;
    }
    copy_word(1, t);
    bool one_bit = t.view().find_first_not_of('0') == t.shown - 1 && t.last == '1';
    uint64_t width = 0;
    for (char c : t.view())
        width = width < kSizeCap ? width * 10 + uint64_t(c - '0') : width;
    if (!part())
        return false;
    if (t.size > kMaxIdentifier) {
        in_.fail(t.line, "identifier too long " + quote(t));
        return false;
    }
    if (!(kClasses[t.text[0]] & kPrint) || !(t.tail_classes() & kPrint)) {
        in_.fail(t.line, "bad identifier " + quote(t));
        return false;
    }
    copy_word(2, t);
    if (copy_) {
        copied_[3].clear();
        copied_[4].clear();
    }
    // A vector matters only as the variable of a bit that the line's name
    // names.
    bool vector = !analog && !one_bit && width > 1 && !choice_.name.empty();
    bool candidate = one_bit && !analog;
    bool new_id = candidate && !out_.ids.has(t.view());
    if (candidate || vector) {
        var_id_.assign(t.view());
        var_ref_.clear();
        var_range_.clear();
    }
    out_.ids.add(t.view());
    int words = 0;
    for (;;) {
        if (!in_.next(t, false))
            return in_.not_closed(Keyword::kVar, at);
        if (t.is("$end"))
            break;
        if (t.keyword() != Keyword::kNone)
            return in_.not_closed(Keyword::kVar, at);
        if (candidate || vector)
            (words == 0 ? var_ref_ : var_range_).append(t.view());
        if (copy_)
            copied_[words == 0 ? 3 : 4].append(t.view());
        ++words;
    }
    if (words == 0) {
        in_.fail(t.line, "incomplete $var");
        return false;
    }
    took_line_ = false;
    if (candidate)
        one_bit_var(new_id);
    else if (vector)
        vector_var(width, at);
    if (copy_)
        copy_->var({copied_[0], copied_[1], copied_[2], copied_[3], copied_[4], took_line_});
    return !in_.state.ended;
}

// Keeps word `i` of a declaration for the copy.
void HeaderReader::copy_word(int i, const Token& t)
{
    if (copy_)
        copied_[i].assign(t.view());
}

// $scope module name $end (after the keyword at line `at`): the name joins
// the scope path until its $upscope.
bool HeaderReader::scope(uint64_t at)
{
    scope_ends_.emplace_back(scope_path_.size(), scope_plain_.size());
    Token t;
    if (copy_) {
        copied_[0].clear();
        copied_[1].clear();
    }
    for (int words = 0;; ++words) {
        if (!in_.next(t, false))
            return in_.not_closed(Keyword::kScope, at);
        if (t.is("$end")) {
            if (copy_)
                copy_->scope(copied_[0], copied_[1]);
            return true;
        }
        if (t.keyword() != Keyword::kNone)
            return in_.not_closed(Keyword::kScope, at);
        if (words < 2)
            copy_word(words, t);
        if (words != 1)
            continue;
        std::string_view name = t.view();
        if (!scope_path_.empty()) {
            scope_path_ += '.';
            scope_plain_ += '.';
        }
        scope_path_ += name;
        if (name.size() > 1 && name[0] == '\\')
            name.remove_prefix(1);
        scope_plain_ += name;
    }
}

// The 1-bit variable just declared: the line if it is the first, or the
// first that the line's name names.
void HeaderReader::one_bit_var(bool new_id)
{
    ++one_bit_vars_;
    if (new_id)
        ++choice_.candidates;
    if (choice_.name.empty()) {
        if (!have_line_)
            take_line(var_ref_ + var_range_);
        return;
    }
    if (one_bit_paths_.size() < kListed)
        one_bit_paths_.push_back(var_path());
    if (!names_var([this](std::string_view name) { return names_reference(name); }))
        return;
    if (!have_line_)
        take_line(var_path());
    else if (var_id_ != out_.line_id)
        ++choice_.other_matches;
}

// The vector just declared, `width` bits wide (its $var at line `at`): the
// line if the line's name names one of its bits ("gpio[3]", in its range)
// and no variable before.
void HeaderReader::vector_var(uint64_t width, uint64_t at)
{
    std::string_view ref = var_ref_;
    std::string_view range = var_range_;
    size_t open = ref.find('[');
    if (range.empty() && open != std::string_view::npos && open > 0 && ref.back() == ']') {
        range = ref.substr(open);  // "gpio[7:0]" as one word
        ref = ref.substr(0, open);
    }
    int64_t left = int64_t(std::min(width, kSizeCap)) - 1;
    int64_t right = 0;
    parse_range(range, &left, &right);
    int64_t index = 0;
    bool bare = false;
    bool outside = false;  // a bit named that the vector does not have
    int64_t outside_index = 0;
    auto names_bit = [&](std::string_view name) {
        for (std::string_view as : {ref, ref.substr(ref.size() > 1 && ref[0] == '\\' ? 1 : 0)}) {
            if (!name.starts_with(as))
                continue;
            std::string_view rest = name.substr(as.size());
            bare = bare || rest.empty();
            if (rest.size() < 3 || rest.front() != '[' || rest.back() != ']' ||
                !parse_index(rest.substr(1, rest.size() - 2), &index))
                continue;
            if (index >= std::min(left, right) && index <= std::max(left, right) &&
                uint64_t(index > right ? index - right : right - index) < width)
                return true;
            outside = true;
            outside_index = index;
        }
        return false;
    };
    if (!names_var(names_bit)) {
        if ((bare || outside) && too_wide_.empty())
            too_wide_ = bare
                            ? line_too_wide(choice_.name, width, (left + right) / 2)
                            : line_bit_outside(
                                  std::string_view(choice_.name).substr(0, choice_.name.rfind('[')),
                                  outside_index, left, right);
        return;
    }
    uint64_t bit = uint64_t(index > right ? index - right : right - index);
    if (have_line_) {
        if (var_id_ != out_.line_id || !out_.line_in_vector || bit != out_.line_bit)
            ++choice_.other_matches;
        return;
    }
    std::string shown = scoped(std::string(ref) + "[" + std::to_string(index) + "]");
    if (width > kWidestLineVector) {
        in_.fail(at, quote(shown, false, kNameQuoteMax) + " is a bit of a vector of " +
                         std::to_string(width) + " bits: the line can be a bit of one of at most " +
                         std::to_string(kWidestLineVector));
        return;
    }
    take_line(std::move(shown));
    out_.line_in_vector = true;
    out_.line_bit = bit;
    out_.scalar_id.clear();
}

void HeaderReader::take_line(std::string shown)
{
    out_.line_id = var_id_;
    out_.scalar_id = var_id_;
    have_line_ = true;
    took_line_ = true;
    choice_.shown = std::move(shown);
}

std::string HeaderReader::var_path() const
{
    return scoped(var_ref_ + var_range_);
}

std::string HeaderReader::scoped(std::string reference) const
{
    return scope_path_.empty() ? reference : scope_path_ + '.' + reference;
}

// Whether the line's name names the variable just declared, by its
// reference alone or after its scope path, as declared or unescaped:
// `names` tells whether a name without the path names it.
template <class Names>
bool HeaderReader::names_var(Names names) const
{
    std::string_view name = choice_.name;
    if (names(name))
        return true;
    for (std::string_view path : {std::string_view(scope_path_), std::string_view(scope_plain_)}) {
        if (!path.empty() && name.size() > path.size() && name.starts_with(path) &&
            name[path.size()] == '.' && names(name.substr(path.size() + 1)))
            return true;
    }
    return false;
}

// Whether `name` is the reference of the variable just declared, alone or
// with its bit select, with or without an escaped name's backslash.
bool HeaderReader::names_reference(std::string_view name) const
{
    std::string_view ref = var_ref_;
    auto names = [&](std::string_view as) {
        if (!name.starts_with(as))
            return false;
        std::string_view rest = name.substr(as.size());
        return rest.empty() || rest == var_range_;
    };
    return names(ref) || (ref.size() > 1 && ref[0] == '\\' && names(ref.substr(1)));
}

// The fault of a header with 1-bit variables, none of them named by the
// line's name.
// The fault, and on a line of its own within 80 columns the nearest of the
// header's 1-bit variables when one is near, else as many as fit.
std::string HeaderReader::no_line_named() const
{
    std::string s = "no 1-bit variable named " + quote(choice_.name, false, kNameQuoteMax) + "\n";
    // The nearest path, or the nearest name at the end of one (D3 for d3)
    // where no other path ends in it.
    std::vector<std::string_view> paths(one_bit_paths_.begin(), one_bit_paths_.end());
    std::string_view near = nearest_name(choice_.name, paths);
    if (near.empty()) {
        std::vector<std::string_view> names;
        for (std::string_view path : paths)
            names.push_back(path.substr(path.rfind('.') + 1));
        std::string_view name = nearest_name(choice_.name, names);
        if (!name.empty() && std::count(names.begin(), names.end(), name) == 1)
            near = name;
    }
    if (!near.empty())
        return s + "did you mean " + line_option(near) + "?";
    constexpr size_t kColumns = 80 - 9;  // after "qarnbus: "
    auto with_more = [&](const std::string& listed, size_t shown) {
        return shown < one_bit_vars_
                   ? listed + " and " + std::to_string(one_bit_vars_ - shown) + " more"
                   : listed;
    };
    std::string listed = "the header has " + quote(one_bit_paths_[0], false, kNameQuoteMax);
    size_t shown = 1;
    for (; shown < one_bit_paths_.size(); ++shown) {
        std::string longer = listed + ", " + quote(one_bit_paths_[shown], false, kNameQuoteMax);
        if (with_more(longer, shown + 1).size() > kColumns)
            break;
        listed = longer;
    }
    return s + with_more(listed, shown);
}

}  // namespace

bool read_vcd_header(VcdScanner& in, std::string_view line_name, VcdDeclarations& out,
                     LineChoice& choice, const CaptureCopy* copy)
{
    return HeaderReader(in, line_name, out, choice, copy).header();
}
