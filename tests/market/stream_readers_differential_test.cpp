// The pull readers of the Tradier and Alpaca streams against the nlohmann
// readers they replaced: the recorded fixtures, hand-picked awkward texts and
// seeded random messages, sound and broken, give the same records, errors and
// skipped messages through both. Every instruction set the readers are built
// for is tested where the processor has it, and skipped where it has not.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "market/reference/stream_reader_comparison.h"
#include "market/stream_reader_targets.h"
#include "support/test_paths.h"

namespace kestrune {
namespace {

using reference::alpaca_message_difference;
using reference::tradier_line_difference;

// One instruction set's readers; the test is skipped where the processor
// lacks the set.
class StreamReadersDifferential : public ::testing::TestWithParam<StreamReaderTarget> {
protected:
    // Finds the readers of the set under test among those that can run here. The pointer refers
    // into the list, so the list has to stay alive for as long as the test runs.
    void SetUp() override {
        for (const StreamReaders& runnable : runnable_stream_readers()) {
            if (runnable.target == GetParam()) readers_ = &runnable;
        }
        if (readers_ == nullptr) {
            // A skip in SetUp keeps the test body from running, which is why the bodies use
            // readers_ without a null check.
            GTEST_SKIP() << stream_reader_target_name(GetParam()) << " readers are not built or not runnable here";
        }
    }

    // Both readers, and the Tradier one also into a quote that already holds
    // values (an array's events build on what came before).
    void expect_agreement(const std::string& text) const {
        EXPECT_EQ(tradier_line_difference(text, {}, true, *readers_), "") << text;
        Quote held;
        // The held quote has a symbol, a last and a bid, but its ask is not set. An event without
        // a symbol is therefore refused by the reading above and accepted by this one, and a quote
        // event that brings only an ask leaves last at 12.5 instead of taking the middle.
        held.symbol = "HELD";
        held.last = 12.5;
        held.bid = 12;
        EXPECT_EQ(tradier_line_difference(text, held, true, *readers_), "") << text;
        EXPECT_EQ(alpaca_message_difference(text, true, *readers_), "") << text;
    }

    // For texts of millions of bytes: one reading where the text lies, and the text is left out of
    // the failure message, which it would swamp.
    void expect_agreement_once(const std::string& text) const {
        EXPECT_EQ(tradier_line_difference(text, {}, false, *readers_), "");
        EXPECT_EQ(alpaca_message_difference(text, false, *readers_), "");
    }

