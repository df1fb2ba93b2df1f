/*
 * Turns a calibration JSON document into a table of trade outcomes and answers win-probability
 * queries from it. pwin_read_buckets parses each bucket object through BucketReader, and
 * pwin_validate_json runs the same parse to decide whether a document is accepted. pwin_answer
 * builds one key per level, takes the most specific bucket with enough trades and shrinks its
 * rates toward broader buckets, or falls back to the regime prior. The table is passed in by
 * reference, so it must stay alive and unchanged during a lookup.
 */
#include "signals/calibration/pwin_table.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

namespace kestrune {

namespace {

using nlohmann::json;

constexpr double kMinPwin = 0.02;
constexpr double kMaxPwin = 0.98;
constexpr std::size_t kMinStampLength = 10;

// Reads the members of one bucket object. A member of the wrong type spoils
// the whole document (error); a number that cannot be a count or a sum of
// magnitudes spoils only its bucket (fault). The first of each is kept and
// the member reads as 0.
class BucketReader {
public:
    // Both references are kept, not copied, so the bucket and the key must outlive the reader.
    BucketReader(const json& bucket, const std::string& key) : bucket_(bucket), key_(key) {}

    // Absent is 0 and a boolean 0 or 1; anything else but a finite number fails.
    double number(const char* member) {
        const auto it = bucket_.find(member);
        if (it == bucket_.end()) return 0;
        if (it->is_boolean()) return it->get<bool>() ? 1 : 0;
        if (!it->is_number()) return note(error_, member, "is not a number");
        const double value = it->get<double>();
        return std::isfinite(value) ? value : note(fault_, member, "is not finite");
    }

    double magnitude(const char* member) {
        const double value = number(member);
        return value < 0 ? note(fault_, member, "is negative") : value;
    }

    // A fraction is cut off.
    int count(const char* member) {
        const double value = magnitude(member);
        // The range check comes before the cast because converting a double outside int range is
        // undefined behaviour; 3e9 is noted as a fault and reads as 0.
        if (value > std::numeric_limits<int>::max()) return static_cast<int>(note(fault_, member, "is too large"));
        return static_cast<int>(value);
    }

    bool has_number(const char* member) const {
        const auto it = bucket_.find(member);
        return it != bucket_.end() && it->is_number();
    }

    bool has(const char* member) const { return bucket_.contains(member); }

    const std::optional<std::string>& error() const { return error_; }
    const std::optional<std::string>& fault() const { return fault_; }

private:
    // Returns 0 so that callers can report a problem and yield the substitute value in one
    // expression. A filled slot is left alone, which keeps the first problem found.
    double note(std::optional<std::string>& slot, const char* member, const char* what) {
        if (!slot) slot = "bucket \"" + key_ + "\": \"" + member + "\" " + what;
        return 0;
    }

