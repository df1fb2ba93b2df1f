/*
 * Checks the account book against the daily loss percentage in the current settings.
 */
#include <string>

#include "desk/engine.h"

namespace kestrune {

bool Engine::daily_loss_limit_hit() {
    return account_book.daily_loss_limit_hit(settings_views()->desk.daily_loss_limit_pct);
}

}  // namespace kestrune
