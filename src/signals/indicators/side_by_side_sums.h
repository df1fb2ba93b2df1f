#pragma once

// For a loop that keeps many sums side by side (one per lag) and adds to
// each in the order one sum alone would: the compiler spreads the sums over
// vector lanes, and on a processor with AVX2 a copy of the function built
// for it, chosen when the program starts, fills twice as many lanes. No sum
// is reordered and AVX2 brings no fused multiply-add, so both copies give the
// same bits; the program's own baseline stays plain x86-64. The copy is
// chosen by a resolver that runs while the program is being loaded, before
// ThreadSanitizer's runtime is up, and its instrumented code crashes there,
// so a ThreadSanitizer build keeps the plain function.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
#define KESTRUNE_SIDE_BY_SIDE_SUMS __attribute__((target_clones("avx2", "default")))
#else
#define KESTRUNE_SIDE_BY_SIDE_SUMS
#endif
