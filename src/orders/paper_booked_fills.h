#pragma once

#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "desk_core/paper_blotter.h"
#include "foundation/result.h"
#include "foundation/storage/file_health.h"

namespace kestrune {

// The paper fills the desk has booked, kept in paper_booked_fills.jsonl (in
// the calling thread's data folder) so that no fill is booked twice, also
// across a restart. A fill is named by its symbol, its blotter id and its
// time: the blotter id alone comes round again after a paper restart.
//
// A fill is noted before its booking is written anywhere else: a process
// killed in between leaves that fill's records short rather than doubled.
//
// Threads: any thread may call any operation; each holds `mutex_` for its
// whole run, the file append included. The mutex is a leaf apart from the
// log and the file-health lock.
class PaperBookedFills {
public:
    // Reads the file. When there is none yet, every fill the paper book
    // already holds counts as booked (they are from before the desk kept
    // this file) and the file is written with them.
    Status load(const std::vector<PaperFill>& fills_in_book);
    bool booked(const PaperFill& fill) const;
    // Notes the fill as booked; false when it already was. The file
    // append's failure is logged; the fill still counts as booked for this
    // run.
    bool claim(const PaperFill& fill);
    // Forgets every fill (the paper restart) and empties the file.
    Status clear();
    // Why the file fails, for the desk's status; "" while it works.
    std::string file_problem() const;

private:
    using Key = std::tuple<std::string, std::string, std::int64_t>;
    static Key key_of(const PaperFill& fill);
    Status rewrite_locked() const;

    mutable std::mutex mutex_;
    std::set<Key> booked_;
    mutable FileHealth health_{"PAPER", "Writing paper_booked_fills.jsonl"};
};

}  // namespace kestrune
