#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "foundation/settings/settings_record.h"

namespace kestrune {

// The book configuration a journal record was made under: 45 keys of the
// entry, sizing, permission and scoring settings, with the six scoring
// weights under "weights". Built from those fields alone, so broker
// credentials and the rest of the record never reach a journal file.
nlohmann::json settings_snapshot_json(const SettingsRecord& settings);

// The fingerprint of a configuration text: FNV-1a of its bytes from the
// desk's own basis, as lower-case hexadecimal without leading zeros or prefix
// (1 to 16 digits).
std::string journal_config_id(std::string_view config_text);

// A configuration as the journal writes it: its text, its id and the object
// its "config" record holds, as compact text ("{}" when the text is not a
// JSON object).
struct JournalConfigText {
    std::string text;
    std::string id;
    std::string object;
};
JournalConfigText journal_config_text(std::string text);

}  // namespace kestrune
