// Feeds arbitrary bytes to the Tradier stream path without a connection: the
// message split into lines, each line read and merged into a cache entry,
// and the session reply reader.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "market/tradier/tradier_stream_events.h"
#include "market/tradier/tradier_stream_frames.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view message(reinterpret_cast<const char*>(data), size);
    kestrune::Quote cached;
    kestrune::for_each_stream_line(message, [&](std::string_view line) {
        kestrune::Quote update;
        std::string error;
        if (kestrune::parse_tradier_stream_line(line, update, error, 1'700'000'000'000))
            kestrune::merge_stream_update(cached, update);
    });
    kestrune::parse_tradier_stream_session(message, "wss://default.invalid/v1/markets/events");
    return 0;
}
