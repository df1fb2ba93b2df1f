#include "ui/intro_video.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <thread>

#include "ui/intro_layout.h"

extern char** environ;

namespace kestrune::ui {
namespace {

// Openers hand the file to a player and end at once; one that keeps
// running is left to it rather than delaying the desk.
constexpr auto kIntroOpenerWait = std::chrono::seconds(2);
constexpr auto kIntroOpenerPoll = std::chrono::milliseconds(20);

}  // namespace

std::vector<std::string> intro_opener_arguments(const std::string& opener, const std::string& video_path) {
    return {opener, video_path};
}

Status play_intro_video(const std::string& exe_dir, const std::string& opener) {
    const std::optional<std::string> video = find_intro_video(exe_dir);
    if (!video) return Status::failure("No intro video", ErrorCode::not_found);

    std::vector<std::string> arguments = intro_opener_arguments(opener, *video);
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t child = 0;
    const int spawned = posix_spawnp(&child, argv[0], nullptr, nullptr, argv.data(), environ);
    if (spawned != 0) {
        std::string message = "Could not start ";
        message += opener;
        message += ": ";
        message += std::strerror(spawned);
        return Status::failure(message);
    }
    for (auto until = std::chrono::steady_clock::now() + kIntroOpenerWait; std::chrono::steady_clock::now() < until;) {
        int wait_status = 0;
        const pid_t ended = waitpid(child, &wait_status, WNOHANG);
        if (ended == child) {
            if (WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0) return Status{};
            std::string message = opener;
            message += " could not open the intro video";
            return Status::failure(message);
        }
        if (ended < 0 && errno != EINTR) return Status{};
        std::this_thread::sleep_for(kIntroOpenerPoll);
    }
    return Status{};
}

}  // namespace kestrune::ui
