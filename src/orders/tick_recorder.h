#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/result.h"
#include "foundation/storage/file_health.h"
#include "foundation/time/clock.h"
#include "market/market_records.h"
#include "orders/tick_file_format.h"

namespace kestrune {

// The buffered ticks of one ticker and the Eastern day they belong to.
struct TickDayBuffer {
    int day = 0;  // yyyymmdd, 0 before the first tick
    std::vector<TickRecord> ticks;
};

// Records every quote of the regular session into one binary file per
// ticker and day (see tick_file_format.h), buffering in memory and
// appending in batches.
//
// Only regular files are written: a link (never followed), a FIFO (never
// waited on) or a folder in a day file's place is refused and its batch
// lost; a file that does not begin with the magic is kept as
// "<file>.bad-<UTC time>" and a new one started. The first failure and the
// first success after failures are logged.
//
// Threads: `record` (stream thread, desk worker) and `flush_all` (desk
// worker, exit) may be called from any thread. One mutex guards the buffers
// and every file write; it is a leaf apart from the log and the
// file-health lock.
class TickRecorder {
public:
    // A ticker's buffer is written once it holds this many ticks.
    static constexpr std::size_t kFlushThreshold = 4096;

    // An empty root means the folder "ticks" of the data folder of the
    // thread that flushes first.
    explicit TickRecorder(std::string root = "", const Clock& clock = system_clock());
    ~TickRecorder();
    TickRecorder(const TickRecorder&) = delete;
    TickRecorder& operator=(const TickRecorder&) = delete;

    // Buffers the quote when its own time lies in the regular session. A new
    // Eastern day first writes the old day's ticks. A ticker that is not a
    // valid one (in the validator's own form) is dropped, logged once.
    void record(const std::string& ticker, const Quote& quote);
    // Writes every buffer, in ticker order; the first failure is returned.
    Status flush_all();
    // Why day files fail to be written, for the desk's status; "" while not.
    std::string write_problem() const;

private:
    // Run with mutex_ held.
    bool admit(const std::string& ticker);
    Status flush_symbol(const std::string& ticker, TickDayBuffer& buffer);
    std::string day_file_path(const std::string& ticker, int day);
    Status append_day_file(const std::string& path, const std::vector<TickRecord>& ticks);

    const Clock& clock_;
    std::mutex mutex_;
    std::string root_;
    // Hashed: the lookup is most of the cost of a record. flush_all sorts.
    std::unordered_map<std::string, TickDayBuffer> days_;
    std::set<std::string, std::less<>> refused_;  // invalid tickers already logged
    std::string batch_;                           // reused for every write
    FileHealth health_{"ENGINE", "Writing tick files"};
};

}  // namespace kestrune