    // Null until SetUp finds the set.
    const StreamReaders* readers_ = nullptr;
};

INSTANTIATE_TEST_SUITE_P(Targets, StreamReadersDifferential,
                         ::testing::Values(StreamReaderTarget::fallback, StreamReaderTarget::westmere,
                                           StreamReaderTarget::haswell, StreamReaderTarget::icelake),
                         [](const ::testing::TestParamInfo<StreamReaderTarget>& info) {
                             // The set's name becomes part of the test name, so a report shows
                             // which sets ran and which were skipped.
                             return std::string(stream_reader_target_name(info.param));
                         });

// The desk reads with the best readers the processor runs; the fallback ones
// are there on every processor.
TEST(StreamReaderTargets, ChoiceIsTheBestRunnable) {
    const std::vector<StreamReaders>& runnable = runnable_stream_readers();
    ASSERT_FALSE(runnable.empty());
    EXPECT_EQ(runnable.back().target, StreamReaderTarget::fallback);
    // Strictly falling order puts the best set first and also rules out a set listed twice. The
    // comparison rests on the enumerators growing from fallback upwards.
    for (std::size_t i = 1; i < runnable.size(); ++i) EXPECT_GT(runnable[i - 1].target, runnable[i].target);
    EXPECT_EQ(chosen_stream_readers().target, runnable.front().target);
    // The target is only a label; comparing a reader as well catches a choice that carries the
    // right label with the functions of another set.
    EXPECT_EQ(chosen_stream_readers().tradier_line, runnable.front().tradier_line);
}

std::vector<std::string> fixture_texts() {
    std::vector<std::string> texts;
    for (const char* folder : {"tradier", "alpaca"}) {
        // Files come in no fixed order, and folders within these two are not entered.
        for (const auto& entry : std::filesystem::directory_iterator(std::string(test_paths::fixtures_dir()) + "/" + folder)) {
            if (!entry.is_regular_file()) continue;
            // Binary mode hands the bytes over as they are stored, line ends included.
            std::ifstream in(entry.path(), std::ios::binary);
            std::ostringstream text;
            text << in.rdbuf();
            texts.push_back(text.str());
        }
    }
    return texts;
}

TEST_P(StreamReadersDifferential, FixturesWholeAndLineByLine) {
    const std::vector<std::string> texts = fixture_texts();
    // Without this floor, folders that had lost their files would let the loop pass with little or
    // nothing compared.
    ASSERT_GT(texts.size(), 20u);
    for (const std::string& text : texts) {
        expect_agreement(text);
        std::istringstream lines(text);
        // getline takes off the \n but leaves a \r in front of it. A fixture laid out over several
        // lines also yields fragments that are no JSON by themselves, which both sides must refuse
        // in the same way.
        for (std::string line; std::getline(lines, line);) expect_agreement(line);
    }
}

// A text with every byte of the literal, NULs included.
template <std::size_t N>
std::string bytes(const char (&text)[N]) {
    // N counts the NUL that closes the literal, hence N - 1. Building the string from the pointer
    // alone would stop at the first NUL inside it.
    return std::string(text, N - 1);
}

// Number cases stand on both sides of a limit. 1.7976931348623157e308 is the largest double, and
// the same digits ending in 9 overflow; 18446744073709551615 is the largest unsigned 64-bit
// integer, with its successor next to it; -9223372036854775809 is one below the smallest signed
// one. Forms such as 01, 1. and .5 are not JSON numbers at all. Exponents too long for a 64-bit
// integer must not wrap: 1e-99999999999999999999 is a tiny number, not a large one.
TEST_P(StreamReadersDifferential, AwkwardTexts) {
    // Nesting cases come in pairs around 256 levels. Bare arrays are 256 and 257 deep; inside an
    // event, whose object is a level itself, they are 255 and 256; inside an array of events, 254
    // and 255. Brackets within a string or behind a NUL are there to show that they do not count
    // as levels. Lengths passed to std::string by hand bring a NUL along: 38 is the 37 characters
    // of the event and the NUL after them.
    const std::vector<std::string> texts = {
        "", " ", "\t\r\n", "null", "true", "false", "nul", "nullx", "0", "-0", "1e400", "\"x\"", "\"x\" 1", "[]", "{}",
        "[] []", "{} x", "[1]]", "[1}", "{\"a\":1]", "[1,]", "{\"a\":1,}", "{,}", "[,1]", "{\"a\" 1}", "{1:2}",
        "\xEF\xBB\xBF{\"type\":\"quote\",\"symbol\":\"A\",\"bid\":1}", "\xEF\xBB\xBF", "\xEF\xBB", " \xEF\xBB\xBF{}",
        R"({"type":"quote","symbol":"A","bid":1,"x":1e400})",
        R"({"type":"quote","symbol":"A","bid":1,"x":-1e400})",
        R"({"type":"quote","symbol":"A","bid":1e308,"ask":1.7976931348623157e308})",
        R"({"type":"quote","symbol":"A","bid":1.7976931348623159e308})",
        R"({"type":"quote","symbol":"A","bid":1e-400,"bidsz":-0,"asksz":-0.0})",
        R"({"type":"quote","symbol":"A","bid":123456789012345678901234567890,"ask":-9223372036854775809})",
        R"({"type":"quote","symbol":"A","bid":18446744073709551615,"ask":18446744073709551616})",
        R"({"type":"quote","symbol":"A","bid":01})", R"({"type":"quote","symbol":"A","bid":1.})",
        R"({"type":"quote","symbol":"A","bid":.5})", R"({"type":"quote","symbol":"A","bid":+1})",
        R"({"type":"quote","symbol":"A","bid":1e})", R"({"type":"quote","symbol":"A","bid":-})",
        R"({"type":"quote","symbol":"A","bid":1x})", R"({"type":"quote","symbol":"A","bid":NaN})",
        R"({"type":"quote","symbol":"A","bid":"NaN","ask":"inf","last":"1e999", "e-99999999999999999999","bidsz":"0x10"})",
        R"({"type":"quote","symbol":"A","bid":" 5","ask":"5 ","last":"5abc"})",
        R"({"type":"quote","symbol":"A","x":tru})", R"({"type":"quote","symbol":"A","x":[true,false,null,nul]})",
        R"({"type":"quote","symbol":"A","x":"\x"})", R"({"type":"quote","symbol":"A","x":"\u12"})",
        R"({"type":"quote","symbol":"A","x":"\ud800"})", R"({"type":"quote","symbol":"A","x":"\udc00"})",
        R"({"type":"quote","symbol":"A","x":"\ud83d\ude00"})", R"({"type":"quote","symbol":"A\u0000B"})",
        R"({"type":"quote","symbol":"\u0041","b\u0069d":7})", R"({"type":"quote","symbol":"A","\x":1})",
        std::string("{\"type\":\"quote\",\"symbol\":\"A\x01\"}"), std::string("{\"type\":\"quote\",\"symbol\":\"A\xff\"}"),
        std::string("{\"type\":\"quote\",\"symbol\":\"A\",\"bid\":1}\0", 38), std::string("{\"a\0\":1}", 9),
        R"({"type":"quote","symbol":"A","bid":1,"bid":"x","bid":2})",
        R"({"type":"quote","symbol":"A","error":null})", R"({"type":"quote","symbol":"A","error":{"x":[1]}})",
        R"({"type":5,"symbol":"A"})", R"({"type":null,"symbol":"A"})", R"({"type":"quote","symbol":null})",
        R"({"type":"quote","symbol":"   "})", R"({"type":"","symbol":"A"})", R"({"type":"heartbeat","symbol":"A"})",
        R"([{"type":"quote","symbol":"A","bid":1},7,{"type":"trade","price":2.5},{"foo":1}])",
        R"([{"error":"one"},{"type":"quote"}])", R"([1,2,[3]])", R"([{"type":"quote","symbol":"A"},{"x":1e400}])",
        R"({"type":"quote","symbol":"A","date":1718631000053})", R"({"type":"trade","symbol":"A","date":"1718631000"})",
        R"({"type":"trade","symbol":"A","date":1e15,"size":"31","cvol":1e300})",
        R"([{"T":"q","S":"A","bp":1,"ap":2,"bs":3,"as":4,"t":"2024-03-05T15:31:02.43Z"},{"T":"t","S":5,"p":"7","s":1.5}])",
        R"([{"T":"error","msg":12.25},{"T":"error"},{"T":"error","msg":-3},{"T":"q","S":1.5e300,"t":7}])",
        R"({"T":"q","S":"A","t":"2024-03-05T15:31:02Z","t":null})", R"([{"T":["q"]},{"T":"t","S":{"a":1}}])",
        R"([{"T":"q","S":"A","bp":1e400}])", R"([{"T":"q","S":"A"}] )", R"([{"T":"q","S":"A"}] x)",
        R"({"type":"quote","symbol":"A","bid":2E-218446744073709551616,"ask":0e99999999999999999999})",
        R"({"type":"quote","symbol":"A","bid":1e99999999999999999999})", "1e-99999999999999999999", "2e99999999999999999999",
        R"({"type":"quote","symbol":"A","bid":1.5E+00000000000000000000000001,"ask":-0.0e-99999999999999999999})",
        R"({"type":"quote","symbol":"A","bid":0.00000000000000000000000000000000000000000000001e47})",
        R"([{"T":"error","msg":1e-99999999999999999999},{"T":"q","S":7e-99999999999999999999,"bp":5e-400}])",
        R"({"type":"quote","symbol":"A","bid":1e-99999999999999999999x})", R"({"type":"quote","bid":-01e-99999999999999999999})",
        std::string(256, '[') + std::string(256, ']'), std::string(257, '[') + std::string(257, ']'),
        R"({"type":"quote","symbol":"A","x":)" + std::string(255, '[') + std::string(255, ']') + "}",
        R"({"type":"quote","symbol":"A","x":)" + std::string(256, '[') + std::string(256, ']') + "}",
        R"([{"T":"q","S":"A","x":)" + std::string(254, '[') + std::string(254, ']') + "}]",
        R"([{"T":"q","S":"A","x":)" + std::string(255, '[') + std::string(255, ']') + "}]",
        R"([1,)" + std::string(255, '[') + std::string(255, ']') + "]", R"([1,)" + std::string(256, '{') + "]",
        std::string("{\"type\":\"quote\",\"symbol\":\"A\"}\0", 31) + std::string(300, '['),
        std::string("{\"type\":\"quote\",\"symbol\":\"A\"}\0\"", 32) + std::string(300, '['),
        R"({"type":"quote","symbol":"A","x":")" + std::string(300, '[') + "\"}",
        R"(["k":1])", R"({"type":"quote","symbol":"A","x":["y":2]})", R"([{"type":"quote","symbol":"A"},"k":1])",
        R"({"type":"quote","symbol":"A","x":{"y" "z"}})", R"({"type":"quote","symbol":"A","x":[1 2]})",
        R"({"type":"quote","symbol":"A","x":{"y":1,}})", R"({"type":"quote","symbol":"A""bid":1})",
        R"({"T":"subscription","trades":["AAPL"],"quotes":["AAPL"],"bars":[]})",
        // A NUL ends the text wherever it stands: events read before it count
        // once, and what follows it is never read.
        bytes("[{\"T\":\"q\",\"S\":\"A\",\"bp\":1}]\0[{\"T\":\"q\",\"S\":\"B\",\"bp\":2}]"),
        bytes("[{\"T\":\"q\",\"S\":\"A\",\"bp\":1},{\"T\":\"error\",\"msg\":\"x\"}] \0 ]"),
        bytes("[{\"type\":\"quote\",\"symbol\":\"A\",\"bid\":1},{\"type\":\"trade\",\"price\":2}]\0{"),
        bytes("{\"type\":\"quote\",\"symbol\":\"A\",\"bid\":1}\0{\"type\":\"quote\",\"symbol\":\"B\"}"),
        bytes("{\"type\":\"quote\",\"symbol\":\"A\",\"bid\":1 \0 }"),
        bytes("{\"type\":\"quote\",\"symbol\":\"A\",\"bid\":1\0}"),
        bytes("{\"type\":\"quote\",\"symbol\":\"A\",\"bid\":\0 1}"),
        bytes("{\"type\":\"quote\",\"symbol\":\"A\"\0,\"bid\":1}"),
        bytes("[{\"T\":\"q\",\"S\":\"A\",\"bp\":1},\0{\"T\":\"q\",\"S\":\"B\"}]"),
        bytes("\0{\"type\":\"quote\",\"symbol\":\"A\"}"), bytes("\xEF\xBB\xBF\0"), bytes("\"x\"\0"), bytes("7\0"),
        bytes("[1,\0 2]"), bytes("{\"type\":\"quote\",\"symbol\":\"A\"}\0\0\0"),
        R"([{"T":"success","msg":"authenticated"}])",
        // Keys a byte away from the known ones, or spelled with escapes.
        R"({"type":"quote","symbol":"A","bid\u0000":7,"ask\u0000\u0000":8,"bi":9,"b":1,"asks":2})",
        R"({"type":"quote","symbol":"A","bid_sizeX":1,"ask_siz":2,"last_sizf":3,"last_size1":4,"bidsz ":5})",
        R"({"type":"trade","symbol":"A","prevClosf":1,"prevclosE":2,"Price":3,"LAST":4,"price\u0000":5})",
        R"({"type":"summary","symbol":"A","\u0062id":7,"bi\u0064":8,"last_siz\u0065":3,"prevClos\u0065":2})",
        R"({"t\u0079pe":"quote","\u0073ymbol":"B","\u0062idsz":4,"asksz\u0000":5,"ask_size":6})",
        R"({"type":"quote","symbol":"A","b\"id":1,"bid\\":2,"\"bid\"":3,"ask":4})",
        // A backslash anywhere in the text, away from every key read.
        R"({"type":"quote","symbol":"A","bid":1,"x":"a\\b","ask":2})",
        R"({"type":"quote","symbol":"A","x":"\",\"bid\":5","ask":2})",
        R"({"type":"quote","symbol":"A","bid":1,"x":"\q"})", R"({"type":"quote","symbol":"A\\","bid":1})",
        R"({"type":"quote","symbol":"A","bid":1,"x":{"\q":1}})",
        // Blanks around every token.
        " { \"type\" : \"quote\" , \"symbol\" : \"A\" , \"bid\" : 1 , \"x\" : \"y\" \t} \r\n",
        "[ { \"type\"\n:\n\"trade\"\n,\n\"symbol\"\n:\n\"A\"\n,\n\"price\"\n:\n\"2.5\"\n} ]",
    };
    // Each text goes to the readers of both brokers, so a Tradier event also shows how the Alpaca
    // reader treats members it has no use for, and the other way round.
    for (const std::string& text : texts) expect_agreement(text);
}

