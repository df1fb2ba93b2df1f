/*
 * Opens a web page by starting an external opener program with the address as its argument. open()
 * does not wait for the program: it keeps the process id, and reap() collects the ended ones at
 * the next open(). Success means that the program started, not that a page appeared.
 */
#include "ui/web_page_opener.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kestrune::ui {
namespace {

// The spawn's file actions, released on every path.
class SpawnActions {
public:
    // The destructor may destroy the actions only if this succeeded, so the result is kept in
    // ready_.
    SpawnActions() { ready_ = posix_spawn_file_actions_init(&actions_) == 0; }
    ~SpawnActions() {
        if (ready_) posix_spawn_file_actions_destroy(&actions_);
    }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;

    // The opener reads nothing from the desk and inherits none of its files
    // (the data-folder lock, sockets) beyond the standard output streams.
    bool prepare() {
        // Standard input becomes /dev/null, and descriptors from 3 upwards are closed in the
        // child.
        return ready_ && posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0) == 0 &&
               posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1) == 0;
    }
    const posix_spawn_file_actions_t* get() const { return &actions_; }

private:
    posix_spawn_file_actions_t actions_{};
    bool ready_ = false;
};

}  // namespace

Status WebPageOpener::open(const std::string& url) {
    reap();
    SpawnActions actions;
    if (!actions.prepare()) return Status::failure("Could not start " + opener_ + "; open " + url + " in a browser");
    // argv needs writable char pointers, so both strings are copied. No shell is involved: the
    // address stays one argument whatever characters it holds.
    std::string program = opener_;
    std::string address = url;
    char* const argv[] = {program.data(), address.data(), nullptr};
    pid_t child = 0;
    // posix_spawnp searches PATH and returns the error number itself, so started is tested here
    // rather than errno.
    const int started = posix_spawnp(&child, opener_.c_str(), actions.get(), nullptr, argv, environ);
    if (started == ENOENT) {
        return Status::failure(opener_ + " was not found, so no browser could be opened; open " + url +
                                   " in a browser",
                               ErrorCode::not_found);
    }
    if (started != 0) {
        return Status::failure("Could not start " + opener_ + " (" + std::strerror(started) + "); open " + url +
                               " in a browser");
    }
    children_.push_back(child);
    return Status{};
}

void WebPageOpener::reap() {
    std::erase_if(children_, [](pid_t child) {
        int status = 0;
        // With WNOHANG a running child gives 0 and stays in the list. Collecting ended ones keeps
        // them from lingering as zombies.
        const pid_t ended = waitpid(child, &status, WNOHANG);
        // Ended, or no longer ours to wait for.
        return ended == child || (ended < 0 && errno != EINTR);
    });
}

Status open_tradier_token_page(WebPageOpener& opener) { return opener.open(kTradierTokenPage); }

Status open_alpaca_signup_page(WebPageOpener& opener) { return opener.open(kAlpacaSignupPage); }

}  // namespace kestrune::ui
