#pragma once

#include "desk/engine.h"
#include "foundation/settings/settings_record.h"
#include "ui/book_settings_table.h"

namespace kestrune::ui {

// One book's editor, drawn inside its tab: the enable box and "Reset this
// book" act on the Engine at once; every other widget edits the book's copy
// and sets `dirty` when it reports a change. UI thread, inside a frame.
void book_settings_editor(Engine& engine, BookKind book, SettingsRecord& copy, bool& dirty);

// One row of the table over the copy; true when it reports a change.
bool draw_book_widget(const BookWidget& widget, SettingsRecord& copy);

}  // namespace kestrune::ui