// Each reading of a million levels takes seconds under the sanitizers, so
// each text is read once by each reader, one text per test.
constexpr std::size_t kDeep = 1'000'000;

// Two million bytes of well-formed JSON, in which only the depth is unusual.
std::string deep_arrays() { return std::string(kDeep, '[') + std::string(kDeep, ']'); }

// A reader that called itself once for each level could run out of stack here, which would end the
// whole test program and not just fail one check.
TEST_P(StreamReadersDifferential, ArraysAMillionLevelsDeep) { expect_agreement_once(deep_arrays()); }

TEST_P(StreamReadersDifferential, ObjectsAMillionLevelsDeepInAnEvent) {
    std::string text = R"({"type":"quote","symbol":"A","bid":1,"x":)";
    // Six bytes a level, five for the opening {"a": and one for its closing brace, and two more
    // for the innermost 1 and the brace of the event. The text then grows without being moved.
    text.reserve(text.size() + kDeep * 6 + 2);
    for (std::size_t i = 0; i < kDeep; ++i) text += "{\"a\":";
    text += "1" + std::string(kDeep, '}') + "}";
    expect_agreement_once(text);
}

TEST_P(StreamReadersDifferential, UnclosedMillionLevelsInAnEvent) {
    const std::string arrays = deep_arrays();
    // Dropping the last bracket leaves one array open, so the closing brace does not match. The
    // fault shows only at the very end, long after the event's price has gone by, and still the
    // text as a whole must give no update.
    expect_agreement_once(R"([{"T":"q","S":"A","bp":1,"x":)" + arrays.substr(0, arrays.size() - 1) + "}]");
}

