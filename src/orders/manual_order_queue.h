#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "orders/manual_order_records.h"

namespace kestrune {

// The hand-over of manual orders from the interface to the desk worker: the
// waiting requests (fewer than 20, one per ticker, first in first out), the
// request ids, and the newest 50 results for the interface.
//
// Threads: any thread may call any operation; each holds `mutex_` for its
// whole run and nothing else is taken under it (a leaf lock: it may be taken
// under Engine::mutex, never the reverse). Logging and journaling of a result
// are the caller's, after the call returns.
class ManualOrderQueue {
public:
    static constexpr std::size_t kMaxWaiting = 20;
    static constexpr std::size_t kResultsKept = 50;

    // Queues the request under the next id and records `queued` (its id
    // filled in) in the same step, so no later result of the request can be
    // listed before its "queued" line. Returns the refusal, or "" with the
    // id in `id`.
    std::string enqueue(ManualOrderRequest request, ManualOrderResult queued, std::int64_t& id);
    // Every waiting request in arrival order; the queue is left empty.
    std::vector<ManualOrderRequest> take_all();
    void record(ManualOrderResult result);
    // Oldest first.
    std::vector<ManualOrderResult> results() const;
    std::size_t waiting() const;

private:
    mutable std::mutex mutex_;
    std::vector<ManualOrderRequest> queue_;    // mutex_
    std::vector<ManualOrderResult> results_;   // mutex_; oldest first
    std::int64_t next_id_ = 1;                 // mutex_
};

// The refusal for a request joining `waiting`, "" when it may.
std::string manual_queue_refusal(const std::vector<ManualOrderRequest>& waiting, const std::string& symbol);

// "MANUAL limit_buy working 10 @ 187.50 [paper] — Buy 10 @ 187.50 working (L7)".
std::string manual_result_log_line(const ManualOrderResult& result);
// The journal's object for a result.
nlohmann::json manual_result_journal_json(const ManualOrderResult& result);

}  // namespace kestrune
