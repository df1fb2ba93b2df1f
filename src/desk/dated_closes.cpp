/*
 * Pairs each usable daily bar's close with its Eastern date, keeping the bars' order; a NaN close
 * fails the test too.
 */
#include "desk/dated_closes.h"

#include "foundation/time/eastern_time.h"

namespace kestrune {

std::vector<DatedClose> dated_closes(const std::vector<Bar>& bars) {
    std::vector<DatedClose> closes;
    closes.reserve(bars.size());
    for (const Bar& bar : bars) {
        const int date = eastern_yyyymmdd(bar.t_ms);
        if (bar.close > 0 && date > 0) closes.push_back(DatedClose{date, bar.close});
    }
    return closes;
}

}  // namespace kestrune
