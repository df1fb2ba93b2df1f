#pragma once

#include <array>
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
// "Long tape empty." or "Short tape empty.".
const char* tape_empty_text(bool short_side);

// The Qty text of the tape and the holdings: "-" for a short, " r" after a
// scale-out; a quantity below 1 prints as it stands.
std::string quantity_text(const SymbolState& row);

}  // namespace kestrune::ui
