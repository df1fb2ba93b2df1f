#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "desk/desk_fixture.h"
#include "orders/manual_order_records.h"
#include "support/fake_tradier.h"

namespace kestrune::testing {

// What the fault matrices share: their long form from the environment, the
// trader's requests, the scripted quote and the desk's journal as booked.

inline std::uint64_t env_number(const char* name, std::uint64_t fallback) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0') return fallback;
    return std::strtoull(text, nullptr, 10);
}

// How many positions reads a lag lasts, from one draw: one to three reads
// two times in three, else four to twelve, longer than any count of
// disagreeing reads a desk might hold against its order records before
// taking a read as the broker's word. With `long_lags` false, one to three
// as such draws were read before the long ones came, so that a sequence
// shrunk then plays as it did.
inline int lagging_reads(std::uint64_t draw, bool long_lags) {
    if (!long_lags || (draw / 3) % 3 != 0) return 1 + static_cast<int>(draw % 3);
    return 4 + static_cast<int>((draw / 9) % 9);
}

inline ManualOrderRequest manual(const std::string& ticker, ManualOrderKind kind, std::int32_t qty, double price) {
    ManualOrderRequest request;
    request.symbol = ticker;
    request.kind = static_cast<std::int32_t>(kind);
    request.qty = qty;
    request.price = std::round(price * 100) / 100;
    return request;
}

// Tradier quotes the ticker at `price`, a cent either side.
inline void script_tradier_quote(FakeTradier& tradier, const std::string& ticker, double price) {
    const nlohmann::json body = {
        {"quotes",
         {{"quote",
           {{{"symbol", ticker}, {"bid", price - 0.01}, {"ask", price + 0.01}, {"last", price}, {"type", "stock"}}}}}}};
    tradier.reply("GET", "/markets/quotes", HttpReply::text(200, body.dump()));
}

// The trades the desk's journal booked across its sessions: shares per
// order side ("buy", "sell", ...) and how many trades.
struct JournaledTrades {
    std::map<std::string, std::int32_t> shares;
    int trades = 0;
};

// Counts the journal's trades as the desk appends them, each day file read
// on from where the last count stopped, so that a long run can count after
// every event; a file that shrank was written anew and is counted again.
class JournalTally {
public:
    const JournaledTrades& count(const std::string& data_folder) {
        for (const auto& entry : std::filesystem::directory_iterator(data_folder)) {
            const std::string name = entry.path().filename().string();
            if (!name.starts_with("session_") || !name.ends_with(".jsonl")) continue;
            const std::string path = entry.path().string();
            std::uintmax_t& counted = counted_up_to_[path];
            const std::uintmax_t size = std::filesystem::file_size(path);
            if (size < counted) {
                *this = JournalTally();
                return count(data_folder);
            }
            if (size == counted) continue;
            std::ifstream in(path, std::ios::binary);
            in.seekg(static_cast<std::streamoff>(counted));
            std::string text(size - counted, '\0');
            in.read(text.data(), static_cast<std::streamsize>(text.size()));
            text.resize(static_cast<std::size_t>(in.gcount()));
            // A line still being written is counted once it ends.
            const std::size_t whole = text.rfind('\n');
            if (whole == std::string::npos) continue;
            std::istringstream lines(text.substr(0, whole + 1));
            for (std::string line; std::getline(lines, line);) tally(line);
            counted += whole + 1;
        }
        return booked_;
    }

private:
    void tally(const std::string& line) {
        const nlohmann::json record = nlohmann::json::parse(line, nullptr, false);
        if (!record.is_object() || record.value("kind", "") != "trade") return;
        booked_.shares[record.value("order_side", "")] += record.value("quantity", 0);
        ++booked_.trades;
    }

    std::map<std::string, std::uintmax_t> counted_up_to_;  // bytes counted, by file
    JournaledTrades booked_;
};

inline JournaledTrades journaled_trades(const std::string& data_folder) {
    return JournalTally().count(data_folder);
}

}  // namespace kestrune::testing
