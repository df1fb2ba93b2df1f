/*
 * Passes manual orders between threads through two lists under one mutex: requests waiting for the
 * worker, and a bounded history of results. `enqueue` adds to both, `take_all` empties the first,
 * and `record` appends later outcomes to the second. A ticker is free for another request once its
 * last one is taken, not once that order has ended.
 */
#include "orders/manual_order_queue.h"

#include <algorithm>
#include <utility>

#include <nlohmann/json.hpp>

#include "foundation/text/text_format.h"

namespace kestrune {

// Takes no lock, as `enqueue` calls it with the mutex held. The 20th request is accepted and the
// 21st refused; a full queue is reported ahead of a duplicate ticker.
std::string manual_queue_refusal(const std::vector<ManualOrderRequest>& waiting, const std::string& symbol) {
    if (waiting.size() >= ManualOrderQueue::kMaxWaiting) {
        return "Too many manual orders waiting \u2014 try again in a moment";
    }
    const bool same_ticker = std::any_of(waiting.begin(), waiting.end(),
                                         [&symbol](const ManualOrderRequest& request) { return request.symbol == symbol; });
    if (same_ticker) return "A manual order for " + symbol + " is already on its way";
    return {};
}

std::string ManualOrderQueue::enqueue(ManualOrderRequest request, ManualOrderResult queued, std::int64_t& id) {
    const std::scoped_lock lock(mutex_);
    std::string refusal = manual_queue_refusal(queue_, request.symbol);
    if (!refusal.empty()) return refusal;
    // Reached after the refusal test, so a refused request uses up no number and leaves the
    // caller's `id` untouched.
    id = next_id_++;
    request.id = id;
    queued.id = id;
    queue_.push_back(std::move(request));
    results_.push_back(std::move(queued));
    while (results_.size() > kResultsKept) results_.erase(results_.begin());
    return {};
}

std::vector<ManualOrderRequest> ManualOrderQueue::take_all() {
    const std::scoped_lock lock(mutex_);
    std::vector<ManualOrderRequest> taken;
    // The swap hands each request out once and keeps the lock short.
    taken.swap(queue_);
    return taken;
}

void ManualOrderQueue::record(ManualOrderResult result) {
    const std::scoped_lock lock(mutex_);
    // Adds a line instead of replacing the "queued" one, so one id can appear several times.
    results_.push_back(std::move(result));
    while (results_.size() > kResultsKept) results_.erase(results_.begin());
}

std::vector<ManualOrderResult> ManualOrderQueue::results() const {
    const std::scoped_lock lock(mutex_);
    // A copy, so the caller can read it after the lock is released.
    return results_;
}

std::size_t ManualOrderQueue::waiting() const {
    const std::scoped_lock lock(mutex_);
    return queue_.size();
}

std::string manual_result_log_line(const ManualOrderResult& result) {
    std::string line = "MANUAL ";
    line += result.kind;
    line += ' ';
    line += result.status;
    // Zero figures are left out, giving lines such as "MANUAL cancel done [paper]".
    if (result.qty > 0) {
        line += ' ';
        line += std::to_string(result.qty);
    }
    if (result.price > 0) {
        line += " @ ";
        line += format_price(result.price);
    }
    line += result.live ? " [live]" : " [paper]";
    if (!result.message.empty()) {
        line += " \u2014 ";
        line += result.message;
    }
    return line;
}

nlohmann::json manual_result_journal_json(const ManualOrderResult& result) {
    // The id ties together the entries of one request; `ts_ms` is not part of the object.
    return nlohmann::json{{"id", result.id},         {"symbol", result.symbol}, {"order_kind", result.kind},
                          {"side", result.side},     {"qty", result.qty},       {"price", result.price},
                          {"book", result.book},     {"status", result.status}, {"message", result.message},
                          {"live", result.live},     {"reason", "manual"}};
}

}  // namespace kestrune