    const json& bucket_;
    const std::string& key_;
    std::optional<std::string> error_;
    std::optional<std::string> fault_;
};

// The bucket of an object member: nothing when it has no trades or holds a
// number it cannot have (then `fault` says which); an error when a member
// has the wrong type.
Result<std::optional<PwinBucket>> read_bucket(const std::string& key, const json& value, std::string& fault) {
    using Out = Result<std::optional<PwinBucket>>;
    BucketReader read(value, key);
    PwinBucket bucket;
    bucket.wins = read.count("wins");
    bucket.n = read.count("n");
    // The type error is tested before the fault, so a bucket with both fails the document instead
    // of being skipped.
    if (read.error()) return Out::failure(*read.error());
    if (read.fault()) {
        fault = *read.fault();
        return Out::success(std::nullopt);
    }
    // Stops before the R members are read, so in a bucket without trades a wrong type among them
    // does not fail the document.
    if (bucket.n <= 0) return Out::success(std::nullopt);

    // A missing or non-numeric sum_r means no R data rather than an error. The sum itself may be
    // negative; the sum of squares may not.
    if (read.has_number("sum_r")) {
        bucket.sum_r = read.number("sum_r");
        bucket.sum_r2 = read.magnitude("sum_r2");
        bucket.has_r = true;
    }
    // Only these two members decide whether the split exists; n_win_r or sum_loss_r may be absent
    // and then read as 0.
    if (read.has_number("sum_win_r") && read.has("n_loss_r")) {
        bucket.sum_win_r = read.magnitude("sum_win_r");
        bucket.n_win_r = read.count("n_win_r");
        bucket.sum_loss_r = read.magnitude("sum_loss_r");
        bucket.n_loss_r = read.count("n_loss_r");
        bucket.has_win_loss = true;
    }
    if (read.error()) return Out::failure(*read.error());
    if (read.fault()) {
        fault = *read.fault();
        return Out::success(std::nullopt);
    }
    return Out::success(bucket);
}

const PwinBucket* find_bucket(const PwinTable& table, const std::string& key) {
    if (key.empty()) return nullptr;
    const auto it = table.find(key);
    return it == table.end() ? nullptr : &it->second;
}

using LevelKeys = std::array<std::string, kPwinMostSpecificLevel + 1>;

// The win rate of the nearest broader level with trades; 0.5 without one.
double parent_rate(const PwinTable& table, const LevelKeys& keys, int level) {
    // The parent's rate is its raw wins / n: it is not shrunk in turn, and the minimum sample
    // count does not apply to it.
    for (int parent = level - 1; parent >= kPwinBroadestLevel; --parent) {
        const PwinBucket* b = find_bucket(table, keys[static_cast<std::size_t>(parent)]);
        if (b != nullptr && b->n > 0) return static_cast<double>(b->wins) / b->n;
    }
    return 0.5;
}

struct ParentWinLoss {
    std::optional<double> win;
    std::optional<double> loss;
};

std::optional<double> usable_average(double sum, int count) {
    if (count <= 0) return std::nullopt;
    const double average = sum / count;
    return average < 0 ? std::nullopt : std::optional<double>(average);
}

ParentWinLoss parent_win_loss(const PwinTable& table, const LevelKeys& keys, int level) {
    for (int parent = level - 1; parent >= kPwinBroadestLevel; --parent) {
        const PwinBucket* b = find_bucket(table, keys[static_cast<std::size_t>(parent)]);
        if (b != nullptr && b->has_win_loss) {
            // The search ends at the first broader level with a win/loss split, even when one of
            // its averages is unusable; that side then has no parent.
            return {usable_average(b->sum_win_r, b->n_win_r), usable_average(b->sum_loss_r, b->n_loss_r)};
        }
    }
    return {};
}

double shrunk_average(std::optional<double> parent, double k, double sum, int count) {
    // The parent counts as k extra trades: parent 1.5, k 20, sum 12 over 5 trades gives (30 + 12)
    // / 25 = 1.68. With a count of 0 the result is the parent's average, and k > 0 keeps the
    // divisor above zero.
    if (parent && k > 0) return (*parent * k + sum) / (count + k);
    return count > 0 ? sum / count : 0;
}

PwinResult answer_from(const PwinTable& table, const LevelKeys& keys, int level, const PwinBucket& b, double k) {
    PwinResult result;
    const double parent = parent_rate(table, keys, level);
    // With 7 wins in 10 trades, a parent rate of 0.5 and k 20 this is (10 + 7) / 30, about 0.567.
    // With k 0 it is the plain win rate, so 3 wins in 3 trades are held at 0.98.
    result.p_win = std::clamp((parent * k + b.wins) / (b.n + k), kMinPwin, kMaxPwin);
    result.samples = b.n;
    if (b.has_r) {
        result.avg_r = b.sum_r / b.n;
        result.has_avg_r = true;
    }
    if (b.has_win_loss) {
        const ParentWinLoss parents = parent_win_loss(table, keys, level);
        result.avg_win_r = shrunk_average(parents.win, k, b.sum_win_r, b.n_win_r);
        result.avg_loss_r = shrunk_average(parents.loss, k, b.sum_loss_r, b.n_loss_r);
        // Averages borrowed from the parent do not set the flag; the bucket needs at least one win
        // or loss of its own.
        result.has_win_loss = b.n_win_r > 0 || b.n_loss_r > 0;
    }
    result.key = keys[static_cast<std::size_t>(level)];
    result.source = "calibrated";
    return result;
}

PwinResult prior_answer(const PwinQuery& query, std::string level2_key) {
    PwinResult prior;
    // Only the probability and the key are filled; samples, source and the R flags keep their
    // defaults.
    prior.p_win = pwin_regime_prior(query);
    prior.key = std::move(level2_key);
    return prior;
}

const json* buckets_of(const json& document) {
    if (!document.is_object()) return nullptr;
    const auto it = document.find("buckets");
    // Both branches refer to JSON inside the document, so the returned pointer is valid only as
    // long as the document is.
    const json& buckets = it == document.end() ? document : *it;
    return buckets.is_object() ? &buckets : nullptr;
}

}  // namespace

Result<PwinTable> pwin_read_buckets(const nlohmann::json& document, std::vector<std::string>* ignored) {
    const json* buckets = buckets_of(document);
    if (buckets == nullptr) return Result<PwinTable>::failure("no buckets object");
    PwinTable table;
    for (const auto& [key, value] : buckets->items()) {
        // When the root itself serves as the bucket map it can also hold plain members such as the
        // "generated_utc" text, which must be passed over.
        if (!value.is_object()) continue;
        std::string fault;
        Result<std::optional<PwinBucket>> bucket = read_bucket(key, value, fault);
        if (!bucket.ok()) return Result<PwinTable>::failure(bucket.error());
        if (bucket.value()) table[key] = *bucket.value();
        if (!fault.empty() && ignored != nullptr) ignored->push_back(std::move(fault));
    }
    return Result<PwinTable>::success(std::move(table));
}

bool pwin_validate_json(const nlohmann::json& document, std::string* generated_utc, std::vector<std::string>* why) {
    const auto refuse = [why](std::string_view reason) {
        if (why != nullptr) why->emplace_back(reason);
        return false;
    };
    if (!document.is_object()) return refuse("the document is not an object");
    const auto stamp = document.find("generated_utc");
    if (stamp == document.end() || !stamp->is_string()) return refuse("no \"generated_utc\" text");
    const auto& text = stamp->get_ref<const std::string&>();
    if (text.size() < kMinStampLength) return refuse("\"generated_utc\" is too short");
    // Left-out buckets are added to `why` even when the document is then accepted, so a non-empty
    // list does not mean refusal.
    const Result<PwinTable> table = pwin_read_buckets(document, why);
    if (!table.ok()) return refuse(table.error());
    if (table.value().empty()) return refuse("no bucket with trades");
    // Written only after the last check, so a refused document leaves the caller's stamp
    // untouched.
    if (generated_utc != nullptr) *generated_utc = text;
    return true;
}

PwinResult pwin_answer(const PwinTable& table, const PwinQuery& query, int min_samples, int shrink_k) {
    // A minimum of 1 keeps empty buckets from answering, which also keeps the divisions by n in
    // answer_from away from zero.
    const int min_n = std::max(1, min_samples);
    const double k = std::max(0, shrink_k);
    // Before the first calibration arrives every lookup answers with the
    // prior; its level-2 key is the only one it reports.
    if (table.empty()) return prior_answer(query, pwin_bucket_key(query, 2));
    LevelKeys keys;
    for (int level = kPwinBroadestLevel; level <= kPwinMostSpecificLevel; ++level) {
        // The level itself is the index, so any slots below the broadest level stay empty, and
        // find_bucket never matches an empty key.
        keys[static_cast<std::size_t>(level)] = pwin_bucket_key(query, level);
    }
    for (int level = kPwinMostSpecificLevel; level >= kPwinBroadestLevel; --level) {
        const PwinBucket* b = find_bucket(table, keys[static_cast<std::size_t>(level)]);
        // A bucket too small to answer is skipped for the next broader level; its trades have no
        // part in the result.
        if (b != nullptr && b->n >= min_n) return answer_from(table, keys, level, *b, k);
    }
    // The keys are not used again, so the level-2 key can be moved out.
    return prior_answer(query, std::move(keys[2]));
}

}  // namespace kestrune
