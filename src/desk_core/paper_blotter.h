#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "foundation/result.h"
#include "market/order_side.h"

namespace kestrune {

// One execution of the paper account; one line of paper_blotter.jsonl. The
// paper broker writes the file; its restore, the day-trade count and the
// paper equity rebuild read it back, all through read_paper_blotter.
struct PaperFill {
    std::string symbol;
    OrderSide side = OrderSide::buy;  // the request's side
    std::int32_t qty = 0;
    double price = 0;
    // "P<n>" when made; a fill of a resting limit carries the limit's "L<n>"
    // in memory, so the desk finds it under the id place() returned.
    std::string id;
    std::string reason;  // the request's note
    double pnl = 0;      // realised by a "sell" or "buy_to_cover", else 0
    std::int64_t ts_ms = 0;
    // The fill's own "P<n>" as the blotter holds it: with the symbol and
    // the time, the key the desk books a fill under exactly once.
    std::string blotter_id;
    // In memory only: the resting limit or stop ("L<n>", "S<n>") the fill
    // came from, "" for an order that filled when placed.
    std::string resting_id;
};

// The blotter line of a fill: one object, keys sorted.
nlohmann::json paper_blotter_json(const PaperFill& fill);

// The fill one blotter line holds (its line end, "\n" or "\r\n", may be
// there or not). A line is a fill when it is one object that starts the
// line, its members have their kinds (texts "id", "reason", "side",
// "symbol"; integers "qty", "ts_ms"; numbers "price", "pnl"), and it names
// a symbol, one of the four sides as written, at least 1 share, a finite
// price above 0 and a time above 0. "id", "reason" and "pnl" may be absent;
// a real count is truncated and one past int32 saturated. Anything else
// (torn, indented, another kind, a number too large for a double) is no
// fill.
std::optional<PaperFill> read_paper_blotter_line(std::string_view line);

// One line of the file as read.
struct PaperBlotterLine {
    std::string text;               // without its line end
    std::optional<PaperFill> fill;  // none for a line that is no fill
};

// Every line of a blotter file in file order, each with its fill when it is
// one; empty lines and lines too long to be a record are left out. A
// missing file holds no lines; one that exists but cannot be read is an
// error.
[[nodiscard]] Result<std::vector<PaperBlotterLine>> read_paper_blotter(const std::string& path);

// The fills of a blotter file in file order; lines that are no fill are
// skipped.
[[nodiscard]] Result<std::vector<PaperFill>> read_paper_blotter_fills(const std::string& path);

}  // namespace kestrune
