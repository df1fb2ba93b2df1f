#pragma once

#include <chrono>

namespace kestrune::testing {

// How long a test waits on another thread or a loopback server before it
// calls the wait failed. Waits return as soon as their condition holds, so
// the limit only shows when something is wrong; it is generous so that a
// machine busy with other jobs does not fail the suite.
inline constexpr std::chrono::seconds kWaitLimit{30};

}  // namespace kestrune::testing
