#pragma once

// Every header the stream readers' kernel and simdjson use, included ahead of
// the target region so that their inline functions and templates keep the
// program's baseline (see foundation/simd_target_region.h). A header the kernel
// starts to use belongs here first.
#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cassert>
#include <cfloat>
#include <cinttypes>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <iomanip>
#include <iterator>
#include <limits>
#include <locale.h>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>
#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#include <x86intrin.h>
#endif

#include "foundation/text/json_fields.h"
#include "foundation/text/number_text.h"
#include "foundation/text/text_format.h"
#include "foundation/time/time_text.h"
#include "foundation/net/websocket_client.h"
#include "market/alpaca/alpaca_stream_events.h"
#include "market/market_records.h"
#include "market/stream_reader_targets.h"
#include "market/stream_text.h"
#include "market/tradier/tradier_stream_events.h"
