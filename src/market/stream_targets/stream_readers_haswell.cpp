// The stream readers for processors with AVX2 (simdjson's "haswell").
#include "foundation/simd_target_region.h"

#if KESTRUNE_TARGET_REGIONS
KESTRUNE_TARGET_REGION("avx2,bmi,pclmul,lzcnt")
#include <utility>
KESTRUNE_UNTARGET_REGION
#endif

#include "market/stream_targets/kernel_includes_internal.h"

#include "market/stream_targets/compiled_readers_internal.h"

#if KESTRUNE_TARGET_REGIONS
#define SIMDJSON_BUILTIN_IMPLEMENTATION haswell
#define KESTRUNE_STREAM_TARGET haswell
KESTRUNE_TARGET_REGION("avx2,bmi,pclmul,lzcnt")
#include "market/stream_targets/stream_readers_kernel_internal.h"
KESTRUNE_UNTARGET_REGION
#endif

namespace kestrune::stream_json {

const StreamReaders* compiled_haswell_readers() {
#if KESTRUNE_TARGET_REGIONS
    static constexpr StreamReaders readers{StreamReaderTarget::haswell, &haswell::tradier_line::read_line,
                                           &haswell::alpaca_message::read_message};
    return &readers;
#else
    return nullptr;
#endif
}

}  // namespace kestrune::stream_json
