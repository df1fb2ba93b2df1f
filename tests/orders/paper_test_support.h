/*
 * Gives the paper tests a data folder of their own with a clock they can move, short builders for
 * order requests, and a look at the newest log entry. The folder and the clock last as long as the
 * PaperFiles object, so it has to be created before the objects that use them and outlive them.
 */
#pragma once

#include <cstdint>
#include <fstream>
#include <string>

#include "foundation/log.h"
#include "foundation/storage/data_folder.h"
#include "market/market_records.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

namespace kestrune::testing {

// 2025-01-14 15:31:07 UTC, 10:31:07 Eastern, a Tuesday.
inline constexpr std::int64_t kTuesdayMorningMs = 1'736'868'667'000;
inline constexpr std::int64_t kDayMs = 86'400'000;

// A temporary data folder for the calling thread and a fake clock.
class PaperFiles {
public:
    // Has to stay above folder, which is built from its path. On the way out the order is
    // reversed, so the redirection ends before the directory goes.
    TempDir dir;
    ScopedDataFolder folder{dir.str()};
    FakeClock clock{kTuesdayMorningMs};

    std::string path(const std::string& name) const { return dir.str() + "/" + name; }
    std::string read(const std::string& name) const { return read_file_text(path(name)); }
    void write(const std::string& name, const std::string& text) const {
        // The stream is a temporary that closes at the end of this statement, so the text can be
        // read back at once. It replaces what the file held.
        std::ofstream(path(name), std::ios::binary) << text;
    }
};

inline OrderRequest paper_order(std::string symbol, OrderSide side, std::int32_t qty, double limit,
                                std::string type = "limit", std::string note = "") {
    OrderRequest request;
    request.symbol = std::move(symbol);
    request.side = side;
    request.quantity = qty;
    request.limit_price = limit;
    request.type = std::move(type);
    request.note = std::move(note);
    return request;
}

inline OrderRequest paper_stop(std::string symbol, OrderSide side, std::int32_t qty, double stop) {
    OrderRequest request = paper_order(std::move(symbol), side, qty, 0, "stop");
    request.stop_price = stop;
    return request;
}

// The newest log entry on the channel, or an empty one.
inline LogEntry last_log(const std::string& channel) {
    LogEntry found;
    // Runs to the end without a break, so a later match replaces an earlier one.
    for (const LogEntry& entry : Log::instance().snapshot()) {
        if (entry.channel == channel) found = entry;
    }
    return found;
}

}  // namespace kestrune::testing
