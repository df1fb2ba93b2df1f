// simdjson's own reads for any processor.
#include <cstdint>
#include <string>
#include <string_view>

#include "market/market_records.h"
#include "own_reads/own_reads.h"

#define OWN_READS_TARGET fallback
#include "own_reads/own_reads_kernel.h"

namespace own_reads {

const OwnReads* fallback_reads() {
    static constexpr OwnReads reads{&fallback::tradier, &fallback::alpaca};
    return &reads;
}

}  // namespace own_reads
