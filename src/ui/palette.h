#pragma once

namespace kestrune::ui {

// A colour as the view-models carry it: RGBA, each 0 to 1.
struct Rgba {
    float r = 0;
    float g = 0;
    float b = 0;
    float a = 1;
    friend bool operator==(const Rgba&, const Rgba&) = default;
};

// The colours that carry a meaning across the tabs.
namespace palette {
inline constexpr Rgba kGain{0.25F, 0.85F, 0.4F, 1};     // a gain, "BUY", "FIRE"
inline constexpr Rgba kLoss{1.0F, 0.32F, 0.32F, 1};     // a loss
inline constexpr Rgba kAmber{1.0F, 0.72F, 0.15F, 1};    // "SAFE", working orders
inline constexpr Rgba kBlue{0.45F, 0.7F, 1.0F, 1};      // "WAIT", "ARMED", a used entry lock
inline constexpr Rgba kNeutral{0.55F, 0.55F, 0.55F, 1}; // neutral values
inline constexpr Rgba kShort{0.95F, 0.55F, 0.35F, 1};   // the short side
inline constexpr Rgba kNote{1.0F, 0.65F, 0.0F, 1};      // notes and warnings in modals
inline constexpr Rgba kLiveAccount{1.0F, 0.35F, 0.3F, 1};
inline constexpr Rgba kPaperAccount{0.55F, 0.8F, 1.0F, 1};
// The window: dark background, orange accents.
inline constexpr Rgba kBackground{0.07F, 0.07F, 0.07F, 1};
inline constexpr Rgba kFrame{0.18F, 0.18F, 0.18F, 1};
inline constexpr Rgba kAccent{0.7F, 0.45F, 0.0F, 1};
inline constexpr Rgba kAccentHovered{0.9F, 0.55F, 0.0F, 1};
inline constexpr Rgba kAccentHeader{0.7F, 0.45F, 0.0F, 0.6F};
inline constexpr Rgba kCheckMark{1.0F, 0.65F, 0.0F, 1};
}  // namespace palette

}  // namespace kestrune::ui
