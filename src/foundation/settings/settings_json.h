#pragma once

#include <nlohmann/json_fwd.hpp>

#include "foundation/result.h"
#include "foundation/settings/settings_record.h"

namespace kestrune {

// The JSON form of one record: 151 members (150 plain ones and
// "SCORING_WEIGHTS"), keys in byte order, credentials protected. Never fails
// and neither changes nor sanitises the record.
nlohmann::json settings_to_json(const SettingsRecord& record);

// Reads a JSON value over the record. A missing or mistyped member leaves its
// field as it was; a value that is not an object reads nothing but still runs
// the steps that work on the record's own values, ending with the sanitiser.
// The one failure is a "SCORING_WEIGHTS" member that is present but not a
// number: the result carries the JSON library's type error and the record is
// left exactly as it was. Never throws.
Status settings_from_json(const nlohmann::json& value, SettingsRecord& record);

// Whether a settings object from outside holds every member it names in the
// member's own type (a list only strings, the weights only numbers), also in
// the records under "books". settings_from_json passes over a mistyped member;
// a document handed over whole must instead be refused whole. The failure
// names the first mistyped member.
Status check_settings_types(const nlohmann::json& value);

}  // namespace kestrune
