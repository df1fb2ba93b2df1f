/*
 * Holds the update's state table and the locked record that applies it. The free functions take a
 * view by value and return the next one, without locks or side effects; UpdateState runs them on
 * its own view under the mutex. A begin step claims the busy phase before a worker starts, and the
 * matching finish step releases it with an outcome. After shut_down() the outcomes are dropped.
 */
#include "ui/update_state.h"

#include <utility>

namespace kestrune::ui {

UpdateView on_check_pressed(UpdateView view) {
    if (view.busy || view.phase == UpdatePhase::downloading || view.phase == UpdatePhase::started) return view;
    view.busy = true;
    view.phase = UpdatePhase::checking;
    view.message.clear();
    return view;
}

UpdateView on_check_done(UpdateView view, const UpdateCheck& check, bool can_install) {
    if (view.phase != UpdatePhase::checking) return view;
    view.busy = false;
    view.latest_version = check.latest_version;
    view.can_install = can_install;
    // An error wins over whatever else the check reports, so a failed check is never shown as
    // available or up to date.
    if (!check.error.empty()) {
        view.phase = UpdatePhase::failed;
        view.message = check.error;
    } else if (check.update_available) {
        view.phase = UpdatePhase::available;
        view.message.clear();
    } else {
        view.phase = UpdatePhase::up_to_date;
        view.message = "Up to date (";
        view.message += check.current_version;
        view.message += ").";
    }
    return view;
}

UpdateView on_download_pressed(UpdateView view) {
    if (view.busy || view.phase != UpdatePhase::available || !view.can_install) return view;
    view.busy = true;
    view.phase = UpdatePhase::downloading;
    return view;
}

UpdateView on_download_done(UpdateView view, const std::string& failure) {
    if (view.phase != UpdatePhase::downloading) return view;
    view.busy = false;
    // An empty failure text is the sign of success: "" leads to started, while "disk full" leads
    // to failed with that message.
    view.phase = failure.empty() ? UpdatePhase::started : UpdatePhase::failed;
    view.message = failure;
    return view;
}

UpdateView on_ok_pressed(UpdateView view) {
    if (view.phase != UpdatePhase::failed) return view;
    view.phase = UpdatePhase::idle;
    view.message.clear();
    return view;
}

UpdateView on_not_now_pressed(UpdateView view) {
    if (view.phase != UpdatePhase::available) return view;
    view.phase = UpdatePhase::idle;
    return view;
}

UpdateView UpdateState::view() const {
    const std::scoped_lock lock(mutex_);
    return view_;
}

bool UpdateState::begin_check() {
    const std::scoped_lock lock(mutex_);
    const UpdateView next = on_check_pressed(view_);
    // A press during a running check returns the view unchanged, still in checking, so the phase
    // alone would look like a fresh start. The old busy flag tells the two apart and prevents a
    // second worker.
    if (shut_down_ || next.phase != UpdatePhase::checking || view_.busy) return false;
    view_ = next;
    return true;
}

bool UpdateState::begin_download() {
    const std::scoped_lock lock(mutex_);
    const UpdateView next = on_download_pressed(view_);
    if (shut_down_ || next.phase != UpdatePhase::downloading) return false;
    view_ = next;
    return true;
}

void UpdateState::press_ok() {
    const std::scoped_lock lock(mutex_);
    view_ = on_ok_pressed(view_);
}

void UpdateState::press_not_now() {
    const std::scoped_lock lock(mutex_);
    view_ = on_not_now_pressed(view_);
}

void UpdateState::finish_check(const UpdateCheck& check, bool can_install) {
    const std::scoped_lock lock(mutex_);
    if (shut_down_) return;
    view_ = on_check_done(view_, check, can_install);
}

void UpdateState::finish_download(Result<StagedUpdate> staged) {
    // Declared outside the locked block so that the folder is removed after the mutex is released;
    // deleting files under the lock would hold up view(), which the interface calls each frame.
    std::optional<StagedUpdate> dropped;
    {
        const std::scoped_lock lock(mutex_);
        if (shut_down_) {
            // The desk closed while the release came in: the user never saw
            // it finish, so it is not applied behind their back.
            if (staged.ok()) dropped = std::move(staged).value();
        } else {
            view_ = on_download_done(view_, staged.ok() ? std::string() : staged.error());
            // Stored in the same locked section as the phase change, so a reader that sees started
            // can already take the release.
            if (staged.ok()) staged_ = std::move(staged).value();
        }
    }
    if (dropped) remove_folder_tree(dropped->stage_folder);
}

std::optional<StagedUpdate> UpdateState::take_staged() {
    const std::scoped_lock lock(mutex_);
    return std::exchange(staged_, std::nullopt);
}

void UpdateState::shut_down() {
    {
        const std::scoped_lock lock(mutex_);
        // The flag is set before the cancel, so the failure that a cancelled request reports finds
        // the record closed and is not shown.
        shut_down_ = true;
    }
    cancel_.cancel();
}

bool UpdateState::shutting_down() const {
    const std::scoped_lock lock(mutex_);
    return shut_down_;
}

}  // namespace kestrune::ui
