/*
 * Checks the conversion between entry actions and their texts in both directions, and which
 * actions count as entries. Parsing gives an empty optional for text it does not accept.
 */
#include "signals/entry_action.h"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>
#include <utility>

namespace kestrune {
namespace {

// A new action has to be added here by hand, or the entry test below will not cover it.
constexpr EntryAction kAll[] = {EntryAction::buy, EntryAction::safe, EntryAction::wait, EntryAction::pass};

TEST(EntryAction, TextRoundTrips) {
    const std::pair<EntryAction, std::string_view> cases[] = {
        {EntryAction::buy, "BUY"}, {EntryAction::safe, "SAFE"}, {EntryAction::wait, "WAIT"}, {EntryAction::pass, "PASS"}};
    for (const auto& [action, text] : cases) {
        EXPECT_EQ(entry_action_text(action), text);
        EXPECT_EQ(parse_entry_action(text), action) << text;
    }
}

// Only the four texts exactly as written are actions; a near miss is
// refused rather than read as some action.
TEST(EntryAction, ParsingRefusesOtherText) {
    for (const std::string_view text : {"", "buy", "Buy", "BUY ", " SAFE", "HOLD", "SELL", "B", "PASSED"}) {
        EXPECT_EQ(parse_entry_action(text), std::nullopt) << '"' << text << '"';
    }
}

// The expected value is spelled out here, so wait and pass are checked as non-entries too.
TEST(EntryAction, EntryIsABuyOrASafe) {
    for (const EntryAction action : kAll) {
        const bool expected = action == EntryAction::buy || action == EntryAction::safe;
        EXPECT_EQ(is_entry(action), expected) << entry_action_text(action);
    }
}

}  // namespace
}  // namespace kestrune
