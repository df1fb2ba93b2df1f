#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "desk/engine_commands_fixture.h"
#include "services/account_session.h"
#include "services/desk_lease.h"
#include "services/vendor_session.h"
#include "support/fake_clock.h"
#include "support/fake_vendor_server.h"

namespace kestrune::testing {

inline constexpr const char* kPullPath = "/api/handoff/pull";
inline constexpr const char* kHoldPath = "/api/handoff/hold";
inline constexpr const char* kReleasePath = "/api/handoff/release";

// A desk on the loopback brokers with a signed-in session, the online host
// on the fake vendor server and the lease's records, on fake clocks. The
// session has no account-server address, so the vault step stays out of
// the way unless a test gives it one.
struct DeskLeaseFixture : ConnectedDeskFixture {
    DeskLeaseFixture() {
        AccountSession signed_in = vendor_session(host);
        signed_in.base_url.clear();
        session->replace(signed_in);
        engine = make_engine(engine_options());
        engine->router().set_desk_lock(make_desk_lease_gate(lease, lease_steady));
        lease->active.store(true);
    }

    HandoffEndpoint endpoint() const {
        HandoffEndpoint where;
        where.base = host.base_url();
        where.limits = short_vendor_limits();
        return where;
    }

    DeskLeaseContext context() {
        DeskLeaseContext made;
        made.session = session;
        made.lease = lease;
        made.link = link;
        made.engine = engine.get();
        made.endpoint = endpoint();
        made.steady = &lease_steady;
        return made;
    }

    HandoffContext handoff() { return HandoffContext{session, link, endpoint(), &lease_steady}; }

    // A shared desk as the host hands it over.
    static nlohmann::json pulled_desk(bool armed, bool live) {
        return {{"ok", true},
                {"empty", false},
                {"armed", armed},
                {"live", live},
                {"settings", {{"watchlist", {"SPY", "MSFT"}}}},
                {"paper_book", nlohmann::json::object()}};
    }

    FakeVendorServer host;
    std::shared_ptr<SharedAccountSession> session = std::make_shared<SharedAccountSession>();
    std::shared_ptr<DeskLease> lease = std::make_shared<DeskLease>();
    std::shared_ptr<HandoffLink> link = std::make_shared<HandoffLink>();
    FakeClock lease_steady{5'000};
    std::unique_ptr<Engine> engine;
};

}  // namespace kestrune::testing
