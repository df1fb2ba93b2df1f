/*
 * Converts the paper book to and from JSON and takes the numbers out of blotter ids. Reading sets
 * an optional member only when the document holds a value for it, so whoever applies the book can
 * leave its own values alone for the rest. The reader for handed-over books runs the plain reader
 * first and then checks the tickers.
 */
#include "orders/paper_book_json.h"

#include <algorithm>
#include <cctype>
#include <limits>

#include <nlohmann/json.hpp>

#include "foundation/text/json_fields.h"
#include "foundation/text/json_members.h"
#include "foundation/text/number_text.h"
#include "foundation/text/ticker.h"

namespace kestrune {
namespace {

using nlohmann::json;

Result<PaperBookFile> damaged() { return Result<PaperBookFile>::failure("Could not restore paper_book.json"); }

}  // namespace

json paper_book_json(const PaperBookFile& book) {
    json lots = json::array();
    for (const PaperPosition& lot : book.lots) {
        if (lot.qty != 0) lots.push_back({{"avg", lot.avg}, {"qty", lot.qty}, {"symbol", lot.symbol}});
    }
    // An unset counter is written as 1, the lowest value read_paper_book gives back.
    return {{"cash", book.cash.value_or(0.0)},
            {"equity", book.equity},
            {"last_borrow_ms", book.last_borrow_ms.value_or(0)},
            {"lots", std::move(lots)},
            {"next_id", book.next_id.value_or(1)}};
}

Result<PaperBookFile> read_paper_book(const json& document) {
    PaperBookFile book;
    if (!document.is_object()) return Result<PaperBookFile>::success(std::move(book));
    // The locals below start at 0, so their value alone cannot tell a stored 0 from an absent or
    // null member; this test can.
    auto present = [&document](const char* key) {
        auto found = document.find(key);
        return found != document.end() && !found->is_null();
    };
    double cash = 0;
    std::int32_t next_id = 0;
    std::int64_t last_borrow_ms = 0;
    if (!read_number_member(document, "cash", cash) || !read_integer_member(document, "next_id", next_id) ||
        !read_integer_member(document, "last_borrow_ms", last_borrow_ms)) {
        return damaged();
    }
    if (present("cash")) book.cash = cash;
    // A stored 0 or -5 becomes 1, so ids start at 1 or above.
    if (present("next_id")) book.next_id = std::max<std::int64_t>(next_id, 1);
    if (present("last_borrow_ms")) book.last_borrow_ms = std::max<std::int64_t>(last_borrow_ms, 0);
    auto lots = document.find("lots");
    if (lots == document.end() || !lots->is_array()) return Result<PaperBookFile>::success(std::move(book));
    for (const json& element : *lots) {
        if (!element.is_object()) continue;
        PaperPosition lot;
        if (!read_text_member(element, "symbol", lot.symbol) || !read_integer_member(element, "qty", lot.qty) ||
            !read_number_member(element, "avg", lot.avg)) {
            return damaged();
        }
        // A lot without a symbol or with no shares is left out without refusing the book; a
        // negative quantity is kept.
        if (!lot.symbol.empty() && lot.qty != 0) book.lots.push_back(std::move(lot));
    }
    return Result<PaperBookFile>::success(std::move(book));
}

// "P12" gives 12 and "S7x" gives 7. The digit test on the second character turns away "P-3" before
// the number is read.
std::optional<std::int64_t> blotter_id_number(const std::string& id) {
    if (id.size() < 2 || (id[0] != 'P' && id[0] != 'S')) return std::nullopt;
    if (!std::isdigit(static_cast<unsigned char>(id[1]))) return std::nullopt;
    // The counter is an int32 in the book file; a larger number is not ours.
    auto number = read_leading_int(std::string_view(id).substr(1));
    if (!number || *number > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
    return number;
}

Result<PaperBookFile> read_handed_over_paper_book(const json& document) {
    Result<PaperBookFile> book = read_paper_book(document);
    if (!book.ok()) return book;
    for (const PaperPosition& lot : book->lots) {
        // A ticker the validator would change is refused, not corrected.
        if (validate_ticker(lot.symbol) != lot.symbol) {
            return Result<PaperBookFile>::failure("a paper lot's ticker is not valid");
        }
    }
    return book;
}

}  // namespace kestrune
