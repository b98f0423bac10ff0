// What the vector replicas of the C library's exp share: the table, the
// constants of the algorithm and the ranges of its paths (vector_exp.h
// tells the algorithm). The driver, vector_exp.cpp, builds the table and
// chooses a replica; each replica has a file named after its instruction
// set.
#ifndef VELMORA_VECTOR_EXP_REPLICA_H
#define VELMORA_VECTOR_EXP_REPLICA_H

#include "cpu.h"
#include "vector_exp.h"
#include <cmath>
#include <cstdint>

// The replicas copy glibc's exp, so they are built where that is the C
// library (the table is computed in GCC's quadruple precision, which
// glibc's compilers have).
#if defined(VELMORA_X86) && defined(__GLIBC__)
#define VELMORA_EXP_REPLICAS 1
#endif

namespace velmora {
namespace exp_replica {

// The C library's exp of one argument, with the exact zero below the
// threshold when `cut` is set: the fallback for the arguments no replica
// takes.
inline double library_exp(double x, bool cut) {
    return cut && x < exp_is_zero_below ? 0.0 : std::exp(x);
}

// 2^(i/128) = scale_i (1 + tail_i), i = 0 .. 127: entry 2i holds the bits
// of tail_i, entry 2i + 1 those of scale_i less i << 45, so that adding
// k << 45 for k = 128 e + i gives the bits of 2^e scale_i.
struct exp_table {
    alignas(64) std::uint64_t entry[256];
    exp_table();
};
extern const exp_table table;

// 128 / ln 2, ln 2 / 128 in two parts, the shift that rounds to an integer,
// and the polynomial's coefficients.
constexpr double inv_ln2_n = 0x1.71547652b82fep7;
constexpr double neg_ln2_hi_n = -0x1.62e42fefa0000p-8;
constexpr double neg_ln2_lo_n = -0x1.cf79abc9e3b3ap-47;
constexpr double shift = 0x1.8p52;
constexpr double c2 = 0x1.ffffffffffdbdp-2;
constexpr double c3 = 0x1.555555555543cp-3;
constexpr double c4 = 0x1.55555cf172b91p-5;
constexpr double c5 = 0x1.1111167a4d017p-7;

// The paths. Regular: 2^-54 <= |x| < 512. Tiny, |x| < 2^-54: the library
// returns 1 + x. Low, -1024 < x <= -512: the library forms its scale 2^1022
// times too large, so that it cannot underflow, and takes
// y = scale + scale * tmp; when y >= 1 (a normal result) it returns
// y * 2^-1022, an exact scaling. When y < 1 (a subnormal result, or 0) it
// first rounds y to the precision the result will have, in two steps, so
// that the final scaling does not round a second time:
//     lo = scale - y + scale * tmp      (y's rounding error)
//     hi = 1 + y                        (y rounded to a multiple of 2^-52)
//     lo = 1 - hi + y + lo              (hi's rounding error, plus lo)
//     y  = (hi + lo) - 1
// and returns y * 2^-1022, now exact. On this path the FMA build fuses
// none of these multiply-adds: scale * tmp has a use in the branch, and the
// compiler fuses a product only where all its uses lie in one block (the
// library's observable results say so, and the check at load holds the
// replicas to them). At and below -1024 (and at -infinity) the result is
// 0. Everything else (x >= 512 and NaN) goes to library_exp.
constexpr double tiny_below = 0x1p-54;
constexpr double regular_below = 512.0;
constexpr double low_above = -1024.0;
constexpr double low_scaling = 0x1p-1022;
constexpr std::uint64_t low_scale_bits = 1022ULL << 52;

// The replicas, each in its instruction set's file; the same signature as
// exp_values.
void exp_avx2(double* v, int count, bool cut);
void exp_avx512(double* v, int count, bool cut);

}  // namespace exp_replica
}  // namespace velmora

#endif
