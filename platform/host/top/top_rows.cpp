// SPDX-License-Identifier: GPL-3.0-or-later
// The view's rows from its own figures and the health wing's.
#include "platform/host/top/top_rows.h"

#include <algorithm>
#include <limits>

namespace {

double worst_margin(const TopRow& row)
{
    double worst = std::numeric_limits<double>::infinity();
    if (!row.classes_known)
        return worst;
    for (const TopClass& c : row.classes) {
        if (c.last_valid)
            worst = std::min(worst, c.worst_last);
        else if (c.run_valid)
            worst = std::min(worst, c.worst_run);
    }
    return worst;
}

}  // namespace

void top_rows(const TopBus& bus, std::vector<TopRow>* rows, uint64_t* small)
{
    rows->clear();
    *small = 0;
    for (const TopAddress& a : top_figures_addresses()) {
        if (a.run.words < kTopCleanWords) {
            (*small)++;
            continue;
        }
        TopRow row{};
        row.address = a.address;
        row.words_per_s = top_rate(a.last.words, bus.interval_ns);
        const TopTally& t = a.last;
        row.period_ms = t.periods ? static_cast<double>(t.period_sum_ns) / t.periods / 1e6 : -1;
        row.jitter_ms =
            t.periods > 1 ? static_cast<double>(t.period_max_ns - t.period_min_ns) / 1e6 : -1;
        row.share_permille = top_permille(t.busy_ns, bus.interval_ns);
        row.flagged_last = a.last.flagged;
        row.flagged_run = a.run.flagged;
        rows->push_back(row);
    }
}

void top_rows_sort(std::vector<TopRow>& rows, bool by_margin)
{
    std::stable_sort(rows.begin(), rows.end(), [by_margin](const TopRow& a, const TopRow& b) {
        if (by_margin) {
            double ma = worst_margin(a), mb = worst_margin(b);
            if (ma != mb)
                return ma < mb;
        }
        return a.address < b.address;
    });
}
