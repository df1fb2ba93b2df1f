/*
 * Draws the agreement form over the whole display and passes the user's input to it. Each control
 * is placed at a fixed rectangle, and the checkbox writes straight into the form. Controls run in
 * order within a frame, so a tick or a decline already counts when the accept button is reached.
 */
#include "ui/agreement_view.h"

#include <imgui.h>

#include "ui/agreement_text.h"

namespace kestrune::ui {
namespace {

const ImVec4 kAgreementBackground{11 / 255.0F, 18 / 255.0F, 28 / 255.0F, 1.0F};
const ImVec4 kAgreementPanel{16 / 255.0F, 26 / 255.0F, 40 / 255.0F, 1.0F};
const ImVec4 kAgreementInk{230 / 255.0F, 237 / 255.0F, 247 / 255.0F, 1.0F};

void place(const PixelRect& rect) { ImGui::SetCursorPos(ImVec2(rect.x, rect.y)); }

ImVec2 size_of(const PixelRect& rect) { return ImVec2(rect.width, rect.height); }

// The false argument ignores key repeat, so holding Enter counts as one press.
bool enter_pressed() {
    return ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), false) ||
           ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_KeyPadEnter), false);
}

}  // namespace

void draw_agreement(AgreementForm& form, ImFont* heading_font) {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    // These two style variables and the three colours below are popped together at the end; the
    // counts there must match.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0F);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, kAgreementBackground);
    ImGui::PushStyleColor(ImGuiCol_ChildBg, kAgreementPanel);
    ImGui::PushStyleColor(ImGuiCol_Text, kAgreementInk);
    constexpr ImGuiWindowFlags kFlags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                        ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus;
    ImGui::Begin("##agreement", nullptr, kFlags);

    place(kAgreementHeading);
    if (heading_font != nullptr) ImGui::PushFont(heading_font);
    ImGui::TextUnformatted("Kestrune Vaxel End User License Agreement");
    if (heading_font != nullptr) ImGui::PopFont();
    place(kAgreementNote);
    ImGui::TextUnformatted("Please read this agreement. You must accept it before Kestrune Vaxel will run.");

    place(kAgreementTextBox);
    // Pushed after the outer window began, so this padding affects the text box only.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(8, 6));
    ImGui::BeginChild("##agreement_text", size_of(kAgreementTextBox), true);
    ImGui::PushTextWrapPos(0.0F);
    const std::string_view text = agreement_text();
    // The end pointer is passed because a string_view need not be terminated, and unformatted
    // output leaves percent signs as they are.
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopTextWrapPos();
    ImGui::EndChild();
    ImGui::PopStyleVar();

    place(kAgreementCheckbox);
    ImGui::Checkbox("I have read and agree to the Kestrune Vaxel End User License Agreement", &form.ticked);
    // Keyboard focus starts on the checkbox, not on either button.
    ImGui::SetItemDefaultFocus();

    place(kAgreementDecline);
    if (ImGui::Button("DECLINE", size_of(kAgreementDecline))) form.decline();

    place(kAgreementAccept);
    // Read once and used for both the disabled state and the button, after the checkbox and
    // DECLINE have had their effect this frame.
    const bool enabled = form.accept_enabled();
    ImGui::BeginDisabled(!enabled);
    if (ImGui::Button("ACCEPT", size_of(kAgreementAccept))) form.accept();
    ImGui::EndDisabled();
    // Enter anywhere is ACCEPT; without the tick it does nothing.
    if (enter_pressed()) form.accept();

    ImGui::End();
    ImGui::PopStyleColor(3);
    ImGui::PopStyleVar(2);
}

}  // namespace kestrune::ui
