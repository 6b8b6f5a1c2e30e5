// SPDX-License-Identifier: GPL-3.0-or-later
// The summary's JSON document written through nlohmann-json, and a summary read back as a baseline.
#include "platform/host/outputs/summary_json.h"

#include <cmath>

#include <nlohmann/json.hpp>

using Json = nlohmann::ordered_json;

namespace {

// Indexed by the bit, 0 or 1. The same keys are written and looked up again in a baseline, so a
// changed key makes older summaries read as if they had no such class.
constexpr const char* kClassKeys[2] = {"zero", "one"};

// Ties a JSON key to a member of ClassFigures. One of the two pointers is set and the other null;
// the loops test `width` to tell a width, which is rounded, from a count, which is written whole.
struct ClassKey {
    const char* key;
    double ClassFigures::*width;
    uint64_t ClassFigures::*count;
};

// The class figures' keys, in the document's order.
const ClassKey kClassFields[] = {
    {"n", nullptr, &ClassFigures::n},
    {"min_us", &ClassFigures::min_us, nullptr},
    {"p001_us", &ClassFigures::p001_us, nullptr},
    {"median_us", &ClassFigures::median_us, nullptr},
    {"p999_us", &ClassFigures::p999_us, nullptr},
    {"max_us", &ClassFigures::max_us, nullptr},
    {"low_margin_us", &ClassFigures::low_margin_us, nullptr},
    {"high_margin_us", &ClassFigures::high_margin_us, nullptr},
    {"outside", nullptr, &ClassFigures::outside},
    {"misread", nullptr, &ClassFigures::misread},
};

// The same for the plain counts of a row, which need no rounding.
struct RowKey {
    const char* key;
    uint64_t RowFigures::*count;
};

// Used by row_json() to write and by summary_json_read() to read, so an entry added here is
// handled both ways.
const RowKey kRowCounts[] = {
    {"pulses", &RowFigures::pulses},   {"words", &RowFigures::words},
    {"flagged", &RowFigures::flagged}, {"flagged_clean", &RowFigures::flagged_clean},
    {"spikes", &RowFigures::spikes},
};

// Widths to the nanosecond, as the figures are: no binary noise in the text.
double rounded(double v, double scale = 1000)
{
    // With the default scale 12.34567 becomes 12345.67, then 12346, then 12.346.
    return std::round(v * scale) / scale;
}

double seconds(uint64_t ns)
{
    return static_cast<double>(ns) / 1e9;
}

Json class_json(const ClassFigures& c)
{
    // A class without pulses is null, not an object of zeros; the reader skips it and leaves that
    // class as constructed.
    if (c.n == 0)
        return nullptr;
    Json j = Json::object();
    for (const ClassKey& f : kClassFields) {
        if (f.width)
            j[f.key] = rounded(c.*f.width);
        else
            j[f.key] = c.*f.count;
    }
    return j;
}

Json row_json(const RowFigures& r)
{
    Json j = Json::object();
    j["row"] = r.name;
    j["address"] = r.address;
    for (const RowKey& k : kRowCounts)
        j[k.key] = r.*k.count;
    // No verdict is written as null, and the reader looks up a verdict only from a string, so null
    // comes back as the default.
    j["verdict"] = r.verdict == Verdict::kNone ? Json(nullptr) : Json(verdict_name(r.verdict));
    j["reason"] = r.reason;
    for (int bit = 0; bit < 2; bit++)
        j[kClassKeys[bit]] = class_json(r.classes[bit]);
    return j;
}

Json trend_json(const TrendFigures& t)
{
    Json j = Json::object();
    j["row"] = t.row;
    // t.bit must be 0 or 1 here, as it indexes the two class keys.
    j["class"] = kClassKeys[t.bit];
    j["figure"] = t.figure;
    j["intervals"] = t.intervals;
    j["slope_us_per_h"] = rounded(t.slope_us_per_hour);
    j["slope_error_us_per_h"] = rounded(t.slope_error_us_per_hour);
    j["first_s"] = rounded(t.first_s);
    j["last_s"] = rounded(t.last_s);
    j["end_us"] = rounded(t.end_value_us);
    // A trend that does not point at a bound has no crossing to tell, so it ends here with a null
    // bound and the fields below are left unwritten.
    if (!t.points_at_bound) {
        j["bound"] = nullptr;
        return j;
    }
    Json bound = Json::object();
    bound["side"] = t.upper ? "upper" : "lower";
    bound["us"] = t.bound_us;
    bound["crossing_s"] = rounded(t.crossing_s);
    bound["crossed"] = t.crossed;
    j["bound"] = bound;
    return j;
}

Json baseline_json(const SummaryDocument& doc)
{
    // Null tells a run without a baseline from one whose baseline shows no change, which has an
    // object with an empty list.
    if (!doc.baseline)
        return nullptr;
    BaselineChanges changes = baseline_changes(*doc.baseline, *doc.figures);
    Json j = Json::object();
    j["file"] = doc.baseline_name;
    j["appeared"] = changes.appeared;
    j["vanished"] = changes.vanished;
    Json list = Json::array();
    for (const FigureChange& c : changes.figures) {
        Json change = Json::object();
        change["row"] = c.row;
        change["class"] = kClassKeys[c.bit];
        change["figure"] = c.figure;
        change["then"] = rounded(c.then);
        change["now"] = rounded(c.now);
        // Rounded from the exact difference, so it can differ in the last digit from the two
        // figures as written: 1.0004 and 2.0006 give 1.0 and 2.001, but a change of 1.0.
        change["change"] = rounded(c.now - c.then);
        list.push_back(change);
    }
    j["changes"] = list;
    return j;
}

// Makes a missing text null in the document, so that a script need not test for an empty string.
Json or_null(const std::string& s)
{
    return s.empty() ? Json(nullptr) : Json(s);
}

Json thresholds_json(const SummaryDocument& doc)
{
    Json list = Json::array();
    for (size_t i = 0; i < doc.thresholds->size(); i++) {
        // Results are matched to thresholds by position: the two lists must be in the same order,
        // with a result for each threshold.
        const ThresholdResult& r = (*doc.results)[i];
        Json j = Json::object();
        j["expression"] = (*doc.thresholds)[i].text;
        j["held"] = r.held;
        j["broken_by"] = or_null(r.broken_by);
        // Row, class and figure are given only for a result with `held` set. A negative bit means
        // no class, and is tested before it can index the keys.
        j["row"] = r.held ? or_null(r.row) : Json(nullptr);
        j["class"] = r.held && r.bit >= 0 ? Json(kClassKeys[r.bit]) : Json(nullptr);
        j["figure"] = r.held ? Json(rounded(r.figure)) : Json(nullptr);
        j["broken"] = r.broken;
        j["note"] = or_null(r.note);
        list.push_back(j);
    }
    return list;
}

// --against's figures, or null without it.
Json against_json()
{
    // The association results are asked for only once they are ready; until then the whole section
    // is null.
    if (!association_ready())
        return nullptr;
    uint64_t before = 0, after = 0;
    association_window(&before, &after);
    Json rows = Json::array();
    for (const Association& a : association_results()) {
        Json r = Json::object();
        r["channel"] = a.channel;
        r["kind"] = fault_kind_name(a.kind);
        r["near"] = a.near;
        r["events"] = a.events;
        // Six decimals instead of three: a chance of 0.000123 would otherwise be written as 0.
        r["chance"] = rounded(a.chance, 1e6);
        r["expected"] = rounded(a.expected);
        // JSON has no infinity or NaN, so a ratio or logarithm that is not finite becomes null.
        r["ratio"] = std::isfinite(a.ratio) ? Json(rounded(a.ratio)) : Json(nullptr);
        r["log10_p"] = std::isfinite(a.log10_p) ? Json(rounded(a.log10_p)) : Json(nullptr);
        r["associated"] = a.associated;
        // With no event near, there are no delays to take a median or percentiles of, so the three
        // are null instead of a misleading 0. Otherwise ns become us: 2500 gives 2.5.
        bool delays = a.near > 0;
        r["delay_median_us"] =
            delays ? Json(rounded(static_cast<double>(a.median_ns) / 1e3)) : Json(nullptr);
        r["delay_p10_us"] =
            delays ? Json(rounded(static_cast<double>(a.p10_ns) / 1e3)) : Json(nullptr);
        r["delay_p90_us"] =
            delays ? Json(rounded(static_cast<double>(a.p90_ns) / 1e3)) : Json(nullptr);
        rows.push_back(r);
    }
    Json j = Json::object();
    j["before_us"] = rounded(static_cast<double>(before) / 1e3);
    j["after_us"] = rounded(static_cast<double>(after) / 1e3);
    j["channels"] = association_channels();
    j["associations"] = rows;
    return j;
}

}  // namespace

