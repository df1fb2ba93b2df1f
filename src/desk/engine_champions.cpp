#include <nlohmann/json.hpp>

#include "desk/champions.h"
#include "desk/engine.h"
#include "foundation/log.h"
#include "foundation/storage/data_folder.h"

namespace kestrune {

SettingsRecord Engine::load_factory_book_config(BookKind book) {
    // Takes no lock: the caller copies the desk-wide fields in under
    // Engine::mutex once the files are read.
    return factory_book_settings(book, desk_folder, program_folder);
}

void Engine::seed_book_from_champion(const DeskConfig& loaded, BookKind book, bool& seeded) {
    const std::size_t index = book_index(book);
    if (loaded.books_configured) {
        // A tuned book in settings.json is never overwritten by a champion.
        const EngineLock lock(mutex);
        if (!book_holds_default_telltales(books[index], book)) return;
    }
    const std::string path = find_champion_bundle(book, desk_folder, program_folder);
    if (path.empty()) return;
    SettingsResult champion = read_settings_file(path);
    if (!champion.ok()) return;
    {
        const EngineLock lock(mutex);
        books[index] = settings_for_book(champion.value(), book);
    }
    seeded = true;
    log_info("CONFIG", "Live " + book_kind_name(book) + " seeded from Sweepforge champion");
}

bool Engine::apply_champion_json(BookKind book, const nlohmann::json& value) {
    const ScopedDataFolder folder_guard(desk_folder);
    // A value outside the four books (only a cast makes one) is refused, not
    // applied to swing_long.
    if (!value.is_object() || kAllBooks[book_index(book)] != book) return false;
    SettingsResult parsed = parse_settings_json(value);
    if (!parsed.ok()) return false;
    SettingsRecord record = settings_for_book(parsed.value(), book);
    {
        const EngineLock lock(mutex);
        copy_desk_wide_fields(record, desk);
        books[book_index(book)] = std::move(record);
        publish_settings_locked();
    }
    log_info("CONFIG", "Applied champion JSON for " + book_kind_name(book));
    return true;
}

int Engine::apply_champion_bundle(const nlohmann::json& value) {
    const ScopedDataFolder folder_guard(desk_folder);
    if (!value.is_object()) return 0;
    int applied = 0;
    for (const BookKind kind : kAllBooks) {
        const auto member = value.find(book_kind_name(kind));
        if (member != value.end() && member->is_object() && apply_champion_json(kind, *member)) ++applied;
    }
    if (applied > 0) {
        save_settings();
        wake.store(true);
    }
    return applied;
}

}  // namespace kestrune
