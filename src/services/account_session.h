#pragma once

#include <mutex>
#include <string>
#include <utility>

namespace kestrune {

// Who the desk is to the vendor's account server. It counts as present when
// the token is non-empty; without it no vendor service runs.
struct AccountSession {
    std::string base_url;   // the account server, scheme and host
    std::string token;      // proves the sign-in; sent as "token", never logged
    std::string user_name;  // shown by the window, never sent
    std::string device_id;  // this installation, sent as "hwid" (see device_id.h)

    bool present() const { return !token.empty(); }
    // The service calls need an address as well as a token.
    bool can_call_server() const { return !token.empty() && !base_url.empty(); }
};

// The one session of the program and its mutex. Readers take a copy and
// release the lock before any network call; whatever signs in may replace it
// at any time. Safe from every thread.
class SharedAccountSession {
public:
    AccountSession copy() const {
        const std::scoped_lock lock(mutex_);
        return session_;
    }
    void replace(AccountSession session) {
        const std::scoped_lock lock(mutex_);
        session_ = std::move(session);
    }

private:
    mutable std::mutex mutex_;
    AccountSession session_;  // mutex_
};

}  // namespace kestrune
