#include "journal/equity_point.h"

#include <algorithm>

namespace kestrune {

void keep_last_per_time(std::vector<EquityPoint>& curve) {
    std::stable_sort(curve.begin(), curve.end(),
                     [](const EquityPoint& a, const EquityPoint& b) { return a.ts_ms < b.ts_ms; });
    // Walking backwards keeps the last of each run of equal times.
    std::size_t kept = curve.size();
    for (std::size_t i = curve.size(); i-- > 0;) {
        if (kept == curve.size() || curve[i].ts_ms != curve[kept].ts_ms) curve[--kept] = curve[i];
    }
    curve.erase(curve.begin(), curve.begin() + static_cast<std::ptrdiff_t>(kept));
}

}  // namespace kestrune
