#pragma once
// LUMAVANT_VECTOR_CLONES before a function with a hot loop builds it three times, for AVX-512, for
// AVX2 and for the x86-64 baseline, and picks the copy that suits the processor when the program
// loads. Every copy does the same IEEE operations on each value (contraction into fused
// multiply-adds is off), so the results do not depend on the machine.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define LUMAVANT_VECTOR_CLONES __attribute__((target_clones("avx512f", "avx2", "default")))
#else
#define LUMAVANT_VECTOR_CLONES
#endif
