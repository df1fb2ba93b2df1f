// One headless frame of the Log tab (Dear ImGui without a backend) with the
// process log full: 2,000 entries, one in ten an error. The frame copies the
// entries under the log's lock and draws only the lines in view; the target
// is under 1 ms on one core. The copy alone is measured beside it.
#include <string>

#include <benchmark/benchmark.h>

#include "foundation/log.h"
#include "ui/headless_frame.h"
#include "ui/log_tab.h"

namespace {

void fill_log() {
    kestrune::Log& log = kestrune::Log::instance();
    int n = 0;
    while (log.snapshot().size() != kestrune::Log::kMaxEntries) {
        std::string text = "Order ticket ";
        text += std::to_string(n);
        text += " sized from equity, stop and target checked against the spread and the session gates";
        log.append(n % 10 == 0 ? "TRADIER" : "ENGINE", std::move(text),
                   n % 10 == 0 ? kestrune::kLogError : kestrune::kLogInfo);
        ++n;
    }
}

void BM_LogTabFrame(benchmark::State& state) {
    fill_log();
    kestrune::testing::HeadlessImGui imgui;
    const auto one_frame = [&] {
        imgui.frame([] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(1600, 900));
            ImGui::Begin("Log bench");
            kestrune::ui::draw_log_tab();
            ImGui::End();
        });
    };
    for (int i = 0; i < 3; ++i) one_frame();
    for (auto _ : state) one_frame();
    state.counters["entries"] = static_cast<double>(kestrune::Log::instance().snapshot().size());
}
BENCHMARK(BM_LogTabFrame)->Unit(benchmark::kMicrosecond);

void BM_LogCopy(benchmark::State& state) {
    fill_log();
    for (auto _ : state) benchmark::DoNotOptimize(kestrune::Log::instance().snapshot());
}
BENCHMARK(BM_LogCopy)->Unit(benchmark::kMicrosecond);

}  // namespace
