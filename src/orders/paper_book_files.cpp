// The paper book's two files: paper_book.json, the whole book rewritten
// after every fill and every resting order, and paper_blotter.jsonl, one
// line per fill.
#include <algorithm>

#include <nlohmann/json.hpp>

#include "foundation/data_folder.h"
#include "foundation/file_io.h"
#include "foundation/json_fields.h"
#include "foundation/log.h"
#include "foundation/number_text.h"
#include "orders/paper_book_json.h"
#include "orders/sim_broker.h"

namespace kestrune {
namespace {

constexpr const char* kBookFile = "paper_book.json";
constexpr const char* kBlotterFile = "paper_blotter.jsonl";

}  // namespace

void SimBroker::save_book() {
    Lock lock(mutex_);
    save_book_locked();
}

// Write failures are silent: the book in memory stays right and the next
// fill writes it again.
void SimBroker::save_book_locked() const {
    PaperBookFile book;
    book.cash = balances_.cash;
    book.equity = balances_.equity;
    book.next_id = next_id_;
    book.last_borrow_ms = last_borrow_ms_;
    for (const auto& [ticker, qty] : share_counts_) {
        if (qty != 0) book.lots.push_back({ticker, qty, average(ticker)});
    }
    (void)write_file_atomic(data_file_path(kBookFile), json_dump(paper_book_json(book), 2) + "\n");
}

void SimBroker::append_blotter(const PaperFill& fill) const {
    (void)append_json_line(data_file_path(kBlotterFile), blotter_line_json(fill));
}

void SimBroker::load_book() {
    auto text = read_whole_file(data_file_path(kBookFile));
    if (!text.ok()) return;  // no book yet: a fresh paper account
    Result<PaperBookFile> book = Result<PaperBookFile>::failure("");
    if (nlohmann::json document = json_parse(text.value()); !document.is_discarded()) {
        book = read_paper_book(document);
    }
    if (!book.ok()) {
        log_error("PAPER", "Could not restore paper_book.json");
        return;
    }
    Lock lock(mutex_);
    if (book->cash) balances_.cash = *book->cash;
    if (book->next_id) next_id_ = *book->next_id;
    if (book->last_borrow_ms) last_borrow_ms_ = *book->last_borrow_ms;
    share_counts_.clear();
    avg_cost_.clear();
    for (const PaperPosition& lot : book->lots) {
        share_counts_[lot.symbol] = lot.qty;
        avg_cost_[lot.symbol] = lot.avg;
    }
    recompute();
    log_info("PAPER", "Restored local paper book equity $" + format_fixed(balances_.equity, 6));
}

void SimBroker::restore_blotter() {
    auto text = read_whole_file(data_file_path(kBlotterFile));
    if (!text.ok()) return;  // no blotter yet
    std::vector<PaperFill> restored = read_blotter_text(text.value());
    std::int64_t highest = 0;
    for (const PaperFill& fill : restored) {
        if (auto number = blotter_id_number(fill.id)) highest = std::max(highest, *number);
    }
    Lock lock(mutex_);
    fills_ = std::move(restored);
    next_id_ = std::max(next_id_, highest + 1);
    if (!fills_.empty()) log_info("PAPER", "Restored " + std::to_string(fills_.size()) + " blotter fills");
}

void SimBroker::restart_session() {
    Lock lock(mutex_);
    fills_.clear();
    share_counts_.clear();
    avg_cost_.clear();
    marks_.clear();
    limits_.clear();
    stops_.clear();
    next_id_ = 1;
    last_borrow_ms_ = 0;
    balances_ = AccountBalances{};
    balances_.equity = balances_.buying_power = balances_.cash = start_cash_;
    (void)write_file_atomic(data_file_path(kBlotterFile), "");
    save_book_locked();
    log_info("PAPER", "Paper session restarted at $" + std::to_string(saturating_int64(start_cash_)));
}

}  // namespace kestrune
