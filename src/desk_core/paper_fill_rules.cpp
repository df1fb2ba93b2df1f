/*
 * Works out a fill in full before handing anything back: bad input and sides that do not fit the
 * position are refused, and the holding passed in is never changed.
 */
#include "desk_core/paper_fill_rules.h"

#include <cmath>
#include <limits>

namespace kestrune {
namespace {

Result<PaperFillEffect> refuse(const char* text) { return Result<PaperFillEffect>::failure(text); }

bool fits_share_count(std::int64_t shares) {
    return shares >= std::numeric_limits<std::int32_t>::min() && shares <= std::numeric_limits<std::int32_t>::max();
}

}  // namespace

Result<PaperFillEffect> apply_paper_fill(const PaperHolding& before, OrderSide side, std::int32_t qty, double price) {
    // NaN and infinity both get past `price <= 0`, so isfinite has to be asked as well.
    if (qty < 1 || !std::isfinite(price) || price <= 0) return refuse("Invalid paper order");
    const std::int64_t h = before.shares;
    const double a = before.avg;
    const std::int64_t n = qty;
    const double g = static_cast<double>(n) * price;
    PaperFillEffect effect;
    PaperHolding& after = effect.after;
    switch (side) {
        case OrderSide::buy:
            if (h < 0) return refuse("Cover the short before buying");
            after.shares = h + n;
            if (!fits_share_count(after.shares)) return refuse("Invalid paper order");
            // Long 100 at 10 plus 50 at 13 averages (1000 + 650) / 150 = 11; from flat the old
            // average drops out.
            after.avg = (static_cast<double>(h) * a + g) / static_cast<double>(after.shares);
            effect.cash_change = -g;
            break;
        case OrderSide::sell_short:
            if (h > 0) return refuse("Flat the long before selling short");
            after.shares = h - n;
            if (!fits_share_count(after.shares)) return refuse("Invalid paper order");
            // h is 0 or negative here, so -h and n - h are the short's size before and after: 100
            // at 20 plus 50 at 23 gives 3150 / 150 = 21.
            after.avg = (static_cast<double>(-h) * a + g) / static_cast<double>(n - h);
            effect.cash_change = g;
            break;
        case OrderSide::buy_to_cover:
            if (h >= 0) return refuse("No paper short to cover");
            if (n > -h) return refuse("Cover qty exceeds short");
            after.shares = h + n;
            after.avg = a;
            effect.cash_change = -g;
            // A short gains as the price falls: covering 40 at 18 against an average of 20
            // realises 80.
            effect.pnl = static_cast<double>(n) * (a - price);
            break;
        case OrderSide::sell:
            if (h <= 0) return refuse("Paper short not allowed on sell — use sell_short");
            if (n > h) return refuse("Sell qty exceeds long");
            after.shares = h - n;
            after.avg = a;
            effect.cash_change = g;
            effect.pnl = static_cast<double>(n) * (price - a);
            break;
    }
    // A full close carried the old average over; a flat holding must have none.
    if (after.shares == 0) after.avg = 0;
    return Result<PaperFillEffect>::success(effect);
}

}  // namespace kestrune
