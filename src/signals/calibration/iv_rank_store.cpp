/*
 * Keeps a daily series of implied volatility and option volume per symbol and derives a percentile
 * rank, a volume ratio and a call/put ratio from it. `load` fills `histories_` from the JSON file
 * and sets the path `save` needs, so it comes first. `record_day` updates the newest sample and,
 * on a new day, writes the whole store back. The three queries look a symbol up with `find` and
 * answer a neutral value when they have too little to go on.
 */
#include "signals/calibration/iv_rank_store.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include <nlohmann/json.hpp>

#include "foundation/log.h"
#include "foundation/storage/file_io.h"
#include "foundation/text/json_fields.h"

namespace kestrune {

namespace {

using nlohmann::json;

constexpr std::size_t kMinRankSamples = 5;
constexpr std::size_t kMinVolumeSamples = 6;
constexpr std::size_t kVolumeWindow = 20;

// A finite number member, else the fallback (the file is read leniently:
// NaN and infinities count as missing).
double finite_or(const json& value, const char* member, double fallback) {
    const auto it = value.find(member);
    if (it == value.end() || !it->is_number()) return fallback;
    const double number = it->get<double>();
    return std::isfinite(number) ? number : fallback;
}

// Accepts two forms of a day: a bare number is the volatility alone, with volume 0, and an object
// carries both. An unusable volatility drops the day but not the symbol.
std::optional<IvSample> sample_of(const json& element) {
    IvSample sample;
    if (element.is_number()) {
        sample.iv = element.get<double>();
    } else if (element.is_object()) {
        sample.iv = finite_or(element, "iv", 0);
        sample.vol = finite_or(element, "vol", 0);
    } else {
        return std::nullopt;
    }
    if (!(sample.iv > 0) || !std::isfinite(sample.iv)) return std::nullopt;
    return sample;
}

// The history of one symbol, or why it cannot be read. A "cp" that is not a
// finite number (null is how a non-finite number once reached the file)
// reads as the neutral 1.0, so a damaged ratio never costs the history.
std::optional<SymbolIvHistory> history_of(const json& value, std::string& fault) {
    if (!value.is_object()) {
        fault = "not an object";
        return std::nullopt;
    }
    SymbolIvHistory history;
    if (const auto ymd = value.find("ymd"); ymd != value.end()) {
        if (!ymd->is_string()) {
            fault = "\"ymd\" is not a string";
            return std::nullopt;
        }
        history.ymd = ymd->get<std::string>();
    }
    if (const auto cp = value.find("cp"); cp != value.end() && !cp->is_number() && !cp->is_null()) {
        fault = "\"cp\" is not a number";
        return std::nullopt;
    }
    history.cp = finite_or(value, "cp", 1.0);
    const auto hist = value.find("hist");
    if (hist != value.end() && hist->is_array()) {
        for (const json& element : *hist) {
            if (auto sample = sample_of(element)) history.hist.push_back(*sample);
        }
    }
    return history;
}

// Writes the member names that `history_of` reads back, so the two must change together.
json document_of(const std::unordered_map<std::string, SymbolIvHistory>& histories) {
    json document = json::object();
    for (const auto& [symbol, history] : histories) {
        json hist = json::array();
        for (const IvSample& sample : history.hist) hist.push_back({{"iv", sample.iv}, {"vol", sample.vol}});
        document[symbol] = {{"cp", history.cp}, {"hist", std::move(hist)}, {"ymd", history.ymd}};
    }
    return document;
}

double finite_or_zero(double value) { return std::isfinite(value) ? value : 0; }

}  // namespace

void IvRankStore::load(const std::string& path) {
    // Set before reading, so that a first start without a file can still save later.
    path_ = path;
    histories_.clear();
    const Result<std::string> text = read_whole_file(path, kMaxJsonFileBytes);
    if (!text.ok()) return;
    const Result<json> document = json_parse_checked(text.value());
    if (!document.ok() || !document.value().is_object()) return;
    // One damaged symbol costs only itself: the next save would otherwise
    // make the loss of every symbol after it permanent.
    for (const auto& [symbol, value] : document.value().items()) {
        std::string fault;
        std::optional<SymbolIvHistory> history = history_of(value, fault);
        if (!history) {
            log_error("ENGINE", "iv_rank.json: skipped symbol " + symbol + ": " + fault);
            continue;
        }
        histories_[symbol] = std::move(*history);
    }
}

Status IvRankStore::save() const {
    if (path_.empty()) return Status::success();
    return write_file_atomic(path_, json_dump(document_of(histories_)));
}

double IvRankStore::record_day(const std::string& symbol, const std::string& day, const OptionSnapshot& snapshot) {
    if (symbol.empty() || !(snapshot.atm_iv > 0) || !std::isfinite(snapshot.atm_iv)) return iv_rank(symbol);

    SymbolIvHistory& history = histories_[symbol];
    const double calls = finite_or_zero(snapshot.call_volume);
    const double puts = finite_or_zero(snapshot.put_volume);
    // 300 calls to 200 puts store 1.5. Calls without puts store a fixed 2.0 in place of a division
    // by zero, and a day with neither leaves the earlier ratio.
    if (puts > 0) {
        // A tiny put volume can overflow the ratio; that day's ratio is then
        // not kept rather than written as something the file cannot hold.
        if (const double ratio = calls / puts; std::isfinite(ratio)) history.cp = ratio;
    } else if (calls > 0) {
        history.cp = 2.0;
    }

    const IvSample sample{snapshot.atm_iv, finite_or_zero(snapshot.total_volume)};
    // Only equality with the newest day is tested, so days must arrive in order. The replacement
    // is not saved here; it reaches the file with the next save, whichever symbol causes it, since
    // `save` writes every history.
    if (day == history.ymd) {
        if (!history.hist.empty()) history.hist.back() = sample;
        return iv_rank(symbol);
    }
    history.hist.push_back(sample);
    // A longer history read from the file is cut here too: 300 loaded samples plus this one make
    // 301, and the oldest 49 go.
    if (history.hist.size() > kMaxSamples) {
        history.hist.erase(history.hist.begin(),
                           history.hist.begin() + static_cast<std::ptrdiff_t>(history.hist.size() - kMaxSamples));
    }
    // Must precede `save`: the file would otherwise pair the new sample with the old day, and
    // after a restart the same day would be appended twice.
    history.ymd = day;
    if (const Status saved = save(); !saved.ok()) log_error("ENGINE", "Could not save iv_rank.json: " + saved.message());
    return iv_rank(symbol);
}

// A percentile in which ties count half and the newest sample counts itself. With 0.20, 0.30,
// 0.25, 0.22 and 0.25, the latest has two below and two equal, so 3 * 100 / 5 = 60; a lone highest
// of five gives 90, not 100.
double IvRankStore::iv_rank(const std::string& symbol) const {
    const SymbolIvHistory* history = find(symbol);
    if (history == nullptr || history->hist.size() < kMinRankSamples) return 50;
    const double latest = history->hist.back().iv;
    double below = 0;
    int counted = 0;
    for (const IvSample& sample : history->hist) {
        if (!(sample.iv > 0)) continue;
        ++counted;
        if (sample.iv < latest) {
            below += 1;
        } else if (sample.iv == latest) {
            below += 0.5;
        }
    }
    return counted > 1 ? below * 100 / counted : 50;
}

double IvRankStore::volume_ratio(const std::string& symbol) const {
    const SymbolIvHistory* history = find(symbol);
    if (history == nullptr || history->hist.size() < kMinVolumeSamples) return 1;
    const std::size_t newest = history->hist.size() - 1;
    // The newest day stays out of its own mean. With 30 samples `newest` is 29 and `first` is 9,
    // so entries 9 to 28 are averaged; with 6 samples, entries 0 to 4.
    const std::size_t first = newest > kVolumeWindow ? newest - kVolumeWindow : 0;
    double sum = 0;
    for (std::size_t i = first; i < newest; ++i) sum += history->hist[i].vol;
    const double mean = sum / static_cast<double>(newest - first);
    const double latest = history->hist.back().vol;
    return latest > 0 && mean > 1e-9 ? latest / mean : 1;
}

double IvRankStore::call_put_ratio(const std::string& symbol) const {
    const SymbolIvHistory* history = find(symbol);
    return history != nullptr && history->cp > 0 ? history->cp : 1;
}

// The pointer is null for an unknown symbol and lasts until `load` clears the map; later inserts
// do not move the entries.
const SymbolIvHistory* IvRankStore::find(const std::string& symbol) const {
    const auto it = histories_.find(symbol);
    return it == histories_.end() ? nullptr : &it->second;
}

}  // namespace kestrune
