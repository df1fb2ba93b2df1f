// Feeds arbitrary bytes to the Alpaca stream readers without a connection:
// the event message reader, which must read the same as its nlohmann
// reference, and the auth reply reader.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "market/alpaca/alpaca_stream_events.h"
#include "market/reference/stream_reader_comparison.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string message(reinterpret_cast<const char*>(data), size);
    (void)kestrune::parse_alpaca_stream_message(message, 1'700'000'000'000);
    const std::string difference = kestrune::reference::alpaca_message_difference(message);
    if (!difference.empty()) {
        std::fprintf(stderr, "readers disagree: %s\n", difference.c_str());
        std::abort();
    }
    (void)kestrune::read_alpaca_auth_reply(message);
    return 0;
}
