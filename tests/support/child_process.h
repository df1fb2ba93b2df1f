#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kestrune::testing {

// A program started by a test, its output sent to files. The destructor
// kills and reaps a child that is still running, so no test leaves one
// behind.
class ChildProcess {
public:
    // Starts `argv` with exactly `environment`; stdout and stderr go to the
    // two files (created or truncated).
    ChildProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& environment,
                 const std::string& stdout_path, const std::string& stderr_path);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return pid_ > 0; }
    // The exit code once the child has ended (a signal reads 128 + its
    // number), or nothing while it runs.
    std::optional<int> poll();
    // Waits up to `limit` for the end; nothing when it did not end.
    std::optional<int> wait_for(std::chrono::milliseconds limit);

private:
    pid_t pid_ = -1;
    std::optional<int> exit_code_;
};

// This process's environment as a map.
std::map<std::string, std::string> current_environment();
// The path of the running test program.
std::string own_program_path();
// Whether a program of that name is on PATH.
bool on_path(const std::string& name);

}  // namespace kestrune::testing
