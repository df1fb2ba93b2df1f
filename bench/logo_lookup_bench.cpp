// The logo work of one Monitor frame with 200 rows, as the interface thread
// runs it: each row looks its logo up (ensure, then the texture), and the
// frame's pump finds nothing new. Textures are stand-in names: no OpenGL.
// Also the decode of one 300 x 150 logo, which happens once per symbol.
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "foundation/storage/file_io.h"
#include "ui/logo_png.h"
#include "ui/logo_png_maker.h"
#include "ui/logo_store.h"

namespace {

constexpr int kRows = 200;

void BM_LogoLookupsOfA200RowFrame(benchmark::State& state) {
    char pattern[] = "/tmp/kestrune_logo_bench_XXXXXX";
    const std::string root = mkdtemp(pattern);
    const std::string folder = root + "/logos";
    std::filesystem::create_directories(folder);
    const std::string png = kestrune::ui::testing::make_png(32, 32);
    std::vector<std::string> symbols;
    {
        kestrune::ui::LogoStoreOptions options;
        options.folder = folder;
        options.base_url = "http://127.0.0.1:9";
        kestrune::ui::LogoStore store(options);
        for (int i = 0; i < kRows; ++i) {
            std::string symbol = "S";
            symbol += std::to_string(1000 + i);
            symbols.push_back(symbol);
            std::filesystem::path file = folder;
            file /= symbol + ".png";
            kestrune::write_file_atomic(file.string(), png).ok();
            store.ensure(symbol);
        }
        unsigned name = 1;
        for (int frame = 0; frame < kRows; ++frame) {
            for (kestrune::ui::LogoUpload& upload : store.take_decoded()) {
                (void)store.finish_upload(upload.symbol, {name++, upload.pixels.width, upload.pixels.height});
            }
        }
        for (auto _ : state) {
            for (const std::string& symbol : symbols) {
                store.ensure(symbol);
                benchmark::DoNotOptimize(store.texture(symbol));
            }
            benchmark::DoNotOptimize(store.take_decoded());
        }
        (void)store.shut_down();
    }
    std::filesystem::remove_all(root);
}
BENCHMARK(BM_LogoLookupsOfA200RowFrame)->Unit(benchmark::kMicrosecond);

void BM_DecodeA300By150Logo(benchmark::State& state) {
    const std::string png = kestrune::ui::testing::make_png(300, 150);
    for (auto _ : state) benchmark::DoNotOptimize(kestrune::ui::decode_logo_png(png));
}
BENCHMARK(BM_DecodeA300By150Logo)->Unit(benchmark::kMicrosecond);

}  // namespace
