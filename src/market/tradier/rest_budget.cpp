#include "market/tradier/rest_budget.h"

#include <algorithm>

namespace kestrune {

RestBudget::RestBudget(Clock& clock) : clock_(clock) {}

RestBudget::RequestClass RestBudget::classify(std::string_view method, std::string_view path) {
    // The events-session and calendars requests are market requests too.
    if (path.find("/markets/") != std::string_view::npos) return kMarket;
    const bool changes_order = method == "POST" || method == "PUT" || method == "DELETE";
    if (changes_order && path.find("/orders") != std::string_view::npos) return kTrading;
    return kAccount;
}

void RestBudget::prune(std::int64_t now) {
    for (auto& times : sent_) {
        while (!times.empty() && now - times.front() >= kWindowMs) times.pop_front();
    }
}

std::int64_t RestBudget::acquire(RequestClass cls, int reserve, const Cancellation* cancel) {
    const std::int64_t start = clock_.now_ms();
    const int held_back = std::max(reserve, 0);
    for (;;) {
        std::int64_t sleep_for = 0;
        {
            std::scoped_lock lock(mutex_);
            const std::int64_t now = clock_.now_ms();
            prune(now);
            const auto allowed = static_cast<std::size_t>(std::max(limit_[cls] - held_back, 1));
            auto& times = sent_[cls];
            const bool held_off = now < hold_off_until_[cls];
            if (!held_off && times.size() < allowed) {
                times.push_back(now);
                return now - start;
            }
            std::int64_t wake = times.empty() ? now + kIdleRecheckMs : times.front() + kWindowMs;
            if (held_off) wake = std::max(wake, hold_off_until_[cls]);
            sleep_for = std::clamp(wake - now, kMinSleepMs, kMaxSleepMs);
        }
        if (cancel == nullptr) {
            clock_.sleep_ms(sleep_for);
        } else if (!cancel->sleep_ms(clock_, sleep_for)) {
            return -1;
        }
    }
}

void RestBudget::adapt(RequestClass cls, int allowed, int used, int available) {
    std::scoped_lock lock(mutex_);
    const std::int64_t now = clock_.now_ms();
    if (allowed > 0) {
        // Stay at three quarters of the broker's allowance so other users of
        // the same token keep some room.
        const int target = std::max(static_cast<int>(static_cast<std::int64_t>(allowed) * 3 / 4), 8);
        limit_[cls] = std::min(target, cap_[cls]);
        if (used >= target) {
            hold_off(cls, now + kAllowanceHoldOffMs);
            return;
        }
    }
    if (available == 0) hold_off(cls, now + kAllowanceHoldOffMs);
}

void RestBudget::hold_off(RequestClass cls, std::int64_t until) {
    // A shorter hold-off never cuts a longer one short: after the broker said
    // the allowance is spent, a rate-limited reply must not bring the next
    // request forward.
    hold_off_until_[cls] = std::max(hold_off_until_[cls], until);
}

void RestBudget::back_off(RequestClass cls) {
    std::scoped_lock lock(mutex_);
    hold_off(cls, clock_.now_ms() + kRateLimitBackOffMs);
}

void RestBudget::set_endpoint(bool production) {
    std::scoped_lock lock(mutex_);
    const int data_allowance = production ? 90 : 45;
    limit_[kMarket] = cap_[kMarket] = data_allowance;
    limit_[kAccount] = cap_[kAccount] = data_allowance;
    limit_[kTrading] = cap_[kTrading] = 45;
}

RestUsage RestBudget::usage() {
    std::scoped_lock lock(mutex_);
    prune(clock_.now_ms());
    auto used = [this](RequestClass cls) { return static_cast<std::int32_t>(sent_[cls].size()); };
    return RestUsage{used(kMarket),  limit_[kMarket],  used(kAccount),
                     limit_[kAccount], used(kTrading), limit_[kTrading]};
}

int RestBudget::limit(RequestClass cls) {
    std::scoped_lock lock(mutex_);
    return limit_[cls];
}

}  // namespace kestrune
