/*
 * Draws one book's settings tab and applies what the user changes, along two paths. The enable box
 * and the reset button act on the Engine's settings at once. The table rows write into the
 * caller's copy through member pointers and raise the caller's dirty flag.
 */
#include "ui/book_settings_editor.h"

#include <imgui.h>

#include "ui/drawing_helpers.h"
#include "ui/settings_sliders.h"

namespace kestrune::ui {
namespace {

constexpr float kEntryModelWidth = 260.0F;

const char* enable_label(BookKind book) {
    switch (book) {
        case BookKind::swing_short: return "Enable swing short";
        case BookKind::day_long: return "Enable day long";
        case BookKind::day_short: return "Enable day short";
        case BookKind::swing_long: break;
    }
    return "Enable swing long";
}

void draw_enable_box(Engine& engine, BookKind book) {
    // A short book is locked while the margin account is off. The box then shows unticked whatever
    // the stored switch says, and that switch is left as it is.
    const bool locked_off = is_short_book(book) && !engine.settings().views()->desk.margin_account;
    bool on = !locked_off && engine.settings().book_enabled(book);
    ImGui::BeginDisabled(locked_off);
    const bool toggled = ImGui::Checkbox(enable_label(book), &on);
    ImGui::EndDisabled();
    help_tooltip(locked_off ? "Short selling borrows shares. Turn on Margin account on the Connection tab."
                            : "Runs this committee on the shared quotes. Connect scores. Start trading sends orders.");
    // The Engine saves and logs the switch itself.
    if (toggled && !locked_off) engine.settings().set_book_enabled(book, on);
}

bool draw_entry_model(const BookWidget& widget, SettingsRecord& copy) {
    const int shown = entry_model_item(copy.entry_model);
    int chosen = shown;
    ImGui::SetNextItemWidth(kEntryModelWidth);
    const bool picked = ImGui::Combo(widget.label, &chosen, kEntryModelItems, 3);
    help_tooltip(widget.help);
    // Picking the item already shown keeps the stored model, so a book that
    // holds "score_only" keeps it.
    if (!picked || chosen == shown) return false;
    // Reached only for a different item, so the stored string is rewritten only on a real change
    // of choice.
    copy.entry_model = entry_model_of_item(chosen);
    return true;
}

}  // namespace

bool draw_book_widget(const BookWidget& widget, SettingsRecord& copy) {
    if (widget.same_line) ImGui::SameLine();
    bool changed = false;
    switch (widget.kind) {
        case BookWidgetKind::heading:
            ImGui::Separator();
            ImGui::TextUnformatted(widget.label);
            return false;
        case BookWidgetKind::section:
            // Drawn by the editor, which decides whether the rows after it show.
            return false;
        case BookWidgetKind::slider_real:
            changed = slider_double(widget.label, &(copy.*widget.real), widget.min, widget.max, widget.format);
            break;
        case BookWidgetKind::slider_int:
            // The table keeps every range as float. Its whole-number bounds, such as 0 and 59,
            // come back from the cast unchanged.
            changed = slider_int_on_release(widget.label, &(copy.*widget.integer), static_cast<int>(widget.min),
                                            static_cast<int>(widget.max), widget.format);
            break;
        case BookWidgetKind::box:
            changed = ImGui::Checkbox(widget.label, &(copy.*widget.flag));
            break;
        case BookWidgetKind::fixed_off: {
            // A fresh false each frame: the box can't show or alter the copy's own value, even
            // when that value is true.
            bool scratch = false;
            ImGui::BeginDisabled();
            ImGui::Checkbox(widget.label, &scratch);
            ImGui::EndDisabled();
            break;
        }
        case BookWidgetKind::entry_model:
            // Returns directly because draw_entry_model has already attached the row's tooltip.
            return draw_entry_model(widget, copy);
    }
    help_tooltip(widget.help);
    return changed;
}

void book_settings_editor(Engine& engine, BookKind book, SettingsRecord& copy, bool& dirty) {
    // Books share labels such as "Turtle", so the book's name scopes the ImGui IDs. It must be
    // matched by the PopID at the end.
    ImGui::PushID(book_kind_name(book).c_str());
    draw_enable_box(engine, book);
    if (ImGui::Button("Reset this book")) {
        engine.settings().restore_factory_book(book);
        // Reloading the copy drops its pending edits and lets the rows below draw the factory
        // values in this same frame.
        copy = engine.settings().book(book);
    }
    help_tooltip("Restores this book's factory settings only. The token, paper book, and the other books stay.");
    ImGui::Separator();
    ImGui::TextUnformatted("Entry");
    // Starts true so that the rows before the first section show. After that, each header governs
    // the rows up to the next one.
    bool section_open = true;
    for (const BookWidget& widget : book_widgets(book)) {
        if (widget.kind == BookWidgetKind::section) {
            section_open = ImGui::CollapsingHeader(widget.label);
            continue;
        }
        // The flag is only raised here, so clearing it is up to the caller.
        if (section_open && draw_book_widget(widget, copy)) dirty = true;
    }
    ImGui::PopID();
}

}  // namespace kestrune::ui
