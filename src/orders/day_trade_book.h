#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/result.h"
#include "foundation/storage/file_health.h"
#include "foundation/time/clock.h"
#include "orders/day_trade_rules.h"
#include "orders/paper_booked_fills.h"

namespace kestrune {

// The fills the day-trade count looks at: a live list kept in
// day_trades.jsonl and a paper list rebuilt from paper_blotter.jsonl (both
// in the calling thread's data folder). Which list applies is the desk's
// live_trading setting, which the caller reads and passes in.
//
// A list whose file cannot be read, or (live) written, is unknown: its count
// may be short, so the pattern-day gate must not trust it (see
// history_known). So is the paper list while the blotter lacks a fill of
// the window that the desk claimed (check_paper_list). Every such failure is logged at error level, and the
// first success after failures at info level.
//
// Threads: any thread may call any operation. `mutex_` is held only while a
// list is appended, replaced or copied; the file append and the count run
// after it is released. Lock order: the caller reads the desk settings under
// the Engine's mutex and releases it before calling here; `mutex_` is never
// held while the Engine's mutex is taken. The file-health locks are leaves.
class DayTradeBook {
public:
    explicit DayTradeBook(Clock& clock = system_clock());

    // Books one fill at `at_ms` (now when 0 or below); a live fill is also
    // appended to day_trades.jsonl (paper fills come back from the blotter
    // after a restart), and the append's outcome returned; a failed append
    // waits for write_unwritten. Nothing for an empty symbol.
    Status record(const std::string& symbol, OrderSide side, bool live, std::int64_t at_ms = 0);
    // Appends again, in order, the live lines whose append failed; the
    // outcome of the first that fails, else success.
    Status write_unwritten();
    bool lines_unwritten() const;
    // Whether the live list holds that very fill (a booking a kill cut
    // short may have written it), and whether its line still waits to be
    // appended.
    bool holds_live(const std::string& symbol, OrderSide side, std::int64_t at_ms) const;
    bool line_unwritten(const std::string& symbol, OrderSide side, std::int64_t at_ms) const;
    // Books one paper fill of the paper book, named by its key and made at
    // `fill_ms`, unless the paper list holds it already (read back from the
    // blotter at the start, or booked before): a fill booked a second time
    // is never a second day trade. False when it was held.
    bool record_paper_fill(const std::string& symbol, OrderSide side, const std::string& fill_key,
                           std::int64_t fill_ms);
    // Replaces both lists from their files. A file that exists but cannot be
    // read gives an empty list that stays unknown until a later load reads
    // it; the first such failure is returned.
    Status load();
    // Checks the paper list, read from the blotter, against the paper fills
    // the desk claimed (paper_booked_fills.jsonl): a claimed fill the list
    // lacks lost its blotter line, as an emptied blotter loses them all.
    // They are named in the log, once for the check; while one of them lies
    // in the day-trade window the paper count may be short, so the paper
    // history is unknown.
    void check_paper_list(const std::vector<BookedFill>& claimed);
    // Empties the paper list (the paper account started over).
    void clear_paper();
    // Day trades of the live or the paper list in the window ending now.
    int day_trades_used(bool live) const;
    std::vector<DayTradeRecord> records(bool live) const;
    // Whether the list's count can be trusted: its file read at the last
    // load and, for the live list, the last append written.
    bool history_known(bool live) const;
    // Why the list is unknown, for the desk's status; "" while known.
    std::string history_problem(bool live) const;

private:
    // How many claimed paper fills the paper list lacks lie in the window.
    std::size_t paper_lost_in_window() const;
    // Appends the live fill's line; a failed one waits in unwritten_live_.
    Status append_live(const DayTradeRecord& record);

    Clock& clock_;
    mutable std::mutex mutex_;
    std::vector<DayTradeRecord> live_;
    std::vector<DayTradeRecord> paper_;
    // Live fills of live_ whose day_trades.jsonl line is not written yet.
    std::vector<DayTradeRecord> unwritten_live_;
    // The times of the claimed paper fills the paper list lacks.
    std::vector<std::int64_t> paper_lost_ms_;
    FileHealth live_read_{"ENGINE", "Reading day_trades.jsonl"};
    FileHealth live_write_{"ENGINE", "Writing day_trades.jsonl"};
    FileHealth paper_read_{"ENGINE", "Reading paper_blotter.jsonl for day trades"};
};

// The fills of day_trades.jsonl that name a symbol, one of the four sides as
// written and a time above 0, in file order; other lines are skipped. A
// missing file gives none; one that exists but cannot be read is an error.
[[nodiscard]] Result<std::vector<DayTradeRecord>> read_day_trade_jsonl(const std::string& path);

// The day_trades.jsonl line of a fill (no line end): symbol, side, ts_ms in
// that order, written by the JSON library so any text stays one line.
std::string day_trade_line(const DayTradeRecord& record);

}  // namespace kestrune
