// The lane microkernel for AVX2: two columns per call, each lane group of
// 16 held in four registers of 4.
#include "lanes.h"
#include "cpu.h"

#ifdef VELMORA_X86
#include <immintrin.h>

namespace velmora {

namespace {

// Continues the sums already in g, so g must be initialised and d = 0 leaves its values as they
// were. Row r of xt holds coordinate r of all 16 lanes; column c's sums fill g[16 c] to g[16 c +
// 15].
template <int C>
__attribute__((target("avx2"))) inline void lane_dots_256_body(
    const double* xt, const double* const* cols, std::ptrdiff_t d, double* g) {
    // With C = 2, the sums take 8 registers, the row 4 and the broadcast coordinate 1: 13 of
    // AVX2's 16, leaving room for the products.
    __m256d acc[C][4];
#pragma GCC unroll 4
    for (int c = 0; c < C; ++c)
#pragma GCC unroll 4
        for (int k = 0; k < 4; ++k) acc[c][k] = _mm256_loadu_pd(g + c * group_lanes + 4 * k);
    for (std::ptrdiff_t r = 0; r < d; ++r) {
        const double* const row = xt + r * group_lanes;
        __m256d x[4];
#pragma GCC unroll 4
        for (int k = 0; k < 4; ++k) x[k] = _mm256_loadu_pd(row + 4 * k);
#pragma GCC unroll 4
        for (int c = 0; c < C; ++c) {
            const __m256d a = _mm256_set1_pd(cols[c][r]);
#pragma GCC unroll 4
            // Product and sum round separately, as in the AVX-512 kernel; a fused multiply-add
            // could change the last bits.
            for (int k = 0; k < 4; ++k) acc[c][k] = _mm256_add_pd(acc[c][k], _mm256_mul_pd(x[k], a));
        }
    }
#pragma GCC unroll 4
    for (int c = 0; c < C; ++c)
#pragma GCC unroll 4
        for (int k = 0; k < 4; ++k) _mm256_storeu_pd(g + c * group_lanes + 4 * k, acc[c][k]);
}

__attribute__((target("avx2"))) void lane_dots_256(const double* xt, const double* const* cols,
                                                   int count, std::ptrdiff_t d, double* g) {
    if (count == 2) {
        lane_dots_256_body<2>(xt, cols, d, g);
    } else {
        // Any count other than 2 reads cols[0] alone.
        lane_dots_256_body<1>(xt, cols, d, g);
    }
}

}  // namespace

lane_microkernel lanes_avx2() { return {lane_dots_256, 2, "avx2"}; }

}  // namespace velmora

#else

namespace velmora {
// Without VELMORA_X86 the function pointer is null and the width 0.
lane_microkernel lanes_avx2() { return {nullptr, 0, "avx2"}; }
}  // namespace velmora

#endif
