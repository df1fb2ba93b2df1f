#include "orders/cash_settlement_book.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include <nlohmann/json.hpp>

#include "foundation/data_folder.h"
#include "foundation/file_io.h"
#include "foundation/json_fields.h"
#include "foundation/json_members.h"
#include "foundation/log.h"
#include "orders/day_trade_rules.h"

namespace kestrune {
namespace {

constexpr const char* kSettlementFile = "cash_settle.json";

// The entries of a parsed file; none when it is not an array of objects
// whose members have the right kinds.
std::optional<std::vector<CashSettlement>> read_settlements(const nlohmann::json& document) {
    if (!document.is_array()) return std::nullopt;
    std::vector<CashSettlement> entries;
    for (const nlohmann::json& element : document) {
        CashSettlement entry;
        if (!element.is_object() || !read_number_member(element, "dollars", entry.dollars) ||
            !read_integer_member(element, "settles_ms", entry.settles_ms)) {
            return std::nullopt;
        }
        entries.push_back(entry);
    }
    return entries;
}

}  // namespace

CashSettlementBook::CashSettlementBook(Clock& clock) : clock_(clock) {}

void CashSettlementBook::add(bool cash_account, const std::string& side, double proceeds) {
    if (!cash_account || side != "sell" || !(proceeds >= 1.0) || !std::isfinite(proceeds)) return;
    const std::int64_t now_ms = clock_.now_ms();
    std::scoped_lock lock(mutex_);
    pending_.push_back({proceeds, settlement_time_ms(now_ms)});
    std::erase_if(pending_, [now_ms](const CashSettlement& entry) { return entry.settles_ms <= now_ms; });
    save_locked();
}

void CashSettlementBook::load() {
    auto text = read_whole_file(data_file_path(kSettlementFile));
    if (!text.ok()) return;  // nothing pending
    std::optional<std::vector<CashSettlement>> entries;
    if (nlohmann::json document = json_parse(text.value()); !document.is_discarded()) {
        entries = read_settlements(document);
    }
    if (!entries) {
        log_error("ENGINE", "Could not restore cash_settle.json — pending settlements not loaded");
        return;
    }
    const std::int64_t now_ms = clock_.now_ms();
    std::erase_if(*entries, [now_ms](const CashSettlement& entry) {
        return !(entry.dollars > 0) || entry.settles_ms <= now_ms;
    });
    std::scoped_lock lock(mutex_);
    pending_ = std::move(*entries);
}

void CashSettlementBook::save() const {
    std::scoped_lock lock(mutex_);
    save_locked();
}

double CashSettlementBook::unsettled_cash() const {
    const std::int64_t now_ms = clock_.now_ms();
    std::scoped_lock lock(mutex_);
    double total = 0;
    for (const CashSettlement& entry : pending_) {
        if (entry.dollars > 0 && now_ms < entry.settles_ms) total += entry.dollars;
    }
    return total;
}

double CashSettlementBook::settled_cash(const AccountBalances& snapshot, bool live_trading) const {
    const double unsettled = unsettled_cash();
    // A balance the broker did not give as a number settles nothing.
    const double cash = std::isfinite(snapshot.cash) ? snapshot.cash : 0.0;
    double settled = std::max(cash - std::max(unsettled, 0.0), 0.0);
    if (live_trading && snapshot.cash_available_known) {
        const double available = std::isfinite(snapshot.cash_available) ? snapshot.cash_available : 0.0;
        settled = std::min(settled, std::max(available, 0.0));
    }
    return settled;
}

std::vector<CashSettlement> CashSettlementBook::pending() const {
    std::scoped_lock lock(mutex_);
    return pending_;
}

// Write failures are silent: the list in memory keeps the session right.
void CashSettlementBook::save_locked() const {
    nlohmann::ordered_json document = nlohmann::ordered_json::array();
    for (const CashSettlement& entry : pending_) {
        document.push_back({{"dollars", entry.dollars}, {"settles_ms", entry.settles_ms}});
    }
    (void)write_file_atomic(data_file_path(kSettlementFile), document.dump());
}

}  // namespace kestrune
