// simdjson's own reads for the "westmere" instruction set.
#include "foundation/simd_target_region.h"

#if KESTRUNE_TARGET_REGIONS
// Compiles the shared kernel inside an SSE4.2 target region and hands out its two entry points as
// one table. <utility> comes first, inside the region, because its include guard makes later
// includes of it empty.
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
KESTRUNE_UNTARGET_REGION
#endif

namespace own_reads {

const OwnReads* westmere_reads() {
#if KESTRUNE_TARGET_REGIONS
    static constexpr OwnReads reads{&westmere::tradier, &westmere::alpaca};
    return &reads;
#else
    // Without target regions no westmere kernel exists to point at.
    return nullptr;
#endif
}

}  // namespace own_reads