// Random messages shaped like the brokers' events, with members of every
// type in every place, then broken in the ways text breaks.
class MessageMaker {
public:
    // The seed settles the whole series of messages. The standard does not fix how a distribution
    // turns engine output into numbers, so another standard library may make a different series
    // from the same seed.
    explicit MessageMaker(std::uint32_t seed) : random_(seed) {}

    std::string message() {
        std::string text = pick(2) == 0 ? event() : events();
        // One message in three is broken, with one to three edits on top of each other; the others
        // stay well-formed JSON.
        const int breaks = pick(3) == 0 ? 1 + pick(3) : 0;
        for (int i = 0; i < breaks; ++i) text = broken(std::move(text));
        return text;
    }

private:
    // Gives 0 to count - 1 with equal chance. The count must be at least 1, since the distribution
    // needs a lower bound no greater than the upper one.
    int pick(int count) { return std::uniform_int_distribution<int>(0, count - 1)(random_); }

    std::string events() {
        std::string text = "[";
        // Zero to four elements, so the empty array occurs too.
        const int count = pick(5);
        for (int i = 0; i < count; ++i) {
            if (i > 0) text += ",";
            // One element in six is any value at all, so the readers have to step over scalars and
            // nested arrays between events.
            text += pick(6) == 0 ? value(2) : event();
        }
        return text + "]";
    }

