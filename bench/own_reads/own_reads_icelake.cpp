// simdjson's own reads for the "icelake" instruction set.
#include "foundation/simd_target_region.h"

#if KESTRUNE_TARGET_REGIONS
// Compiles the shared kernel inside an AVX-512 target region and hands out its two entry points as
// one table. <utility> is read inside a region with the same feature list, before its include
// guard empties later includes.
KESTRUNE_TARGET_REGION("avx512f,avx512dq,avx512cd,avx512bw,avx512vbmi,avx512vbmi2,avx512vl,avx2,bmi,pclmul,lzcnt")
#include <utility>
KESTRUNE_UNTARGET_REGION
#endif

#include <cstdint>
#include <string>
#include <string_view>

#include "market/market_records.h"
#include "own_reads/own_reads.h"

#if KESTRUNE_TARGET_REGIONS
#define SIMDJSON_BUILTIN_IMPLEMENTATION icelake
#define OWN_READS_TARGET icelake
KESTRUNE_TARGET_REGION("avx512f,avx512dq,avx512cd,avx512bw,avx512vbmi,avx512vbmi2,avx512vl,avx2,bmi,pclmul,lzcnt")
#include "own_reads/own_reads_kernel.h"
KESTRUNE_UNTARGET_REGION
#endif

namespace own_reads {

const OwnReads* icelake_reads() {
#if KESTRUNE_TARGET_REGIONS
    // Static storage keeps the returned pointer valid after the call.
    static constexpr OwnReads reads{&icelake::tradier, &icelake::alpaca};
    return &reads;
#else
    return nullptr;
#endif
}

}  // namespace own_reads
