/*
 * Turns scout settings and picks into the plain values and texts the Scout tab shows. The two side
 * functions map between the stored side text and a radio index, and a pick becomes a row of ready
 * strings, with number_text shared by its numeric cells.
 */
#include "ui/scout_view.h"

#include <array>
#include <cmath>
#include <cstdio>

namespace kestrune::ui {
namespace {

// A number through a printf format; a value that is not finite shows "-".
std::string number_text(const char* format, double value) {
    if (!std::isfinite(value)) return "-";
    std::array<char, 64> text{};
    std::snprintf(text.data(), text.size(), format, value);
    return text.data();
}

}  // namespace

int scout_side_index(const std::string& scout_side, bool margin_account) {
    if (!margin_account) return 0;
    if (scout_side == "short") return 1;
    if (scout_side == "both") return 2;
    return 0;
}

const char* scout_side_of_index(int index) {
    if (index == 1) return "short";
    if (index == 2) return "both";
    return "long";
}

ScoutPickCells scout_pick_cells(const ScoutPick& pick) {
    ScoutPickCells cells;
    cells.symbol = pick.symbol;
    cells.short_side = pick.side == "short";
    cells.side = cells.short_side ? "short" : "long";
    cells.passed = pick.passed;
    cells.pass = pick.passed ? "YES" : "no";
    cells.score = number_text("%.0f", pick.score);
    cells.price = number_text("%.2f", pick.price);
    // The field is a fraction and is shown signed: 0.034 becomes "+3.4%". atr_pct below is printed
    // as it stands, so 2.5 gives "2.5".
    cells.rs_vs_spy = number_text("%+.1f%%", pick.rs_vs_spy * 100.0);
    cells.atr_pct = number_text("%.1f", pick.atr_pct);
    cells.why = pick.reason;
    return cells;
}

}  // namespace kestrune::ui
