/*
 * Rebuilds the desk's set of easy-to-borrow tickers from the stored list and hands out copies of
 * it. The list is read and checked before the lock is taken, then set and usable flag change
 * together.
 */
#include <optional>

#include "desk/desk_files.h"
#include "desk/engine.h"
#include "foundation/storage/data_folder.h"
#include "foundation/text/ticker.h"

namespace kestrune {
namespace {

// Below this many names the broker's list is taken as incomplete.
constexpr std::size_t kEtbUsableNames = 200;

}  // namespace

void Engine::reload_etb() {
    const ScopedDataFolder folder_guard(desk_folder);
    std::unordered_set<std::string> names;
    for (const std::string& symbol : load_etb_list(wall)) {
        std::optional<std::string> ticker = validate_ticker(symbol);
        if (ticker) names.insert(std::move(*ticker));
    }
    // Counted before the move below empties names, and over distinct valid tickers: 199 leave the
    // list unusable, 200 make it usable.
    const bool usable = names.size() >= kEtbUsableNames;
    const EngineLock lock(mutex);
    etb_symbols = std::move(names);
    etb_loaded = usable;
}

bool Engine::etb_usable() const {
    const EngineLock lock(mutex);
    return etb_loaded;
}

std::unordered_set<std::string> Engine::easy_to_borrow() const {
    const EngineLock lock(mutex);
    return etb_symbols;
}

}  // namespace kestrune
