#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desk_core/symbol_state.h"
#include "ui/column_widths.h"
#include "ui/monitor_cells.h"

// The long and short tapes as plain records: the 17 columns with their
// weights and header tooltips, and one row of cells per Monitor row of the
// side. UI thread.
namespace kestrune::ui {

inline constexpr std::size_t kTapeColumns = 17;

struct TapeColumn {
    const char* name;
    float weight;
    const char* tooltip;
};
extern const std::array<TapeColumn, kTapeColumns> kTapeColumnSpecs;

// One tape row: the symbol (with "S" on the short tape) and the 16 cells
// after it.
struct TapeRowView {
    std::string symbol;
    bool short_mark = false;
    std::array<MonitorCell, kTapeColumns - 1> cells;
};

// The cells of one row; `dots` is the frame's thinking_dots.
TapeRowView tape_row_view(const SymbolState& row, bool short_side, std::string_view dots);
// The rows of one side, in vector order.
std::vector<TapeRowView> tape_rows(const std::vector<SymbolState>& rows, bool short_side, std::string_view dots);
using TapeWidths = std::array<float, kTapeColumns>;
// The content width of each column: its header and every cell of the rows
// whole (a symbol with its logo and, on the short tape, the measure's
// spacing and its "S"). The room that `available` (the content width the
// columns share) leaves goes to the columns by their weights, so a wide
// tape fills its row; when there is none the widths add up past it and the
// tape scrolls sideways rather than cut a cell.
TapeWidths tape_column_widths(const std::vector<TapeRowView>& rows, const CellMeasure& measure, float available);
// The same in two steps: the widest content of each column (its header,
// then each row's cells held in with hold_tape_row), and the room that
// `available` leaves shared out by the columns' weights.
TapeWidths tape_header_widths(const CellMeasure& measure);
void hold_tape_row(TapeWidths& widths, const TapeRowView& row, const CellMeasure& measure);
TapeWidths share_tape_room(TapeWidths widths, float available);

// How often the held widths are measured from every row again, at least.
inline constexpr double kTapeRemeasureSeconds = 2.0;

// A tape's column widths held from frame to frame, so that a frame formats
// and measures only the rows it draws, and a long Monitor costs no more per
// frame than a short one. Every row of the side is measured (the thinking
// dots at their longest) when the tape's rows or the font changed, and
// again once kTapeRemeasureSeconds have passed, so that a column narrows
// when its widest text has gone; in between, a row drawn with a wider cell
// widens its column from the next frame on. UI thread.
class TapeWidthMemory {
public:
    // The widest content of each column for the side's rows (in tape
    // order), measured anew from all of them when due.
    const TapeWidths& content(const std::vector<const SymbolState*>& side_rows, bool short_side,
                              const CellMeasure& measure, float font_size, double now_seconds);
    // A row drawn in this frame: a cell wider than its column widens it.
    void hold(const TapeRowView& row, const CellMeasure& measure) { hold_tape_row(content_, row, measure); }

private:
    bool due(const std::vector<const SymbolState*>& side_rows, float font_size, double now_seconds) const;

    std::vector<std::string> symbols_;  // the side's rows at the last whole measure
    float font_size_ = 0;
    std::optional<double> measured_at_;
    TapeWidths content_{};
};
// "Long tape empty." or "Short tape empty.".
const char* tape_empty_text(bool short_side);

// The Qty text of the tape and the holdings: "-" for a short, " r" after a
// scale-out; a quantity below 1 prints as it stands.
std::string quantity_text(const SymbolState& row);

}  // namespace kestrune::ui
