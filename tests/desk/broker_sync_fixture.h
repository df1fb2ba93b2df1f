#pragma once

#include <cstdint>
#include <string>

#include "desk/account_book.h"
#include "desk/broker_sync.h"
#include "desk/fake_account_host.h"
#include "desk/fake_fill_host.h"
#include "desk/fake_sync_host.h"
#include "desk/fill_books.h"
#include "foundation/storage/data_folder.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

namespace kestrune::testing {

// A broker position of `quantity` shares at `avg`.
inline Position position_of(const std::string& symbol, std::int32_t quantity, double avg) {
    Position position;
    position.symbol = symbol;
    position.quantity = quantity;
    position.avg_price = avg;
    position.cost_basis = quantity * avg;
    return position;
}

// A broker sync over a fake desk, with real fill books and account book on
// fake hosts, a paper book at its default start cash and a temporary data
// folder installed, on fake clocks.
struct BrokerSyncParts {
    static constexpr std::int64_t kTuesdayMorningMs = 1736868667000;  // 2025-01-14, 10:31 Eastern

    TempDir dir;
    ScopedDataFolder data_folder{dir.str()};
    const std::string folder = dir.str() + "/";
    FakeClock wall{kTuesdayMorningMs};
    FakeClock steady{1'000'000};
    FakeFillHost desk;
    FakeDeskRecords records;
    SimBroker paper{SimBroker::kDefaultStartCash, wall};
    FillBooks books{desk, records, paper, wall, folder};
    FakeAccountHost account_host;
    AccountBook account{account_host, paper, wall, steady, folder};
    FakeSyncHost host{desk, paper};
    BrokerSync sync{host, books, account, paper, wall, steady, folder};
};

}  // namespace kestrune::testing
