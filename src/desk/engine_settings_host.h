#pragma once

#include "desk/desk_settings.h"

namespace kestrune {

class Engine;

// The Engine as its settings' host: the worker's wake, the armed flag, the
// Scout's status line and the decision journal's switch. Safe from any
// thread; `settings_published` takes only the journal's leaf lock.
class EngineSettingsHost final : public SettingsHost {
public:
    explicit EngineSettingsHost(Engine& engine) : engine_(engine) {}

    void wake_worker() override;
    bool orders_armed() override;
    void scout_side_set_to_long() override;
    void settings_published(const SettingsViews& views) override;

private:
    Engine& engine_;
};

}  // namespace kestrune
