#pragma once

#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "desk/engine.h"
#include "services/update_download.h"
#include "services/update_site.h"
#include "ui/update_state.h"

// The Connection tab's update panel: "Check for updates", the installed
// version, the outcome, and the "Update available" modal that downloads
// the release. The check and the download run on one worker thread at a
// time; the release is applied by run_app after the desk has shut down.
namespace kestrune::ui {

// Where the panel checks and what it would replace.
struct UpdateConfig {
    UpdateSite site;              // its cancellation is the panel's own
    std::string current_version;  // the desk's version
    UpdateInstall install;
};

// The real update site, this program's version and installation.
UpdateConfig default_update_config();

// Thread bodies: each runs its operation and publishes the outcome into the
// shared record (nothing once it is shut down).
void update_check_worker(std::shared_ptr<UpdateState> shared, UpdateConfig config);
void update_download_worker(std::shared_ptr<UpdateState> shared, UpdateConfig config);

inline constexpr const char* kUpdateModalTitle = "Update available";

// Interface thread only: the thread that draws calls every member. The
// worker touches nothing of it but the shared record it was handed.
class UpdatePanel {
public:
    explicit UpdatePanel(UpdateConfig config);
    ~UpdatePanel();
    UpdatePanel(const UpdatePanel&) = delete;
    UpdatePanel& operator=(const UpdatePanel&) = delete;

    // The button, the version, the outcome and the modal.
    void draw();
    // Every frame, whatever tab is shown: once a release is staged, orders
    // are paused and the desk stopped, and true asks for the window to
    // close so that the normal shutdown runs (and then the apply).
    [[nodiscard]] bool end_run_if_started(Engine& engine);

    // Ends a request in flight and waits for the worker; no outcome is
    // published after it. Idempotent.
    void shut_down();
    // The release to apply, once, after shut_down().
    std::optional<StagedUpdate> take_staged();

    UpdateView view() const { return shared_->view(); }

private:
    void start_check();
    void start_download();
    void draw_modal(const UpdateView& view);

    UpdateConfig config_;
    std::string host_;
    std::shared_ptr<UpdateState> shared_ = std::make_shared<UpdateState>();
    UpdatePhase previous_ = UpdatePhase::idle;
    std::jthread worker_;
};

}  // namespace kestrune::ui
