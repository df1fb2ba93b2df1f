#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/result.h"
#include "foundation/storage/file_health.h"
#include "journal/equity_files.h"

namespace kestrune {

// The paper and live equity curves, in memory and in their JSON-lines files.
// A point is kept only when the equity moved by at least 1.0 or a minute
// passed, so the files stay small while points are offered every frame.
//
// Every member takes the history's mutex for its whole run, file writes
// included (so a file's order is the series' order), and is safe from any
// thread. The mutex is a leaf apart from the file-health locks: the history
// takes no other lock of the program, and callers never hold the Engine mutex while they call it.
class EquityHistory {
public:
    // Equity moves smaller than this within kMinPointGapMs are not stored.
    static constexpr double kMinEquityMove = 1.0;
    static constexpr std::int64_t kMinPointGapMs = 60'000;

    // Loads both curves; the paper generation tag starts at 0.
    void open(std::string paper_path, std::string live_path);

    // Stores the point on its curve and appends its line, unless it is
    // unusable, older than the last point, too close to it in time and
    // equity, or (paper only) of another generation than the current one.
    // A point at the time of the last one replaces it. Returns the file
    // write's outcome (success when nothing is written).
    Status append_point(bool live, std::int64_t ts_ms, double equity, std::int64_t generation);

    // Starts a new paper curve for the generation: the series is emptied and
    // the file replaced by a single reset marker.
    Status reset_paper(std::int64_t generation, std::int64_t ts_ms);

    // At start-up, when there is no paper curve and no reset marker, rebuilds
    // the paper curve from the paper broker's fills and writes it.
    Status rebuild_paper_if_empty(const std::string& blotter_path, double start_equity);

    // Why an equity file cannot be written, for the desk's status; "" while
    // both can. The first failure of a file and the first success after
    // failures are logged.
    std::string write_problem() const;

    std::vector<EquityPoint> paper_series() const;
    std::vector<EquityPoint> live_series() const;

    // Goes up on every change of either curve (a stored or replaced point,
    // a reset, a rebuild, a load), so a reader can keep what it made of a
    // copy until the number moves, without copying the curve to find out.
    std::uint64_t version() const;
    // One curve and the version it belongs to, taken under one lock.
    struct SeriesCopy {
        std::vector<EquityPoint> points;
        std::uint64_t version = 0;
    };
    SeriesCopy series_copy(bool live) const;

private:
    mutable std::mutex mutex_;
    std::string paper_path_;
    std::string live_path_;
    std::vector<EquityPoint> paper_;
    std::vector<EquityPoint> live_;
    std::int64_t generation_ = 0;
    bool paper_reset_ = false;
    std::uint64_t version_ = 0;
    FileHealth paper_health_{"ENGINE", "Writing the paper equity file"};
    FileHealth live_health_{"ENGINE", "Writing equity_live.jsonl"};
};

}  // namespace kestrune
