/*
 * Turns the settings file into a DeskConfig and back, and compares and saves configurations.
 * Loading goes from capped file text through a depth check and a parse to desk_config_from_json,
 * where books start as copies and take their own members on top. JSON built from records passes
 * through book_json_without_credentials, so saved files and comparisons hold no credentials.
 * Saving first reads what is on disk and keeps it aside if it does not load, then writes the new
 * text atomically.
 */
#include "foundation/settings/desk_config.h"

#include <filesystem>
#include <sstream>
#include <system_error>

#include <nlohmann/json.hpp>

#include "foundation/log.h"
#include "foundation/settings/settings_json.h"
#include "foundation/storage/damaged_file.h"
#include "foundation/storage/data_folder.h"
#include "foundation/storage/file_io.h"
#include "foundation/text/json_fields.h"

namespace kestrune {
namespace {

using nlohmann::json;

// Reads the book's member, when it is an object, over the record.
Status read_book_member(const json& books, const std::string& name, SettingsRecord& record) {
    const auto member = books.find(name);
    // A missing member, or one that is not an object, is no error: the record keeps the values it
    // was copied from.
    if (member == books.end() || !member->is_object()) return Status::success();
    return settings_from_json(*member, record);
}

std::string dump_text(const json& value, int indent) {
    // The replace handler puts U+FFFD in place of invalid UTF-8, where the default one would
    // throw. Other non-ASCII text is written as it is, and an indent of -1 gives a single line.
    return value.dump(indent, ' ', false, json::error_handler_t::replace);
}

// A file at path that does not read as a configuration is kept aside
// before a save replaces it.
Status keep_unreadable_file(const std::string& path, const Clock& clock) {
    std::error_code error;
    // symlink_status does not follow links, so a dangling link at path counts as something to
    // examine. With nothing there, a first save goes straight on.
    if (!std::filesystem::exists(std::filesystem::symlink_status(path, error))) return Status::success();
    const Result<DeskConfig> existing = read_desk_config_file(path);
    if (existing.ok()) return Status::success();
    const Result<std::string> kept = keep_damaged_file(path, "CONFIG", "unreadable settings: " + existing.error(), clock);
    if (!kept.ok()) return Status::failure("Could not write " + path);
    return Status::success();
}

}  // namespace

namespace {

// A value outside the four books names swing_long, as book profiles do.
template <typename Config>
auto& book_of(Config& config, BookKind kind) {
    switch (kind) {
        case BookKind::swing_short: return config.swing_short;
        case BookKind::day_long: return config.day_long;
        case BookKind::day_short: return config.day_short;
        case BookKind::swing_long: break;
    }
    return config.swing_long;
}

}  // namespace

SettingsRecord& DeskConfig::book(BookKind kind) { return book_of(*this, kind); }

const SettingsRecord& DeskConfig::book(BookKind kind) const { return book_of(*this, kind); }

// Fields not listed here, such as min_score, the stop multipliers and the strategy switches, stay
// the book's own. live_trading is copied too; a later StrategyProfile pass over the book turns it
// off again.
void copy_desk_wide_fields(SettingsRecord& book, const SettingsRecord& desk) {
    book.tradier_token = desk.tradier_token;
    book.broker = desk.broker;
    book.alpaca_key = desk.alpaca_key;
    book.alpaca_secret = desk.alpaca_secret;
    book.alpaca_paper = desk.alpaca_paper;
    book.production = desk.production;
    book.live_trading = desk.live_trading;
    book.enable_pdt_protection = desk.enable_pdt_protection;
    book.pdt_max_day_trades = desk.pdt_max_day_trades;
    book.enforce_market_hours = desk.enforce_market_hours;
    book.max_dollar_risk_pct = desk.max_dollar_risk_pct;
    book.max_trade_risk_pct = desk.max_trade_risk_pct;
    book.max_position_pct = desk.max_position_pct;
    book.buying_power_pct = desk.buying_power_pct;
    book.watchlist = desk.watchlist;
    book.scout_watch_limit = desk.scout_watch_limit;
    book.scout_min_price = desk.scout_min_price;
    book.scout_max_price = desk.scout_max_price;
    book.scout_min_dollar_vol = desk.scout_min_dollar_vol;
    book.scout_min_atr_pct = desk.scout_min_atr_pct;
    book.scout_max_atr_pct = desk.scout_max_atr_pct;
    book.enable_auto_scout = desk.enable_auto_scout;
    book.auto_scout_interval_min = desk.auto_scout_interval_min;
    book.scout_min_score = desk.scout_min_score;
    book.enable_day_trading = desk.enable_day_long;
    book.enable_day_long = desk.enable_day_long;
    book.enable_swing_long = desk.enable_swing_long;
    book.enable_swing_short = desk.enable_swing_short;
    book.scout_side = desk.scout_side;
    book.debug_decisions = desk.debug_decisions;
}

// Names by hand the three fields the settings table marks Secret. A further Secret row needs a
// line here as well, or its value would reach the JSON built for files and comparisons.
void clear_credentials(SettingsRecord& record) {
    record.tradier_token.clear();
    record.alpaca_key.clear();
    record.alpaca_secret.clear();
}

void copy_broker_connection(SettingsRecord& into, const SettingsRecord& from) {
    into.broker = from.broker;
    into.tradier_token = from.tradier_token;
    into.alpaca_key = from.alpaca_key;
    into.alpaca_secret = from.alpaca_secret;
    into.alpaca_paper = from.alpaca_paper;
    into.production = from.production;
}

Result<DeskConfig> desk_config_from_json(const json& value) {
    DeskConfig config;
    const Status desk = settings_from_json(value, config.desk);
    if (!desk.ok()) return Result<DeskConfig>::failure(desk.message());
    // The books are copied only after the desk is read, so they inherit its values and not the
    // compiled defaults. With min_score 70 at the top and 65 in the day_long book, swing_long gets
    // 70, and day_short gets 65 like day_long unless it has a value of its own.
    config.swing_long = config.desk;
    config.swing_short = config.desk;
    config.day_long = config.desk;
    config.day_short = config.desk;

    const auto books = value.is_object() ? value.find("books") : value.end();
    if (books != value.end() && books->is_object()) {
        // An empty "books" object also counts as configured; its books then all equal the desk.
        config.books_configured = true;
        // day_short is left out because its base, day_long, must be read first.
        for (const BookKind kind : {BookKind::swing_long, BookKind::swing_short, BookKind::day_long}) {
            const Status status = read_book_member(*books, book_kind_name(kind), config.book(kind));
            if (!status.ok()) return Result<DeskConfig>::failure(status.message());
        }
        // A file without its own day_short book trades it like day_long.
        config.day_short = config.day_long;
        const Status day_short = read_book_member(*books, book_kind_name(BookKind::day_short), config.day_short);
        if (!day_short.ok()) return Result<DeskConfig>::failure(day_short.message());
    }
    return Result<DeskConfig>::success(std::move(config));
}

Result<json> read_settings_json_value(const std::string& path) {
    const Result<std::string> text = read_whole_file(path, kMaxSettingsFileBytes);
    if (!text.ok()) return Result<json>::failure("Could not open " + path);
    // Told before parsing, so a hostile nesting is never built.
    if (json_nests_deeper_than(text.value(), kJsonParseMaxDepth)) {
        return Result<json>::failure("Settings nest deeper than " + std::to_string(kJsonParseMaxDepth) + " levels");
    }
    try {
        // Extracting from a stream stops after the first value, where json::parse on the whole
        // text would reject anything behind it. Bad syntax throws and comes back as the error text
        // below.
        std::istringstream stream(text.value());
        json value;
        stream >> value;
        // Any other value would load as the defaults without a word.
        if (!value.is_object()) return Result<json>::failure("Settings are not a JSON object");
        return Result<json>::success(std::move(value));
    } catch (const std::exception& error) {
        return Result<json>::failure(error.what());
    }
}

Result<DeskConfig> read_desk_config_file(const std::string& path) {
    const Result<json> value = read_settings_json_value(path);
    if (!value.ok()) return Result<DeskConfig>::failure(value.error());
    return desk_config_from_json(value.value());
}

json book_json_without_credentials(const SettingsRecord& book) {
    SettingsRecord copy = book;
    clear_credentials(copy);
    return settings_to_json(copy);
}

// books_configured is not written, but it becomes true when the result is loaded, because "books"
// is always present here.
json desk_config_to_json(const DeskConfig& config) {
    json out = book_json_without_credentials(config.desk);
    json books = json::object();
    for (const BookKind kind : kAllBooks) {
        books[book_kind_name(kind)] = book_json_without_credentials(config.book(kind));
    }
    out["books"] = std::move(books);
    return out;
}

std::string desk_config_json_text(const DeskConfig& config) { return dump_text(desk_config_to_json(config), -1); }

DeskConfig strip_desk_for_compare(const DeskConfig& config) {
    DeskConfig stripped = config;
    // Only the desk's switch is masked: a difference in a book's live_trading still counts.
    stripped.desk.live_trading = false;
    clear_credentials(stripped.desk);
    for (const BookKind kind : kAllBooks) clear_credentials(stripped.book(kind));
    return stripped;
}

bool same_settings(const SettingsRecord& a, const SettingsRecord& b) {
    // Comparing the JSON forms leaves out fields marked Unkeyed, such as lean_long_score, which
    // are not part of them.
    return book_json_without_credentials(a) == book_json_without_credentials(b);
}

bool same_desk_config(const DeskConfig& a, const DeskConfig& b) {
    return desk_config_json_text(strip_desk_for_compare(a)) == desk_config_json_text(strip_desk_for_compare(b));
}

SaveResult save_desk_config(const std::string& path, const DeskConfig& config, const Clock& clock) {
    // Has to come before the write, which replaces the file this call examines.
    const Status kept = keep_unreadable_file(path, clock);
    if (!kept.ok()) return kept;
    const Status written = write_file_atomic(path, dump_text(desk_config_to_json(config), 2));
    if (!written.ok()) {
        // The log gets the writer's full message, the caller a shorter one. The choice below rests
        // on the opening words of that message, so rewording them in the writer would make a
        // broken-off write read as "Could not write".
        log_error("CONFIG", written.message());
        // A file that broke off while being written (a full disk, a size
        // limit) differs for the user from one that could not be written at
        // all (not created, or refused in its place).
        const bool broke_off = written.message().starts_with("Cannot write ");
        return SaveResult::failure((broke_off ? "Could not finish writing " : "Could not write ") + path);
    }
    return SaveResult::success();
}

SaveResult save_settings_json(const DeskConfig& config) { return save_desk_config(settings_json_path(), config); }

}  // namespace kestrune
