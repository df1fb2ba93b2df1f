#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "desk/desk_settings.h"

namespace kestrune::testing {

// The desk as its settings see it: counts the wakes and the Scout's status
// changes, answers the armed flag and keeps every published view's version
// and journal switch in the order they came. Safe from any thread.
class FakeSettingsHost final : public SettingsHost {
public:
    struct Published {
        std::uint64_t version = 0;
        bool debug_decisions = false;
    };

    void wake_worker() override { ++wakes; }
    bool orders_armed() override { return armed.load(); }
    void scout_side_set_to_long() override { ++scout_long; }
    void settings_published(const SettingsViews& views) override {
        const std::scoped_lock lock(mutex_);
        published_.push_back({views.version, views.desk.debug_decisions});
    }

    std::vector<Published> published() const {
        const std::scoped_lock lock(mutex_);
        return published_;
    }

    std::atomic<int> wakes{0};
    std::atomic<bool> armed{false};
    std::atomic<int> scout_long{0};

private:
    mutable std::mutex mutex_;
    std::vector<Published> published_;
};

}  // namespace kestrune::testing
