#pragma once

#include <string>

#include "market/market_records.h"
#include "market/stream_reader_targets.h"

// simdjson's own on-demand read of a quote message (own_reads_kernel.h),
// built once per instruction set as the stream readers are.
namespace own_reads {

struct OwnReads {
    bool (*tradier_quote)(const std::string& text, kestrune::Quote& quote) = nullptr;
    bool (*alpaca_quote)(const std::string& text, kestrune::Quote& quote) = nullptr;
};

// nullptr when the target was not built.
const OwnReads* own_reads_for(kestrune::StreamReaderTarget target);

const OwnReads* fallback_reads();
const OwnReads* westmere_reads();
const OwnReads* haswell_reads();
const OwnReads* icelake_reads();

}  // namespace own_reads
