// The first leg of every streamed quote: one received message split into
// lines, each line parsed, merged into the quote cache and announced; beside
// it, in the same run, nlohmann/json's parse alone of the same texts. The
// reader alone and simdjson's own on-demand read of the same fields run for
// every instruction set the readers are built for that this processor has
// (".../<target>"); the handler runs with the one the desk picks.
// "per_message" is the time for one message (one line).
#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "foundation/net/websocket_client.h"
#include "market/stream_reader_targets.h"
#include "market/tradier/tradier_client.h"
#include "market/tradier/tradier_stream_events.h"
#include "own_reads/own_reads.h"

namespace {

// As the socket hands it over: with room after the text.
std::string received(std::string text) {
    text.reserve(text.size() + kestrune::kWebSocketSpareBytes);
    return text;
}

std::string recorded_frame() {
    std::filesystem::path file =
        std::filesystem::path(__FILE__).parent_path() / "../tests/fixtures/tradier/stream_frame_100.txt";
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return received(text.str());
}

std::vector<std::string> lines_of(const std::string& frame) {
    std::vector<std::string> lines;
    std::istringstream in(frame);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) lines.push_back(line);
    }
    return lines;
}

// One quote event, as Tradier sends it in a message of its own.
const std::string kQuoteMessage = received(
    R"({"type":"quote","symbol":"AAPL","bid":136.59,"bidsz":19,"bidexch":"Q","biddate":"1718631000053",)"
    R"("ask":136.61,"asksz":2,"askexch":"P","askdate":"1718631000053"})"
    "\n");

void per_message(benchmark::State& state, int messages) {
    state.SetItemsProcessed(state.iterations() * messages);
    state.counters["per_message"] =
        benchmark::Counter(messages, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void run_handler(benchmark::State& state, const std::string& frame, int messages) {
    kestrune::TradierClient client("", true);
    std::atomic<long> announced{0};
    client.set_quote_callback([&](const kestrune::Quote&) { announced.fetch_add(1, std::memory_order_relaxed); });
    for (auto _ : state) client.on_stream_message(frame);
    per_message(state, messages);
    state.counters["announced"] = static_cast<double>(announced.load());
}

void BM_TradierStreamFrame(benchmark::State& state) {
    const std::string frame = recorded_frame();
    if (frame.empty()) {
        state.SkipWithError("stream_frame_100.txt not found");
        return;
    }
    run_handler(state, frame, static_cast<int>(lines_of(frame).size()));
}
BENCHMARK(BM_TradierStreamFrame);

void BM_TradierStreamFrameNlohmannParse(benchmark::State& state) {
    const std::vector<std::string> lines = lines_of(recorded_frame());
    for (auto _ : state) {
        for (const std::string& line : lines) benchmark::DoNotOptimize(nlohmann::json::parse(line, nullptr, false));
    }
    per_message(state, static_cast<int>(lines.size()));
}
BENCHMARK(BM_TradierStreamFrameNlohmannParse);

void BM_TradierQuoteMessage(benchmark::State& state) { run_handler(state, kQuoteMessage, 1); }

// The reader alone, to tell its share of the handler.
void BM_TradierQuoteMessageDecode(benchmark::State& state, const kestrune::StreamReaders* readers) {
    for (auto _ : state) {
        kestrune::Quote quote;
        kestrune::TradierLineError error;
        benchmark::DoNotOptimize(readers->tradier_line(kQuoteMessage, quote, error, 1));
        benchmark::DoNotOptimize(quote);
    }
    per_message(state, 1);
}

// simdjson's own read of the fields the reader uses, into a quote as well.
void BM_TradierQuoteMessageSimdjson(benchmark::State& state, const own_reads::OwnReads* reads) {
    for (auto _ : state) {
        kestrune::Quote quote;
        benchmark::DoNotOptimize(reads->tradier_quote(kQuoteMessage, quote));
        benchmark::DoNotOptimize(quote);
    }
    per_message(state, 1);
}

const bool kRegistered = [] {
    const std::string chosen(kestrune::stream_reader_target_name(kestrune::chosen_stream_readers().target));
    benchmark::RegisterBenchmark(("BM_TradierQuoteMessage/" + chosen).c_str(), BM_TradierQuoteMessage);
    for (const kestrune::StreamReaders& readers : kestrune::runnable_stream_readers()) {
        const std::string name(kestrune::stream_reader_target_name(readers.target));
        benchmark::RegisterBenchmark(("BM_TradierQuoteMessageDecode/" + name).c_str(), BM_TradierQuoteMessageDecode,
                                     &readers);
        if (const own_reads::OwnReads* reads = own_reads::own_reads_for(readers.target)) {
            benchmark::RegisterBenchmark(("BM_TradierQuoteMessageSimdjson/" + name).c_str(),
                                         BM_TradierQuoteMessageSimdjson, reads);
        }
    }
    return true;
}();

void BM_TradierQuoteMessageNlohmannParse(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(kQuoteMessage, nullptr, false));
    per_message(state, 1);
}
BENCHMARK(BM_TradierQuoteMessageNlohmannParse);

}  // namespace
