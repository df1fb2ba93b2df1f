/*
 * Loads and saves the borrow list and the equity peak as small JSON objects. Both loaders go
 * through one reader that turns an unreadable or malformed file into a discarded value, so a
 * single object check covers either case and they fall back to an empty list or -1. The savers
 * stamp the time of the clock they are given, but only the list's stamp is checked on loading.
 */
#include "desk/desk_files.h"

#include <cmath>
#include <cstdint>

#include <nlohmann/json.hpp>

#include "foundation/storage/data_folder.h"
#include "foundation/storage/file_io.h"

namespace kestrune {
namespace {

constexpr const char* kEtbFile = "etb.json";
constexpr const char* kPeakFile = "equity_peak.json";
// Far above any real list; a larger file is not read.
constexpr std::size_t kMaxDeskFileBytes = std::size_t{8} << 20;

// The file's JSON value, or a discarded value when it cannot be read.
nlohmann::json read_json_file(const char* name) {
    const Result<std::string> text = read_whole_file(data_file_path(name), kMaxDeskFileBytes);
    if (!text.ok()) return nlohmann::json(nlohmann::json::value_t::discarded);
    return nlohmann::json::parse(text.value(), nullptr, false);
}

}  // namespace

std::vector<std::string> load_etb_list(const Clock& clock) {
    const nlohmann::json value = read_json_file(kEtbFile);
    if (!value.is_object()) return {};
    const auto ts = value.find("ts_ms");
    // A fractional or textual stamp counts as undated, and the list is dropped.
    if (ts == value.end() || !ts->is_number_integer()) return {};
    // A parsed positive integer is held unsigned; one past int64 saturates.
    const std::int64_t ts_ms = ts->is_number_unsigned() && ts->get<std::uint64_t>() > std::uint64_t{INT64_MAX}
                                   ? INT64_MAX
                                   : ts->get<std::int64_t>();
    // A date far ahead of the clock would keep a list forever.
    const std::int64_t age_ms = clock.now_ms() - ts_ms;
    // Both ends are inclusive: a list exactly 86,400,000 ms old still loads, and one stamped up to
    // the same span ahead of the clock does too.
    if (ts_ms < 1 || age_ms > kEtbMaxAgeMs || age_ms < -kEtbMaxAgeMs) return {};
    const auto symbols = value.find("symbols");
    if (symbols == value.end() || !symbols->is_array()) return {};
    std::vector<std::string> result;
    for (const nlohmann::json& entry : *symbols) {
        if (entry.is_string()) result.push_back(entry.get<std::string>());
    }
    return result;
}

Status save_etb_list(const std::vector<std::string>& symbols, const Clock& clock) {
    nlohmann::json value = nlohmann::json::object();
    value["symbols"] = symbols;
    value["ts_ms"] = clock.now_ms();
    // The replace handler turns invalid UTF-8 in a symbol into the replacement character, where
    // the default handler would throw.
    return write_file_atomic(data_file_path(kEtbFile),
                             value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

double load_equity_peak() {
    const nlohmann::json value = read_json_file(kPeakFile);
    if (!value.is_object()) return -1;
    const auto peak = value.find("peak");
    if (peak == value.end() || !peak->is_number()) return -1;
    const double number = peak->get<double>();
    return std::isfinite(number) && number > 0 ? number : -1;
}

Status save_equity_peak(double peak, const Clock& clock) {
    // The negated test also catches NaN. Returning success leaves the stored peak as it was.
    if (!(peak > 0) || !std::isfinite(peak)) return Status::success();
    nlohmann::json value = nlohmann::json::object();
    value["peak"] = peak;
    value["ts_ms"] = clock.now_ms();
    return write_file_atomic(data_file_path(kPeakFile), value.dump());
}

std::string join_data_path(const std::string& folder) {
    if (folder.empty()) return data_folder();
    if (folder.back() == '/' || folder.back() == '\\') return folder;
    return folder + "/";
}

}  // namespace kestrune
