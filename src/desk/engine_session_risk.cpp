#include <string>

#include "desk/engine.h"

namespace kestrune {

bool Engine::daily_loss_limit_hit() {
    double limit_pct = 0;
    {
        const EngineLock lock(mutex);
        limit_pct = settings_component.views()->desk.daily_loss_limit_pct;
    }
    return account_book.daily_loss_limit_hit(limit_pct);
}

}  // namespace kestrune
