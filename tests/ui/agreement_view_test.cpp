/*
 * Drives the agreement dialog without a real window, through simulated clicks and key presses.
 * Each action draws frames that pass the input to draw_agreement, which changes the shared form,
 * and the tests then read the form's tick and outcome. Click positions come from the layout
 * rectangles of the dialog itself, so the tests follow a changed layout.
 */
#include <gtest/gtest.h>

#include "ui/agreement_view.h"
#include "ui/headless_frame.h"

namespace kestrune::ui {
namespace {

ImVec2 centre(const PixelRect& rect) { return ImVec2(rect.x + rect.width / 2, rect.y + rect.height / 2); }

// The dialog's window, headless: the display is the dialog's size.
class AgreementViewTest : public ::testing::Test {
protected:
    // The members are initialized before this body runs, so draw is already set for the first
    // frame.
    AgreementViewTest() {
        ImGui::GetIO().DisplaySize = ImVec2(kAgreementWidth, kAgreementHeight);
        ui.frame(draw);
    }

    void click(const PixelRect& rect) { ui.click(centre(rect), draw); }

    // Takes two frames, one with the key down and one with it up. Without the release the key
    // would stay held, and a later call would not count as a new press.
    void press_enter() {
        ImGuiIO& io = ImGui::GetIO();
        io.KeysDown[ImGuiKey_Enter] = true;
        ui.frame(draw);
        io.KeysDown[ImGuiKey_Enter] = false;
        ui.frame(draw);
    }

    testing::HeadlessImGui ui;
    AgreementForm form;
    // Captures this, so each frame works on the fixture's own form.
    std::function<void()> draw = [this] { draw_agreement(form, nullptr); };
};

TEST_F(AgreementViewTest, AcceptStaysDisabledUntilTheBoxIsTicked) {
    click(kAgreementAccept);
    press_enter();
    EXPECT_EQ(form.outcome, AgreementOutcome::open);
    EXPECT_FALSE(form.ticked);

    click(kAgreementCheckbox);
    ASSERT_TRUE(form.ticked);
    click(kAgreementCheckbox);  // cleared again: ACCEPT is off once more
    ASSERT_FALSE(form.ticked);
    click(kAgreementAccept);
    EXPECT_EQ(form.outcome, AgreementOutcome::open);

    click(kAgreementCheckbox);
    click(kAgreementAccept);
    EXPECT_EQ(form.outcome, AgreementOutcome::accepted);
}

TEST_F(AgreementViewTest, EnterAcceptsOnceTheBoxIsTicked) {
    click(kAgreementCheckbox);
    ASSERT_TRUE(form.ticked);
    press_enter();
    EXPECT_EQ(form.outcome, AgreementOutcome::accepted);
}

TEST_F(AgreementViewTest, DeclineDeclinesEvenWhenTicked) {
    click(kAgreementCheckbox);
    click(kAgreementDecline);
    EXPECT_EQ(form.outcome, AgreementOutcome::declined);
    // The box is still ticked, so only the outcome already reached keeps Enter from accepting.
    press_enter();
    EXPECT_EQ(form.outcome, AgreementOutcome::declined);
}

TEST_F(AgreementViewTest, ClicksOnTheTextDoNothing) {
    click(kAgreementTextBox);
    click(kAgreementHeading);
    EXPECT_FALSE(form.ticked);
    EXPECT_EQ(form.outcome, AgreementOutcome::open);
}

}  // namespace
}  // namespace kestrune::ui