// Gathers the sections in the order they are to appear, since ordered_json keeps the order of
// insertion. The identity, figures, trends, thresholds and results are dereferenced without a test
// and must be set; only the baseline may be absent.
std::string summary_json_text(const SummaryDocument& doc)
{
    const RunIdentity& id = *doc.identity;
    const BusFigures& b = *doc.figures;
    Json j = Json::object();
    j["format"] = kSummaryFormat;
    j["program"] = {{"name", "qarnbus"}, {"version", QARNBUS_VERSION}};
    j["command"] = id.command;
    j["date"] = id.date;
    Json capture = Json::object();
    capture["file"] = or_null(id.file);
    // The document's own source goes first; the identity's is used when that is empty.
    capture["source"] = doc.source.empty() ? id.source : doc.source;
    // A rate of 0 stands for an unknown one and is written as null.
    capture["samplerate_hz"] = doc.samplerate_hz ? Json(doc.samplerate_hz) : Json(nullptr);
    capture["line"] = or_null(doc.line);
    capture["line_named"] = or_null(id.line);
    capture["first_s"] = seconds(doc.first_ns);
    capture["last_s"] = seconds(doc.last_ns);
    capture["end_s"] = seconds(doc.end_ns);
    j["capture"] = capture;
    // The total and the causes share one object, so a cause named "total" would replace the sum.
    // Only the total is read back from a baseline.
    Json losses = Json::object();
    losses["total"] = b.sync_losses;
    for (const auto& [cause, count] : b.sync_loss_causes)
        losses[cause] = count;
    // nlohmann-json turns a braced list of pairs that each begin with a string into an object, not
    // an array.
    j["totals"] = {{"words", doc.totals.words}, {"flagged", doc.totals.flagged},
                   {"syncs", doc.totals.syncs}, {"resets", doc.totals.resets},
                   {"pulses", b.pulses},        {"missed", b.missed},
                   {"spikes", b.spikes},        {"unattributed", b.unattributed},
                   {"sync_losses", losses}};
    Json rows = Json::array();
    for (const RowFigures& r : b.rows)
        rows.push_back(row_json(r));
    j["rows"] = rows;
    j["interval_s"] = seconds(doc.interval_ns);
    Json trends = Json::array();
    for (const TrendFigures& t : *doc.trends)
        trends.push_back(trend_json(t));
    j["trend"] = trends;
    j["baseline"] = baseline_json(doc);
    j["thresholds"] = thresholds_json(doc);
    j["against"] = against_json();
    return j.dump(2) + "\n";
}

