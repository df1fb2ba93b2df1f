#pragma once

#include <string>
#include <vector>

#include "foundation/settings/book_profiles.h"
#include "foundation/settings/settings_record.h"

// Champion configurations: book settings files named champion_<book>.json
// shipped with the program or delivered into the data folder. They are
// looked for in the data folder and the program's folders only; a file in
// whatever folder the program happens to start in is never read, so it
// cannot change a book's parameters.
namespace kestrune {

// -1 when the file cannot be read; its integer "champion_version" when it is
// an object holding a number there; 0 otherwise.
int read_champion_version(const std::string& path);

// The folders a champion file may lie in, best first, each ending in '/':
// the data folder's deliverable/, then the program folder's bin/deliverable/
// and deliverable/, then its parent's bin/deliverable/ and config/deliverable/.
// An unknown ("") folder adds nothing.
std::vector<std::string> champion_folders(const std::string& data_folder, const std::string& program_folder);

// The candidate with the highest version (an earlier one on a tie), or "".
std::string find_champion_bundle(BookKind book, const std::string& data_folder, const std::string& program_folder);

// The file's settings, or the compiled defaults when it does not read.
SettingsRecord book_settings_from_json(const std::string& path);

// The book's factory configuration, before the desk-wide fields are copied
// in: the pinned copy factory/champion_<book>.json of the data folder when it
// reads; else the best champion, copied there first so that later restores
// keep using it; else the settings layer's book candidates or defaults.
SettingsRecord factory_book_settings(BookKind book, const std::string& data_folder,
                                     const std::string& program_folder);

// Whether a book record loaded from settings.json still holds the compiled
// defaults in the fields that tell a tuned book from an untouched one.
bool book_holds_default_telltales(const SettingsRecord& book, BookKind kind);

}  // namespace kestrune
