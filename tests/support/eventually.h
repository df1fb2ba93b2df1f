#pragma once

#include <chrono>
#include <functional>

#include "support/wait_limit.h"

namespace kestrune::testing {

// Polls `ready` every few milliseconds until it holds or the time is up, for
// tests that wait on another thread; true when it held.
bool eventually(const std::function<bool()>& ready,
                std::chrono::milliseconds timeout = kWaitLimit);

}  // namespace kestrune::testing
