/*
 * Turns paper fills into JSON records and reads them back from a file with one record per line. A
 * line passes a syntax check, a type check and a range check before it becomes a fill. The full
 * reader keeps unreadable lines beside the good ones, and the fills-only reader builds on it and
 * drops them.
 */
#include "desk_core/paper_blotter.h"

#include <cmath>

#include <nlohmann/json.hpp>

#include "foundation/storage/file_io.h"
#include "foundation/storage/history_files.h"
#include "foundation/text/json_fields.h"
#include "foundation/text/json_members.h"

namespace kestrune {

nlohmann::json paper_blotter_json(const PaperFill& fill) {
    return {{"id", fill.id},
            {"pnl", fill.pnl},
            {"price", fill.price},
            {"qty", fill.qty},
            {"reason", fill.reason},
            {"side", order_side_text(fill.side)},
            {"symbol", fill.symbol},
            {"ts_ms", fill.ts_ms}};
}

std::optional<PaperFill> read_paper_blotter_line(std::string_view line) {
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Only a line that starts as a record is one; a torn or indented line
    // is not read back.
    if (line.empty() || line.front() != '{') return std::nullopt;
    const Result<nlohmann::json> parsed = json_parse_checked(line);
    if (!parsed.ok() || !parsed->is_object()) return std::nullopt;
    const nlohmann::json& record = parsed.value();
    PaperFill fill;
    std::string side;
    // The chain stops at the first member that fails to read, and the half-filled record is then
    // discarded.
    const bool typed = read_text_member(record, "id", fill.id) && read_text_member(record, "symbol", fill.symbol) &&
                       read_text_member(record, "side", side) && read_integer_member(record, "qty", fill.qty) &&
                       read_number_member(record, "price", fill.price) &&
                       read_number_member(record, "pnl", fill.pnl) &&
                       read_text_member(record, "reason", fill.reason) &&
                       read_integer_member(record, "ts_ms", fill.ts_ms);
    if (!typed) return std::nullopt;
    const std::optional<OrderSide> known = parse_order_side(side);
    // Well-typed values can still be impossible: an unknown side, an empty symbol, fewer than 1
    // share or a time of 0 rejects the whole line.
    if (!known || fill.symbol.empty() || fill.qty < 1 || fill.ts_ms <= 0) return std::nullopt;
    if (!std::isfinite(fill.price) || fill.price <= 0 || !std::isfinite(fill.pnl)) return std::nullopt;
    fill.side = *known;
    // blotter_id is not written to the file, so it is restored from the id of the record.
    fill.blotter_id = fill.id;
    return fill;
}

Result<std::vector<PaperBlotterLine>> read_paper_blotter(const std::string& path) {
    std::vector<PaperBlotterLine> lines;
    std::size_t damaged = 0;
    const Result<std::size_t> read = for_each_line(path, [&lines, &damaged](std::string_view line) {
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) return;
        // A damaged line is stored with its text and an empty fill, so the caller still sees it in
        // its place.
        lines.push_back({std::string(line), read_paper_blotter_line(line)});
        damaged += lines.back().fill ? 0 : 1;
    });
    // A file that does not exist yet is an empty blotter; any other read error is passed on with
    // its code.
    if (!read.ok() && read.code() != ErrorCode::not_found) {
        return Result<std::vector<PaperBlotterLine>>::failure(read.error(), read.code());
    }
    // The blotter holds fills and feeds the day-trade count: damage is said.
    log_skipped_lines("PAPER", path, damaged + (read.ok() ? read.value() : 0), FileWorth::money);
    return Result<std::vector<PaperBlotterLine>>::success(std::move(lines));
}

Result<std::vector<PaperFill>> read_paper_blotter_fills(const std::string& path) {
    Result<std::vector<PaperBlotterLine>> lines = read_paper_blotter(path);
    if (!lines.ok()) return Result<std::vector<PaperFill>>::failure(lines.error(), lines.code());
    std::vector<PaperFill> fills;
    for (PaperBlotterLine& line : lines.value()) {
        // Moves each fill out of the local list, keeping file order.
        if (line.fill) fills.push_back(std::move(*line.fill));
    }
    return Result<std::vector<PaperFill>>::success(std::move(fills));
}

}  // namespace kestrune