namespace {

// A missing key, a negative number and a fraction all give 0: 12 is read as 12, but -1 and 12.0 as
// 0. A baseline that lacks a count therefore still loads.
uint64_t count_at(const Json& j, const char* key)
{
    const auto at = j.find(key);
    return at != j.end() && at->is_number_unsigned() ? at->get<uint64_t>() : 0;
}

// Takes whole numbers as well as fractions; null or a missing key gives 0.
double number_at(const Json& j, const char* key)
{
    const auto at = j.find(key);
    return at != j.end() && at->is_number() ? at->get<double>() : 0;
}

}  // namespace

bool summary_json_read(const std::string& text, BusFigures* figures, std::string* error)
{
    // With exceptions turned off, a syntax error comes back as a discarded value, tested next.
    Json j = Json::parse(text, nullptr, false);
    if (j.is_discarded()) {
        *error = "not JSON: not a summary of qarnbus (--summary)";
        return false;
    }
    // The order of the tests matters: operator[] on an object that lacks the key would insert it,
    // so contains() comes first.
    if (!j.is_object() || !j.contains("format") || j["format"] != kSummaryFormat) {
        *error = "no \"format\": 1: not a summary of this qarnbus (--summary)";
        return false;
    }
    if (!j.contains("rows") || !j["rows"].is_array() || !j.contains("totals") ||
        !j["totals"].is_object()) {
        *error = "a summary without its \"rows\" and \"totals\"";
        return false;
    }
    // Filled apart and moved to the caller at the very end, so a summary refused halfway leaves
    // *figures as it was.
    BusFigures b;
    const Json& totals = j["totals"];
    b.words = count_at(totals, "words");
    b.flagged = count_at(totals, "flagged");
    b.syncs = count_at(totals, "syncs");
    b.resets = count_at(totals, "resets");
    b.pulses = count_at(totals, "pulses");
    b.missed = count_at(totals, "missed");
    b.spikes = count_at(totals, "spikes");
    b.unattributed = count_at(totals, "unattributed");
    if (totals.contains("sync_losses") && totals["sync_losses"].is_object())
        b.sync_losses = count_at(totals["sync_losses"], "total");
    for (const Json& row : j["rows"]) {
        // The name is the one field a row must have, and a single row without it refuses the whole
        // summary.
        if (!row.is_object() || !row.contains("row") || !row["row"].is_string()) {
            *error = "a row without its name";
            return false;
        }
        // The reference holds until the next emplace_back, so it is used within this pass only.
        RowFigures& r = b.rows.emplace_back();
        r.name = row["row"].get<std::string>();
        r.address = row.value("address", false);
        for (const RowKey& k : kRowCounts)
            r.*k.count = count_at(row, k.key);
        if (row.contains("verdict") && row["verdict"].is_string())
            r.verdict = verdict_from_name(row["verdict"].get<std::string>());
        if (row.contains("reason") && row["reason"].is_string())
            r.reason = row["reason"].get<std::string>();
        for (int bit = 0; bit < 2; bit++) {
            const auto at = row.find(kClassKeys[bit]);
            // Covers both a class that is absent and the null that class_json() writes for one
            // without pulses.
            if (at == row.end() || !at->is_object())
                continue;
            ClassFigures& c = r.classes[bit];
            for (const ClassKey& f : kClassFields) {
                if (f.width)
                    c.*f.width = number_at(*at, f.key);
                else
                    c.*f.count = count_at(*at, f.key);
            }
        }
    }
    *figures = std::move(b);
    return true;
}
