// simdjson's own reads for any processor.
#include <cstdint>
#include <string>
#include <string_view>

#include "market/market_records.h"
#include "own_reads/own_reads.h"

#define OWN_READS_TARGET fallback
#include "own_reads/own_reads_kernel.h"

namespace own_reads {
namespace fallback {

bool tradier(const std::string& text, kestrune::Quote& quote) {
    static ondemand::parser parser;
    return tradier_quote(parser, text, quote);
}

bool alpaca(const std::string& text, kestrune::Quote& quote) {
    static ondemand::parser parser;
    return alpaca_quote(parser, text, quote);
}

}  // namespace fallback

const OwnReads* fallback_reads() {
    static constexpr OwnReads reads{&fallback::tradier, &fallback::alpaca};
    return &reads;
}

}  // namespace own_reads