    std::string event() {
        // The keys of both brokers share one list, so an event can mix them. The last two are
        // escaped spellings of bid and S, which a reader must take for the plain keys.
        static const char* const keys[] = {
            "type", "symbol", "error", "bid", "ask", "last", "price", "bidsz", "bidsize", "bid_size", "asksz",
            "asksize", "ask_size", "cvol", "volume", "size", "last_size", "prevClose", "prevclose", "close",
            "date", "T", "S", "t", "bp", "ap", "bs", "as", "p", "s", "msg", "x", "b\\u0069d", "\\u0053"};
        // Most events name their kind and symbol first, as the brokers do.
        std::vector<std::string> members;
        if (pick(4) != 0) {
            const bool alpaca = pick(2) == 0;
            for (const char* key : {alpaca ? "T" : "type", alpaca ? "S" : "symbol"}) {
                members.push_back(std::string("\"") + key + "\":" + member_value(key));
            }
        }
        const int count = pick(8);
        for (int i = 0; i < count; ++i) {
            // Keys are drawn with repetition and may match one already placed above, so duplicate
            // members occur and both sides must settle on the same one. An escaped key matches no
            // name in member_value and gets a value of any kind.
            const std::string key = keys[pick(static_cast<int>(std::size(keys)))];
            members.push_back("\"" + key + "\":" + member_value(key));
        }
        std::string text = "{";
        for (std::size_t i = 0; i < members.size(); ++i) text += (i > 0 ? "," : "") + members[i];
        return text + "}";
    }

