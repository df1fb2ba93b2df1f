#include "orders/paper_booked_fills.h"

#include <filesystem>
#include <utility>

#include <nlohmann/json.hpp>

#include "foundation/storage/data_folder.h"
#include "foundation/storage/file_io.h"
#include "foundation/text/json_members.h"

namespace kestrune {
namespace {

constexpr const char* kBookedFillsFile = "paper_booked_fills.jsonl";

nlohmann::json booked_line(const std::tuple<std::string, std::string, std::int64_t>& key) {
    return {{"id", std::get<1>(key)}, {"symbol", std::get<0>(key)}, {"ts_ms", std::get<2>(key)}};
}

}  // namespace

PaperBookedFills::Key PaperBookedFills::key_of(const PaperFill& fill) {
    return {fill.symbol, fill.blotter_id.empty() ? fill.id : fill.blotter_id, fill.ts_ms};
}

Status PaperBookedFills::load(const std::vector<PaperFill>& fills_in_book) {
    const std::string path = data_file_path(kBookedFillsFile);
    std::error_code error;
    const bool exists = std::filesystem::exists(std::filesystem::symlink_status(path, error));
    const std::scoped_lock lock(mutex_);
    booked_.clear();
    if (!exists) {
        for (const PaperFill& fill : fills_in_book) booked_.insert(key_of(fill));
        return health_.note(rewrite_locked());
    }
    Result<JsonLines> lines = read_json_lines(path);
    if (!lines.ok()) {
        // Unreadable: nothing in the book may be booked again on a guess.
        for (const PaperFill& fill : fills_in_book) booked_.insert(key_of(fill));
        return health_.note(Status::failure(lines.error(), lines.code()));
    }
    for (const nlohmann::json& record : lines->records) {
        std::string symbol;
        std::string id;
        std::int64_t ts_ms = 0;
        const bool typed = read_text_member(record, "symbol", symbol) && read_text_member(record, "id", id) &&
                           read_integer_member(record, "ts_ms", ts_ms);
        if (typed && !symbol.empty() && !id.empty()) booked_.insert({symbol, id, ts_ms});
    }
    return Status::success();
}

bool PaperBookedFills::booked(const PaperFill& fill) const {
    const std::scoped_lock lock(mutex_);
    return booked_.contains(key_of(fill));
}

bool PaperBookedFills::claim(const PaperFill& fill) {
    const std::scoped_lock lock(mutex_);
    const Key key = key_of(fill);
    if (!booked_.insert(key).second) return false;
    static_cast<void>(health_.note(append_json_line(data_file_path(kBookedFillsFile), booked_line(key))));
    return true;
}

Status PaperBookedFills::clear() {
    const std::scoped_lock lock(mutex_);
    booked_.clear();
    return health_.note(rewrite_locked());
}

std::string PaperBookedFills::file_problem() const { return health_.problem(); }

Status PaperBookedFills::rewrite_locked() const {
    std::string text;
    for (const Key& key : booked_) {
        text += booked_line(key).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        text += '\n';
    }
    return write_file_atomic(data_file_path(kBookedFillsFile), text);
}

}  // namespace kestrune
