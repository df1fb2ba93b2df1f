/*
 * Keeps the lease records shared by the order gate, the worker thread and the window, and takes
 * them from start-up to shutdown. The gate is installed with or without an account session, the
 * thread started only with one. The thread reports through the link, which refresh polls each
 * frame. Shutdown joins the thread before the desk is exported, so the worker is no longer running
 * when the desk is released.
 */
#include "ui/desk_lease_shell.h"

#include <ostream>
#include <utility>

#include "foundation/log.h"
#include "foundation/storage/data_folder.h"
#include "foundation/storage/file_io.h"
#include "foundation/time/time_text.h"

namespace kestrune::ui {
namespace {

constexpr const char* kLeaseChannel = "HANDOFF";
constexpr const char* kShutdownLogName = "shutdown.log";

// One line whatever the host sent: control characters become blanks.
std::string one_line(std::string_view text) {
    std::string line(text);
    for (char& c : line) {
        // The cast matters where char is signed: bytes of UTF-8 text would be negative, compare
        // below 0x20 and be blanked, including the dash in kHandBackFailedText.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
    }
    return line;
}

}  // namespace

// A message "failed" with the reason "timeout" gives the timestamp followed by "failed (timeout)";
// an empty reason leaves out the brackets.
std::string shutdown_log_line(std::int64_t now_ms, std::string_view message, std::string_view reason) {
    std::string line = iso_utc_timestamp(now_ms);
    line += ' ';
    line += one_line(message);
    if (!reason.empty()) {
        line += " (";
        line += one_line(reason);
        line += ')';
    }
    return line;
}

DeskLeaseShell::DeskLeaseShell(Engine& engine, std::shared_ptr<const SharedAccountSession> session, Options options)
    : engine_(engine), session_(std::move(session)), wall_(options.wall), steady_(options.steady) {
    // Copies the endpoint, which is moved into the worker's context further down, so this line has
    // to stay ahead of that move.
    handoff_ = HandoffContext{session_, link_, options.endpoint, options.steady};
    engine_.router().set_desk_lock(make_desk_lease_gate(lease_, *options.steady));
    if (!session_->copy().present()) return;
    // Set before the thread starts, so the worker never runs with the flag still false.
    lease_->active.store(true);
    DeskLeaseContext context;
    context.session = session_;
    context.lease = lease_;
    context.link = link_;
    context.engine = &engine_;
    context.endpoint = std::move(options.endpoint);
    context.steady = options.steady;
    context.environment_token = std::move(options.environment_token);
    thread_ = std::jthread(desk_lease_worker, std::move(context));
    thread_started_ = true;
}

DeskLeaseShell::~DeskLeaseShell() { stop_thread(); }

void DeskLeaseShell::stop_thread() {
    // The request must come before the join, which waits until the worker ends. The joinable test
    // covers both a thread never started and the destructor's second call after hand_back.
    link_->request_stop();
    if (thread_.joinable()) thread_.join();
}

void DeskLeaseShell::refresh(ShellState& state) {
    const std::int32_t loads = link_->desk_loads();
    // Comparing a counter lets several loads between two frames cause one reload: with 1 seen and
    // 3 reported, the fields are reset once and 3 is remembered.
    if (loads != desk_loads_seen_) {
        desk_loads_seen_ = loads;
        // The Connection tab fills its fields from the desk when they are unset.
        state.connection_fields.reset();
        state.settings_tab.copies_fresh = false;
    }
    if (std::optional<std::string> line = link_->take_status()) state.status_line = std::move(*line);
    state.handoff_possible = session_->copy().present() && desk_lease_held(*lease_, steady_->now_ms());
}

void DeskLeaseShell::hand_back(std::ostream& err) {
    if (handed_back_) return;
    // Set before the work starts, so a failed attempt is not repeated either.
    handed_back_ = true;
    stop_thread();
    if (!session_->copy().present()) return;
    const ScopedDataFolder folder_guard(engine_.folder());
    // Comes before the export, so no order can pass the gate after the state being handed over was
    // taken. It stays set if the release fails.
    lease_->handed.store(true);
    const Status released = handoff_.hand_desk_to_online_host(engine_.export_desk_state());
    if (released.ok()) {
        log_info(kLeaseChannel, "Desk handed to the online host for away trading");
        return;
    }
    log_error(kLeaseChannel, kHandBackFailedText);
    err << "Kestrune Vaxel: " << kHandBackFailedText << " (" << one_line(released.message()) << ")" << std::endl;
    // The name is appended without a separator, so the folder text must already end in one.
    std::string path = engine_.folder();
    path += kShutdownLogName;
    const Status written =
        append_line(path, shutdown_log_line(wall_->now_ms(), kHandBackFailedText, released.message()));
    if (!written.ok()) {
        err << "Kestrune Vaxel: could not write " << kShutdownLogName << ": " << written.message() << std::endl;
    }
}

}  // namespace kestrune::ui
