/*
 * Draws the update controls and the modal, and runs the check or the download on a worker thread.
 * A press moves the shared record to a busy phase, then a worker starts with its own copies of the
 * configuration and the shared pointer. The worker writes its outcome into the record, and draw()
 * reads a fresh snapshot of it each frame. Once a release is staged the phase is started, and
 * end_run_if_started() winds the desk down.
 */
#include "ui/update_panel.h"

#include <imgui.h>

#include <utility>

#include "ui/app_version.h"
#include "ui/drawing_helpers.h"

namespace kestrune::ui {
namespace {

constexpr float kModalWrap = 460.0F;
constexpr float kDownloadWidth = 220.0F;
constexpr float kButtonWidth = 140.0F;
constexpr Rgba kFailureColour{1.0F, 0.45F, 0.25F, 1.0F};

// With 1.3 published and 1.2 running, the text says that version 1.3 is on the host and that this
// copy is 1.2. Without can_install it stops there, because the modal then shows no download button
// for the question to refer to.
std::string version_sentence(const UpdateView& view, const std::string& host, const std::string& current) {
    std::string text = "Version ";
    text += view.latest_version;
    text += " is on ";
    text += host;
    text += ". This copy is ";
    text += current;
    if (!view.can_install) {
        text += '.';
        return text;
    }
    text += ". Download it and replace this program? Kestrune Vaxel will close and open again. Settings, the paper "
            "book, and the blotter stay in the bin folder.";
    return text;
}

}  // namespace

UpdateConfig default_update_config() {
    UpdateConfig config;
    config.current_version = std::string(kAppVersion);
    config.install = this_installation();
    return config;
}

void update_check_worker(std::shared_ptr<UpdateState> shared, UpdateConfig config) {
    // The request watches the cancellation inside the shared record; this thread's own shared_ptr
    // keeps that object alive while the pointer is in use.
    config.site.cancel = &shared->cancellation();
    const UpdateCheck check = check_for_update(config.site, config.current_version);
    shared->finish_check(check, install_folder_writable(config.install.install_folder));
}

void update_download_worker(std::shared_ptr<UpdateState> shared, UpdateConfig config) {
    config.site.cancel = &shared->cancellation();
    shared->finish_download(download_and_apply_update(config.site, config.install, config.current_version));
}

UpdatePanel::UpdatePanel(UpdateConfig config)
    : config_(std::move(config)), host_(update_site_host(config_.site.base_url)) {}

UpdatePanel::~UpdatePanel() { shut_down(); }

// The record is closed and its request cancelled before the join, which could otherwise last a
// whole download. The jthread's own stop request would not reach the worker bodies, as they take
// no stop token.
void UpdatePanel::shut_down() {
    shared_->shut_down();
    if (worker_.joinable()) worker_.join();
}

std::optional<StagedUpdate> UpdatePanel::take_staged() { return shared_->take_staged(); }

void UpdatePanel::start_check() {
    if (!shared_->begin_check()) return;
    // The previous worker published its outcome before busy went off: it
    // has ended or is just returning.
    if (worker_.joinable()) worker_.join();
    // Reset after the join, since the previous worker watches the same cancellation. This cannot
    // undo a shutdown: begin_check() refuses once the record is shut down, and shut_down() runs on
    // this same thread.
    shared_->cancellation().reset();
    worker_ = std::jthread(update_check_worker, shared_, config_);
}

void UpdatePanel::start_download() {
    if (!shared_->begin_download()) return;
    if (worker_.joinable()) worker_.join();
    shared_->cancellation().reset();
    worker_ = std::jthread(update_download_worker, shared_, config_);
}

// No step leads out of started, so later frames get true as well and the armed and connected tests
// are made afresh. Orders are paused before the engine stops.
bool UpdatePanel::end_run_if_started(Engine& engine) {
    if (shared_->view().phase != UpdatePhase::started) return false;
    if (engine.is_armed()) engine.pause_orders();
    if (engine.is_connected()) engine.stop();
    return true;
}

void UpdatePanel::draw() {
    const UpdateView view = shared_->view();
    if (view.phase == UpdatePhase::started) return;
    ImGui::BeginDisabled(view.busy);
    if (ImGui::Button("Check for updates")) start_check();
    ImGui::EndDisabled();
    std::string tooltip = "Compares this copy with ";
    tooltip += host_;
    tooltip += ". If a newer version is published, you can download it and replace the program. Settings and the "
               "paper book stay.";
    help_tooltip(tooltip.c_str());
    ImGui::SameLine();
    ImGui::TextDisabled("Installed %s", config_.current_version.c_str());
    switch (view.phase) {
        case UpdatePhase::checking:
            ImGui::SameLine();
            ImGui::TextDisabled("Checking %s...", host_.c_str());
            break;
        case UpdatePhase::up_to_date:
            ImGui::SameLine();
            ImGui::TextDisabled("%s", view.message.c_str());
            break;
        case UpdatePhase::failed:
            // A failed download is reported inside the open modal; a failed check has no modal, so
            // its message goes here.
            if (!ImGui::IsPopupOpen(kUpdateModalTitle)) ImGui::TextColored(to_imgui(kFailureColour), "%s", view.message.c_str());
            break;
        case UpdatePhase::available:
            // Opens on the change into available, not on each frame spent there. "Not now" returns
            // the phase to idle, so a later check that finds a release opens it again.
            if (previous_ != UpdatePhase::available) ImGui::OpenPopup(kUpdateModalTitle);
            break;
        default: break;
    }
    previous_ = view.phase;
    draw_modal(view);
}

void UpdatePanel::draw_modal(const UpdateView& view) {
    if (!ImGui::BeginPopupModal(kUpdateModalTitle, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    // The wrap position is measured from the window's left edge, so the cursor's offset is added
    // to give the text its full 460 pixels.
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + kModalWrap);
    if (view.phase == UpdatePhase::downloading) {
        ImGui::TextUnformatted("Downloading the update and checking it against the site. Kestrune Vaxel will close "
                               "and open again when it is ready.");
    } else if (view.phase == UpdatePhase::failed) {
        ImGui::TextUnformatted(view.message.c_str());
        if (ImGui::Button("OK", ImVec2(kButtonWidth, 0))) {
            shared_->press_ok();
            ImGui::CloseCurrentPopup();
        }
    } else {
        ImGui::TextUnformatted(version_sentence(view, host_, config_.current_version).c_str());
        if (view.phase == UpdatePhase::available) {
            if (!view.can_install) {
                ImGui::TextUnformatted(kPackageManagerText);
            } else if (ImGui::Button("Download and update", ImVec2(kDownloadWidth, 0))) {
                start_download();
            }
            if (view.can_install) ImGui::SameLine();
            if (ImGui::Button("Not now", ImVec2(kButtonWidth, 0))) {
                shared_->press_not_now();
                ImGui::CloseCurrentPopup();
            }
        }
    }
    ImGui::PopTextWrapPos();
    ImGui::EndPopup();
}

}  // namespace kestrune::ui
