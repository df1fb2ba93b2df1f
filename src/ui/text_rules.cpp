/*
 * Turns numbers, clock values and broker keys into the short texts and colours shown on screen,
 * keeping nothing between calls.
 */
#include "ui/text_rules.h"

#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace kestrune::ui {

std::string signed_value_label(double value) {
    std::array<char, 64> text{};
    std::snprintf(text.data(), text.size(), "%+.2f", value);
    return text.data();
}

Rgba signed_value_colour(double value) { return value >= 0 ? palette::kGain : palette::kLoss; }

// Moves on 2.5 times a second, a full cycle taking 1.2 s: at 1.0 s, floor(2.5) is 2, which gives
// three dots.
std::string thinking_dots(double clock_seconds) {
    if (!std::isfinite(clock_seconds) || clock_seconds < 0) return ".";
    const double step = std::fmod(std::floor(clock_seconds * 2.5), 3.0);
    if (step < 1) return ".";
    if (step < 2) return "..";
    return "...";
}

std::string broker_display_name(std::string_view broker_key) {
    if (broker_key == "alpaca_pro") return "Alpaca Pro";
    if (broker_key == "alpaca") return "Alpaca";
    return "Tradier";
}

std::string local_time_text(std::int64_t epoch_ms, const char* format) {
    if (epoch_ms <= 0 || format == nullptr) return {};
    const std::time_t seconds = static_cast<std::time_t>(epoch_ms / 1000);
    std::tm local{};
    if (localtime_r(&seconds, &local) == nullptr) return {};
    std::array<char, 64> buffer{};
    const std::size_t length = std::strftime(buffer.data(), buffer.size(), format, &local);
    // strftime returns 0 when the text does not fit, and the buffer's contents are then
    // unspecified.
    if (length == 0) return {};
    std::string text(buffer.data(), length);
    auto is_digit = [&text](std::size_t at) {
        return at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])) != 0;
    };
    if (text.size() > 2) {
        // Drops the padding zero after a comma, so "Mar 05, 09:30" becomes "Mar 05, 9:30". Only
        // without such a match is a leading zero removed, "09:30" becoming "9:30".
        const std::size_t comma = text.find(", 0");
        if (comma != std::string::npos && is_digit(comma + 3)) {
            text.erase(comma + 2, 1);
            return text;
        }
    }
    if (text.size() >= 2 && text[0] == '0' && is_digit(1)) text.erase(0, 1);
    return text;
}

}  // namespace kestrune::ui
