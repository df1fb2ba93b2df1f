#pragma once

#include <optional>
#include <string>

#include "ui/palette.h"

namespace kestrune::ui {

// One printed cell of a Monitor widget: its text and how it is coloured
// (the default text colour, a colour of its own, or the disabled colour).
struct MonitorCell {
    std::string text;
    std::optional<Rgba> colour;
    bool muted = false;
    friend bool operator==(const MonitorCell&, const MonitorCell&) = default;
};

inline MonitorCell plain_cell(std::string text) { return {std::move(text), std::nullopt, false}; }
inline MonitorCell coloured_cell(std::string text, Rgba colour) { return {std::move(text), colour, false}; }
inline MonitorCell muted_cell(std::string text) { return {std::move(text), std::nullopt, true}; }

}  // namespace kestrune::ui
