#include "foundation/time/cancellation.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace kestrune {
namespace {

// How often a cancellable wait looks at the flag.
constexpr std::int64_t kSleepStepMs = 20;

}  // namespace

void Cancellation::cancel() {
    std::scoped_lock lock(mutex_);
    cancelled_ = true;
    // Shutting down wakes a thread blocked on the socket; the socket itself
    // stays open until its request closes it.
    for (int fd : sockets_) ::shutdown(fd, SHUT_RDWR);
}

void Cancellation::reset() {
    std::scoped_lock lock(mutex_);
    cancelled_ = false;
}

bool Cancellation::cancelled() const {
    std::scoped_lock lock(mutex_);
    return cancelled_;
}

bool Cancellation::sleep_ms(Clock& clock, std::int64_t ms) const {
    while (ms > 0) {
        if (cancelled()) return false;
        const std::int64_t step = std::min(ms, kSleepStepMs);
        clock.sleep_ms(step);
        ms -= step;
    }
    return !cancelled();
}

int Cancellation::open_socket(int family, int type, int protocol) {
    std::scoped_lock lock(mutex_);
    if (cancelled_) return -1;
    const int fd = ::socket(family, type | SOCK_CLOEXEC, protocol);
    if (fd >= 0) sockets_.push_back(fd);
    return fd;
}

int Cancellation::close_socket(int fd) {
    std::scoped_lock lock(mutex_);
    std::erase(sockets_, fd);
    return ::close(fd);
}

}  // namespace kestrune
