#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "foundation/result.h"
#include "foundation/time/cancellation.h"
#include "services/update_site.h"
#include "services/update_stage.h"

// The update panel's shared record: the interface thread and the update
// worker meet only here.
namespace kestrune::ui {

enum class UpdatePhase { idle, checking, up_to_date, available, downloading, failed, started };

// What the panel shows, copied out in one locked section.
struct UpdateView {
    UpdatePhase phase = UpdatePhase::idle;
    std::string latest_version;
    std::string message;       // "Up to date (…)." or the failure text
    bool busy = false;         // a worker runs: "Check for updates" is disabled
    bool can_install = true;   // false: the installation belongs to the package manager
};

// The state table, as pure steps from one view to the next. A step that does
// not apply in the current phase leaves the view as it is.
UpdateView on_check_pressed(UpdateView view);
UpdateView on_check_done(UpdateView view, const UpdateCheck& check, bool can_install);
UpdateView on_download_pressed(UpdateView view);
UpdateView on_download_done(UpdateView view, const std::string& failure);
UpdateView on_ok_pressed(UpdateView view);
UpdateView on_not_now_pressed(UpdateView view);

// Every member is safe from any thread. Workers hold it through a
// shared_ptr, so it outlives whichever of them ends last; after shut_down()
// no outcome is published and a staged release that arrives is removed.
class UpdateState {
public:
    UpdateView view() const;

    // The interface thread's steps; false when the step does not apply (a
    // worker is busy, or the desk is shutting down).
    bool begin_check();
    bool begin_download();
    void press_ok();
    void press_not_now();

    // The workers' outcomes.
    void finish_check(const UpdateCheck& check, bool can_install);
    void finish_download(Result<StagedUpdate> staged);

    // The staged release, once, for the apply after the shutdown.
    std::optional<StagedUpdate> take_staged();

    // Ends a request in flight and drops every later outcome.
    void shut_down();
    bool shutting_down() const;

    // The running worker's cancellation (reset when a worker starts).
    Cancellation& cancellation() { return cancel_; }

private:
    mutable std::mutex mutex_;
    UpdateView view_;                     // guarded by mutex_
    std::optional<StagedUpdate> staged_;  // guarded by mutex_
    bool shut_down_ = false;              // guarded by mutex_
    Cancellation cancel_;                 // its own lock
};

}  // namespace kestrune::ui
