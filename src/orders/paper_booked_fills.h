#pragma once

#include <cstdint>
#include <set>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "desk_core/paper_blotter.h"
#include "foundation/result.h"
#include "foundation/storage/file_health.h"
#include "foundation/time/clock.h"
#include "orders/paper_fill_booking.h"

namespace kestrune {

// What a booking writes beside the row: kept with the fill's claim, so a
// booking a kill cut short is completed at the next start as it was meant.
struct BookedFillRecords {
    PaperFillRecord fills_line;                // paper_fills.jsonl
    std::optional<PaperLedgerTrade> ledger;    // a closing fill of a row with an average
    double settlement_proceeds = 0;            // a cash account's sale, else 0
    // The trade journal's record of the fill as the journal prepared it
    // (an object kept as it is); null when there is none.
    nlohmann::json journal_trade;
};

// A claimed fill as paper_booked_fills.jsonl holds it.
struct BookedFill {
    std::string symbol;
    std::string id;  // the blotter id
    std::int64_t ts_ms = 0;
    std::optional<BookedFillRecords> records;  // none on lines written before records were kept
};

// The paper fills the desk has booked, kept in paper_booked_fills.jsonl (in
// the calling thread's data folder) so that no fill is booked twice, also
// across a restart. A fill is named by its symbol, its blotter id and its
// time: the blotter id alone comes round again after a paper restart.
//
// A fill is claimed, with the records its booking writes, before any of
// them is written: a process killed in between leaves the claim, and the
// next start writes what is missing (complete_paper_bookings). Each record
// is keyed by the fill, so writing one again is harmless.
//
// Threads: any thread may call any operation; each holds `mutex_` for its
// whole run, the file append included. The mutex is a leaf apart from the
// log and the file-health lock.
class PaperBookedFills {
public:
    // The clock names a file kept aside.
    explicit PaperBookedFills(const Clock& clock = system_clock());

    // Reads the file. When there is none yet, every fill the paper book
    // already holds counts as booked (they are from before the desk kept
    // this file) and the file is written with them.
    Status load(const std::vector<PaperFill>& fills_in_book);
    // The two halves of load, for a caller that needs the booked fills
    // before the paper book's fills are restored: read the file, then adopt
    // the book's fills when there was none.
    Status read();
    Status adopt_when_new(const std::vector<PaperFill>& fills_in_book);
    // After a read that failed: reads the file again and, once it reads,
    // takes in what it holds as a start does (its claims, and those of its
    // bookings whose records are not all written, for completing), while
    // every fill counted as booked meanwhile stays booked: those the book
    // held when the read failed, and those booked since. A claim of a fill
    // the book lacks is not taken up for completing (logged): the start
    // dropped its blotter line, not knowing it was claimed. A file found
    // missing is written as at a start, with the fills the book held then.
    // The failure while it still does not read.
    [[nodiscard]] Status read_again(const std::vector<PaperFill>& fills_in_book);
    bool booked(const PaperFill& fill) const;
    // Notes the fill as booked, with the records its booking is about to
    // write; false when it already was. The file append's failure is
    // logged; the fill still counts as booked for this run.
    bool claim(const PaperFill& fill, const std::optional<BookedFillRecords>& records = std::nullopt);
    // claim in two steps, for a booking that decides under a lock and
    // writes after it: reserve notes the fill as booked for this run only
    // (false when it already was), write_claim appends the claim with its
    // records, before any of them is written, and returns the append's
    // outcome: a caller writes no record of a claim that failed. A kill
    // between the two leaves no claim on disk and no record of the
    // booking: the next start books the fill afresh.
    bool reserve(const PaperFill& fill);
    [[nodiscard]] Status write_claim(const PaperFill& fill, const std::optional<BookedFillRecords>& records);
    // Notes a fill that another record of the desk holds as booked, with
    // nothing to complete, and appends it to the file: the file had lost it.
    void adopt(const PaperFill& fill);
    // Notes that every record of the fill's booking is written; a start
    // then has nothing of it to complete.
    void written(const PaperFill& fill);
    // Every claimed fill, without its records.
    std::vector<BookedFill> claimed() const;
    // The claimed fills whose records may not all be written (a kill, or a
    // write that failed, came between claim and written), in claim order.
    std::vector<BookedFill> unwritten() const;
    // written() for a fill named by a BookedFill.
    void written(const BookedFill& fill);
    // Forgets every fill (the paper restart) and empties the file.
    Status clear();
    // Why the file fails, for the desk's status; "" while it works.
    std::string file_problem() const;

private:
    using Key = std::tuple<std::string, std::string, std::int64_t>;
    static Key key_of(const PaperFill& fill);
    Status rewrite_locked() const;
    Status append_locked(const nlohmann::json& line);
    void written_locked(const Key& key);

    const Clock& clock_;
    mutable std::mutex mutex_;
    std::set<Key> booked_;
    // Claims whose records are not known to be written, in claim order.
    std::vector<BookedFill> unwritten_;
    bool file_missing_ = false;
    // The fills the book held when the file could not be read: booked on
    // that guess until the file reads again.
    std::set<Key> unread_guess_;
    mutable FileHealth health_{"PAPER", "Writing paper_booked_fills.jsonl"};
};

// The key text (paper_fill_key_text) of a booked fill.
std::string booked_fill_key(const BookedFill& fill);

}  // namespace kestrune
