#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "foundation/settings/book_profiles.h"
#include "foundation/settings/settings_record.h"
#include "signals/books/playbooks.h"
#include "signals/books/position_sizing.h"

namespace kestrune {

// What a pass reads of one book: its effective record (the book record with
// the desk-wide fields copied in) and the narrow views the sizing and
// playbook code take, made once per settings change.
struct BookView {
    BookKind kind = BookKind::swing_long;
    bool enabled = false;
    SettingsRecord settings;
    SizingSettings sizing;
    PlaybookSettings playbook;
};

// The settings of the desk as one immutable value. The Engine makes a new
// one whenever its records change and hands out shared pointers to it, so a
// pass reads one consistent set without copying a record per book per
// symbol, and a change during the pass reaches only the next one.
struct SettingsViews {
    std::uint64_t version = 0;  // counts the changes since the desk started
    SettingsRecord desk;
    std::array<BookView, kBookCount> books;

    // A value outside the four books reads as swing_long.
    const BookView& book(BookKind kind) const;
};

// Whether the desk record switches the book on: the short books also need a
// margin account.
bool book_switched_on(const SettingsRecord& desk, BookKind kind);

std::shared_ptr<const SettingsViews> make_settings_views(const SettingsRecord& desk,
                                                         const std::array<SettingsRecord, kBookCount>& books,
                                                         std::uint64_t version);

}  // namespace kestrune
