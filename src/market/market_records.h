#pragma once

#include <cstdint>

namespace kestrune {

// One price bar.
struct Bar {
    std::int64_t t_ms = 0;  // bar start, epoch ms; 0 when the reply gave no usable time
    double open = 0;
    double high = 0;
    double low = 0;
    double close = 0;
    double volume = 0;
};

}  // namespace kestrune
