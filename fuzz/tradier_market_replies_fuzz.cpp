// Feeds arbitrary bytes to every Tradier market-data reader.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "foundation/text/json_fields.h"
#include "market/tradier/tradier_replies.h"

// The readers run independently on one borrowed buffer and their results are dropped. The fixed
// clock value and price keep a run repeatable from its bytes alone.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view body(reinterpret_cast<const char*>(data), size);
    kestrune::parse_tradier_quotes(body, 1'700'000'000'000);
    // This reader takes a parsed value, so the text goes through json_parse first.
    kestrune::parse_tradier_bars(kestrune::json_parse(body));
    kestrune::parse_tradier_securities(body);
    kestrune::parse_tradier_symbol_matches(body);
    kestrune::parse_tradier_expirations(body);
    kestrune::parse_tradier_option_chain(body, 100.5);
    return 0;
}
