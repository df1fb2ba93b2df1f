#include "orders/cash_settlement_book.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include <nlohmann/json.hpp>

#include "foundation/log.h"
#include "foundation/storage/damaged_file.h"
#include "foundation/storage/data_folder.h"
#include "foundation/storage/file_io.h"
#include "foundation/text/json_members.h"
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
            !read_integer_member(element, "settles_ms", entry.settles_ms) ||
            !read_text_member(element, "fill", entry.fill)) {
            return std::nullopt;
        }
        entries.push_back(entry);
    }
    return entries;
}

}  // namespace

CashSettlementBook::CashSettlementBook(Clock& clock) : clock_(clock) {}

Status CashSettlementBook::add(bool cash_account, OrderSide side, double proceeds, const std::string& fill_key,
                               std::int64_t sold_ms) {
    if (!cash_account || side != OrderSide::sell || !(proceeds >= 1.0) || !std::isfinite(proceeds)) {
        return Status::success();
    }
    const std::int64_t now_ms = clock_.now_ms();
    std::scoped_lock lock(mutex_);
    // A sale added again (a booking completed after a kill or a failed save)
    // is pending once, and saved again while the last save failed; one that
    // has settled since is pruned below.
    if (!fill_key.empty() && holds_locked(fill_key)) {
        return write_health_.ok() ? Status::success() : save_locked();
    }
    pending_.push_back({proceeds, settlement_time_ms(sold_ms > 0 ? sold_ms : now_ms), fill_key});
    std::erase_if(pending_, [now_ms](const CashSettlement& entry) { return entry.settles_ms <= now_ms; });
    return save_locked();
}

Status CashSettlementBook::load() {
    const std::string path = data_file_path(kSettlementFile);
    Result<nlohmann::json> document = read_json_file(path);
    if (!document.ok() && document.code() == ErrorCode::not_found) return Status::success();  // nothing pending
    std::optional<std::vector<CashSettlement>> entries;
    if (document.ok()) entries = read_settlements(document.value());
    const std::int64_t now_ms = clock_.now_ms();
    if (!entries) {
        const std::string reason = document.ok() ? "not a list of settlements" : document.error();
        // Kept before any save can replace it; the pending list stays unknown
        // until whatever it held has settled.
        (void)keep_damaged_file(path, "ENGINE", reason, clock_);
        log_error("ENGINE", "Could not restore cash_settle.json — pending settlements not loaded: " + reason);
        std::scoped_lock lock(mutex_);
        unknown_until_ms_ = settlement_time_ms(now_ms);
        read_problem_ = "cash_settle.json could not be read (" + reason + ")";
        return Status::failure("Could not restore cash_settle.json: " + reason);
    }
    std::erase_if(*entries, [now_ms](const CashSettlement& entry) {
        return !(entry.dollars > 0) || entry.settles_ms <= now_ms;
    });
    std::scoped_lock lock(mutex_);
    pending_ = std::move(*entries);
    unknown_until_ms_ = 0;
    read_problem_.clear();
    return Status::success();
}

bool CashSettlementBook::holds(const std::string& fill_key) const {
    std::scoped_lock lock(mutex_);
    return holds_locked(fill_key) && write_health_.ok();
}

bool CashSettlementBook::holds_locked(const std::string& fill_key) const {
    return std::any_of(pending_.begin(), pending_.end(),
                       [&fill_key](const CashSettlement& entry) { return entry.fill == fill_key; });
}

Status CashSettlementBook::save() const {
    std::scoped_lock lock(mutex_);
    return save_locked();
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

bool CashSettlementBook::settlements_known() const { return settlements_problem().empty(); }

std::string CashSettlementBook::settlements_problem() const {
    const std::int64_t now_ms = clock_.now_ms();
    {
        std::scoped_lock lock(mutex_);
        if (now_ms < unknown_until_ms_) return read_problem_;
    }
    return write_health_.problem();
}

// The list in memory keeps the session right; a failed save leaves the
// settlements unknown, as a restart would not see them.
Status CashSettlementBook::save_locked() const {
    nlohmann::ordered_json document = nlohmann::ordered_json::array();
    for (const CashSettlement& entry : pending_) {
        nlohmann::ordered_json element = {{"dollars", entry.dollars}, {"settles_ms", entry.settles_ms}};
        if (!entry.fill.empty()) element["fill"] = entry.fill;
        document.push_back(std::move(element));
    }
    return write_health_.note(write_file_atomic(data_file_path(kSettlementFile), document.dump()));
}

}  // namespace kestrune
