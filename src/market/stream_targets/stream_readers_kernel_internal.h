#pragma once

// The stream readers' kernel: simdjson's on-demand reader and the readers
// built on it, compiled in the namespace KESTRUNE_STREAM_TARGET names. Each
// stream_readers_<target>.cpp includes kernel_includes_internal.h, opens its
// target region, includes this and closes the region; simdjson then builds
// its on-demand code for the target's instruction set.
#ifndef KESTRUNE_STREAM_TARGET
#error "KESTRUNE_STREAM_TARGET names the target the kernel is compiled for"
#endif

#include <simdjson.h>

#include "market/stream_targets/stream_json_internal.h"
#include "market/stream_targets/stream_json_defs_internal.h"
#include "market/stream_targets/tradier_line_reader_internal.h"
#include "market/stream_targets/alpaca_message_reader_internal.h"
