/*
 * Builds client order ids, recognises an id made for the same order, and sorts placement errors by
 * whether the order's fate is known. client_id_fits rebuilds the id through make_client_order_id
 * and compares everything before the time, so both follow one format. A change to that format also
 * stops ids already stored from matching.
 */
#include "desk_core/client_ids.h"

#include <cmath>

namespace kestrune {
namespace {

bool is_tag_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

// (price × 100) rounded half away from zero; 0 for no usable price.
std::int64_t price_cents(double price) {
    if (!std::isfinite(price) || price <= 0) return 0;
    const double cents = std::round(price * 100.0);
    // Below this bound a double still holds whole numbers exactly and the cast cannot overflow.
    if (cents >= 9.0e15) return 0;
    return static_cast<std::int64_t>(cents);
}

}  // namespace

bool is_manual_client_id(std::string_view id) { return id.starts_with("kvm-"); }

std::string make_client_order_id(ClientIdBroker broker, const ClientIdParts& parts) {
    constexpr std::int64_t kClockModulus = 100'000'000;
    const double price = parts.limit_price > 0 ? parts.limit_price : parts.stop_price;
    std::int64_t stamp = parts.now_ms % kClockModulus;
    // The remainder of a negative time is negative in C++; adding the modulus keeps a minus sign
    // out of the last part.
    if (stamp < 0) stamp += kClockModulus;

    std::string id = parts.manual ? "kvm-" : "kv-";
    id += parts.symbol;
    id += '-';
    id += order_side_text(parts.side);
    id += '-';
    id += std::to_string(parts.quantity);
    id += '-';
    id += std::to_string(price_cents(price));
    id += '-';
    id += std::to_string(stamp);
    // The replacement is one character for one over the finished id, so the length and the digits
    // at the end stay as they were.
    if (broker == ClientIdBroker::tradier) {
        for (char& c : id) {
            if (!is_tag_char(c)) c = '-';
        }
    }
    return id;
}

bool client_id_fits(ClientIdBroker broker, const ClientIdParts& parts, std::string_view id) {
    ClientIdParts timeless = parts;
    timeless.now_ms = 0;
    std::string stem = make_client_order_id(broker, timeless);
    // Time 0 always yields the single digit "0", so removing one character leaves the stem ending
    // in "-". That final dash keeps a price of 1873 cents from matching an id made for 18734.
    stem.pop_back();  // the time part "0"
    // An id equal to the stem has no time part and does not fit; at least one digit must follow.
    if (id.size() <= stem.size() || !id.starts_with(stem)) return false;
    for (const char c : id.substr(stem.size())) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

bool is_tradier_tag(std::string_view text) {
    if (text.empty()) return false;
    for (const char c : text) {
        if (!is_tag_char(c)) return false;
    }
    return true;
}

PlaceFailure classify_place_failure(ErrorCode code) {
    switch (code) {
        case ErrorCode::timeout:
        case ErrorCode::cancelled:
        case ErrorCode::transport:
        case ErrorCode::too_large:
        case ErrorCode::unresolved:
        case ErrorCode::unreachable:
        case ErrorCode::tls: return PlaceFailure::outcome_unknown;
        case ErrorCode::none:
        case ErrorCode::failed:
        case ErrorCode::not_found:
        case ErrorCode::untrue:
        case ErrorCode::exceeds_position:
        case ErrorCode::refused: return PlaceFailure::refused;
    }
    // Reached only by a value outside the listed codes. It counts as unknown, so the order is not
    // taken for dead without evidence.
    return PlaceFailure::outcome_unknown;
}

}  // namespace kestrune
