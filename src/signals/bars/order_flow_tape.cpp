/*
 * Turns one symbol's quotes and trades into a rolling window of signed volume, book state and
 * event times. on_quote screens each event, derives its traded volume, signs it against the book,
 * folds in new sizes, then expires old entries and refreshes the rate; each step reads what the
 * earlier ones left, so the order matters. snapshot only reads that state and judges freshness
 * against the time asked for.
 */
#include "signals/bars/order_flow_tape.h"

#include <algorithm>
#include <string>

#include "foundation/log.h"

namespace kestrune {
namespace {

constexpr std::int64_t kFreshMs = 3'000;
constexpr std::int64_t kRecentMs = 500;
constexpr double kMinCancelSample = 50;
// The running CVD is re-summed from the window this often, so rounding from
// many additions and removals cannot build up.
constexpr int kResumEvery = 4096;

bool is_trade(const Quote& q) { return q.source == "trade" || q.source == "tradex" || q.source == "timesale"; }

}  // namespace

void OrderFlowTape::on_quote(const Quote& q) {
    const std::int64_t t = q.updated_ms;
    // Equal stamps pass, older ones are dropped. This keeps both deques sorted by time, which the
    // expiry from the front and the binary search in snapshot rely on.
    if (t < 0 || t < last_event_ms_) return;
    if (t > clock_->now_ms() + kMaxAheadMs) {
        if (!future_logged_) {
            log_error("ENGINE", "Order flow: refused a quote stamped " + std::to_string(t - clock_->now_ms()) +
                                    " ms ahead of the clock");
            future_logged_ = true;
        }
        return;
    }
    const bool trade = is_trade(q);
    const double bid = q.bid > 0 ? q.bid : bid_;
    const double ask = q.ask > 0 ? q.ask : ask_;
    // Also true for a locked book or an unknown ask. A trade arriving with such a book still
    // counts for volume, but its prices and sizes are not stored.
    const bool crossed = !(bid < ask);
    if (!trade && crossed) return;

    last_event_ms_ = t;
    event_times_.push_back(t);
    const int day = stamper_.stamp(t).date_key;
    // With the base at 0, the first cumulative reading of a new day only sets the baseline and is
    // not taken for a trade.
    if (day != day_) volume_base_ = 0;
    day_ = day;

    const double volume = trade_volume(q, trade);
    if (!crossed) {
        if (q.bid > 0) bid_ = q.bid;
        if (q.ask > 0) ask_ = q.ask;
    }
    // Must run before update_book, so that volume traded in this event is not mistaken there for
    // pulled size.
    if (trade && volume > 0) classify(t, q, volume);
    if (!crossed && (q.bid_size > 0 || q.ask_size > 0)) update_book(q);
    drop_expired(t);
    update_cvd_rate(t);
}

// Prefers the reported size, else the rise in cumulative volume: from a base of 1000, a reading of
// 1200 gives 200. The base moves on sized trades and plain quotes too, so volume already reported
// is not credited to a later trade.
double OrderFlowTape::trade_volume(const Quote& q, bool trade) {
    double volume = 0;
    if (trade) {
        if (q.last_size > 0) {
            volume = q.last_size;
        } else if (q.volume > volume_base_ && volume_base_ > 0) {
            volume = q.volume - volume_base_;
        }
    }
    if (q.volume > 0 && volume_base_ > 0 && q.volume < volume_base_) {
        volume_base_ = q.volume;
    } else if (q.volume > volume_base_) {
        volume_base_ = q.volume;
    }
    return volume;
}

void OrderFlowTape::classify(std::int64_t t_ms, const Quote& q, double volume) {
    double price = 0;
    if (q.last > 0) {
        price = q.last;
    } else if (bid_ > 0 && ask_ > 0) {
        price = (bid_ + ask_) / 2;
    }
    if (!(price > 0)) return;

    int side = 0;
    if (ask_ > 0 && ask_ <= price) {
        side = 1;
    } else if (bid_ > 0 && bid_ >= price) {
        side = -1;
    } else if (last_trade_price_ > 0) {
        side = price > last_trade_price_ ? 1 : price < last_trade_price_ ? -1 : 0;
    }
    // Stored even when the trade has no side, so the next one has a price to compare with.
    last_trade_price_ = price;
    if (side == 0) return;
    signed_volumes_.push_back({t_ms, side * volume});
    cvd_sum_ += side * volume;
    (side > 0 ? buy_since_book_ : sell_since_book_) += volume;
}

void OrderFlowTape::update_book(const Quote& q) {
    const double bid_size = q.bid_size > 0 ? q.bid_size : bid_size_;
    const double ask_size = q.ask_size > 0 ? q.ask_size : ask_size_;
    if (book_seen_) {
        // Size that left the book without trading was pulled.
        const double bid_pulled = std::max(std::max(bid_size_ - bid_size, 0.0) - sell_since_book_, 0.0);
        const double ask_pulled = std::max(std::max(ask_size_ - ask_size, 0.0) - buy_since_book_, 0.0);
        const double pulled = bid_pulled + ask_pulled;
        // If the bid size falls from 500 to 200 while 100 was sold, 200 was pulled; with nothing
        // on the ask side the sample is 300 and the ratio 0.67.
        const double sample = sell_since_book_ + buy_since_book_ + pulled;
        cancel_ratio_ = sample >= kMinCancelSample ? pulled / sample : 0;
    }
    buy_since_book_ = 0;
    sell_since_book_ = 0;
    book_seen_ = true;
    bid_size_ = bid_size;
    ask_size_ = ask_size;
    book_live_ = bid_size > 0 && ask_size > 0;
}

void OrderFlowTape::drop_expired(std::int64_t t_ms) {
    const std::int64_t oldest_kept = t_ms - kWindowMs;
    while (!event_times_.empty() && event_times_.front() < oldest_kept) event_times_.pop_front();
    bool removed = false;
    while (!signed_volumes_.empty() && signed_volumes_.front().t_ms < oldest_kept) {
        cvd_sum_ -= signed_volumes_.front().volume;
        signed_volumes_.pop_front();
        ++removals_since_resum_;
        removed = true;
    }
    if (!removed) return;
    // An empty window has a sum of exactly 0, so any rounding left over is discarded here.
    if (signed_volumes_.empty()) {
        cvd_sum_ = 0;
        removals_since_resum_ = 0;
    } else if (removals_since_resum_ >= kResumEvery) {
        cvd_sum_ = 0;
        for (const SignedVolume& v : signed_volumes_) cvd_sum_ += v.volume;
        removals_since_resum_ = 0;
    }
}

void OrderFlowTape::update_cvd_rate(std::int64_t t_ms) {
    // Events within one millisecond keep the old rate, as the elapsed time would be 0. The change
    // includes volume that just expired, not only new trades.
    if (cvd_prev_ms_ > 0 && cvd_prev_ms_ < t_ms) {
        cvd_rate_ = (cvd_sum_ - cvd_prev_) / (static_cast<double>(t_ms - cvd_prev_ms_) / 1000.0);
    }
    cvd_prev_ = cvd_sum_;
    cvd_prev_ms_ = t_ms;
}

MicroSnapshot OrderFlowTape::snapshot(std::int64_t t_ms) const {
    const std::int64_t t = t_ms < 1 ? last_event_ms_ : t_ms;
    MicroSnapshot s;
    // A negative age means the book is stamped after the reading time: not fresh.
    const std::int64_t age = t - last_event_ms_;
    const bool fresh = last_event_ms_ > 0 && t > 0 && age >= 0 && age <= kFreshMs && book_seen_;
    const bool sized = bid_size_ > 0 && ask_size_ > 0;
    s.live = book_live_ && fresh && sized;
    if (bid_ > 0 && bid_ < ask_ && fresh) {
        s.mid = (bid_ + ask_) / 2;
        s.spread_pct = (ask_ - bid_) / s.mid * 100;
    }
    if (book_live_ && sized && s.mid > 0) {
        // Sizes of 300 bid and 100 ask give 0.5. At 10.00 by 10.04 the micro price is then 10.03,
        // leaning toward the side with less size.
        s.obi = (bid_size_ - ask_size_) / (bid_size_ + ask_size_);
        s.micro_price = (bid_size_ * ask_ + bid_ * ask_size_) / (bid_size_ + ask_size_);
    } else if (fresh) {
        s.micro_price = s.mid;
    }

    const auto recent_from = std::lower_bound(event_times_.begin(), event_times_.end(), t - kRecentMs);
    // Doubling turns a count over half a second into a rate per second.
    s.recent_rate = 2.0 * static_cast<double>(event_times_.end() - recent_from);
    if (!event_times_.empty() && event_times_.front() < t) {
        // The floor of 0.5 s stops a young window from inflating the speed: 3 events in 100 ms
        // read as 6 per second, not 30.
        const double span_s = std::max(0.5, std::min(30.0, static_cast<double>(t - event_times_.front()) / 1000.0));
        s.speed = static_cast<double>(event_times_.size()) / span_s;
    }
    // These three stand as of the last accepted event, since a snapshot expires nothing.
    s.cvd = cvd_sum_;
    s.cvd_rate = cvd_rate_;
    s.cancel_ratio = cancel_ratio_;
    return s;
}

}  // namespace kestrune
