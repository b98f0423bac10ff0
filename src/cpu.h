// What the processor can run and what the settings let the vector code use.
//
// The only place that asks the processor for its features (one
// __builtin_cpu_init for the whole library) and that reads VELMORA_VECTOR
// and VELMORA_EXP; the lane-wise inner products and the vector exp both ask
// here, so that one setting holds both to the same instruction set.
// Settings are read once, at load, and matched in any case ("AVX2" is
// "avx2"); a value the package does not know is ignored, and R warns about
// it when the package loads.
#ifndef VELMORA_CPU_H
#define VELMORA_CPU_H

#include <cstdlib>   // on glibc, defines __GLIBC__
#include <string>
#include <vector>

// The x86-64 code paths: target attributes, intrinsics and the processor's
// feature bits, which GCC and Clang give on x86-64.
#if defined(__GNUC__) && defined(__x86_64__)
#define VELMORA_X86 1
#endif

namespace velmora {

// The instruction sets of the vector code, narrowest first. avx2 means
// AVX2 with FMA; avx512 means AVX-512F besides (every processor with
// AVX-512F has both).
enum class vector_isa { none = 0, avx2 = 1, avx512 = 2 };

// Whether this processor runs `isa`, whatever the settings say.
bool processor_runs(vector_isa isa);

// Whether the vector code may use `isa`: the processor runs it and
// VELMORA_VECTOR ("avx512", "avx2" or "none"; unset means the widest)
// allows it.
bool vector_allowed(vector_isa isa);

// VELMORA_EXP=scalar: every exp is the C library's own ("vector", or
// unset, lets the vector exp be used).
bool exp_held_to_scalar();

// A setting whose value the package does not know, and which was ignored:
// the variable, its value as given, and the values that are known.
struct unknown_setting {
    std::string variable;
    std::string value;
    std::string known;
};
std::vector<unknown_setting> unknown_settings();

}  // namespace velmora

#endif
