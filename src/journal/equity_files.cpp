#include "journal/equity_files.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include <nlohmann/json.hpp>

#include "foundation/log.h"
#include "foundation/storage/damaged_file.h"
#include "foundation/storage/file_io.h"
#include "foundation/storage/history_files.h"
#include "foundation/text/json_fields.h"
#include "foundation/text/json_members.h"
#include "journal/compact_json.h"
#include "journal/json_ts.h"

namespace kestrune {
namespace {

// Equity files show an account's balance over time: owner only.
constexpr unsigned kPrivateFile = 0600;

// Calls back with each line that may hold a record (non-empty, starting
// with '{'), parsed; the callback says whether the record was usable. Lines
// that are not JSON objects, and records it could not use, are counted as
// damaged and named in the log once for the read: the curve is the
// account's money over time. The file is read line by line, never held
// whole. A file that cannot be read is named too; one too large to read is
// kept aside, so that neither a rebuilt curve replaces it nor new points
// grow it further.
template <typename OnRecord>
void for_each_record(const std::string& path, OnRecord on_record) {
    std::size_t damaged = 0;
    const Result<std::size_t> read = for_each_line(path, [&on_record, &damaged](std::string_view line) {
        if (line.empty()) return;
        const nlohmann::json record = line.front() == '{' ? json_parse(line) : nlohmann::json();
        if (!record.is_object() || !on_record(line, record)) ++damaged;
    });
    if (read.ok()) {
        log_skipped_lines("ENGINE", path, damaged + read.value(), FileWorth::money);
    } else if (over_json_lines_cap(path)) {
        (void)keep_damaged_file(path, "ENGINE", read.error());
    } else if (read.code() != ErrorCode::not_found) {
        log_error("ENGINE", "Could not read the equity curve: " + read.error());
    }
}

bool usable_point(const EquityPoint& point) {
    return point.ts_ms > 0 && std::isfinite(point.equity) && point.equity > 0;
}

}  // namespace

std::string equity_point_line(const EquityPoint& point) {
    return compact_json({{"equity", point.equity}, {"ts_ms", point.ts_ms}});
}

std::string equity_reset_line(std::int64_t ts_ms) {
    return compact_json({{"reset", true}, {"ts_ms", std::max<std::int64_t>(ts_ms, 1)}});
}

EquityFile read_equity_file(const std::string& path) {
    EquityFile file;
    for_each_record(path, [&](std::string_view line, const nlohmann::json& record) {
        // A marker counts even when the rest of its line is unusable: a
        // rebuild from old fills would be worse than an empty curve.
        if (line.size() >= 7 && line.find("\"reset\"") != std::string_view::npos) file.has_reset = true;
        const auto reset = record.find("reset");
        if (reset != record.end() && !reset->is_boolean()) return false;
        const std::optional<std::int64_t> ts = json_ts_ms(record, 0);
        EquityPoint point{ts.value_or(0), 0};
        if (!ts || !read_number_member(record, "equity", point.equity)) return false;
        if (reset != record.end() && reset->get<bool>()) {
            file.curve.clear();
            return true;
        }
        if (!usable_point(point)) return false;
        file.curve.push_back(point);
        return true;
    });
    keep_last_per_time(file.curve);
    return file;
}

Status write_equity_file(const std::string& path, const std::vector<EquityPoint>& curve) {
    std::string text;
    text.reserve(curve.size() * 40);
    for (const EquityPoint& point : curve) {
        text += equity_point_line(point);
        text += '\n';
    }
    return write_file_atomic(path, text, kPrivateFile);
}

Status write_equity_reset(const std::string& path, std::int64_t ts_ms) {
    return write_file_atomic(path, equity_reset_line(ts_ms) + '\n', kPrivateFile);
}

Status append_equity_line(const std::string& path, const EquityPoint& point) {
    return append_line(path, equity_point_line(point), kPrivateFile);
}

}  // namespace kestrune
