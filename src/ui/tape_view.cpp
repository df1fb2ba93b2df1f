/*
 * Turns Monitor rows into the texts and colours of the tape and works out how wide its columns
 * must be. tape_row_view() formats one row; the width functions measure those same texts and then
 * share the spare room by weight. TapeWidthMemory keeps the measured widths between frames and
 * rebuilds them when due() says so. The symbol is kept apart from the cells, so cell n belongs to
 * column n + 1, and the column table and the cell indices must change together.
 */
#include "ui/tape_view.h"

#include <cstdio>
#include <string>

#include "ui/monitor_list_view.h"
#include "ui/text_rules.h"

namespace kestrune::ui {
namespace {

constexpr Rgba kShortBuyColour{0.95F, 0.45F, 0.35F, 1};

// The buffer holds 95 characters and a terminator; snprintf cuts longer text instead of
// overrunning it. Arguments go through C varargs, so strings must be passed as c_str().
template <typename... Args>
std::string tape_format(const char* format, Args... args) {
    char text[96];
    std::snprintf(text, sizeof text, format, args...);
    return text;
}

// Only BUY depends on the side: the short tape words it SHORT in a colour of its own. PASS and
// unknown actions fall through to neutral.
MonitorCell action_cell(const std::string& action, bool short_side) {
    if (action == "BUY") return short_side ? coloured_cell("SHORT", kShortBuyColour) : coloured_cell("BUY", palette::kGain);
    if (action == "SAFE") return coloured_cell(action, palette::kAmber);
    if (action == "WAIT") return coloured_cell(action, palette::kBlue);
    return coloured_cell(action, palette::kNeutral);
}

MonitorCell window_cell(const std::string& window) {
    if (window == "FIRE") return coloured_cell(window, palette::kGain);
    if (window == "ARMED") return coloured_cell(window, palette::kBlue);
    return coloured_cell(window, palette::kNeutral);
}

// The first match wins: a working or pending order hides the rest, then the entry lock of a flat
// row, then the last fill. With no order open, a locked row last filled at 101.5 shows "used"
// while flat and "fill 101.50" while it holds shares.
MonitorCell order_cell(const SymbolState& row) {
    if (row.working || !row.pending_order_id.empty()) {
        // An order can be working before it has any status text; "frozen" fills that gap.
        return coloured_cell(row.pending_status.empty() ? std::string("frozen") : row.pending_status, palette::kAmber);
    }
    if (row.entry_lock && row.qty < 1) return coloured_cell("used", palette::kBlue);
    if (row.last_fill_price > 0) return plain_cell(tape_format("fill %.2f", row.last_fill_price));
    return plain_cell("-");
}

// The score is rounded to a whole number: 71.6 with the label UPTREND reads "72 UPTREND".
MonitorCell bloc_cell(double score, const std::string& label) {
    return plain_cell(tape_format("%.0f %s", score, label.c_str()));
}

}  // namespace

// The entries stand in tape order, which fixes the cell index each one heads. The weights are
// relative shares of the spare room, not widths.
const std::array<TapeColumn, kTapeColumns> kTapeColumnSpecs = {{
    {"Symbol", 1.35F, "Ticker on this monitor tape (long or short book)."},
    {"Price", 0.85F, "Last trade / mark price used for P&L and committee scoring."},
    {"Action", 0.85F,
     "Committee action from consensus_score: BUY = full size entry, SAFE = half-size entry, WAIT = armed but no "
     "size yet, PASS = closed. On the short tape BUY is shown as SHORT."},
    {"Window", 0.85F,
     "Entry window: FIRE = permission and trigger cleared (orders may size), ARMED = close but waiting on "
     "trigger/score, CLOSED = no new entry."},
    {"Score", 0.7F,
     "Heuristic committee score, 0-100. Not a win probability. Compared to the book's min_score for entry."},
    {"Qty", 0.7F, "Open share quantity. Leading '-' means short. Trailing 'r' means a scale-out already ran on this lot."},
    {"Avg", 0.85F, "Average fill price of the open lot (broker cost basis)."},
    {"P&L", 0.85F, "Unrealized P&L in dollars on the open lot at the mark."},
    {"Order", 1.0F,
     "Working-order cell: pending/frozen broker status, 'used' after entry lock while flat, or last fill price."},
    {"Mom", 1.1F,
     "Momentum (physics) bloc: RSI, MACD histogram, Fisher transform, adaptive RSI on the trigger tape. Score 0-100 "
     "plus verdict (OVERSOLD, MOMENTUM UP, TURN, ...). Can fire the entry trigger."},
    {"Trend", 1.1F,
     "Trend bloc: price vs Kalman / SMA50 / SMA200, +DI/-DI, Donchian, Ichimoku on the daily/1H context. Score 0-100 "
     "plus verdict (UPTREND, STRONG UP, BELOW 200, CHAOS, ...). Gates permission."},
    {"Vol", 1.1F,
     "Volatility / location tag from structure scoring: squeeze, BB width, return-histogram entropy (not an entropy "
     "rate), ATR percentile (COILING, EXPLOSION, CHAOS, ...). When stable/coiling, shows location (AT DEMAND, ABOVE "
     "VWAP, ...). Score 0-100."},
    {"Flow", 1.1F,
     "Flow bloc: relative volume, MFI, absorption/vacuum, IV rank, option volume and call/put tilt. Score 0-100 plus "
     "verdict. VOL SURGE uses OHLCV reversal for direction when present; otherwise it stays neutral instead of "
     "guessing from MACD/RSI. OHLCV REV is a candle-shape reversal, not trade delta. TOXIC is a candle-volume "
     "imbalance, not trade-level VPIN. It cuts size."},
    {"MR", 1.1F,
     "Mean-reversion / geometry (MR) bloc: Bollinger %B, z-score, IBS, Connors RSI(2), Keltner, Dragon / 3-bar / "
     "pocket pivot. Score 0-100 plus pattern tag. Pattern >= 60 can fire the trigger."},
    {"Struct", 1.1F,
     "Structure / location score: demand/supply zones, FVG, Bollinger bands, VWAP (day), Donchian, liquidity sweep "
     "reclaim. Score 0-100 plus location tag (AT DEMAND, AT SUPPLY, ...)."},
    {"Macro", 1.1F,
     "Macro / regime bloc: market-stress flag (downtrend with wide ATR, not a principal component), sector breadth, "
     "lead/lag sector, VIX, rates, weekly RSI. Gamma is not scored. The 0-100 score is a heuristic, not a win "
     "probability. SYSTEMIC RISK vetoes new longs."},
    {"Prob", 1.1F,
     "Probability bloc (7th voter): calibrated P(win) for this book/strategy/regime/tape context. Vote leans signed "
     "S toward +1 when edge is high and toward -1 when edge is low (weight PROBABILITY in settings). Display is "
     "P(win)%, not a duplicate of the headline score."},
}};

// The quantity carries no sign of its own, so side 2 adds the minus: 300 shares short after a
// scale-out read "-300 r". A quantity below 1 returns early, without sign or mark.
std::string quantity_text(const SymbolState& row) {
    if (row.qty < 1) return tape_format("%d", row.qty);
    std::string text = row.side == 2 ? tape_format("-%d", row.qty) : tape_format("%d", row.qty);
    if (row.scaled_out) text += " r";
    return text;
}

// The "S" mark and the BUY wording follow short_side, while the quantity's sign follows row.side,
// so the caller must pass the side the row belongs to, as tape_rows() does.
TapeRowView tape_row_view(const SymbolState& row, bool short_side, std::string_view dots) {
    TapeRowView view;
    view.symbol = row.symbol;
    view.short_mark = short_side;
    auto& cells = view.cells;
    const CommitteeVerdict& verdict = row.verdict;
    cells[0] = plain_cell(tape_format("%.2f", row.last_price));
    // An unscored row hides its action, window and score behind the thinking text; the bloc cells
    // further down are filled either way.
    if (row_scored(row)) {
        cells[1] = action_cell(row_action_text(row), short_side);
        cells[2] = window_cell(verdict.window);
        cells[3] = plain_cell(tape_format("%.0f", row.last_score));
    } else {
        std::string thinking = "Thinking";
        thinking += dots;
        cells[1] = muted_cell(std::move(thinking));
        cells[2] = muted_cell("--");
        cells[3] = muted_cell("--");
    }
    cells[4] = plain_cell(quantity_text(row));
    // Both tests are needed: a flat row may still carry an old average, and an open one may have
    // no average yet.
    cells[5] = plain_cell(row.qty > 0 && row.avg_price > 0 ? tape_format("%.2f", row.avg_price) : std::string("-"));
    if (row.qty > 0) {
        // Zero counts as a gain, so a lot at break-even shows "+0.00" in the gain colour.
        cells[6] = coloured_cell(tape_format("%+.2f", row.unrealized_pnl),
                                 row.unrealized_pnl >= 0 ? palette::kGain : palette::kLoss);
    } else {
        cells[6] = plain_cell("-");
    }
    cells[7] = order_cell(row);
    cells[8] = bloc_cell(verdict.momentum, verdict.momentum_label);
    cells[9] = bloc_cell(verdict.trend, verdict.trend_label);
    cells[10] = bloc_cell(verdict.volatility, verdict.volatility_label);
    cells[11] = bloc_cell(verdict.flow, verdict.flow_label);
    cells[12] = bloc_cell(verdict.pattern, verdict.pattern_label);
    cells[13] = bloc_cell(verdict.structure, verdict.structure_label);
    cells[14] = bloc_cell(verdict.macro, verdict.macro_label);
    // p_win is a fraction: 0.634 prints as "63%" followed by the edge label. The label OFF
    // replaces the whole cell.
    cells[15] = verdict.edge_label == "OFF"
                    ? muted_cell("off")
                    : plain_cell(tape_format("%.0f%% %s", verdict.p_win * 100.0, verdict.edge_label.c_str()));
    return view;
}

std::vector<TapeRowView> tape_rows(const std::vector<SymbolState>& rows, bool short_side, std::string_view dots) {
    std::vector<TapeRowView> views;
    for (const SymbolState& row : rows) {
        if (row.is_short() == short_side) views.push_back(tape_row_view(row, short_side, dots));
    }
    return views;
}

// The header names give every column its starting width, so a tape without rows still fits its
// headings.
TapeWidths tape_header_widths(const CellMeasure& measure) {
    TapeWidths widths{};
    for (std::size_t column = 0; column < kTapeColumns; ++column) {
        widths[column] = measure.text_width(kTapeColumnSpecs[column].name);
    }
    return widths;
}

void hold_tape_row(TapeWidths& widths, const TapeRowView& row, const CellMeasure& measure) {
    hold_width(widths, 0, symbol_cell_width(measure, row.symbol, row.short_mark ? "S" : ""));
    // Column 0 was measured above as a symbol cell, hence the shift by one here.
    for (std::size_t cell = 0; cell < row.cells.size(); ++cell) {
        hold_width(widths, cell + 1, measure.text_width(row.cells[cell].text));
    }
}

// Works on its own copy, so the content widths held by TapeWidthMemory stay free of shared room
// and can be shared out anew when the available width changes.
TapeWidths share_tape_room(TapeWidths widths, float available) {
    TapeWidths weights{};
    for (std::size_t column = 0; column < kTapeColumns; ++column) weights[column] = kTapeColumnSpecs[column].weight;
    share_room(widths, weights, available);
    return widths;
}

TapeWidths tape_column_widths(const std::vector<TapeRowView>& rows, const CellMeasure& measure, float available) {
    TapeWidths widths = tape_header_widths(measure);
    for (const TapeRowView& row : rows) hold_tape_row(widths, row, measure);
    return share_tape_room(widths, available);
}

// The first test also guards the reads of measured_at_, which is empty until the first measure. A
// measure at 10.0 s is due again at 12.0 s. Symbols are compared position by position, so a
// reordered tape counts as changed even with the same symbols.
bool TapeWidthMemory::due(const std::vector<const SymbolState*>& side_rows, float font_size,
                          double now_seconds) const {
    if (!measured_at_ || font_size != font_size_ || side_rows.size() != symbols_.size()) return true;
    // A clock that went back (another frame clock) is as good as time up.
    if (now_seconds - *measured_at_ >= kTapeRemeasureSeconds || now_seconds < *measured_at_) return true;
    for (std::size_t i = 0; i < side_rows.size(); ++i) {
        if (side_rows[i]->symbol != symbols_[i]) return true;
    }
    return false;
}

// The returned reference is to content_ itself, which hold() widens and the next measure replaces.
// due() does not look at short_side, so give each side its own TapeWidthMemory.
const TapeWidths& TapeWidthMemory::content(const std::vector<const SymbolState*>& side_rows, bool short_side,
                                           const CellMeasure& measure, float font_size, double now_seconds) {
    if (!due(side_rows, font_size, now_seconds)) return content_;
    // Starting again from the headers is what lets a column narrow; holding rows onto the old
    // widths could only widen it.
    content_ = tape_header_widths(measure);
    symbols_.clear();
    symbols_.reserve(side_rows.size());
    for (const SymbolState* row : side_rows) {
        // Measured with the longest dots, so the Action column keeps its width while the dots
        // cycle.
        hold(tape_row_view(*row, short_side, kWidestThinkingDots), measure);
        symbols_.push_back(row->symbol);
    }
    font_size_ = font_size;
    measured_at_ = now_seconds;
    return content_;
}

const char* tape_empty_text(bool short_side) { return short_side ? "Short tape empty." : "Long tape empty."; }

}  // namespace kestrune::ui
