/*
 * Passes calls from the desk's settings on to the Engine through a reference, keeping no state of
 * its own; newly published settings reach the decision journal first and the feed host second,
 * both from the same views.
 */
#include "desk/engine_settings_host.h"

#include "desk/engine.h"

namespace kestrune {

void EngineSettingsHost::wake_worker() { engine_.wake_.store(true); }

bool EngineSettingsHost::orders_armed() { return engine_.orders_armed_.load(); }

void EngineSettingsHost::scout_side_set_to_long() {
    engine_.scout_runner_.set_status_line("Scout set to Longs \u2014 Run Scout, then Apply to fill Long Monitor.");
}

void EngineSettingsHost::settings_published(const SettingsViews& views) {
    // The journal's switch and the quote marks follow the desk's.
    engine_.decision_journal_.set_enabled(views.desk.debug_decisions);
    engine_.feed_host_.follow_settings(views.desk);
}

}  // namespace kestrune
