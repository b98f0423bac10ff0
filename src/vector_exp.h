// exp() several arguments at a time, bit for bit the C library's.
//
// glibc's exp (the table-driven algorithm of Szabolcs Nagy, 2018) is a
// fixed sequence of IEEE operations: k = round(x 128 / ln 2) through a
// shifted add, r = x - k ln2 / 128 in two parts, a table of 2^(i/128) as a
// scale and a tail, a degree-5 polynomial, and one final multiply-add, with
// special paths for |x| >= 512 and |x| < 2^-54. On processors with FMA the
// library runs a build of it in which the compiler fused the multiply-adds.
// The same operations on four (AVX2) or eight (AVX-512) arguments at once,
// with the fused multiply-adds exactly where that build has them, give the
// same bits. Of the special paths, tiny arguments, every x <= -512 (normal
// and subnormal results, and the zeros below) are replicated too; x >= 512
// and NaN go to std::exp itself.
//
// This unit is the driver: the table, the choice at load, the check and
// the scalar fallback. Each instruction set's replica has a file of its
// own (vector_exp_avx2.cpp, vector_exp_avx512.cpp). A replica is used
// only if, at load, it gives the library's own bits on a fixed set of
// arguments that reaches every table entry, every branch and the edges of
// the subnormal range; otherwise, or with VELMORA_VECTOR=none or
// VELMORA_EXP=scalar in the environment at load (cpu.h), every call is the
// library's scalar exp.
#ifndef VELMORA_VECTOR_EXP_H
#define VELMORA_VECTOR_EXP_H

#include <cstdint>
#include <functional>

namespace velmora {

// Below this, exp(x) is exactly 0.0: exp(-745.1332...) is half the
// smallest subnormal, and everything under it rounds to zero.
constexpr double exp_is_zero_below = -745.2;

// v[q] <- exp(v[q]) for q < count; with `cut`, arguments below
// exp_is_zero_below get exp's exact 0.0 directly (NaN still goes to exp).
void exp_values(double* v, int count, bool cut);

// Chooses the version exp_values uses, at load (the registration function
// calls it), after checking each replica against the C library on the
// load-time set; until then exp_values is the C library's. Code that builds
// these sources outside the package calls it first (bench/).
#define VELMORA_EXP_CHOSEN_AT_LOAD 1
void choose_exp_version();

// The version exp_values uses: "avx512", "avx2" or "scalar".
const char* exp_version();

// Compares every replica this processor can run with std::exp on `count`
// pseudo-random arguments spread over [-1000, 600] (from `seed`) and on
// the load-time set; fills the number compared and the mismatches, and the
// first mismatching argument (NaN if none), per version. Calls
// `between_batches` (on the calling thread) after every batch of 65536
// arguments, so that a caller can stop a long check by throwing from it.
struct exp_check_result {
    const char* version;
    double compared;
    double mismatches;
    double first_mismatch;
};
int check_exp_replicas(double count, std::uint64_t seed, exp_check_result* out, int max_out,
                       const std::function<void()>& between_batches);

}  // namespace velmora

#endif
