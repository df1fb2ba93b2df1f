/*
 * Computes table column widths in two stages: columns first grow to fit their cells, then split
 * any leftover room.
 */
#include "ui/column_widths.h"

#include <algorithm>
#include <numeric>

namespace kestrune::ui {

float symbol_cell_width(const CellMeasure& measure, std::string_view symbol, std::string_view mark) {
    float width = measure.logo_width + measure.text_width(symbol);
    if (!mark.empty()) width += measure.spacing + measure.text_width(mark);
    return width;
}

void hold_width(std::span<float> widths, std::size_t column, float width) {
    widths[column] = std::max(widths[column], width);
}

void share_room(std::span<float> widths, std::span<const float> shares, float available) {
    const float used = std::accumulate(widths.begin(), widths.end(), 0.0F);
    const float total_share = std::accumulate(shares.begin(), shares.end(), 0.0F);
    // A zero share total must stop here, before the division below.
    if (used >= available || total_share <= 0) return;
    const float room = available - used;
    for (std::size_t column = 0; column < widths.size() && column < shares.size(); ++column) {
        // Widths 50 and 100 with shares 1 and 3 in 250 leave 100, giving 75 and 175.
        widths[column] += room * shares[column] / total_share;
    }
}

}  // namespace kestrune::ui
