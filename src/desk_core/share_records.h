#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "market/order_side.h"

namespace kestrune {

// What a live row holds, as the broker's order records leave it. The desk's
// own executions are known from its order records: each order the row reads
// adds what it executed since the last read of it, once, and no positions
// read undoes that, however late it comes. A read decides only what no
// record explains:
// - a read that shows the agreed shares plus the row's own executions up to
//   some point (those before an earlier read, and any of those noted
//   between it and the next) lags them: the row holds the records, for as
//   long as it lags, and the executions the read has passed are taken as
//   shown (the broker's reads do not go back);
// - a read no such point explains carries a change made outside the desk
//   (shares bought or sold at the broker, or the broker correcting itself),
//   measured from the point that leaves the fewest shares, so that an own
//   sale the read lags never hides inside it. A change to fewer shares
//   limits what the row sells at once, and a read that lags does not undo
//   it; either change becomes the row's once more than kMostLaggingReads
//   reads have shown that same change, and only a read that agrees with the
//   records ends it sooner.
// No read can tell a lag from an outside trade of the same size, so a lag
// is bounded: executions that kLongestLag reads have followed are taken as
// shown. A read that still lacks them then carries an exact outside change,
// and the row comes to hold what the account holds within a bounded number
// of reads, whatever was traded outside the desk.
struct ShareRecords {
    bool known = false;          // false: not begun (a row stored before the records were kept)
    std::int64_t records = 0;    // signed shares the records leave: `agreed` plus `unshown`
    std::int64_t agreed = 0;     // signed shares of the last read the records took
    std::int64_t last_read = 0;  // signed shares of the last successful positions read
    // The row's own executions since `agreed`, signed, by the positions
    // read that followed them, oldest first: a read may show those between
    // two reads in any order (the sync notes them order by order, not as
    // they executed). The last group takes the executions noted since the
    // last read.
    std::vector<std::vector<std::int64_t>> unshown;
    // For each group of `unshown`, the successful reads that followed it.
    std::vector<std::int32_t> reads_after;
    std::int64_t outside = 0;        // the change the last reads showed that no record explains
    std::int32_t outside_reads = 0;  // reads in a row that showed `outside`
    // Each order's executed shares as the records took them, oldest first;
    // kNotReadSinceBegun for one followed when the records began, whose
    // executions so far the beginning holds already.
    std::vector<std::pair<std::string, std::int64_t>> executed;

    // Own executions the positions have not shown yet.
    bool lagging() const { return known && records != agreed; }
};

// A read that shows the same outside change after this many is the
// broker's word: the change is logged and becomes the row's.
inline constexpr std::int32_t kMostLaggingReads = 3;

// Brokers show a fill in the positions within seconds: executions this
// many reads have followed are shown, whatever the reads say.
inline constexpr std::int32_t kLongestLag = 16;

// An order's count while its executions so far are part of where the
// records began: its next read only notes how many it executed.
inline constexpr std::int64_t kNotReadSinceBegun = -1;

// The records as the row keeps them (its `share_records` text, empty
// while not begun), and back. A damaged text reads as not begun. Texts of
// the earlier forms ("records;agreed;last_read;reads;ids", and the current
// one without the reads after each group) still read, their groups as just
// noted.
std::string share_records_text(const ShareRecords& records);
ShareRecords parse_share_records(const std::string& text);

// Begins records not begun yet at `held` signed shares. The orders the row
// follows (`followed`) executed what `held` holds already: their next read
// only notes their counts.
void begin_share_records(ShareRecords& records, std::int64_t held, const std::vector<std::string>& followed = {});

// The order `order_id` reports `executed` shares in all; shares it executed
// beyond what the records took of it move the records, bought shares up and
// sold ones down. A lower count than taken (a late copy of the order) moves
// nothing. While the records are not begun, the count is only noted: the
// read that begins them shows what the order executed so far.
void note_executions(ShareRecords& records, const std::string& order_id, OrderSide side, std::int64_t executed);

// Whether the records took every share the order `order_id` reports
// executed (`executed` in all): nothing of it is left to book.
bool executions_taken(const ShareRecords& records, const std::string& order_id, std::int64_t executed);

// Lets go of the ids of orders the row no longer follows, oldest first,
// once more are kept than a late copy or a re-adoption needs. An order the
// row still follows is never let go: read again, its executions would be
// taken twice.
void keep_followed_orders(ShareRecords& records, const std::vector<std::string>& followed);

// The signed shares exits and stops may be sized by: the records, less an
// outside change to fewer shares the reads show; none when that change
// leaves the other side or nothing.
std::int64_t sellable_shares(const ShareRecords& records);

// A read as its signed shares (a failed read shows none).
std::int64_t shown_shares(bool present, std::int64_t shares);

// The orders of a row whose status a sync could not read.
struct UnreadOrders {
    std::vector<std::string> ids;  // followed orders whose read failed or could not be believed
    // An order sent without a known outcome: it has no id to read yet, and
    // what it executed may be what a read shows more of.
    bool unnamed = false;
};

// What the positions step makes of a successful read.
enum class ReadVerdict {
    agrees,        // the read shows what the records leave
    lags,          // it shows an earlier point of the row's own executions, or part of the
                   // way
    outside,       // it shows a change no record explains, within the bound
    brokers_word,  // the same outside change past the bound: the records take it
};

// Weighs the read `shown` against the records and moves them as the
// verdict says; records not begun begin at the read. An outside change to
// more shares is not taken while an order without a known outcome may be
// what the read shows. When one is taken, the orders whose reads failed
// meanwhile are noted afresh at their next read: the change may hold what
// they executed.
ReadVerdict weigh_read(ShareRecords& records, std::int64_t shown, const UnreadOrders& unread);

// The signed shares a row may sell by the read `shown`, as weighing it
// would leave them, without moving the records.
std::int64_t sellable_by_read(const ShareRecords& records, std::int64_t shown);

}  // namespace kestrune
