// The paper book's two files: paper_book.json, the whole book rewritten
// after every fill and every resting order, and paper_blotter.jsonl, one
// line per fill.
//
// A fill appends its blotter line first and saves the book after it. The
// book's "next_id" is always above the number of every fill it holds, and a
// fill's number is taken after the save before it, so on a restore a
// blotter line numbered at or above the loaded book's "next_id" is a fill
// the saved book never took in: the process ended between the two writes,
// or the book's save failed. A missing book is a fresh account, whose
// counter is 1.
//
// Such a fill that the desk had booked (its other records hold it) was
// executed as far as anyone knows: it is taken into the book. One nobody
// booked is dropped from the blotter (logged; the old blotter is kept as
// "paper_blotter.jsonl.bad-<UTC time>"), and book and blotter agree again.
#include <algorithm>

#include <nlohmann/json.hpp>

#include "desk_core/paper_blotter.h"
#include "desk_core/paper_fill_rules.h"
#include "foundation/log.h"
#include "foundation/storage/damaged_file.h"
#include "foundation/storage/data_folder.h"
#include "foundation/storage/file_io.h"
#include "foundation/storage/history_files.h"
#include "foundation/text/json_fields.h"
#include "foundation/text/number_text.h"
#include "orders/paper_book_json.h"
#include "orders/sim_broker.h"

