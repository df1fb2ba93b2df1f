// simdjson's own reads for the "westmere" instruction set.
#include "foundation/simd_target_region.h"

#if KESTRUNE_TARGET_REGIONS
KESTRUNE_TARGET_REGION("sse4.2,pclmul")
#include <utility>
KESTRUNE_UNTARGET_REGION
#endif

#include <cstdint>
#include <string>
#include <string_view>

#include "market/market_records.h"
#include "own_reads/own_reads.h"

#if KESTRUNE_TARGET_REGIONS
#define SIMDJSON_BUILTIN_IMPLEMENTATION westmere
#define OWN_READS_TARGET westmere
KESTRUNE_TARGET_REGION("sse4.2,pclmul")
#include "own_reads/own_reads_kernel.h"

namespace own_reads::westmere {

bool tradier(const std::string& text, kestrune::Quote& quote) {
    static ondemand::parser parser;
    return tradier_quote(parser, text, quote);
}

bool alpaca(const std::string& text, kestrune::Quote& quote) {
    static ondemand::parser parser;
    return alpaca_quote(parser, text, quote);
}

}  // namespace own_reads::westmere
KESTRUNE_UNTARGET_REGION
#endif

namespace own_reads {

const OwnReads* westmere_reads() {
#if KESTRUNE_TARGET_REGIONS
    static constexpr OwnReads reads{&westmere::tradier, &westmere::alpaca};
    return &reads;
#else
    return nullptr;
#endif
}

}  // namespace own_reads
