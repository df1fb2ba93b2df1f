// Feeds arbitrary bytes to the Alpaca stream readers without a connection:
// the event message reader and the auth reply reader.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "market/alpaca/alpaca_stream_events.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view message(reinterpret_cast<const char*>(data), size);
    (void)kestrune::parse_alpaca_stream_message(message, 1'700'000'000'000);
    (void)kestrune::read_alpaca_auth_reply(message);
    return 0;
}
