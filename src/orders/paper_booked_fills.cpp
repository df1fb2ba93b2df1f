/*
 * Keeps track of which paper fills are booked and which of those still have records to complete,
 * in memory and in a file of JSON lines. A fill is reserved in the set first, then its claim line
 * is appended with the records, and a later line marked "written" closes the claim; reading
 * replays the lines in order to rebuild both lists. If the file cannot be read, the book's fills
 * count as booked for the run, until read_again merges the file in. Methods ending in _locked
 * expect the caller to hold mutex_.
 */
#include "orders/paper_booked_fills.h"

#include <algorithm>
#include <filesystem>
#include <utility>

#include <nlohmann/json.hpp>

#include "foundation/log.h"
#include "foundation/storage/damaged_file.h"
#include "foundation/storage/data_folder.h"
#include "foundation/storage/file_io.h"
#include "foundation/storage/history_files.h"
#include "foundation/text/json_members.h"

namespace kestrune {
namespace {

constexpr const char* kBookedFillsFile = "paper_booked_fills.jsonl";

using Key = std::tuple<std::string, std::string, std::int64_t>;

// A line with these members alone marks a fill as booked with nothing to complete; "records" or
// "written" is added to it by the callers.
nlohmann::json key_line(const Key& key) {
    return {{"id", std::get<1>(key)}, {"symbol", std::get<0>(key)}, {"ts_ms", std::get<2>(key)}};
}

// Symbol, id and time are left out because the claim line already carries them; read_records
// copies them back from there. Ledger, settlement and journal are written only when the fill has
// them.
nlohmann::json records_json(const BookedFillRecords& records) {
    const PaperFillRecord& line = records.fills_line;
    nlohmann::json value = {{"book", line.book},
                            {"fill_price", line.fill_price},
                            {"quantity", line.quantity},
                            {"reference_price", line.reference_price},
                            {"role", line.role},
                            {"side", line.side},
                            {"strategy", line.strategy}};
    if (records.ledger) {
        const PaperLedgerTrade& trade = *records.ledger;
        value["ledger"] = {{"action", trade.action},
                           {"pnl", trade.pnl},
                           {"side", trade.side},
                           {"strategy", trade.strategy},
                           {"tape", trade.tape}};
    }
    if (records.settlement_proceeds > 0) value["settlement"] = records.settlement_proceeds;
    if (records.journal_trade.is_object()) value["journal"] = records.journal_trade;
    return value;
}

// The records of a claim line; none when they are absent or of the wrong
// kinds (the fill then counts as booked with nothing to complete).
std::optional<BookedFillRecords> read_records(const nlohmann::json& record, const BookedFill& fill) {
    const auto found = record.find("records");
    if (found == record.end() || !found->is_object()) return std::nullopt;
    const nlohmann::json& value = *found;
    BookedFillRecords records;
    PaperFillRecord& line = records.fills_line;
    line.symbol = fill.symbol;
    line.fill_id = fill.id;
    line.ts_ms = fill.ts_ms;
    bool typed = read_text_member(value, "book", line.book) && read_number_member(value, "fill_price", line.fill_price) &&
                 read_integer_member(value, "quantity", line.quantity) &&
                 read_number_member(value, "reference_price", line.reference_price) &&
                 read_text_member(value, "role", line.role) && read_text_member(value, "side", line.side) &&
                 read_text_member(value, "strategy", line.strategy) &&
                 read_number_member(value, "settlement", records.settlement_proceeds);
    // A ledger object with a member of the wrong kind voids all the records, since the test below
    // returns none. A ledger that is absent or not an object only leaves that part empty.
    if (const auto ledger = value.find("ledger"); typed && ledger != value.end() && ledger->is_object()) {
        PaperLedgerTrade trade;
        typed = read_text_member(*ledger, "action", trade.action) && read_number_member(*ledger, "pnl", trade.pnl) &&
                read_text_member(*ledger, "side", trade.side) &&
                read_text_member(*ledger, "strategy", trade.strategy) && read_text_member(*ledger, "tape", trade.tape);
        records.ledger = trade;
    }
    if (!typed) return std::nullopt;
    // The journal reads its own record; anything but an object is none.
    if (const auto journal = value.find("journal"); journal != value.end() && journal->is_object()) {
        records.journal_trade = *journal;
    }
    return records;
}

// Drops the fill's claim from the claims not noted written.
void erase_claim(std::vector<BookedFill>& claims, const Key& key) {
    std::erase_if(claims, [&key](const BookedFill& fill) {
        return fill.symbol == std::get<0>(key) && fill.id == std::get<1>(key) && fill.ts_ms == std::get<2>(key);
    });
}

// What paper_booked_fills.jsonl holds: the claimed fills and, in claim
// order, the claims with records not noted written. `missing` when there is
// no file, or a damaged one too large to read was kept aside.
struct ClaimsFile {
    bool missing = false;
    std::set<Key> booked;
    std::vector<BookedFill> unwritten;
};

// Replays the file from top to bottom. A claim line for P7 with records puts P7 in both lists; a
// later "written" line for P7 takes it out of `unwritten` and leaves it in `booked`. The order of
// the lines therefore matters: a "written" line closes only what came before it.
Result<ClaimsFile> read_claims_file(const Clock& clock) {
    const std::string path = data_file_path(kBookedFillsFile);
    std::error_code error;
    ClaimsFile file;
    // symlink_status looks at the entry itself, so a link whose target is gone still counts as a
    // file that is there and is not taken for a fresh start.
    file.missing = !std::filesystem::exists(std::filesystem::symlink_status(path, error));
    if (file.missing) return Result<ClaimsFile>::success(std::move(file));
    Result<JsonLines> lines = read_json_lines(path);
    if (!lines.ok() && over_json_lines_cap(path) && keep_damaged_file(path, "PAPER", lines.error(), clock).ok()) {
        // Kept aside: a fresh list in which the book's fills count as booked.
        file.missing = true;
        return Result<ClaimsFile>::success(std::move(file));
    }
    if (!lines.ok()) return Result<ClaimsFile>::failure(lines.error(), lines.code());
    // Starts from the lines the reader could not parse; records without a usable key are added
    // below, so the log gives one total.
    std::size_t damaged = lines->skipped;
    for (const nlohmann::json& record : lines->records) {
        BookedFill fill;
        const bool typed = read_text_member(record, "symbol", fill.symbol) && read_text_member(record, "id", fill.id) &&
                           read_integer_member(record, "ts_ms", fill.ts_ms);
        if (!typed || fill.symbol.empty() || fill.id.empty()) {
            ++damaged;
            continue;
        }
        const Key key{fill.symbol, fill.id, fill.ts_ms};
        bool done = false;
        if (read_flag_member(record, "written", done) && done) {
            erase_claim(file.unwritten, key);
            continue;
        }
        // Only the first claim line of a fill counts. A repeat after the "written" line would
        // otherwise reopen a claim that is already closed.
        if (!file.booked.insert(key).second) continue;
        fill.records = read_records(record, fill);
        if (fill.records) file.unwritten.push_back(std::move(fill));
    }
    log_skipped_lines("PAPER", path, damaged, FileWorth::money);
    return Result<ClaimsFile>::success(std::move(file));
}

// The file's text naming the fills, one key line each.
std::string key_lines(const std::set<Key>& keys) {
    std::string text;
    for (const Key& key : keys) {
        // With the replace handler, text that is not valid UTF-8 gets replacement characters; the
        // default handler would throw. The indent of -1 keeps each object on one line, as the
        // file's format needs.
        text += key_line(key).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        text += '\n';
    }
    return text;
}

}  // namespace

std::string booked_fill_key(const BookedFill& fill) { return paper_fill_key_text(fill.symbol, fill.id, fill.ts_ms); }

PaperBookedFills::PaperBookedFills(const Clock& clock) : clock_(clock) {}

// The blotter id wins when there is one, and the fill's own id stands in otherwise. Every lookup
// and every line must use this same choice, or a booked fill would not be recognised.
PaperBookedFills::Key PaperBookedFills::key_of(const PaperFill& fill) {
    return {fill.symbol, fill.blotter_id.empty() ? fill.id : fill.blotter_id, fill.ts_ms};
}

// Adoption runs even after a failed read: read then leaves the set empty with file_missing_ true,
// and adopt_when_new must still mark the book's fills as booked. The read's failure is the one
// returned.
Status PaperBookedFills::load(const std::vector<PaperFill>& fills_in_book) {
    const Status status = read();
    const Status adopted = adopt_when_new(fills_in_book);
    return status.ok() ? adopted : status;
}

// The file is read before the lock is taken, so other callers do not wait on the disk.
Status PaperBookedFills::read() {
    Result<ClaimsFile> file = read_claims_file(clock_);
    const std::scoped_lock lock(mutex_);
    unread_guess_.clear();
    if (!file.ok()) {
        // Unreadable: nothing in the book may be booked again on a guess.
        booked_.clear();
        unwritten_.clear();
        // Set although the file may exist: it makes adopt_when_new take in the book's fills, and
        // the failure noted in health_ tells it not to write over the file.
        file_missing_ = true;
        return health_.note(Status::failure(file.error(), file.code()));
    }
    booked_ = std::move(file->booked);
    unwritten_ = std::move(file->unwritten);
    file_missing_ = file->missing;
    return Status::success();
}

// Tries the file again during a run. If it still cannot be read, the sets stay as they are and
// only the failure is noted. Otherwise the file's claims are merged with those in memory, and the
// guesses made at the start are dropped.
Status PaperBookedFills::read_again(const std::vector<PaperFill>& fills_in_book) {
    Result<ClaimsFile> file = read_claims_file(clock_);
    std::set<Key> in_book;
    for (const PaperFill& fill : fills_in_book) in_book.insert(key_of(fill));
    const std::scoped_lock lock(mutex_);
    if (!file.ok()) return health_.note(Status::failure(file.error(), file.code()));
    if (file->missing) {
        // As a start that finds none: the fills the book held then count as
        // booked, and the file is written with them.
        const std::string path = data_file_path(kBookedFillsFile);
        // booked_ needs no change here, since adopt_when_new put the same keys into it. If the
        // write fails, unread_guess_ is kept for the next attempt.
        if (Status written = health_.note(write_file_atomic(path, key_lines(unread_guess_))); !written.ok()) {
            return written;
        }
    } else {
        // Whatever counted as booked meanwhile stays so: a fill is never
        // booked twice on the file's word.
        booked_.insert(file->booked.begin(), file->booked.end());
        std::vector<BookedFill> unwritten;
        for (BookedFill& claim : file->unwritten) {
            if (in_book.contains(Key{claim.symbol, claim.id, claim.ts_ms})) {
                unwritten.push_back(std::move(claim));
                continue;
            }
            // The start dropped its blotter line, not knowing it was claimed:
            // records of it would name a fill the book does not hold.
            log_error("PAPER", "Paper fill " + booked_fill_key(claim) +
                                   " is claimed in paper_booked_fills.jsonl but not in the paper book: its records "
                                   "are not completed");
        }
        // A claim in memory may also be in the file, because write_claim appends the line before
        // it lists the claim. Removing the file's copy first keeps each claim listed once; the
        // file's remaining claims come first, then those in memory.
        for (BookedFill& claim : unwritten_) {
            const Key key{claim.symbol, claim.id, claim.ts_ms};
            erase_claim(unwritten, key);
            unwritten.push_back(std::move(claim));
        }
        unwritten_ = std::move(unwritten);
        static_cast<void>(health_.note(Status::success()));
    }
    unread_guess_.clear();
    file_missing_ = false;
    return Status::success();
}

// Does nothing when a claims file was read. With no file, the book's fills become its first lines;
// with an unreadable one they are marked in memory only.
Status PaperBookedFills::adopt_when_new(const std::vector<PaperFill>& fills_in_book) {
    const std::scoped_lock lock(mutex_);
    if (!file_missing_) return Status::success();
    for (const PaperFill& fill : fills_in_book) booked_.insert(key_of(fill));
    // file_missing_ is true in both cases, so the health of the last file access tells an
    // unreadable file from an absent one.
    const bool unreadable = !health_.ok();
    // An unreadable file stays for a person to see; its fills count as
    // booked for this run.
    if (unreadable) {
        for (const PaperFill& fill : fills_in_book) unread_guess_.insert(key_of(fill));
        return Status::failure(health_.problem());
    }
    file_missing_ = false;
    return health_.note(rewrite_locked());
}

bool PaperBookedFills::booked(const PaperFill& fill) const {
    const std::scoped_lock lock(mutex_);
    return booked_.contains(key_of(fill));
}

// True means this caller holds the fill and goes on to book it, even if the claim line could not
// be appended; that failure is noted in health_ and shows through file_problem.
bool PaperBookedFills::claim(const PaperFill& fill, const std::optional<BookedFillRecords>& records) {
    if (!reserve(fill)) return false;
    static_cast<void>(write_claim(fill, records));
    return true;
}

// Test and insert happen under one lock, so of two callers with the same fill only one gets true.
bool PaperBookedFills::reserve(const PaperFill& fill) {
    const std::scoped_lock lock(mutex_);
    return booked_.insert(key_of(fill)).second;
}

// Expects the fill to be reserved already and does not check it. After a failed append the fill
// stays booked in memory, but its records do not enter unwritten_.
Status PaperBookedFills::write_claim(const PaperFill& fill, const std::optional<BookedFillRecords>& records) {
    const std::scoped_lock lock(mutex_);
    const Key key = key_of(fill);
    nlohmann::json line = key_line(key);
    if (records) line["records"] = records_json(*records);
    Status appended = append_locked(line);
    if (appended.ok() && records) {
        unwritten_.push_back(BookedFill{std::get<0>(key), std::get<1>(key), std::get<2>(key), records});
    }
    return appended;
}

// Marks a fill as booked without records, so nothing is left to complete. A fill already in the
// set adds no second line.
void PaperBookedFills::adopt(const PaperFill& fill) {
    const std::scoped_lock lock(mutex_);
    const Key key = key_of(fill);
    if (!booked_.insert(key).second) return;
    static_cast<void>(append_locked(key_line(key)));
}

// The claim leaves memory first, then the mark is appended. If the append fails, the claim is
// still open in the file and a later start lists it again, so completing records must bear being
// repeated.
void PaperBookedFills::written(const PaperFill& fill) {
    const std::scoped_lock lock(mutex_);
    const Key key = key_of(fill);
    written_locked(key);
    nlohmann::json line = key_line(key);
    line["written"] = true;
    static_cast<void>(append_locked(line));
}

// The claim's id is already the one key_of chose. Setting it as the blotter id too makes key_of
// arrive at the same key again.
void PaperBookedFills::written(const BookedFill& fill) {
    PaperFill named;
    named.symbol = fill.symbol;
    named.id = fill.id;
    named.blotter_id = fill.id;
    named.ts_ms = fill.ts_ms;
    written(named);
}

void PaperBookedFills::written_locked(const Key& key) { erase_claim(unwritten_, key); }

// Carries keys only, without records, in the set's order: by symbol, then by id as text, so "P10"
// comes before "P9".
std::vector<BookedFill> PaperBookedFills::claimed() const {
    const std::scoped_lock lock(mutex_);
    std::vector<BookedFill> fills;
    fills.reserve(booked_.size());
    for (const auto& [symbol, id, ts_ms] : booked_) fills.push_back(BookedFill{symbol, id, ts_ms, std::nullopt});
    return fills;
}

// Returns a copy, so the caller can call written for each claim while walking the list; that call
// takes the lock and changes unwritten_.
std::vector<BookedFill> PaperBookedFills::unwritten() const {
    const std::scoped_lock lock(mutex_);
    return unwritten_;
}

// With booked_ emptied first, the rewrite leaves an empty file. The sets stay empty in memory even
// if that write fails.
Status PaperBookedFills::clear() {
    const std::scoped_lock lock(mutex_);
    booked_.clear();
    unwritten_.clear();
    unread_guess_.clear();
    return health_.note(rewrite_locked());
}

std::string PaperBookedFills::file_problem() const { return health_.problem(); }

Status PaperBookedFills::append_locked(const nlohmann::json& line) {
    return health_.note(append_json_line(data_file_path(kBookedFillsFile), line));
}

// Key lines hold no records, so a rewrite would lose the records of any open claim. clear empties
// unwritten_ beforehand, and load gets here only after a read that found no claims file. The
// result is not noted here; the callers pass it to health_.
Status PaperBookedFills::rewrite_locked() const {
    return write_file_atomic(data_file_path(kBookedFillsFile), key_lines(booked_));
}

}  // namespace kestrune
