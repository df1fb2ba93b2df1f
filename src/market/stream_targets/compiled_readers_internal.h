#pragma once

#include "market/stream_reader_targets.h"

// The readers each stream_readers_<target>.cpp builds; nullptr where the
// compiler or the processor family cannot build that target.
namespace kestrune::stream_json {

const StreamReaders* compiled_fallback_readers();
const StreamReaders* compiled_westmere_readers();
const StreamReaders* compiled_haswell_readers();
const StreamReaders* compiled_icelake_readers();

}  // namespace kestrune::stream_json
