// The desk's hand-off with the online host: the desk as one JSON text, a
// handed-over desk taken in, and a desk armed on the other side resumed.
// The hand-off thread calls all three (the export also at shutdown from the
// interface thread). Import and resume run under lifecycle_mutex like every
// command that starts or stops the worker.

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "desk/desk_files.h"
#include "desk/engine.h"
#include "desk/held_row_risk.h"
#include "desk/pending_order_carry.h"
#include "desk_core/order_classes.h"
#include "foundation/log.h"
#include "foundation/settings/settings_json.h"
#include "foundation/storage/data_folder.h"
#include "foundation/storage/file_io.h"
#include "foundation/text/json_fields.h"
#include "foundation/text/ticker.h"
#include "orders/paper_book_json.h"

namespace kestrune {
namespace {

constexpr const char* kHandoffChannel = "HANDOFF";
// The settings member that carries the held rows' risk facts.
constexpr const char* kHeldRowsKey = "held_rows";

// What a handed-over desk may never change: the account it trades.
constexpr std::array<std::string_view, 6> kConnectionKeys = {"alpaca_key",   "alpaca_paper", "alpaca_secret",
                                                             "broker",       "production",   "tradier_token"};

void erase_connection_keys(nlohmann::json& record) {
    for (const std::string_view key : kConnectionKeys) record.erase(std::string(key));
}

bool names_connection_key(const nlohmann::json& record) {
    return record.is_object() && std::any_of(kConnectionKeys.begin(), kConnectionKeys.end(), [&](std::string_view key) {
               return record.contains(std::string(key));
           });
}

bool carries_connection(const nlohmann::json& settings) {
    if (names_connection_key(settings)) return true;
    const auto books = settings.find("books");
    if (books == settings.end() || !books->is_object()) return false;
    return std::any_of(books->begin(), books->end(), [](const nlohmann::json& book) { return names_connection_key(book); });
}

// The watchlist as the one ticker validator gives it back, duplicates
// dropped; nothing when an entry is not a ticker.
Result<std::vector<std::string>> checked_watchlist(const std::vector<std::string>& watchlist) {
    std::vector<std::string> tickers;
    for (const std::string& entry : watchlist) {
        const std::optional<std::string> ticker = validate_ticker(entry);
        if (!ticker) return Result<std::vector<std::string>>::failure("a watchlist entry is not a valid ticker");
        if (std::find(tickers.begin(), tickers.end(), *ticker) == tickers.end()) tickers.push_back(*ticker);
    }
    return Result<std::vector<std::string>>::success(std::move(tickers));
}

// The handed-over settings, read whole or refused whole.
Result<DeskConfig> read_shared_settings(const Result<nlohmann::json>& value) {
    if (!value.ok()) return Result<DeskConfig>::failure(value.error());
    if (!value->is_object()) return Result<DeskConfig>::failure("the settings are not a JSON object");
    const Status types = check_settings_types(value.value());
    if (!types.ok()) return Result<DeskConfig>::failure(types.message());
    Result<DeskConfig> config = desk_config_from_json(value.value());
    if (!config.ok()) return config;
    Result<std::vector<std::string>> watchlist = checked_watchlist(config->desk.watchlist);
    if (!watchlist.ok()) return Result<DeskConfig>::failure(watchlist.error());
    config->desk.watchlist = std::move(watchlist).value();
    return config;
}

// The paper book to take over: only a text that reads as an object with a
// "cash" or a "lots" member holds one.
std::optional<nlohmann::json> shared_paper_book(const std::string& text) {
    if (text.empty()) return std::nullopt;
    nlohmann::json value = json_parse(text);
    if (!value.is_object() || !(value.contains("cash") || value.contains("lots"))) return std::nullopt;
    return value;
}

// A handed-over desk, read and checked whole before the desk changes.
struct SharedDesk {
    DeskConfig config;
    std::optional<nlohmann::json> paper_book;
    std::vector<HeldRowRisk> held_risk;
};

// The shared desk's settings, paper book and held rows' risk; nothing
// (logged) when a part does not read.
std::optional<SharedDesk> read_shared_desk(const std::string& settings_text, const std::string& paper_text) {
    const Result<nlohmann::json> settings_value = json_parse_checked(settings_text);
    Result<DeskConfig> shared = read_shared_settings(settings_value);
    if (!shared.ok()) {
        log_error(kHandoffChannel, "Could not read the shared desk: " + shared.error());
        return std::nullopt;
    }
    std::optional<nlohmann::json> paper_book = shared_paper_book(paper_text);
    if (paper_book) {
        const Result<PaperBookFile> book = read_handed_over_paper_book(*paper_book);
        if (!book.ok()) {
            log_error(kHandoffChannel, "Could not read the shared desk's paper book: " + book.error());
            return std::nullopt;
        }
    }
    const auto held_list = settings_value->find(kHeldRowsKey);
    std::vector<HeldRowRisk> held_risk =
        held_list == settings_value->end() ? std::vector<HeldRowRisk>() : read_held_rows_risk(*held_list);
    if (carries_connection(settings_value.value())) {
        log_info(kHandoffChannel, "The shared desk named a broker or credentials; this desk keeps its own");
    }
    return SharedDesk{std::move(shared).value(), std::move(paper_book), std::move(held_risk)};
}

// The rows that followed a live broker order before the reload follow it
// again: into the reloaded row, or a row of their own (watched) for a
// ticker the shared watchlist lacks, as a broker position's does. The
// caller holds the desk's lock.
void keep_following(std::unordered_map<std::string, SymbolState>& rows, DeskSettings& settings,
                    const std::vector<SymbolState>& following) {
    for (const SymbolState& before : following) {
        if (const auto row = rows.find(before.symbol); row != rows.end()) {
            carry_broker_order(before, row->second);
            continue;
        }
        SymbolState kept;
        kept.symbol = before.symbol;
        carry_broker_order(before, kept);
        rows.emplace(before.symbol, std::move(kept));
        settings.watch({before.symbol});
    }
}

// The held rows' risk facts into the rows the table has, each row's save
// queued. The caller holds the desk's lock and flushes after it.
void take_held_risk(std::unordered_map<std::string, SymbolState>& rows, FillBooks& books,
                    const std::vector<HeldRowRisk>& held_risk) {
    for (const HeldRowRisk& risk : held_risk) {
        const auto row = rows.find(risk.symbol);
        if (row == rows.end()) continue;
        apply_held_row_risk(risk, row->second);
        books.queue(RowSaveWrite{row->second});
    }
}

// Whether the desk's selected broker has its credentials.
bool has_broker_credentials(const SettingsRecord& settings) {
    return is_alpaca_broker(settings.broker) ? !settings.alpaca_key.empty() && !settings.alpaca_secret.empty()
                                             : !settings.tradier_token.empty();
}

}  // namespace

std::string Engine::export_desk_state() {
    const ScopedDataFolder folder_guard(desk_folder_);
    // The book logs its own failure; the file then holds its last save.
    static_cast<void>(paper_.save_book());
    DeskConfig config;
    bool armed = false;
    nlohmann::json held_rows;
    {
        const EngineLock lock(mutex_);
        held_rows = held_rows_risk_json(symbols_);
        config = settings_.records();
        armed = orders_armed_.load();
    }
    const Result<nlohmann::json> read = read_json_file(data_file_path("paper_book.json"));
    const nlohmann::json paper_book = read.ok() ? read.value() : nlohmann::json::object();
    const auto lots = paper_book.is_object() ? paper_book.find("lots") : paper_book.end();
    const bool has_lots = lots != paper_book.end() && lots->is_array() && !lots->empty();

    nlohmann::json settings = desk_config_to_json(config);
    erase_connection_keys(settings);
    for (auto& book : settings["books"]) erase_connection_keys(book);
    settings[kHeldRowsKey] = std::move(held_rows);

    nlohmann::json state = nlohmann::json::object();
    state["ok"] = true;
    state["empty"] = config.desk.watchlist.empty() && config.desk.tradier_token.empty() &&
                     config.desk.alpaca_key.empty() && !armed && !has_lots;
    state["armed"] = armed;
    state["live"] = config.desk.live_trading;
    state["settings"] = std::move(settings);
    state["paper_book"] = paper_book;
    return json_dump(state);
}

bool Engine::import_desk_state(const std::string& settings_text, const std::string& paper_text, bool live) {
    const ScopedDataFolder folder_guard(desk_folder_);
    if (settings_text.empty()) return false;
    // Everything is read and checked before the desk stops, so a text that
    // does not read leaves the desk exactly as it was.
    std::optional<SharedDesk> shared = read_shared_desk(settings_text, paper_text);
    if (!shared) return false;
    const std::optional<nlohmann::json>& paper_book = shared->paper_book;

    const std::scoped_lock lifecycle(lifecycle_mutex_);
    // The worker must not see a half-taken desk, nor fill the paper book
    // while it is replaced.
    stop_locked();
    // A sync begun from another thread while the desk was still connected
    // books fills onto the rows: the rows are swapped only once it is done,
    // and none starts until they are.
    const std::scoped_lock operations(desk_operations_mutex_);
    if (paper_book) {
        const Status replaced = paper_.replace_book(*paper_book);
        if (!replaced.ok()) log_error(kHandoffChannel, replaced.message());
    }
    take_shared_rows_locked(std::move(shared->config), shared->held_risk, live);
    settings_.save();
    log_info(kHandoffChannel, std::string("Took over the shared desk (") + (live ? "live" : "paper") + " route)");
    return true;
}

void Engine::take_shared_rows_locked(DeskConfig config, const std::vector<HeldRowRisk>& held_risk, bool live) {
    // Orders the live desk sent still stand at the broker: their rows keep
    // following them across the reload, or their fills would go unbooked.
    std::vector<SymbolState> following;
    {
        const EngineLock lock(mutex_);
        if (settings_.views()->desk.live_trading && live) {
            for (const auto& [ticker, row] : symbols_) {
                if (follows_broker_order(row)) following.push_back(row);
            }
        }
        settings_.take_hand_off(std::move(config));
        symbols_.clear();
        set_route_locked(live);
    }
    restore_rows_from_store();
    if (!following.empty()) {
        const EngineLock lock(mutex_);
        keep_following(symbols_, settings_, following);
    }
    if (!live) {
        // A paper position on a ticker the shared watchlist lacks adds it.
        // Under the live route the rows wait for the broker's positions:
        // paper shares must never look like shares a live exit could sell.
        const EngineLock lock(mutex_);
        static_cast<void>(import_paper_positions_locked());
    } else {
        sync_.request();
    }
    if (!held_risk.empty()) {
        // The position's stop, peak and entry facts as the sharing desk
        // knew them; this desk's store may hold older ones.
        {
            const EngineLock lock(mutex_);
            take_held_risk(symbols_, books_, held_risk);
        }
        books_.flush();
    }
}

std::string Engine::resume_armed(bool live, Cancellation* cancel) {
    const ScopedDataFolder folder_guard(desk_folder_);
    const std::scoped_lock lifecycle(lifecycle_mutex_);
    // The desk already trading live and armed is not news; a resume that
    // arms real-money trading by itself is, on the status line as well.
    const bool was_armed_live = orders_armed_.load() && router_.live_route();
    const SettingsRecord settings = settings_.desk();
    const bool alpaca = is_alpaca_broker(settings.broker);
    if (!has_broker_credentials(settings)) {
        {
            const EngineLock lock(mutex_);
            set_route_locked(false);
        }
        log_info(kHandoffChannel, alpaca ? "Desk is armed but has no Alpaca key yet"
                                         : "Desk is armed but has no Tradier token yet");
        return {};
    }
    if (!connected_.load()) {
        const Result<std::string> connection = connect_locked(cancel);
        if (!connection.ok()) {
            // A connect ended because the program closes is nobody's fault.
            if (cancel == nullptr || !cancel->cancelled()) log_error(kHandoffChannel, connection.error());
            return {};
        }
    }
    if (!live) {
        if (live_trading()) {
            static_cast<void>(set_live_locked(false, false));
        } else {
            const EngineLock lock(mutex_);
            set_route_locked(false);
        }
        // The paper route never refuses.
        static_cast<void>(arm_orders_locked());
        return {};
    }

    if (!live_trading()) {
        if (!set_live_locked(true, false)) {
            log_error(kHandoffChannel, "Could not arm live orders");
            return {};
        }
    } else {
        account_.raise_peak_to_stored();
    }
    // Rows carry no live position until the broker is read: read it now,
    // or on the worker's next pass when a sync is running.
    sync_.request();
    wake_.store(true);
    static_cast<void>(sync_.sync());
    if (const MarketClock clock = market_.clock(); clock.date.size() >= 10) {
        account_.load_session(clock.date);
        account_.roll_session(clock.date);
    }
    // A refusal (logged) is the trader's news as well.
    if (const Status armed = arm_orders_locked(); !armed.ok()) return armed.message();
    if (was_armed_live || !orders_armed_.load()) return {};
    std::string line = "Live route armed on resume";
    log_info(kHandoffChannel, line);
    return line;
}

}  // namespace kestrune
