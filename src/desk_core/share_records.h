#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "market/order_side.h"

namespace kestrune {

// What a live row holds, as the broker's order records leave it. Each order
// the row reads adds what it executed since the last read of it, once: the
// row's shares follow from these records. The positions read is the check:
// a read that agrees is taken, one that disagrees is held against the
// records until it has disagreed for more than kMostLaggingReads reads in
// which every order of the row was read, and only then is it the broker's
// word. Exits and stops are sized by the smaller of the records and the
// last successful read, so a read that lags a sale, or records that miss an
// execution, never size one above what is held.
struct ShareRecords {
    bool known = false;           // false: not begun (a row stored before the records were kept)
    std::int64_t records = 0;     // signed shares the order records leave
    std::int64_t agreed = 0;      // signed shares of the last read taken as the broker's
    std::int64_t last_read = 0;   // signed shares of the last successful positions read
    std::int32_t disagreeing_reads = 0;
    // Each order's executed shares as the records took them, oldest first.
    std::vector<std::pair<std::string, std::int64_t>> executed;

    // Executions the positions have not shown yet (or shown in part).
    bool lagging() const { return known && records != agreed; }
};

// Reads that disagree with the order records after this many are the
// broker's word: the disagreement is logged and the row takes the broker's
// position.
inline constexpr std::int32_t kMostLaggingReads = 3;

// The records as the row keeps them (its `share_records` text, empty
// while not begun), and back. A damaged text reads as not begun.
std::string share_records_text(const ShareRecords& records);
ShareRecords parse_share_records(const std::string& text);

// Begins records not begun yet at `held` signed shares, as the row's first
// order goes out: every execution of it moves them.
void begin_share_records(ShareRecords& records, std::int64_t held);

// The order `order_id` reports `executed` shares in all; shares it executed
// beyond what the records took of it move the records, bought shares up and
// sold ones down. A lower count than taken (a late copy of the order) moves
// nothing. While the records are not begun, the count is only noted: the
// read that begins them shows what the order executed so far.
void note_executions(ShareRecords& records, const std::string& order_id, OrderSide side, std::int64_t executed);

// The signed shares exits may be sized by: the smaller of the records and
// the last successful read, none when they differ in side.
std::int64_t sellable_shares(const ShareRecords& records);

// A read as its signed shares (a failed read shows none).
std::int64_t shown_shares(bool present, std::int64_t shares);

// What the positions step makes of a successful read.
enum class ReadVerdict {
    agrees,        // the read shows what the records leave
    lags,          // it disagrees within the lag bound, or an order of the row went unread: the records hold
    brokers_word,  // it disagreed past the lag bound: the records take the read
};

// Weighs the read `shown` against the records and moves them as the verdict
// says; records not begun begin at the read. `orders_read`: the sync read
// every order of the row; a read taken while one went unread may show
// executions that order's record shows later, so unless it matches it
// neither agrees nor counts towards the bound.
ReadVerdict weigh_read(ShareRecords& records, std::int64_t shown, bool orders_read);

}  // namespace kestrune
