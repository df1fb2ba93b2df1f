#include "scout/sector_tables.h"

#include <algorithm>
#include <unordered_map>

#include "scout/ascii_case.h"

namespace kestrune {
namespace {

// Built on first use rather than before main, so no static of another file
// can reach it unbuilt.
const std::unordered_map<std::string_view, std::string_view>& sector_by_symbol() {
    static const std::unordered_map<std::string_view, std::string_view> table = [] {
        std::unordered_map<std::string_view, std::string_view> rows;
        for (const SectorRow& row : sector_etf_by_symbol) rows.emplace(row.symbol, row.sector);
        return rows;
    }();
    return table;
}

}  // namespace

std::string sector_of(std::string_view symbol) {
    std::string upper = upper_ascii(symbol);
    if (std::find(sector_etfs.begin(), sector_etfs.end(), upper) != sector_etfs.end()) return upper;
    const auto& table = sector_by_symbol();
    const auto row = table.find(upper);
    return row == table.end() ? std::string() : std::string(row->second);
}

}  // namespace kestrune
