#pragma once

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace kestrune::testing {

// Sets the process's time zone (TZ) for a test and puts the previous one
// back, since the tests of one suite share a process.
class TzOverride {
public:
    explicit TzOverride(const char* zone) {
        if (const char* old = std::getenv("TZ")) previous_ = old;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~TzOverride() {
        if (previous_) {
            ::setenv("TZ", previous_->c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }
    TzOverride(const TzOverride&) = delete;
    TzOverride& operator=(const TzOverride&) = delete;

private:
    std::optional<std::string> previous_;
};

}  // namespace kestrune::testing
