// simdjson's own reads for the "haswell" instruction set.
#include "foundation/simd_target_region.h"

#if KESTRUNE_TARGET_REGIONS
// Compiles the shared kernel inside an AVX2 target region and hands out its two entry points as
// one table. <utility> comes first, inside the region, because its include guard makes later
// includes of it empty.
KESTRUNE_TARGET_REGION("avx2,bmi,pclmul,lzcnt")
#include <utility>
KESTRUNE_UNTARGET_REGION
#endif

#include <cstdint>
#include <string>
#include <string_view>

#include "market/market_records.h"
#include "own_reads/own_reads.h"

#if KESTRUNE_TARGET_REGIONS
#define SIMDJSON_BUILTIN_IMPLEMENTATION haswell
#define OWN_READS_TARGET haswell
KESTRUNE_TARGET_REGION("avx2,bmi,pclmul,lzcnt")
#include "own_reads/own_reads_kernel.h"
KESTRUNE_UNTARGET_REGION
#endif

namespace own_reads {

const OwnReads* haswell_reads() {
#if KESTRUNE_TARGET_REGIONS
    static constexpr OwnReads reads{&haswell::tradier, &haswell::alpaca};
    return &reads;
#else
    // Without target regions no haswell kernel exists to point at.
    return nullptr;
#endif
}

}  // namespace own_reads
