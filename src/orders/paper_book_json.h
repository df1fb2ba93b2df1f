#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "foundation/result.h"
#include "orders/paper_records.h"

namespace kestrune {

// What paper_book.json holds. Resting orders, marks, quotes and fills are
// not part of it.
struct PaperBookFile {
    std::optional<double> cash;
    double equity = 0;  // written for the reader's benefit, never read back
    std::optional<std::int64_t> next_id;
    std::optional<std::int64_t> last_borrow_ms;
    std::vector<PaperPosition> lots;  // open positions only
};

// The book as one object with sorted keys; reals stay reals (25000.0).
nlohmann::json paper_book_json(const PaperBookFile& book);

// The book of a parsed paper_book.json. A value that is not an object is an
// empty book; a member or lot of the wrong kind refuses the whole file, so a
// damaged book is never half applied. "next_id" reads into 1..int32 max.
[[nodiscard]] Result<PaperBookFile> read_paper_book(const nlohmann::json& document);

// A book handed over from outside: read_paper_book, and every lot's ticker
// as the one ticker validator gives it back (a ticker reaches rows, file
// names and URLs), else the whole book is refused.
[[nodiscard]] Result<PaperBookFile> read_handed_over_paper_book(const nlohmann::json& document);

// The number of a "P<n>" or "S<n>" id (leading digits), none for any other
// id or a number past the int32 range.
std::optional<std::int64_t> blotter_id_number(const std::string& id);

}  // namespace kestrune