    std::string member_value(const std::string& key) {
        // Four times in five a key listed here gets a value that suits it. Otherwise, and for the
        // remaining keys, the value can be anything, so a symbol may turn out to be a number or an
        // array.
        if (pick(5) != 0) {
            if (key == "type") return quoted({"quote", "trade", "tradex", "timesale", "summary", "", "other"});
            if (key == "T") return quoted({"q", "t", "error", "success", "subscription"});
            // The blanks around SPY and the blank-only text exercise the trimming of symbols, and
            // the escape makes the last one AB.
            if (key == "symbol" || key == "S") return quoted({"AAPL", " SPY ", "", "  ", "A\\u0042"});
            if (key == "t") return quoted({"2024-03-05T15:31:02.430120334Z", "2024-03-05T15:31:02Z", "soon"});
            // Milliseconds as a number or seconds as a text, so both time ranges and both ways of
            // writing them occur.
            if (key == "date") return pick(2) == 0 ? "1718631000053" : "\"1718631000\"";
        }
        return value(3);
    }

    std::string quoted(std::initializer_list<const char*> choices) {
        // The choice is put between quotes as it stands and must already be escaped for JSON. An
        // initializer_list has no index operator, hence begin().
        return std::string("\"") + choices.begin()[pick(static_cast<int>(choices.size()))] + "\"";
    }

    // The depth bounds the recursion: each container passes on one less, and at 0 only scalars
    // remain, so value(3) nests at most three containers.
    std::string value(int depth) {
        // Mixes numbers at the edge of 64-bit integers and of doubles, such as 1e-320 below the
        // smallest normal double, with strings that are a number, start with one or merely look
        // like one.
        static const char* const scalars[] = {
            "0", "-0", "1", "-1", "12.5", "-0.0", "547.35", "1e3", "2E-2", "1e308", "1e-320",
            "18446744073709551615", "18446744073709551616", "-9223372036854775808", "-9223372036854775809",
            "123456789012345678901234567890", "0.1e1", "true", "false", "null", "\"\"", "\"12.5\"", "\"abc\"",
            "\"7 apples\"", "\"-3e2\"", "\"inf\"", "\"nan\"", "\"\\u00e9\\n\\t\\\"\"", "\"\\ud83d\\ude00\"",
            "\"caf\xc3\xa9\""};
        // Two kinds out of eight open a container; the other six, and depth 0, give a scalar.
        const int kind = depth > 0 ? pick(8) : 0;
        if (kind == 6) {
            std::string text = "[";
            const int count = pick(4);
            for (int i = 0; i < count; ++i) text += (i > 0 ? "," : "") + value(depth - 1);
            return text + "]";
        }
        if (kind == 7) {
            std::string text = "{";
            const int count = pick(3);
            // Members are called k0, k1 and so on, names that match none of the event keys.
            for (int i = 0; i < count; ++i) text += (i > 0 ? ",\"k" : "\"k") + std::to_string(i) + "\":" + value(depth - 1);
            return text + "}";
        }
        return scalars[pick(static_cast<int>(std::size(scalars)))];
    }

