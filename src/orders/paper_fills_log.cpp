#include "orders/paper_fills_log.h"

#include <cmath>

#include <nlohmann/json.hpp>

#include "foundation/storage/data_folder.h"
#include "foundation/storage/file_io.h"

namespace kestrune {

Status append_paper_fill(const PaperFillRecord& fill) {
    if (fill.symbol.empty() || fill.quantity < 1 || !(fill.fill_price > 0) || !std::isfinite(fill.fill_price)) {
        return Status::success();
    }
    const nlohmann::json line = {{"book", fill.book},
                                 {"fill_price", fill.fill_price},
                                 {"quantity", fill.quantity},
                                 {"reference_price", std::isfinite(fill.reference_price) ? fill.reference_price : 0.0},
                                 {"role", fill.role},
                                 {"side", fill.side},
                                 {"strategy", fill.strategy},
                                 {"symbol", fill.symbol},
                                 {"ts_ms", fill.ts_ms}};
    return append_json_line(data_file_path("paper_fills.jsonl"), line);
}

}  // namespace kestrune
