// The stream readers for processors with SSE4.2 (simdjson's "westmere").
#include "foundation/simd_target_region.h"

#if KESTRUNE_TARGET_REGIONS
KESTRUNE_TARGET_REGION("sse4.2,pclmul")
#include <utility>
KESTRUNE_UNTARGET_REGION
#endif

#include "market/stream_targets/kernel_includes_internal.h"

#include "market/stream_targets/compiled_readers_internal.h"

#if KESTRUNE_TARGET_REGIONS
#define SIMDJSON_BUILTIN_IMPLEMENTATION westmere
#define KESTRUNE_STREAM_TARGET westmere
KESTRUNE_TARGET_REGION("sse4.2,pclmul")
#include "market/stream_targets/stream_readers_kernel_internal.h"
KESTRUNE_UNTARGET_REGION
#endif

namespace kestrune::stream_json {

const StreamReaders* compiled_westmere_readers() {
#if KESTRUNE_TARGET_REGIONS
    static constexpr StreamReaders readers{StreamReaderTarget::westmere, &westmere::tradier_line::read_line,
                                           &westmere::alpaca_message::read_message};
    return &readers;
#else
    return nullptr;
#endif
}

}  // namespace kestrune::stream_json