    // Makes one edit at a random place: cuts the text there, drops a byte, inserts a piece or
    // overwrites a byte.
    std::string broken(std::string text) {
        static const char* const inserts[] = {",", ":", "[", "]", "{", "}", "\"", "\\", "\\u", "\\ud800", "1e999",
                                              "tru", "nul", "-", ".", "e", "\x01", "\xff", "\xc3", "\xed\xa0\x80",
                                              " ", "\n", "\r", "\t", "\0", "\xEF\xBB\xBF", "NaN", "0x1"};
        // An earlier cut at position 0 can leave nothing to edit, and size() - 1 would then wrap
        // round to a huge bound.
        if (text.empty()) return text;
        const std::size_t at = std::uniform_int_distribution<std::size_t>(0, text.size() - 1)(random_);
        switch (pick(4)) {
            case 0: return text.substr(0, at);
            case 1: return text.erase(at, 1);
            case 2: {
                const char* insert = inserts[pick(static_cast<int>(std::size(inserts)))];
                // As a C string the NUL entry looks empty, so it is known by its first byte and
                // inserted with an explicit length of 1; converted like the others it would insert
                // nothing.
                return text.insert(at, insert[0] == '\0' ? std::string(1, '\0') : std::string(insert));
            }
            // Any of the 256 byte values can land here, including bytes that are not valid UTF-8,
            // and now and then the one already there.
            default: text[at] = static_cast<char>(pick(256)); return text;
        }
    }

    // Each choice advances this one engine, so a message depends on all those made before it. To
    // get message 500 again, the 500 before it have to be made first.
    std::mt19937 random_;
};

TEST_P(StreamReadersDifferential, SeededRandomMessages) {
    constexpr int kMessages = 20'000;
    MessageMaker maker(20'240'305);
    int failures = 0;
    int updated = 0;
    int unreadable = 0;
    int with_alpaca_updates = 0;
    // Twenty failures end the run early to keep the report readable. The counts then cover only
    // the messages made so far, so the floors below may fail as well.
    for (int i = 0; i < kMessages && failures < 20; ++i) {
        const std::string text = maker.message();
        Quote quote;
        TradierLineError error;
        // The counts come from the reference readers alone: they measure how varied the messages
        // are, not the readers under test. The quote is fresh for each message, so an event
        // without a symbol is refused here.
        if (reference::parse_tradier_stream_line(text, quote, error, 1)) ++updated;
        if (error.fault == TradierLineFault::not_json) ++unreadable;
        if (!reference::parse_alpaca_stream_message(text, 1).updates.empty()) ++with_alpaca_updates;
        const std::string tradier = tradier_line_difference(text, {}, true, *readers_);
        const std::string alpaca = alpaca_message_difference(text, true, *readers_);
        if (!tradier.empty() || !alpaca.empty()) {
            ++failures;
            // The failure carries the index and the whole text, which can be copied into the list
            // of awkward texts to pin a case for good.
            ADD_FAILURE() << "message " << i << ": " << text << "\n tradier: " << tradier << "\n alpaca: " << alpaca;
        }
    }
    // The messages reach every outcome in good numbers.
    EXPECT_GT(updated, kMessages / 10);
    // Each floor is 2,000 of the 20,000 messages. Without them a change to the maker that broke
    // nearly every text would still pass, while hardly a quote was compared. One message may count
    // for both the Tradier and the Alpaca updates.
    EXPECT_GT(unreadable, kMessages / 10);
    EXPECT_GT(with_alpaca_updates, kMessages / 10);
}

}  // namespace
}  // namespace kestrune
