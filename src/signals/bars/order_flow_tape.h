#pragma once

#include <cstdint>
#include <deque>

#include "foundation/time/clock.h"
#include "market/market_records.h"
#include "signals/indicators/eastern_session.h"

namespace kestrune {

// The top of the book and the last 30 seconds of order flow at one instant.
struct MicroSnapshot {
    double mid = 0;           // of a fresh, uncrossed book; else 0
    double micro_price = 0;   // size-weighted price; the mid when sizes are missing
    double obi = 0;           // order-book imbalance, -1..1
    double cvd = 0;           // cumulative volume delta over 30 s
    double cvd_rate = 0;      // CVD change per second
    double recent_rate = 0;   // events per second over the last 500 ms
    double speed = 0;         // events per second over the window
    double cancel_ratio = 0;
    double spread_pct = 0;
    bool live = false;        // fresh book with both sizes above 0
};

// One symbol's last 30 seconds of quote events and classified trade volume,
// and the state of the top of its book. Not thread-safe: the desk calls
// every member under its bar-builder lock (quotes from the stream thread,
// snapshots from the worker).
class OrderFlowTape {
public:
    static constexpr std::int64_t kWindowMs = 30'000;
    // A quote stamped further ahead of the wall clock is refused: accepted,
    // it would make every later real quote look old and freeze the tape.
    static constexpr std::int64_t kMaxAheadMs = 5'000;

    explicit OrderFlowTape(const Clock& clock = system_clock()) : clock_(&clock) {}

    void on_quote(const Quote& quote);

    // The tape at t_ms; t_ms below 1 means the newest event time.
    MicroSnapshot snapshot(std::int64_t t_ms) const;

    // CVD over the window, kept as a running sum.
    double cvd() const { return cvd_sum_; }

private:
    struct SignedVolume {
        std::int64_t t_ms = 0;
        double volume = 0;  // + buy, - sell
    };

    double trade_volume(const Quote& q, bool trade);
    void classify(std::int64_t t_ms, const Quote& q, double volume);
    void update_book(const Quote& q);
    void drop_expired(std::int64_t t_ms);
    void update_cvd_rate(std::int64_t t_ms);

    std::deque<std::int64_t> event_times_;
    std::deque<SignedVolume> signed_volumes_;
    double cvd_sum_ = 0;
    int removals_since_resum_ = 0;
    double bid_ = 0;
    double ask_ = 0;
    double bid_size_ = 0;
    double ask_size_ = 0;
    double last_trade_price_ = 0;
    double volume_base_ = 0;
    int day_ = 0;
    double buy_since_book_ = 0;
    double sell_since_book_ = 0;
    double cancel_ratio_ = 0;
    bool book_seen_ = false;
    bool book_live_ = false;
    double cvd_prev_ = 0;
    std::int64_t cvd_prev_ms_ = 0;
    double cvd_rate_ = 0;
    std::int64_t last_event_ms_ = 0;
    bool future_logged_ = false;
    SessionStamper stamper_;
    const Clock* clock_;
};

}  // namespace kestrune
