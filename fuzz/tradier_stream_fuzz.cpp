// Feeds arbitrary bytes to the Tradier stream path without a connection: the
// message split into lines, each line read and merged into a cache entry,
// and the session reply reader. Every line and the whole message must read
// the same through the pull reader and its nlohmann reference.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "market/reference/stream_reader_comparison.h"
#include "market/tradier/tradier_stream_events.h"
#include "market/tradier/tradier_stream_frames.h"

namespace {

void expect_agreement(std::string_view line) {
    const std::string difference = kestrune::reference::tradier_line_difference(line);
    if (difference.empty()) return;
    std::fprintf(stderr, "readers disagree: %s\n", difference.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string message(reinterpret_cast<const char*>(data), size);
    kestrune::Quote cached;
    kestrune::for_each_stream_line(message, [&](kestrune::StreamText line) {
        kestrune::Quote update;
        kestrune::TradierLineError error;
        if (kestrune::parse_tradier_stream_line(line, update, error, 1'700'000'000'000))
            kestrune::merge_stream_update(cached, update);
        expect_agreement(line.text);
    });
    expect_agreement(message);
    (void)kestrune::parse_tradier_stream_session(message, "wss://default.invalid/v1/markets/events");
    return 0;
}
