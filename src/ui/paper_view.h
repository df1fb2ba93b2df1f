#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "desk_core/paper_blotter.h"

// The Paper tab's fills table as plain rows, checked from tables.
namespace kestrune::ui {

// The table shows at most this many fills, the newest.
inline constexpr std::size_t kMaxFillRows = 80;

struct PaperFillRow {
    std::string time;    // "HH:MM:SS" US Eastern, "--:--:--" without a time
    std::string side;    // "short", "cover", or the side as stored
    std::string symbol;
    std::int32_t qty = 0;
    double price = 0;
    std::optional<double> pnl;  // only for a closing fill
    std::string reason;
    std::string order_id;
    friend bool operator==(const PaperFillRow&, const PaperFillRow&) = default;
};

// The fills as the table shows them: newest first, at most kMaxFillRows.
std::vector<PaperFillRow> paper_fill_rows(const std::vector<PaperFill>& fills);

std::string fill_time_text(std::int64_t ts_ms);

}  // namespace kestrune::ui
