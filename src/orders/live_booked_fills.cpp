/*
 * Records which live orders have had their fill booked, in an append-only file of JSON lines, so
 * that an interrupted booking can be finished later. A claim line carrying the records goes in
 * before they are written, and a second line marked "written" closes it. Reading the file back
 * rebuilds two views: the order ids ever claimed, and the claims still open. The completion pass
 * walks the open claims, writes what the day trades, settlements and trade journal lack, and
 * closes a claim once nothing is missing. A booking therefore runs in the order reserve,
 * write_claim, the records, written.
 */
#include "orders/live_booked_fills.h"

#include <utility>

#include "foundation/log.h"
#include "foundation/storage/data_folder.h"
#include "foundation/storage/file_io.h"
#include "foundation/storage/history_files.h"
#include "foundation/text/json_members.h"

namespace kestrune {
namespace {

constexpr const char* kLiveBookedFillsFile = "live_booked_fills.jsonl";

// Optional parts are left out of the line when unset, and read() turns their absence back into no
// side, a settlement of 0 and a null journal record.
nlohmann::json claim_line(const LiveFillRecords& records) {
    nlohmann::json line = {{"order", records.order_id}, {"symbol", records.symbol}, {"ts_ms", records.ts_ms}};
    if (records.day_trade_side) line["day_trade"] = std::string(order_side_text(*records.day_trade_side));
    if (records.settlement > 0) line["settlement"] = records.settlement;
    if (records.journal_trade.is_object()) line["journal"] = records.journal_trade;
    return line;
}

}  // namespace

std::string live_fill_key(const std::string& symbol, const std::string& order_id) {
    return "live " + symbol + " " + order_id;
}

// Both views are cleared before the outcome of the read is checked, so a failed read leaves them
// empty.
Status LiveBookedFills::read() {
    Result<JsonLines> lines = read_json_lines(data_file_path(kLiveBookedFillsFile));
    const std::scoped_lock lock(mutex_);
    booked_.clear();
    unwritten_.clear();
    if (!lines.ok()) return health_.note(Status::failure(lines.error(), lines.code()));
    std::size_t damaged = lines->skipped;
    for (const nlohmann::json& line : lines->records) {
        LiveFillRecords records;
        if (!line.is_object() || !read_text_member(line, "order", records.order_id) || records.order_id.empty()) {
            ++damaged;
            continue;
        }
        bool done = false;
        if (read_flag_member(line, "written", done) && done) {
            // Closing a claim leaves its id in booked_. After the lines claim A, claim B, written
            // A, booked_ holds A and B while unwritten_ holds only B.
            std::erase_if(unwritten_, [&](const LiveFillRecords& open) { return open.order_id == records.order_id; });
            continue;
        }
        // The first claim of an order wins: a repeated one neither replaces its records nor
        // reopens a claim already closed.
        if (!booked_.insert(records.order_id).second) continue;
        std::string side;
        const bool typed =
            read_text_member(line, "symbol", records.symbol) && read_integer_member(line, "ts_ms", records.ts_ms);
        if (!typed || records.symbol.empty()) {
            // Counted as booked, with nothing that can be completed.
            ++damaged;
            continue;
        }
        // A claim without a sale or a known side has none to complete.
        if (!read_number_member(line, "settlement", records.settlement)) records.settlement = 0;
        if (read_text_member(line, "day_trade", side)) records.day_trade_side = parse_order_side(side);
        if (const auto journal = line.find("journal"); journal != line.end() && journal->is_object()) {
            records.journal_trade = *journal;
        }
        unwritten_.push_back(std::move(records));
    }
    log_skipped_lines("ENGINE", data_file_path(kLiveBookedFillsFile), damaged, FileWorth::money);
    return health_.note(Status::success());
}

// Marks the order in memory only; nothing reaches the file until write_claim.
bool LiveBookedFills::reserve(const std::string& order_id) {
    const std::scoped_lock lock(mutex_);
    return booked_.insert(order_id).second;
}

// The claim joins unwritten_ only once its line is in the file, so a failed append leaves nothing
// for the completion to pick up.
Status LiveBookedFills::write_claim(const LiveFillRecords& records) {
    const std::scoped_lock lock(mutex_);
    Status appended = append_locked(claim_line(records));
    if (appended.ok()) unwritten_.push_back(records);
    return appended;
}

// The claim is dropped from memory even if the append fails. The next read then finds it open
// again, and the completion checks each record before writing it.
void LiveBookedFills::written(const std::string& order_id) {
    const std::scoped_lock lock(mutex_);
    std::erase_if(unwritten_, [&](const LiveFillRecords& open) { return open.order_id == order_id; });
    static_cast<void>(append_locked({{"order", order_id}, {"written", true}}));
}

// Returns a copy, so the completion can call written(), which locks the mutex and erases from the
// list, while it loops.
std::vector<LiveFillRecords> LiveBookedFills::unwritten() const {
    const std::scoped_lock lock(mutex_);
    return unwritten_;
}

// The caller must already hold mutex_, which is not recursive.
Status LiveBookedFills::append_locked(const nlohmann::json& line) {
    return health_.note(append_json_line(data_file_path(kLiveBookedFillsFile), line));
}

std::size_t complete_live_bookings(LiveBookedFills& booked, DayTradeBook& day_trades,
                                   CashSettlementBook& settlements,
                                   const TradeRecordCompletion& complete_trade_record, CompletionRun run) {
    const bool at_start = run == CompletionRun::at_start;
    std::size_t completed = 0;
    for (const LiveFillRecords& records : booked.unwritten()) {
        std::vector<std::string> written;
        // Stays true only while each record the claim names is either held already or written now.
        bool whole = true;
        const OrderSide* side = records.day_trade_side ? &*records.day_trade_side : nullptr;
        if (side != nullptr && !day_trades.holds_live(records.symbol, *side, records.ts_ms)) {
            const Status recorded = day_trades.record(records.symbol, *side, true, records.ts_ms);
            whole = whole && recorded.ok();
            if (recorded.ok()) written.push_back("day trade");
        } else if (side != nullptr && day_trades.line_unwritten(records.symbol, *side, records.ts_ms)) {
            // Counted already: its line is the day trades' own to write again.
            whole = false;
        }
        const std::string key = live_fill_key(records.symbol, records.order_id);
        if (records.settlement > 0 && !settlements.holds(key)) {
            const Status added = settlements.add(true, OrderSide::sell, records.settlement, key, records.ts_ms);
            whole = whole && added.ok();
            if (added.ok()) written.push_back("pending settlement");
        }
        if (!records.journal_trade.is_null()) {
            const Result<bool> journaled = complete_trade_record(records.journal_trade);
            if (!journaled.ok() && at_start) {
                log_error(records.symbol, "Could not complete the trade journal record of order " + records.order_id +
                                              ": " + journaled.error());
            }
            whole = whole && journaled.ok();
            if (journaled.ok() && journaled.value()) written.push_back("trade journal record");
        }
        if (!written.empty()) {
            std::string list;
            for (const std::string& item : written) list += (list.empty() ? "" : ", ") + item;
            if (at_start) {
                log_error(records.symbol, "Completed the booking of the fill of order " + records.order_id +
                                              " that a stop cut short: " + list);
            } else {
                log_info(records.symbol, "Wrote what a failed write left out of the booking of the fill of order " +
                                             records.order_id + ": " + list);
            }
            // Partial progress counts too: if the day trade is written but the settlement fails,
            // this adds 1 and the claim stays open, and the next run skips a day trade that is
            // held by then.
            completed += written.size();
        }
        if (whole) booked.written(records.order_id);
    }
    return completed;
}

}  // namespace kestrune
