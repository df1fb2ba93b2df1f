#include "ui/run_app.h"

#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "desk/engine.h"
#include "foundation/log.h"
#include "foundation/net/curl_global.h"
#include "foundation/storage/data_folder.h"
#include "foundation/storage/data_folder_lock.h"
#include "foundation/storage/file_io.h"
#include "services/account_session.h"
#include "services/broker_vault.h"
#include "services/update_apply.h"
#include "ui/agreement_dialog.h"
#include "ui/close_guard.h"
#include "ui/desk_frame.h"
#include "ui/desk_lease_shell.h"
#include "ui/intro_video.h"
#include "ui/logo_cache.h"
#include "ui/main_window.h"
#include "ui/shutdown_steps.h"
#include "ui/vendor_start.h"
#include "ui/window_system.h"

namespace kestrune::ui {
namespace {

int fail_start(const std::string& channel, const std::string& message) {
    log_error(channel, message);
    std::cerr << "Kestrune Vaxel: " << message << std::endl;
    return 1;
}

}  // namespace

int run_app() {
    // libcurl's global set-up is not thread-safe: do it before any thread runs.
    curl_global_start();
    const std::string folder = data_folder();
    const Status usable = check_data_folder(folder);
    if (!usable.ok()) return fail_start("ENGINE", usable.message());
    // Held until the process ends: a second desk on this folder stops here.
    Result<DataFolderLock> lock = DataFolderLock::take(folder);
    if (!lock.ok()) return fail_start("ENGINE", lock.error());
    // Where the settings, journals and keys are: the first thing someone
    // looking for them needs.
    std::cout << "Kestrune Vaxel: data folder " << folder << std::endl;

    WindowSystem window_system;
    const Status started = window_system.start();
    if (!started.ok()) return fail_start("GLFW", started.message());
    // Nothing runs until the agreement is accepted. Declining is the user's
    // choice and ends quietly; a dialog that cannot be shown is a failure.
    Result<AgreementAnswer> answer = run_agreement_dialog(data_file_path("eula.accepted"));
    if (!answer.ok()) return fail_start("GLFW", answer.error());
    if (answer.value() == AgreementAnswer::declined) return 0;
    // The intro is a greeting: without it the desk starts all the same.
    const Status intro = play_intro_video(exe_directory());
    if (!intro.ok() && intro.code() != ErrorCode::not_found) log_info("GLFW", intro.message());

    CloseGuard guard;
    Result<std::unique_ptr<MainWindow>> opened = MainWindow::open(guard, data_file_path("imgui.ini"));
    // Without a window there is no desk to show: say so rather than end as
    // if the run had gone well.
    if (!opened.ok()) return fail_start("GLFW", opened.error());
    std::unique_ptr<MainWindow> window = std::move(opened).value();

    EngineOptions engine_options;
    engine_options.folder_lock = std::make_shared<DataFolderLock>(std::move(lock).value());
    auto engine = std::make_unique<Engine>("", std::move(engine_options));
    // Empty until something signs in; every vendor step waits for a token.
    const auto session = std::make_shared<SharedAccountSession>();
    DeskFrame frame(*engine, guard);
    frame.state().account_session = session;
    LogoCache logos;
    frame.state().logo_cache = &logos;
    DeskLeaseShell::Options lease_options;
    lease_options.environment_token = tradier_token_from_environment();
    start_vendor_steps(*engine, session, lease_options.environment_token, frame.state());
    // The desk lease may resume a desk, and so connect, with the keys the
    // vault step brings: it starts once that step has ended.
    std::optional<DeskLeaseShell> lease;
    while (!window->should_close()) {
        window->poll_events();
        frame.before_frame();
        if (!lease && !frame.state().network.vault_keys.busy()) lease.emplace(*engine, session, lease_options);
        if (lease) lease->refresh(frame.state());
        window->begin_frame();
        logos.upload_ready();
        frame.desk_work();
        const bool close_now = frame.draw();
        window->end_frame();
        if (close_now) window->mark_to_close();
    }

    guard.force_close.store(true);
    // A connect, vault exchange or download in flight ends now (its requests
    // fail at once) and its thread is joined before the desk shuts down.
    frame.state().network.shut_down();
    // An update request in flight is ended now; its worker is gone before
    // the desk shuts down.
    frame.update_panel().shut_down();
    // Likewise the ticker box's lookup and a champion request.
    frame.state().monitor.suggestions.shut_down();
    frame.state().champion_requests.shut_down();
    // The logo downloads end and the textures go while the context exists.
    frame.state().logo_cache = nullptr;
    logos.shutdown();
    // A desk closed before its lease started was never taken from the host.
    const auto hand_back = [&lease] {
        if (lease) lease->hand_back(std::cerr);
    };
    for (const ShutdownStep& step : shutdown_steps(engine, hand_back, [&window] { window.reset(); })) step.run();
    if (std::optional<StagedUpdate> staged = frame.update_panel().take_staged()) {
        // Replaces this process with the new program; returns only when no
        // program could be started at all.
        const Status restarted = finish_update(*staged);
        return fail_start("UPDATE", restarted.message());
    }
    return 0;
}

}  // namespace kestrune::ui
