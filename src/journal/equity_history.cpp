/*
 * Holds the paper and live equity series in memory and mirrors each to its file. open comes first,
 * since it sets the paths and replaces both series; a rebuild may then fill an empty paper curve,
 * and appends and resets follow. Memory changes before the file is written, so a failed write
 * loses no point for readers and still moves the version. The generation ties paper points to the
 * current paper curve.
 */
#include "journal/equity_history.h"

#include <cmath>
#include <utility>

#include "desk_core/paper_blotter.h"
#include "journal/equity_curve.h"

namespace kestrune {

void EquityHistory::open(std::string paper_path, std::string live_path) {
    std::scoped_lock lock(mutex_);
    paper_path_ = std::move(paper_path);
    live_path_ = std::move(live_path);
    generation_ = 0;
    EquityFile paper = read_equity_file(paper_path_);
    // Remembered apart from the points, because a curve emptied by a reset looks the same as one
    // that never existed.
    paper_reset_ = paper.has_reset;
    paper_ = std::move(paper.curve);
    live_ = read_equity_file(live_path_).curve;
    ++version_;
}

Status EquityHistory::append_point(bool live, std::int64_t ts_ms, double equity, std::int64_t generation) {
    std::scoped_lock lock(mutex_);
    // A paper point made before a reset carries the old generation and would otherwise land on the
    // new curve.
    if (!live && generation != generation_) return Status::success();
    if (ts_ms <= 0 || !std::isfinite(equity) || equity <= 0) return Status::success();
    std::vector<EquityPoint>& series = live ? live_ : paper_;
    const EquityPoint point{ts_ms, equity};
    if (!series.empty()) {
        const EquityPoint& last = series.back();
        // Refusing older points keeps the series in ascending time.
        if (ts_ms < last.ts_ms) return Status::success();
        // Both limits must be undercut: a move of 0.5 after 30 seconds is dropped, while 0.5 after
        // 60 seconds or 1.0 after one second is stored.
        if (std::fabs(equity - last.equity) < kMinEquityMove && ts_ms - last.ts_ms < kMinPointGapMs) {
            return Status::success();
        }
    }
    if (!series.empty() && series.back().ts_ms == ts_ms) {
        // The file is only appended to and so gets a second line for this time; read_equity_file
        // keeps the last one written.
        series.back() = point;
    } else {
        series.push_back(point);
    }
    ++version_;
    const std::string& path = live ? live_path_ : paper_path_;
    // A point that cannot be written stays in memory; the next one is tried anew.
    if (path.empty()) return Status::success();
    return (live ? live_health_ : paper_health_).note(append_equity_line(path, point));
}

Status EquityHistory::reset_paper(std::int64_t generation, std::int64_t ts_ms) {
    std::scoped_lock lock(mutex_);
    generation_ = generation;
    // Set whether or not the marker reaches the file, so a later rebuild in this run does not
    // bring back the old curve.
    paper_reset_ = true;
    paper_.clear();
    ++version_;
    if (paper_path_.empty()) return Status::success();
    return paper_health_.note(write_equity_reset(paper_path_, ts_ms));
}

Status EquityHistory::rebuild_paper_if_empty(const std::string& blotter_path, double start_equity) {
    std::scoped_lock lock(mutex_);
    // An empty curve after a reset is intended, so the marker blocks the rebuild just as existing
    // points do.
    if (!paper_.empty() || blotter_path.empty() || paper_reset_) return Status::success();
    // An unreadable blotter rebuilds nothing, like an empty one.
    Result<std::vector<PaperFill>> fills = read_paper_blotter_fills(blotter_path);
    if (!fills.ok()) return Status::success();
    paper_ = rebuild_paper_equity(fills.value(), start_equity);
    ++version_;
    // A rebuild without points writes nothing and leaves the file as it was.
    if (paper_.empty() || paper_path_.empty()) return Status::success();
    return paper_health_.note(write_equity_file(paper_path_, paper_));
}

// Reads the two health records only and does not take mutex_.
std::string EquityHistory::write_problem() const {
    std::string problem = paper_health_.problem();
    const std::string live = live_health_.problem();
    if (!problem.empty() && !live.empty()) problem += "; ";
    return problem + live;
}

std::vector<EquityPoint> EquityHistory::paper_series() const {
    std::scoped_lock lock(mutex_);
    return paper_;
}

std::vector<EquityPoint> EquityHistory::live_series() const {
    std::scoped_lock lock(mutex_);
    return live_;
}

std::uint64_t EquityHistory::version() const {
    std::scoped_lock lock(mutex_);
    return version_;
}

// Asking for the series and the version in two calls could pair an old copy with a newer number,
// and a reader would then miss a change.
EquityHistory::SeriesCopy EquityHistory::series_copy(bool live) const {
    std::scoped_lock lock(mutex_);
    return {live ? live_ : paper_, version_};
}

}  // namespace kestrune
