#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "desk/fake_router_host.h"
#include "desk/order_router.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

namespace kestrune {
namespace {

using testing::FakeClock;
using testing::FakeRouterHost;

constexpr int kRounds = 300;

// A live broker that takes every order, counting them; safe from any thread.
class TakingBroker final : public IBroker {
public:
    std::string name() const override { return "taking"; }
    Result<AccountBalances> account() override { return Result<AccountBalances>::success({}); }
    Result<std::string> place(const OrderRequest& /*request*/) override {
        return Result<std::string>::success("T" + std::to_string(++placed_));
    }
    Status cancel(const std::string& /*order_id*/) override { return Status::success(); }
    Result<std::string> modify_stop(const std::string& order_id, double /*stop_price*/) override {
        return Result<std::string>::success(order_id);
    }
    Result<std::string> modify_limit(const std::string& order_id, double /*limit_price*/,
                                     const std::string& /*duration*/) override {
        return Result<std::string>::success(order_id);
    }

private:
    std::atomic<int> placed_{0};
};

OrderRequest buy(const std::string& symbol) {
    OrderRequest request;
    request.symbol = symbol;
    request.side = OrderSide::buy;
    request.quantity = 1;
    request.limit_price = 10;
    request.type = "limit";
    return request;
}

// Sends a buy for one fresh row after another until `stop` is set (at least
// one), handing each send's message to `seen`.
void send_until(OrderRouter& router, const std::atomic<bool>& stop,
                const std::function<void(const std::string&)>& seen) {
    for (int n = 0; !stop.load() || n == 0; ++n) {
        SymbolState row;
        row.symbol = "S" + std::to_string(n);
        std::string message;
        router.send(row, buy(row.symbol), 0, &message);
        seen(message);
    }
}

Position held(const std::string& symbol, std::int32_t quantity) {
    Position position;
    position.symbol = symbol;
    position.quantity = quantity;
    position.avg_price = 10;
    return position;
}

struct RouterParts {
    testing::TempDir folder;
    FakeClock wall;
    FakeClock steady{1'000'000};
    FakeRouterHost host;
    SimBroker paper{SimBroker::kDefaultStartCash, wall};
    OrderRouter router{host, paper, wall, steady, folder.str() + "/"};
};

// The interface installs and replaces the desk lock while the worker's
// sends and the manual checks read it: every reader sees one whole gate.
TEST(OrderRouterConcurrency, TheDeskLockIsReadWhileItIsReplaced) {
    RouterParts parts;
    OrderRouter& router = parts.router;
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::atomic<int> sends{0};
    {
        std::vector<std::jthread> threads;
        threads.emplace_back([&] {
            for (int n = 0; n < kRounds || sends.load() < kRounds; ++n) {
                if (n % 3 == 0) router.set_desk_lock([] { return std::string("held online"); });
                if (n % 3 == 1) router.set_desk_lock([] { return std::string(); });
                if (n % 3 == 2) router.set_desk_lock(OrderRouter::DeskLockGate{});
            }
            stop.store(true);
        });
        for (int reader = 0; reader < 2; ++reader) {
            threads.emplace_back([&] {
                while (!stop.load()) {
                    const std::string why = router.desk_lock_reason();
                    if (!why.empty() && why != "held online") ++torn;
                }
            });
        }
        threads.emplace_back([&] {
            send_until(router, stop, [&](const std::string& message) {
                if (!message.empty() && message != "Desk lock: held online") ++torn;
                ++sends;
            });
        });
    }
    EXPECT_EQ(torn.load(), 0);
    EXPECT_GT(sends.load(), 0);
}

// The desk's route change writes the live flag and the route together under
// the desk's lock while sends go out: no send sees one without the other.
TEST(OrderRouterConcurrency, ASendNeverSeesTheLiveFlagWithoutItsRoute) {
    RouterParts parts;
    OrderRouter& router = parts.router;
    router.replace_live_adapter(std::make_shared<TakingBroker>());
    std::atomic<bool> stop{false};
    std::atomic<int> refused{0};
    std::atomic<int> sends{0};
    {
        std::vector<std::jthread> threads;
        threads.emplace_back([&] {
            for (int n = 0; n < kRounds || sends.load() < kRounds; ++n) {
                const bool live = n % 2 == 0;
                parts.host.under_desk_lock([&] {
                    parts.host.set_live(live);
                    std::this_thread::yield();
                    router.set_route(live);
                });
            }
            stop.store(true);
        });
        threads.emplace_back([&] {
            send_until(router, stop, [&](const std::string& message) {
                if (!message.empty()) ++refused;
                ++sends;
            });
        });
    }
    EXPECT_EQ(refused.load(), 0);
}

// Command threads read the positions while sends and worker passes make
// them old and the sync stores a fresh read.
TEST(OrderRouterConcurrency, PositionsAreReadWhileTheCacheIsInvalidatedAndStored) {
    RouterParts parts;
    OrderRouter& router = parts.router;
    const std::vector<Position> book = {held("SPY", 3), held("QQQ", -2)};
    parts.host.answer_positions(book);
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    {
        std::vector<std::jthread> threads;
        threads.emplace_back([&] {
            for (int n = 0; n < kRounds; ++n) {
                router.invalidate_positions();
                router.store_positions(book);
                parts.steady.advance(n % 2 == 0 ? 1 : 750);
            }
            stop.store(true);
        });
        for (int reader = 0; reader < 2; ++reader) {
            threads.emplace_back([&] {
                while (!stop.load()) {
                    std::vector<Position> out;
                    if (!router.positions(out, false) || out.size() != book.size()) ++wrong;
                    SymbolState row;
                    row.symbol = "QQQ";
                    if (!router.refresh_position(row, false) || row.qty != 2 || row.side != 2) ++wrong;
                }
            });
        }
    }
    EXPECT_EQ(wrong.load(), 0);
}

// Sends on several threads (the worker, the sync's emergency exit, the
// protection's orders) in one millisecond never share a client id.
TEST(OrderRouterConcurrency, ClientIdsStayUniqueAcrossThreads) {
    RouterParts parts;
    constexpr int kThreads = 4;
    std::vector<std::vector<std::string>> ids(kThreads);
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                for (int n = 0; n < kRounds; ++n) ids[t].push_back(parts.router.new_client_id(false, buy("SPY")));
            });
        }
    }
    std::set<std::string> unique;
    for (const std::vector<std::string>& each : ids) unique.insert(each.begin(), each.end());
    EXPECT_EQ(unique.size(), static_cast<std::size_t>(kThreads * kRounds));
}

}  // namespace
}  // namespace kestrune
