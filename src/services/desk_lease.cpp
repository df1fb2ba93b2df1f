#include "services/desk_lease.h"

#include <algorithm>
#include <exception>
#include <utility>

#include <nlohmann/json.hpp>

#include "foundation/log.h"
#include "foundation/net/request_cancellation.h"
#include "foundation/storage/data_folder.h"
#include "foundation/text/json_fields.h"
#include "services/broker_vault.h"

namespace kestrune {
namespace {

constexpr const char* kLeaseChannel = "HANDOFF";

constexpr const char* kHandedText = "desk handed to the online host";
constexpr const char* kLapsedText = "this app's desk hold lapsed \u2014 the online host may be trading this book";
constexpr const char* kWaitingText =
    "the online host desk is armed \u2014 waiting for this app to take the hand-off";

// The lease thread must never end the process: a step that throws is
// logged and the loop goes on.
template <typename Step>
void run_lease_step(Step&& step) {
    try {
        step();
    } catch (const std::exception& error) {
        std::string line = "Desk lease step failed: ";
        line += error.what();
        log_error(kLeaseChannel, std::move(line));
    } catch (...) {
        log_error(kLeaseChannel, "Desk lease step failed");
    }
}

bool hold_lapsed(std::int64_t held_ms, std::int64_t now_ms) { return now_ms - held_ms > kLeaseLapseMs - 1; }

}  // namespace

std::string desk_lease_gate(const DeskLease& lease, std::int64_t now_ms) {
    if (lease.handed.load()) return kHandedText;
    if (!lease.active.load()) return {};
    const std::int64_t held = lease.last_hold_ms.load();
    if (held <= 0) return lease.online_armed.load() ? kWaitingText : std::string();
    if (hold_lapsed(held, now_ms)) return kLapsedText;
    return {};
}

bool desk_lease_held(const DeskLease& lease, std::int64_t now_ms) {
    if (lease.handed.load() || !lease.active.load()) return false;
    const std::int64_t held = lease.last_hold_ms.load();
    return held > 0 && !hold_lapsed(held, now_ms);
}

OrderRouter::DeskLockGate make_desk_lease_gate(std::shared_ptr<const DeskLease> lease, const Clock& steady) {
    return [lease = std::move(lease), clock = &steady] { return desk_lease_gate(*lease, clock->now_ms()); };
}

void HandoffLink::post_status(std::string line) {
    const std::scoped_lock lock(status_mutex_);
    status_ = std::move(line);
}

std::optional<std::string> HandoffLink::take_status() {
    const std::scoped_lock lock(status_mutex_);
    return std::exchange(status_, std::nullopt);
}

DeskLeaseWorker::DeskLeaseWorker(DeskLeaseContext context) : context_(std::move(context)) {}

void DeskLeaseWorker::take_shared_desk() {
    const ScopedDataFolder folder_guard(context_.engine->folder());
    run_lease_step([this] { take_shared_desk_unguarded(); });
}

void DeskLeaseWorker::take_shared_desk_unguarded() {
    const AccountSession session = context_.session->copy();
    const Result<PulledDesk> pulled = handoff_pull(session, context_.endpoint, &context_.link->cancellation());
    if (!pulled.ok()) {
        if (!context_.link->stop_requested()) log_error(kLeaseChannel, pulled.error());
        return;
    }
    const PulledDesk& desk = pulled.value();
    if (desk.empty) return;
    context_.lease->online_armed.store(desk.armed);
    // Only a desk that was loaded may be resumed: arming this program on
    // settings the host never had could trade the wrong book, live.
    if (!context_.engine->import_desk_state(desk.settings, desk.paper_book, desk.live)) {
        log_error(kLeaseChannel, "Shared desk could not be loaded \u2014 not resuming armed");
        return;
    }
    resume_pending_ = true;
    pulled_armed_ = desk.armed;
    pulled_live_ = desk.live;
    context_.link->count_desk_load();
    log_info(kLeaseChannel, "Loaded the shared desk");
    if (session.can_call_server()) {
        // Cut short only when the program closes: keys the vault did not
        // confirm stay in the desk.
        const RequestCancellationScope vault_cancellable(&context_.link->cancellation());
        const Status synced = sync_broker_vault(session, *context_.engine, context_.environment_token,
                                                context_.endpoint.limits);
        if (!synced.ok() && !context_.link->stop_requested()) log_error("VAULT", synced.message());
    }
}

std::string DeskLeaseWorker::desk_to_hold() {
    std::string desk = context_.engine->export_desk_state();
    if (!resume_pending_) return desk;
    // Until this program holds the lease the host must keep seeing the desk
    // as it handed it over.
    nlohmann::json value = json_parse(desk);
    if (!value.is_object()) return desk;
    value["armed"] = pulled_armed_;
    value["live"] = pulled_live_;
    return json_dump(value);
}

void DeskLeaseWorker::hold_once() {
    const ScopedDataFolder folder_guard(context_.engine->folder());
    run_lease_step([this] { hold_once_unguarded(); });
}

void DeskLeaseWorker::hold_once_unguarded() {
    const AccountSession session = context_.session->copy();
    const std::string desk = desk_to_hold();
    const std::int64_t seq = context_.link->take_sequence();
    const Status held = handoff_hold(session, desk, seq, context_.endpoint, &context_.link->cancellation());
    if (!held.ok()) {
        // A hold cut short by shutdown is no failure of the host's.
        if (context_.link->stop_requested()) return;
        if (!hold_failure_logged_) log_error(kLeaseChannel, held.message());
        hold_failure_logged_ = true;
        return;
    }
    hold_failure_logged_ = false;
    // 0 means never held: a steady clock that reads 0 still records a hold.
    context_.lease->last_hold_ms.store(std::max<std::int64_t>(context_.steady->now_ms(), 1));
    if (!resume_pending_) return;
    resume_pending_ = false;
    if (!pulled_armed_) return;
    // The close ends a connect waiting on a silent broker rather than wait
    // out its timeout holding this thread and the desk's command lock.
    std::string line = context_.engine->resume_armed(pulled_live_, &context_.link->cancellation());
    if (!line.empty()) context_.link->post_status(std::move(line));
}

bool DeskLeaseWorker::wait_for_next_hold() {
    for (std::int64_t step = 0; step < kLeaseHoldSteps; ++step) {
        if (context_.link->stop_requested()) return false;
        if (!context_.link->cancellation().sleep_ms(*context_.steady, kLeaseStepMs)) return false;
    }
    return !context_.link->stop_requested();
}

void DeskLeaseWorker::run() {
    if (context_.link->stop_requested()) return;
    take_shared_desk();
    hold_failure_logged_ = false;
    while (!context_.link->stop_requested()) {
        hold_once();
        if (!wait_for_next_hold()) return;
    }
}

void desk_lease_worker(DeskLeaseContext context) { DeskLeaseWorker(std::move(context)).run(); }

Status HandoffContext::hand_desk_to_online_host(const std::string& desk) const {
    const AccountSession copy = session->copy();
    if (!copy.present()) return Status::failure("Not signed in");
    const std::int64_t hung_after_ms =
        endpoint.limits.stall_timeout_ms > 0 ? endpoint.limits.stall_timeout_ms : kVendorStallTimeoutMs;
    Status released;
    for (int attempt = 1; attempt <= kReleaseAttempts; ++attempt) {
        const std::int64_t sent_at = steady->now_ms();
        released = handoff_release(copy, desk, link->take_sequence(), endpoint);
        if (released.ok()) return released;
        log_error(kLeaseChannel, released.message());
        // A release that failed only once the stall limit ran out met a host
        // that hangs: four more waits as long would hold the closing window
        // for minutes.
        if (steady->now_ms() - sent_at >= hung_after_ms) return released;
        if (attempt < kReleaseAttempts) steady->sleep_ms(kReleasePauseMs);
    }
    return released;
}

}  // namespace kestrune
