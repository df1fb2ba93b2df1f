/*
 * Compares what two readers make of one text and gives the differences as words a test can print.
 * The reference result is worked out once with a fixed time; the readers under test then run on
 * each copy of the text from the same starting state, and the first copy that disagrees ends the
 * comparison. The error outputs are filled with a marker beforehand, so a reader that forgets to
 * write one is found as well.
 */
#pragma once

// Runs a text through a stream reader and its nlohmann reference and says
// where they disagree ("" when they agree). The text is read twice by the
// pull reader: once where it lies with room after it, once without room (the
// copying path). The pull readers are those of one instruction set, the
// desk's choice unless told.
#include <bit>
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "market/alpaca/alpaca_stream_events.h"
#include "market/reference/alpaca_stream_reference.h"
#include "market/reference/tradier_stream_reference.h"
#include "market/stream_reader_targets.h"
#include "market/tradier/tradier_stream_events.h"

namespace kestrune::reference {

// A fixed clock handed to both readers, so that events without a usable time get the same
// updated_ms on both sides.
inline constexpr std::int64_t kComparisonNowMs = 1'700'000'000'000;

// Doubles agree when their bits do, so 0 and -0 differ.
inline void compare_number(std::ostringstream& out, const char* name, double expected, double actual) {
    // Comparing bits also lets two identical NaNs agree, which != on the doubles would report as a
    // difference.
    if (std::bit_cast<std::uint64_t>(expected) != std::bit_cast<std::uint64_t>(actual)) {
        out << name << ": reference " << expected << ", reader " << actual << "; ";
    }
}

// Collects all differences among the fields it compares and does not stop at the first. A field
// added to Quote goes unnoticed until it is compared here too.
inline std::string quote_difference(const Quote& expected, const Quote& actual) {
    std::ostringstream out;
    if (expected.symbol != actual.symbol) out << "symbol: '" << expected.symbol << "' vs '" << actual.symbol << "'; ";
    if (expected.description != actual.description) out << "description; ";
    if (expected.source != actual.source) out << "source: '" << expected.source << "' vs '" << actual.source << "'; ";
    if (expected.updated_ms != actual.updated_ms) out << "time: " << expected.updated_ms << " vs " << actual.updated_ms << "; ";
    compare_number(out, "bid", expected.bid, actual.bid);
    compare_number(out, "ask", expected.ask, actual.ask);
    compare_number(out, "last", expected.last, actual.last);
    compare_number(out, "premarket", expected.premarket_price, actual.premarket_price);
    compare_number(out, "volume", expected.volume, actual.volume);
    compare_number(out, "average volume", expected.average_volume, actual.average_volume);
    compare_number(out, "bid size", expected.bid_size, actual.bid_size);
    compare_number(out, "ask size", expected.ask_size, actual.ask_size);
    compare_number(out, "last size", expected.last_size, actual.last_size);
    return out.str();
}

// `start` is the quote both readers read into. Without `both_paths` the text
// is only read where it lies.
inline std::string tradier_line_difference(std::string_view line, const Quote& start = {}, bool both_paths = true,
                                           const StreamReaders& readers = chosen_stream_readers()) {
    // Both error records start from this marker, so a reader that leaves the error alone where the
    // other clears or sets it shows up as a difference.
    const TradierLineError stale{TradierLineFault::error_event, "stale"};
    Quote expected = start;
    TradierLineError expected_error = stale;
    const bool expected_updated = parse_tradier_stream_line(line, expected, expected_error, kComparisonNowMs);
    std::string roomy(line);
    // Only the capacity grows; the length stays that of the line, and the spare bytes lie behind
    // it.
    roomy.reserve(line.size() + 64);
    for (const StreamText text : {StreamText(roomy), StreamText(line)}) {
        // The second text views the caller's own bytes and is known by their address; roomy is a
        // copy and lies elsewhere.
        if (!both_paths && text.text.data() == line.data()) break;
        // Each pass takes its own copy of the start, or values left by the first pass could hide a
        // field the second one fails to set.
        Quote actual = start;
        TradierLineError actual_error = stale;
        const bool actual_updated = readers.tradier_line(text, actual, actual_error, kComparisonNowMs);
        std::string difference = quote_difference(expected, actual);
        if (expected_updated != actual_updated) difference += "updated differs; ";
        if (expected_error.fault != actual_error.fault) difference += "fault differs; ";
        if (expected_error.text != actual_error.text) {
            difference += "error: '" + expected_error.text + "' vs '" + actual_error.text + "'; ";
        }
        if (!difference.empty()) return difference;
    }
    return {};
}

inline std::string alpaca_message_difference(std::string_view text, bool both_paths = true,
                                             const StreamReaders& readers = chosen_stream_readers()) {
    const AlpacaStreamMessage expected = parse_alpaca_stream_message(text, kComparisonNowMs);
    std::string roomy(text);
    roomy.reserve(text.size() + 64);
    for (const StreamText message : {StreamText(roomy), StreamText(text)}) {
        if (!both_paths && message.text.data() == text.data()) break;
        AlpacaStreamMessage actual;
        // The reader has to empty the message it is handed: if this entry survives, the errors
        // differ from the reference.
        actual.errors.push_back("stale");
        readers.alpaca_message(message, kComparisonNowMs, actual);
        if (expected.errors != actual.errors) return "errors differ";
        if (expected.updates.size() != actual.updates.size()) {
            return "updates: " + std::to_string(expected.updates.size()) + " vs " + std::to_string(actual.updates.size());
        }
        // Updates are paired by position, so the same quotes in another order count as a
        // difference. The sizes are equal here, so one index fits both lists.
        for (std::size_t i = 0; i < expected.updates.size(); ++i) {
            const std::string difference = quote_difference(expected.updates[i], actual.updates[i]);
            if (!difference.empty()) return "update " + std::to_string(i) + ": " + difference;
        }
    }
    return {};
}

}  // namespace kestrune::reference
