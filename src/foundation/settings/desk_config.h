#pragma once

#include <string>

#include <nlohmann/json_fwd.hpp>

#include "foundation/result.h"
#include "foundation/settings/book_profiles.h"
#include "foundation/settings/settings_record.h"
#include "foundation/storage/file_io.h"
#include "foundation/time/clock.h"

namespace kestrune {

// The desk's settings and one record per book, in book order; what
// settings.json holds.
struct DeskConfig {
    SettingsRecord desk;
    SettingsRecord swing_long;
    SettingsRecord swing_short;
    SettingsRecord day_long;
    SettingsRecord day_short;
    bool books_configured = false;

    SettingsRecord& book(BookKind kind);
    const SettingsRecord& book(BookKind kind) const;
};

using SettingsResult = Result<SettingsRecord>;

// The desk-wide fields (broker connection, account risk caps, watchlist,
// Scout and the book switches) copied from the desk into a book.
void copy_desk_wide_fields(SettingsRecord& book, const SettingsRecord& desk);

void clear_credentials(SettingsRecord& record);

// The broker connection of `from` (broker, credentials, the Alpaca paper and
// Tradier production switches) into `into`: what a settings change that is
// not the person's own connect may never alter.
void copy_broker_connection(SettingsRecord& into, const SettingsRecord& from);

// Builds a configuration from settings JSON: the desk from the top level, and
// each book from its member of "books" read over a copy of the desk (day_short
// over a copy of day_long). Fails with the settings reader's error text.
Result<DeskConfig> desk_config_from_json(const nlohmann::json& value);

// Far above any real settings file; a larger one is refused unread. The
// same cap holds for every whole-file JSON reader.
inline constexpr std::size_t kMaxSettingsFileBytes = kMaxJsonFileBytes;

// The first JSON value of a settings file, which must be an object; text
// after it is not examined. Errors: "Could not open " + path (also for
// anything but a regular file, and for one over kMaxSettingsFileBytes), the
// JSON reader's own message, or a text saying the value nests too deep or
// is not an object.
Result<nlohmann::json> read_settings_json_value(const std::string& path);

// read_settings_json_value through desk_config_from_json.
Result<DeskConfig> read_desk_config_file(const std::string& path);

// settings_to_json of the book with the three credential members empty.
nlohmann::json book_json_without_credentials(const SettingsRecord& book);

// The configuration as settings.json holds it: desk members at the top level,
// the books under "books", every credential empty.
nlohmann::json desk_config_to_json(const DeskConfig& config);

// The compact, credential-free JSON text of a configuration.
std::string desk_config_json_text(const DeskConfig& config);

// The configuration with the desk's live_trading off and no credentials.
DeskConfig strip_desk_for_compare(const DeskConfig& config);

// Equal apart from credentials (and, for whole configurations, apart from the
// desk's live_trading and books_configured).
bool same_settings(const SettingsRecord& a, const SettingsRecord& b);
bool same_desk_config(const DeskConfig& a, const DeskConfig& b);

// Writes the configuration to path, credential-free, indented by 2, replacing
// the file atomically. An existing file there that does not read as a
// configuration is first kept as "<path>.bad-<UTC time>", so a save never
// destroys settings a person may still want back.
SaveResult save_desk_config(const std::string& path, const DeskConfig& config,
                            const Clock& clock = system_clock());

// save_desk_config to settings.json in the calling thread's data folder.
SaveResult save_settings_json(const DeskConfig& config);

}  // namespace kestrune
