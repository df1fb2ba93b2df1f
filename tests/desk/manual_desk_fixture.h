#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "desk/account_book.h"
#include "desk/broker_sync.h"
#include "desk/desk_settings.h"
#include "desk/fake_account_host.h"
#include "desk/fake_context_host.h"
#include "desk/fake_fill_host.h"
#include "desk/fake_manual_host.h"
#include "desk/fake_router_host.h"
#include "desk/fake_settings_host.h"
#include "desk/fake_sync_host.h"
#include "desk/fill_books.h"
#include "desk/manual_desk.h"
#include "desk/market_context.h"
#include "desk/order_router.h"
#include "foundation/storage/data_folder.h"
#include "journal/decision_journal.h"
#include "orders/sim_broker.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

namespace kestrune::testing {

inline ManualOrderRequest request_of(const std::string& symbol, ManualOrderKind kind, std::int32_t qty,
                                     double price) {
    ManualOrderRequest request;
    request.symbol = symbol;
    request.kind = static_cast<std::int32_t>(kind);
    request.qty = qty;
    request.price = price;
    return request;
}

inline ManualOrderRequest limit_buy(const std::string& symbol, std::int32_t qty, double price) {
    return request_of(symbol, ManualOrderKind::limit_buy, qty, price);
}

inline SymbolState flat_row(const std::string& symbol) {
    SymbolState row;
    row.symbol = symbol;
    return row;
}

inline SymbolState held_row(const std::string& symbol, std::int32_t qty, double avg) {
    SymbolState row = flat_row(symbol);
    row.set_position(qty, avg);
    return row;
}

// The manual orders over the desk's finished components (a paper book, the
// order router, the broker sync, the fill and account books, the settings
// and the market context, each on its fake host), with a fake desk as their
// host: connected, armed, its loop running, the market open, on paper.
struct ManualDeskParts {
    static constexpr std::int64_t kTuesdayMorningMs = 1736868667000;  // 2025-01-14, 10:31 Eastern

    ManualDeskParts() {
        settings.load();
        context.set_market_text("open");
    }

    // Routes orders and the rows' protection live, through `live_broker`.
    void go_live() {
        settings.set_live_trading(true);
        router_host.set_live(true);
        router.replace_live_adapter(std::shared_ptr<IBroker>(std::shared_ptr<IBroker>(), &live_broker));
        router.set_route(true);
        host.set_live(true);
    }

    TempDir dir;
    ScopedDataFolder data_folder{dir.str()};
    const std::string folder = dir.str() + "/";
    FakeClock wall{kTuesdayMorningMs};
    FakeClock steady{1'000'000};
    SimBroker paper{SimBroker::kDefaultStartCash, wall};
    FakeFillHost desk;
    FakeDeskRecords records;
    FillBooks books{desk, records, paper, wall, folder};
    FakeAccountHost account_host;
    AccountBook account{account_host, paper, wall, steady, folder};
    FakeSyncHost host{desk, paper};
    BrokerSync sync{host, books, account, paper, wall, steady, folder};
    TempDir program;
    FakeSettingsHost settings_host;
    DeskSettings settings{settings_host, wall, SettingsPlaces{folder, program.str() + "/"}};
    FakeContextHost context_host;
    MarketContext context{context_host, wall, steady, folder, program.str() + "/", "http://127.0.0.1:9"};
    FakeRouterHost router_host;
    OrderRouter router{router_host, paper, wall, steady, folder};
    RecordingBroker& live_broker = host.live_route();
    DecisionJournal journal{folder, wall};
    FakeManualHost desk_host;
    ManualDesk manual{desk_host, router, sync, books, account, settings, context, journal, wall, folder};
};

}  // namespace kestrune::testing