namespace kestrune {
namespace {

constexpr const char* kBookFile = "paper_book.json";
constexpr const char* kBlotterFile = "paper_blotter.jsonl";

// The blotter's text holding the lines, one each.
std::string blotter_text(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

}  // namespace

Status SimBroker::save_book() {
    Lock lock(mutex_);
    save_book_locked();
    return book_health_.ok() ? Status::success() : Status::failure(book_health_.problem());
}

Status SimBroker::write_pending_blotter() {
    Lock lock(mutex_);
    append_unwritten_fills_locked();
    return unwritten_fills_.empty() ? Status::success() : Status::failure(blotter_health_.problem());
}

void SimBroker::write_pending_book() {
    Lock lock(mutex_);
    if (book_unsaved_ || !unwritten_fills_.empty()) save_book_locked();
}

// The book in memory stays right and the next fill writes it again; the
// failure is logged once and shown by files_problem. The book is never
// saved ahead of a fill's blotter line, nor of the desk's records of it: a
// stop then leaves neither on disk, and the fill never happened.
void SimBroker::save_book_locked() {
    append_unwritten_fills_locked();
    book_unsaved_ = !unwritten_fills_.empty() || !records_wait_.empty();
    if (book_unsaved_) return;
    PaperBookFile book;
    book.cash = balances_.cash;
    book.equity = balances_.equity;
    book.next_id = next_id_;
    book.last_borrow_ms = last_borrow_ms_;
    for (const auto& [ticker, qty] : share_counts_) {
        if (qty != 0) book.lots.push_back({ticker, qty, average(ticker)});
    }
    (void)book_health_.note(write_file_atomic(data_file_path(kBookFile), json_dump(paper_book_json(book), 2) + "\n"));
}

// A fill the book cannot save lives in memory and the blotter only; the
// save is tried again first, and new orders wait until it goes through. So
// do they while a fill's blotter line, or the desk's records of a fill,
// cannot be written. A blotter that could not be read or rewritten at the
// start holds them until a restart has put the book and its blotter side
// by side again.
Status SimBroker::book_writable_locked() {
    if (!records_wait_.empty()) return Status::failure("Paper orders are paused: " + records_wait_);
    if (book_unsaved_ || !book_health_.ok()) save_book_locked();
    if (!unwritten_fills_.empty()) {
        return Status::failure("Paper orders are paused: paper_blotter.jsonl cannot be written (" +
                               blotter_health_.problem() + ")");
    }
    if (!blotter_health_.ok()) {
        return Status::failure("Paper orders are paused until a restart: paper_blotter.jsonl could not be read or "
                               "written (" +
                               blotter_health_.problem() + ")");
    }
    if (book_health_.ok()) return Status::success();
    return Status::failure("Paper orders are paused: paper_book.json cannot be saved (" + book_health_.problem() +
                           ")");
}

// A line that cannot be appended waits, with every line after it, so the
// blotter keeps the fills in their order; the next save tries it again.
void SimBroker::append_unwritten_fills_locked() {
    std::size_t written = 0;
    while (written < unwritten_fills_.size() &&
           blotter_health_
               .note(append_json_line(data_file_path(kBlotterFile), paper_blotter_json(unwritten_fills_[written])))
               .ok()) {
        ++written;
    }
    unwritten_fills_.erase(unwritten_fills_.begin(), unwritten_fills_.begin() + static_cast<std::ptrdiff_t>(written));
}

void SimBroker::wait_for_records(const std::string& why) {
    Lock lock(mutex_);
    records_wait_ = why.empty() ? std::string("the records of a fill cannot be written") : why;
}

void SimBroker::records_written() {
    Lock lock(mutex_);
    if (records_wait_.empty()) return;
    records_wait_.clear();
    if (book_unsaved_) save_book_locked();
}

Status SimBroker::load_book() {
    const std::string path = data_file_path(kBookFile);
    Result<nlohmann::json> document = read_json_file(path);
    if (!document.ok() && document.code() == ErrorCode::not_found) {
        // A fresh account, whose counter any blotter line is at or above.
        Lock lock(mutex_);
        loaded_next_id_ = next_id_;
        return Status::success();
    }
    Result<PaperBookFile> book =
        document.ok() ? read_paper_book(document.value()) : Result<PaperBookFile>::failure(document.error());
    if (!book.ok()) {
        // Kept before the next fill's save replaces it.
        (void)keep_damaged_file(path, "PAPER", book.error(), clock_);
        log_error("PAPER", "Could not restore paper_book.json");
        return Status::failure("Could not restore paper_book.json: " + book.error());
    }
    Lock lock(mutex_);
    apply_book_locked(book.value());
    // A book without a counter cannot tell which fills it holds.
    loaded_next_id_.reset();
    if (book->next_id) loaded_next_id_ = next_id_;
    log_info("PAPER", "Restored local paper book equity $" + format_fixed(balances_.equity, 6));
    return Status::success();
}

void SimBroker::apply_book_locked(const PaperBookFile& book) {
    if (book.cash) balances_.cash = *book.cash;
    if (book.next_id) next_id_ = *book.next_id;
    if (book.last_borrow_ms) last_borrow_ms_ = *book.last_borrow_ms;
    share_counts_.clear();
    avg_cost_.clear();
    for (const PaperPosition& lot : book.lots) {
        share_counts_[lot.symbol] = lot.qty;
        avg_cost_[lot.symbol] = lot.avg;
    }
    recompute();
}

Status SimBroker::replace_book(const nlohmann::json& document) {
    Result<PaperBookFile> book = read_handed_over_paper_book(document);
    if (!book.ok()) return Status::failure("The shared paper book does not read: " + book.error());
    Lock lock(mutex_);
    // The counter never goes back: ids of this session's fills stay unique.
    PaperBookFile incoming = std::move(book).value();
    incoming.next_id = std::max(next_id_, incoming.next_id.value_or(1));
    apply_book_locked(incoming);
    // A failed write is the book's file failure like any other: shown by
    // files_problem, the money gates closed, the next fill writes again.
    save_book_locked();
    if (!book_health_.ok()) return Status::failure(book_health_.problem());
    log_info("PAPER", "Took over the shared paper book, equity $" + format_fixed(balances_.equity, 6));
    return Status::success();
}

Status SimBroker::restore_blotter(const std::function<bool(const PaperFill&)>& booked_elsewhere) {
    const std::string path = data_file_path(kBlotterFile);
    Result<std::vector<PaperBlotterLine>> read = read_paper_blotter(path);
    if (!read.ok() && over_json_lines_cap(path)) {
        // Kept for a person to see; the book keeps cash and positions, and
        // the fills start over in an empty blotter.
        const Result<std::string> kept = keep_damaged_file(path, "PAPER", read.error(), clock_);
        if (kept.ok()) read = Result<std::vector<PaperBlotterLine>>::success({});
    }
    if (!read.ok()) {
        log_error("PAPER", "Could not restore paper_blotter.jsonl: " + read.error());
        // Its fills unknown, no new one may join them (book_writable_locked).
        return blotter_health_.note(Status::failure(read.error()));
    }
    Lock lock(mutex_);
    std::vector<PaperFill> restored;
    std::vector<std::string> kept_lines;
    std::int64_t highest = 0;
    std::size_t dropped = 0;
    std::size_t taken = 0;
    for (PaperBlotterLine& line : read.value()) {
        if (!line.fill) {
            kept_lines.push_back(std::move(line.text));
            continue;
        }
        const std::optional<std::int64_t> number = blotter_id_number(line.fill->id);
        if (number) highest = std::max(highest, *number);
        const bool unsaved = number && loaded_next_id_ && *number >= *loaded_next_id_;
        if (unsaved && booked_elsewhere && booked_elsewhere(*line.fill) && take_into_book_locked(*line.fill)) {
            log_error("PAPER", "Took paper fill " + line.text +
                                   " into paper_book.json: the desk booked it but the saved book missed it");
            ++taken;
        } else if (unsaved) {
            log_error("PAPER", "Dropped paper fill " + line.text +
                                   ": neither paper_book.json nor the desk's booked fills took it in (the desk "
                                   "stopped, or their saves failed, after its blotter line was written)");
            ++dropped;
            continue;
        }
        kept_lines.push_back(std::move(line.text));
        restored.push_back(std::move(*line.fill));
    }
    Status status = Status::success();
    if (dropped > 0) {
        // The whole old blotter stays for a person to see; only then is the
        // short one put in its place.
        Result<std::string> kept = keep_damaged_file(
            path, "PAPER", std::to_string(dropped) + " fill(s) the saved book never took in", clock_, KeepBy::linking);
        status = kept.ok() ? blotter_health_.note(write_file_atomic(path, blotter_text(kept_lines)))
                           : Status::failure(kept.error());
    }
    fills_ = std::move(restored);
    // Dropped numbers are never handed out again.
    next_id_ = std::max(next_id_, highest + 1);
    if (taken > 0) {
        recompute();
        save_book_locked();
        if (!book_health_.ok() && status.ok()) status = Status::failure(book_health_.problem());
    }
    if (!fills_.empty()) log_info("PAPER", "Restored " + std::to_string(fills_.size()) + " blotter fills");
    return status;
}

bool SimBroker::take_into_book_locked(const PaperFill& fill) {
    const Result<PaperFillEffect> effect =
        apply_paper_fill({held(fill.symbol), average(fill.symbol)}, fill.side, fill.qty, fill.price);
    if (!effect.ok()) return false;
    balances_.cash += effect->cash_change;
    if (effect->after.shares == 0) {
        share_counts_.erase(fill.symbol);
        avg_cost_.erase(fill.symbol);
    } else {
        share_counts_[fill.symbol] = static_cast<std::int32_t>(effect->after.shares);
        avg_cost_[fill.symbol] = effect->after.avg;
    }
    return true;
}

Status SimBroker::restart_session() {
    Lock lock(mutex_);
    // Lines of the old book's fills have no place in the fresh blotter.
    unwritten_fills_.clear();
    fills_.clear();
    share_counts_.clear();
    avg_cost_.clear();
    marks_.clear();
    limits_.clear();
    stops_.clear();
    next_id_ = 1;
    last_borrow_ms_ = 0;
    loaded_next_id_ = next_id_;
    balances_ = AccountBalances{};
    balances_.equity = balances_.buying_power = balances_.cash = start_cash_;
    // The fresh book first: stopped between the two, the old blotter's lines
    // all lie at or above the new book's counter and are dropped on restore.
    save_book_locked();
    const Status emptied = blotter_health_.note(write_file_atomic(data_file_path(kBlotterFile), ""));
    log_info("PAPER", "Paper session restarted at $" + std::to_string(saturating_int64(start_cash_)));
    if (!book_health_.ok()) return Status::failure(book_health_.problem());
    return emptied;
}

std::string SimBroker::files_problem() const {
    std::string problem = book_health_.problem();
    const std::string blotter = blotter_health_.problem();
    if (!problem.empty() && !blotter.empty()) problem += "; ";
    return problem + blotter;
}

}  // namespace kestrune
