/*
 * Builds the settings value a pass reads by merging each book's record with the desk's, and looks
 * up one book in it.
 */
#include "desk/settings_views.h"

#include "foundation/settings/desk_config.h"

namespace kestrune {

const BookView& SettingsViews::book(BookKind kind) const {
    return books[book_index(kind)];
}

bool book_switched_on(const SettingsRecord& desk, BookKind kind) {
    switch (kind) {
        case BookKind::swing_short:
            return desk.margin_account && desk.enable_swing_short;
        case BookKind::day_long:
            return desk.enable_day_long;
        case BookKind::day_short:
            return desk.margin_account && desk.enable_day_short;
        default:
            return desk.enable_swing_long;
    }
}

std::shared_ptr<const SettingsViews> make_settings_views(const SettingsRecord& desk,
                                                         const std::array<SettingsRecord, kBookCount>& books,
                                                         std::uint64_t version) {
    auto views = std::make_shared<SettingsViews>();
    views->version = version;
    views->desk = desk;
    for (const BookKind kind : kAllBooks) {
        BookView& view = views->books[book_index(kind)];
        view.kind = kind;
        view.enabled = book_switched_on(desk, kind);
        // Both arrays are indexed by book_index, so the caller must fill its records in that
        // order.
        view.settings = books[book_index(kind)];
        // The desk-wide fields must be in place before the two views below are derived, or those
        // would carry the book record's own values.
        copy_desk_wide_fields(view.settings, desk);
        view.sizing = sizing_settings(view.settings);
        view.playbook = playbook_settings(view.settings);
    }
    // Leaves as a pointer to const: holders can read it but not change it.
    return views;
}

}  // namespace kestrune
