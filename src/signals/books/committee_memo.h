#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "foundation/settings/settings_record.h"
#include "signals/signal_records.h"

namespace kestrune {

// The committee readings of one book decision. Each is the decision's tape
// as built or a fixed change of it: its trigger and fast snapshots swapped
// (the hybrid entry's read) and every gate waived (the blocked-entry
// shadow's).
enum class CommitteeRead { plain, swapped, waived, waived_swapped };

// The committee's verdicts on a book's last decision, kept with the tape,
// settings and calibration they were reached on. The committee is pure apart
// from the calibration, so while a symbol's bars, quote and desk readings
// stand still the next decision reads its verdicts back instead of hearing
// the panels again. One thread at a time.
class CommitteeMemo {
public:
    // Opens a decision on `tape`: the verdicts kept stay only when `tape`,
    // `settings` and the calibration generation are those they were
    // reached on.
    void open(const BookTape& tape, const SettingsRecord& settings, std::uint64_t calibration);

    // The verdict kept for `read` of the open decision's tape; null when
    // none is.
    const CommitteeVerdict* find(CommitteeRead read) const;
    void keep(CommitteeRead read, const CommitteeVerdict& verdict);

private:
    BookTape tape_;
    SettingsRecord settings_;
    std::uint64_t calibration_ = 0;
    bool open_ = false;
    // A verdict of an earlier tape stays in its slot, not kept, so that the
    // next one kept there reuses its strings' storage.
    std::array<std::optional<CommitteeVerdict>, 4> verdicts_;
    std::array<bool, 4> kept_{};
};

}  // namespace kestrune
