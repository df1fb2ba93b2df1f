#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "desk/engine.h"
#include "foundation/time/cancellation.h"
#include "foundation/time/clock.h"
#include "services/account_session.h"
#include "services/desk_lease_requests.h"

// This program's lease on the desk it shares with the vendor's online host:
// only one side trades at a time. At start-up the desk-lease thread pulls
// the shared desk and loads it; then it holds the lease by posting the
// exported desk about every 8 s; the order gate refuses orders while the
// desk is handed over, while the host has it armed and this program has
// not yet taken it, or once the lease lapsed; at shutdown the desk is
// released back to the host.
namespace kestrune {

// A hold older than this no longer keeps the desk: the host may be trading.
inline constexpr std::int64_t kLeaseLapseMs = 60'000;
inline constexpr std::int64_t kLeaseHoldSteps = 8;        // waits of one second between holds
inline constexpr std::int64_t kLeaseStepMs = 1'000;
inline constexpr int kReleaseAttempts = 5;
inline constexpr std::int64_t kReleasePauseMs = 400;

// What the order gate reads. Shared by the interface thread, the
// desk-lease thread and the gate (which the desk worker calls, possibly
// under Engine::mutex): atomics only, every member safe from any thread.
struct DeskLease {
    std::atomic<bool> active{false};        // an account session is present; set before the thread starts
    std::atomic<bool> online_armed{false};  // the last pulled desk was armed on the host
    std::atomic<bool> handed{false};        // handed back at shutdown; never cleared
    // Steady-clock ms of the last accepted hold; 0 never. The age of a hold
    // is measured on the steady clock: a wall clock set back would keep the
    // gate open for as long as it was set back while holds fail.
    std::atomic<std::int64_t> last_hold_ms{0};
};

// Empty when orders may go out at `now_ms` (the steady clock the holds were
// timed on), else why not.
std::string desk_lease_gate(const DeskLease& lease, std::int64_t now_ms);

// Whether this app holds the desk at `now_ms`: a session's lease whose last
// accepted hold has not lapsed, not yet handed back. Only then can closing
// hand the desk to the online host.
bool desk_lease_held(const DeskLease& lease, std::int64_t now_ms);

// The gate for Engine::set_desk_lock. Lock-free: it reads the lease's
// atomics and the steady clock only.
OrderRouter::DeskLockGate make_desk_lease_gate(std::shared_ptr<const DeskLease> lease,
                                               const Clock& steady = steady_clock());

// What the interface thread, the desk-lease thread and the shutdown
// hand-back share besides the DeskLease. Every member is safe from any
// thread.
class HandoffLink {
public:
    // The "seq" of the next hold or release: 1, 2, 3 … each handed out once.
    std::int64_t take_sequence() { return next_sequence_.fetch_add(1); }

    // Raised by the desk-lease thread each time it loaded a pulled desk; the
    // interface compares it each frame with what it last saw.
    void count_desk_load() { desk_loads_.fetch_add(1); }
    std::int32_t desk_loads() const { return desk_loads_.load(); }

    // Ends the desk-lease thread: its wait and any request in flight end
    // at once. Not undone.
    void request_stop() {
        stop_.store(true);
        cancel_.cancel();
    }
    bool stop_requested() const { return stop_.load(); }
    Cancellation& cancellation() { return cancel_; }

    // A line for the interface's status line (the newest wins until taken).
    void post_status(std::string line);
    std::optional<std::string> take_status();

private:
    std::atomic<std::int64_t> next_sequence_{1};
    std::atomic<std::int32_t> desk_loads_{0};
    std::atomic<bool> stop_{false};
    Cancellation cancel_;
    std::mutex status_mutex_;  // leaf
    std::optional<std::string> status_;  // status_mutex_
};

// Everything desk_lease_worker needs. The Engine outlives the thread.
struct DeskLeaseContext {
    std::shared_ptr<const SharedAccountSession> session;
    std::shared_ptr<DeskLease> lease;
    std::shared_ptr<HandoffLink> link;
    Engine* engine = nullptr;
    HandoffEndpoint endpoint;
    Clock* steady = &steady_clock();  // the hold times the gate compares, and the waits between holds
    // TRADIER_ACCESS_TOKEN as read at start-up, for the vault step after a
    // pulled desk was loaded.
    std::string environment_token;
};

// The desk-lease thread's steps, one object per thread. Only the thread
// that runs it calls it (tests call the steps one by one).
class DeskLeaseWorker {
public:
    explicit DeskLeaseWorker(DeskLeaseContext context);

    // The pull, the load of a shared desk and the vault step.
    void take_shared_desk();
    // One hold of the exported desk. While a resume is pending the hold
    // carries the pulled desk's armed and live flags; the first accepted
    // hold resumes an armed desk and ends the resume phase.
    void hold_once();
    // Up to 8 one-second steps; false when the stop flag ended the wait.
    bool wait_for_next_hold();
    // All of it until the stop flag is set.
    void run();

    bool resume_pending() const { return resume_pending_; }

private:
    void take_shared_desk_unguarded();
    void hold_once_unguarded();
    std::string desk_to_hold();

    DeskLeaseContext context_;
    bool resume_pending_ = false;
    bool pulled_armed_ = false;
    bool pulled_live_ = false;
    bool hold_failure_logged_ = false;
};

// The body of the desk-lease thread; returns once the stop flag is set.
void desk_lease_worker(DeskLeaseContext context);

// The shutdown hand-back: what it needs and the release itself.
struct HandoffContext {
    std::shared_ptr<const SharedAccountSession> session;
    std::shared_ptr<HandoffLink> link;
    HandoffEndpoint endpoint;
    Clock* steady = &steady_clock();  // the pauses between releases, and how long each took

    // Releases the desk to the host: up to 5 attempts 400 ms apart, each
    // failure logged on "HANDOFF"; an attempt that failed only after the
    // endpoint's stall limit (the host hangs) is the last. Ok on the first accepted release, else the last
    // attempt's text ("Not signed in", without a request, when the session
    // has no token).
    Status hand_desk_to_online_host(const std::string& desk) const;
};

}  // namespace kestrune
