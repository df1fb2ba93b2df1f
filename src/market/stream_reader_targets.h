#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "market/alpaca/alpaca_stream_events.h"
#include "market/market_records.h"
#include "market/stream_text.h"
#include "market/tradier/tradier_stream_events.h"

// The stream message readers are compiled once for each instruction set
// simdjson has code for on x86-64, each in its own namespace and target
// region, beside the portable build the whole program gets. The best set the
// processor runs reads every message; the program itself needs none of them.
namespace kestrune {

// Worst first; the names are simdjson's.
enum class StreamReaderTarget : unsigned char {
    fallback,  // any processor: no SIMD
    westmere,  // SSE4.2 and carry-less multiplication
    haswell,   // AVX2, BMI1, carry-less multiplication and LZCNT
    icelake,   // AVX-512 (F, DQ, CD, BW, VL, VBMI, VBMI2) beside the haswell set
};

std::string_view stream_reader_target_name(StreamReaderTarget target);

// The readers compiled for one target.
struct StreamReaders {
    StreamReaderTarget target = StreamReaderTarget::fallback;
    bool (*tradier_line)(StreamText line, Quote& quote, TradierLineError& error, std::int64_t now_ms) = nullptr;
    void (*alpaca_message)(StreamText text, std::int64_t now_ms, AlpacaStreamMessage& read) = nullptr;
};

// The readers of every target built into the program that this processor
// runs, best first; the fallback ones always, last.
const std::vector<StreamReaders>& runnable_stream_readers();

// The best of them: the readers behind parse_tradier_stream_line and
// read_alpaca_stream_message.
const StreamReaders& chosen_stream_readers();

}  // namespace kestrune
