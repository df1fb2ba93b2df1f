#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "desk/engine.h"
#include "foundation/time/clock.h"
#include "services/account_session.h"
#include "services/desk_lease.h"
#include "ui/shell_state.h"

namespace kestrune::ui {

// The desk lease inside the window shell: it installs the order gate,
// starts the desk-lease thread when an account session is present, brings
// what that thread did to the window each frame, and hands the desk back at
// shutdown.
//
// Interface thread only. The thread it owns shares only the DeskLease, the
// HandoffLink and the session (copied under its mutex) with it, and is
// joined by hand_back() or, at the latest, by the destructor.
class DeskLeaseShell {
public:
    struct Options {
        HandoffEndpoint endpoint;
        Clock* wall = &system_clock();      // the time of a shutdown.log line
        Clock* steady = &steady_clock();    // the hold times the gate compares, the waits between holds
        std::string environment_token;  // TRADIER_ACCESS_TOKEN, for the vault step
    };

    DeskLeaseShell(Engine& engine, std::shared_ptr<const SharedAccountSession> session, Options options);
    ~DeskLeaseShell();
    DeskLeaseShell(const DeskLeaseShell&) = delete;
    DeskLeaseShell& operator=(const DeskLeaseShell&) = delete;

    // Each frame: a desk the thread loaded reloads the Connection fields on
    // the next draw; a line the thread posted goes to the status line; the
    // close prompt learns whether closing would hand the desk over.
    void refresh(ShellState& state);

    // Shutdown, after the frame loop: stops and joins the thread, then with
    // an account session marks the desk handed (the gate refuses orders from
    // now on) and releases the exported desk to the host. A hand-back that
    // fails is logged and also written to `err` and to shutdown.log in the
    // desk's data folder, since the window that would show the log is about
    // to close. Runs once; later calls do nothing.
    void hand_back(std::ostream& err);

    bool lease_thread_started() const { return thread_started_; }
    const DeskLease& lease() const { return *lease_; }

private:
    void stop_thread();

    Engine& engine_;
    std::shared_ptr<const SharedAccountSession> session_;
    std::shared_ptr<DeskLease> lease_ = std::make_shared<DeskLease>();
    std::shared_ptr<HandoffLink> link_ = std::make_shared<HandoffLink>();
    HandoffContext handoff_;
    Clock* wall_;
    Clock* steady_;  // the hold times are on it
    std::int32_t desk_loads_seen_ = 0;
    bool thread_started_ = false;
    bool handed_back_ = false;
    std::jthread thread_;  // last: joined before the records it uses go
};

// The line a failed hand-back leaves in shutdown.log: the UTC time, the
// message and the host's last answer, on one line.
std::string shutdown_log_line(std::int64_t now_ms, std::string_view message, std::string_view reason);

// The final words of a failed hand-back.
inline constexpr const char* kHandBackFailedText =
    "Could not hand the desk to the online host \u2014 retry login on the web console";

}  // namespace kestrune::ui
