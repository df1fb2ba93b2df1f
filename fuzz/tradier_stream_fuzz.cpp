// Feeds arbitrary bytes to the Tradier stream-line reader, one line at a time
// into one quote, as the stream does.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "market/tradier_stream_events.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view frame(reinterpret_cast<const char*>(data), size);
    kestrune::Quote quote;
    std::string error;
    while (!frame.empty()) {
        std::size_t end = frame.find('\n');
        std::string_view line = frame.substr(0, end);
        kestrune::parse_tradier_stream_line(line, quote, error, 1'700'000'000'000);
        if (end == std::string_view::npos) break;
        frame.remove_prefix(end + 1);
    }
    return 0;
}
