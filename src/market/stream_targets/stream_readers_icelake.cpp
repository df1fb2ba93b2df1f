// The stream readers for processors with AVX-512 (simdjson's "icelake").
#include "foundation/simd_target_region.h"

#if KESTRUNE_TARGET_REGIONS
KESTRUNE_TARGET_REGION("avx512f,avx512dq,avx512cd,avx512bw,avx512vbmi,avx512vbmi2,avx512vl,avx2,bmi,pclmul,lzcnt")
#include <utility>
KESTRUNE_UNTARGET_REGION
#endif

#include "market/stream_targets/kernel_includes_internal.h"

#include "market/stream_targets/compiled_readers_internal.h"

#if KESTRUNE_TARGET_REGIONS
#define SIMDJSON_BUILTIN_IMPLEMENTATION icelake
#define KESTRUNE_STREAM_TARGET icelake
KESTRUNE_TARGET_REGION("avx512f,avx512dq,avx512cd,avx512bw,avx512vbmi,avx512vbmi2,avx512vl,avx2,bmi,pclmul,lzcnt")
#include "market/stream_targets/stream_readers_kernel_internal.h"
KESTRUNE_UNTARGET_REGION
#endif

namespace kestrune::stream_json {

const StreamReaders* compiled_icelake_readers() {
#if KESTRUNE_TARGET_REGIONS
    static constexpr StreamReaders readers{StreamReaderTarget::icelake, &icelake::tradier_line::read_line,
                                           &icelake::alpaca_message::read_message};
    return &readers;
#else
    return nullptr;
#endif
}

}  // namespace kestrune::stream_json
