// The stream readers for any processor: simdjson's on-demand code for the
// program's own baseline.
#include "market/stream_targets/kernel_includes_internal.h"

#include "market/stream_targets/compiled_readers_internal.h"

#define KESTRUNE_STREAM_TARGET fallback
#include "market/stream_targets/stream_readers_kernel_internal.h"

namespace kestrune::stream_json {

const StreamReaders* compiled_fallback_readers() {
    static constexpr StreamReaders readers{StreamReaderTarget::fallback, &fallback::tradier_line::read_line,
                                           &fallback::alpaca_message::read_message};
    return &readers;
}

}  // namespace kestrune::stream_json
