#pragma once

#include "ui/agreement_form.h"

struct ImFont;

// The agreement dialog's one frame, drawn on the current ImGui context over
// the whole display (the dialog's own window). Fixed places, in pixels of
// the 748 x 680 window.
namespace kestrune::ui {

struct PixelRect {
    float x = 0;
    float y = 0;
    float width = 0;
    float height = 0;
};

inline constexpr int kAgreementWidth = 748;
inline constexpr int kAgreementHeight = 680;
inline constexpr PixelRect kAgreementHeading{24, 16, 700, 24};
inline constexpr PixelRect kAgreementNote{24, 44, 700, 20};
inline constexpr PixelRect kAgreementTextBox{24, 72, 700, 500};
inline constexpr PixelRect kAgreementCheckbox{24, 584, 700, 24};
inline constexpr PixelRect kAgreementDecline{24, 620, 340, 36};
inline constexpr PixelRect kAgreementAccept{384, 620, 340, 36};

inline constexpr const char* kAgreementTitle = "Kestrune Vaxel \xE2\x80\x94 License Agreement";

// Draws the heading, the agreement text (scrolling), the checkbox and the
// DECLINE and ACCEPT buttons, and applies what the user did to the form:
// the box, ACCEPT or Enter (only while ticked), DECLINE. A null heading font
// draws the heading in the body font.
void draw_agreement(AgreementForm& form, ImFont* heading_font);

}  // namespace kestrune::ui
