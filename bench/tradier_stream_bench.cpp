// The first leg of every streamed quote: one received message split into
// lines, each line parsed, merged into the quote cache and announced.
#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <benchmark/benchmark.h>

#include "market/tradier/tradier_client.h"

namespace {

std::string recorded_frame() {
    std::filesystem::path file =
        std::filesystem::path(__FILE__).parent_path() / "../tests/fixtures/tradier/stream_frame_100.txt";
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void BM_TradierStreamFrame(benchmark::State& state) {
    const std::string frame = recorded_frame();
    if (frame.empty()) {
        state.SkipWithError("stream_frame_100.txt not found");
        return;
    }
    kestrune::TradierClient client("", true);
    std::atomic<long> announced{0};
    client.set_quote_callback([&](const kestrune::Quote&) { announced.fetch_add(1, std::memory_order_relaxed); });
    for (auto _ : state) client.on_stream_frame(frame);
    state.SetItemsProcessed(state.iterations() * 100);
    state.counters["announced"] = static_cast<double>(announced.load());
}
BENCHMARK(BM_TradierStreamFrame);

}  // namespace
