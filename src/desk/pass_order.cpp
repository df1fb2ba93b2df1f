/*
 * Splits the candidates into three lists in one walk, then joins them behind the hot list, where a
 * shared set keeps each ticker's first place.
 */
#include "desk/pass_order.h"

#include <unordered_set>

namespace kestrune {

std::vector<std::string> desk_pass_order(const std::vector<PassCandidate>& rows,
                                         const std::vector<std::string>& hot) {
    std::vector<std::string> unscored;
    std::vector<std::string> exposed;
    std::vector<std::string> rest;
    for (const PassCandidate& row : rows) {
        if (!row.scored) {
            unscored.push_back(row.ticker);
        } else if (row.exposure) {
            exposed.push_back(row.ticker);
        } else {
            rest.push_back(row.ticker);
        }
    }
    std::vector<std::string> order;
    std::unordered_set<std::string> seen;
    const auto append = [&](const std::vector<std::string>& list) {
        for (const std::string& ticker : list) {
            if (seen.insert(ticker).second) order.push_back(ticker);
        }
    };
    append(hot);
    append(unscored);
    append(exposed);
    // One unscored row holds back this whole list, yet an idle ticker that is also hot has already
    // been added above.
    if (unscored.empty()) append(rest);
    return order;
}

}  // namespace kestrune
