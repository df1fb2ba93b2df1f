#pragma once

#include "foundation/settings/settings_record.h"
#include "signals/signal_records.h"

namespace kestrune {

// The flags the invalidation line mentions.
struct StatusFlags {
    bool volume_imbalance = false;  // the committee's toxic-flow flag
    bool market_stress = false;     // its systemic-risk flag
    bool rsi_without_volume = false;  // its incoherent-momentum flag
};

// Fills the verdict's four display lines and puts the status line first
// among its reasons. The journal stores these texts as they are.
void committee_status_text(CommitteeVerdict& verdict, const BookTape& tape, const SettingsRecord& settings,
                           const StatusFlags& flags);

}  // namespace kestrune
