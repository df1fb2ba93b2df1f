#include "market/stream_reader_targets.h"

#include "market/stream_targets/compiled_readers_internal.h"

#if defined(__x86_64__)
#include <cpuid.h>
#endif

namespace kestrune {
namespace {

#if defined(__x86_64__)

// What the processor and the system offer, read from CPUID and, for the
// vector registers' state, from XGETBV: a processor with AVX whose system
// does not save the wide registers cannot use them.
struct Features {
    bool sse42 = false, pclmul = false, avx2 = false, bmi1 = false, lzcnt = false;
    bool avx512f = false, avx512dq = false, avx512cd = false, avx512bw = false, avx512vl = false;
    bool avx512vbmi = false, avx512vbmi2 = false;
};

bool bit(unsigned value, int index) { return ((value >> index) & 1u) != 0; }

Features processor_features() {
    Features features;
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return features;
    features.sse42 = bit(ecx, 20);
    features.pclmul = bit(ecx, 1);
    const bool osxsave = bit(ecx, 27);
    std::uint64_t saved_state = 0;
    if (osxsave) {
        unsigned low = 0, high = 0;
        __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
        saved_state = (std::uint64_t{high} << 32) | low;
    }
    const bool avx_state = (saved_state & 0x6) == 0x6;             // XMM and YMM
    const bool avx512_state = avx_state && (saved_state & 0xE0) == 0xE0;  // opmask, ZMM 0-15 high, ZMM 16-31
    if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) != 0) {
        features.avx2 = avx_state && bit(ebx, 5);
        features.bmi1 = bit(ebx, 3);
        features.avx512f = avx512_state && bit(ebx, 16);
        features.avx512dq = avx512_state && bit(ebx, 17);
        features.avx512cd = avx512_state && bit(ebx, 28);
        features.avx512bw = avx512_state && bit(ebx, 30);
        features.avx512vl = avx512_state && bit(ebx, 31);
        features.avx512vbmi = avx512_state && bit(ecx, 1);
        features.avx512vbmi2 = avx512_state && bit(ecx, 6);
    }
    if (__get_cpuid(0x80000001, &eax, &ebx, &ecx, &edx) != 0) features.lzcnt = bit(ecx, 5);
    return features;
}

bool runs(StreamReaderTarget target, const Features& f) {
    const bool westmere = f.sse42 && f.pclmul;
    const bool haswell = f.avx2 && f.bmi1 && f.pclmul && f.lzcnt;
    switch (target) {
        case StreamReaderTarget::fallback: return true;
        case StreamReaderTarget::westmere: return westmere;
        case StreamReaderTarget::haswell: return haswell;
        case StreamReaderTarget::icelake:
            return haswell && f.avx512f && f.avx512dq && f.avx512cd && f.avx512bw && f.avx512vl && f.avx512vbmi &&
                   f.avx512vbmi2;
    }
    return false;
}

#endif

std::vector<StreamReaders> find_runnable_readers() {
    std::vector<StreamReaders> found;
#if defined(__x86_64__)
    const Features features = processor_features();
    for (const StreamReaders* readers : {stream_json::compiled_icelake_readers(), stream_json::compiled_haswell_readers(),
                                         stream_json::compiled_westmere_readers()}) {
        if (readers != nullptr && runs(readers->target, features)) found.push_back(*readers);
    }
#endif
    found.push_back(*stream_json::compiled_fallback_readers());
    return found;
}

}  // namespace

std::string_view stream_reader_target_name(StreamReaderTarget target) {
    switch (target) {
        case StreamReaderTarget::fallback: return "fallback";
        case StreamReaderTarget::westmere: return "westmere";
        case StreamReaderTarget::haswell: return "haswell";
        case StreamReaderTarget::icelake: return "icelake";
    }
    return "fallback";
}

const std::vector<StreamReaders>& runnable_stream_readers() {
    static const std::vector<StreamReaders> readers = find_runnable_readers();
    return readers;
}

const StreamReaders& chosen_stream_readers() {
    static const StreamReaders& chosen = runnable_stream_readers().front();
    return chosen;
}

}  // namespace kestrune
