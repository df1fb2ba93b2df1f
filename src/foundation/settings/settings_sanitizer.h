#pragma once

#include "foundation/settings/settings_record.h"

namespace kestrune {

// Brings a record into its allowed ranges and vocabularies, in place. Never
// fails; running it twice changes nothing the second time. A value that is
// not a finite number takes its compiled default before the clamp, so no NaN
// or infinity survives.
void sanitize_settings(SettingsRecord& record);

}  // namespace kestrune
