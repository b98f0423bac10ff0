// The lane microkernel for AVX-512: four columns per call, each lane group
// of 16 held in two registers of 8.
#include "lanes.h"
#include "cpu.h"

#ifdef VELMORA_X86
#include <immintrin.h>

namespace velmora {

namespace {

template <int C>
__attribute__((target("avx512f"))) inline void lane_dots_512_body(
    const double* xt, const double* const* cols, std::ptrdiff_t d, double* g) {
    __m512d lo[C], hi[C];
#pragma GCC unroll 4
    for (int c = 0; c < C; ++c) {
        lo[c] = _mm512_loadu_pd(g + c * group_lanes);
        hi[c] = _mm512_loadu_pd(g + c * group_lanes + 8);
    }
    for (std::ptrdiff_t r = 0; r < d; ++r) {
        const __m512d row_lo = _mm512_loadu_pd(xt + r * group_lanes);
        const __m512d row_hi = _mm512_loadu_pd(xt + r * group_lanes + 8);
#pragma GCC unroll 4
        for (int c = 0; c < C; ++c) {
            const __m512d a = _mm512_set1_pd(cols[c][r]);
            lo[c] = _mm512_add_pd(lo[c], _mm512_mul_pd(row_lo, a));
            hi[c] = _mm512_add_pd(hi[c], _mm512_mul_pd(row_hi, a));
        }
    }
#pragma GCC unroll 4
    for (int c = 0; c < C; ++c) {
        _mm512_storeu_pd(g + c * group_lanes, lo[c]);
        _mm512_storeu_pd(g + c * group_lanes + 8, hi[c]);
    }
}

__attribute__((target("avx512f"))) void lane_dots_512(const double* xt,
                                                      const double* const* cols, int count,
                                                      std::ptrdiff_t d, double* g) {
    switch (count) {
    case 4: lane_dots_512_body<4>(xt, cols, d, g); break;
    case 3: lane_dots_512_body<3>(xt, cols, d, g); break;
    case 2: lane_dots_512_body<2>(xt, cols, d, g); break;
    default: lane_dots_512_body<1>(xt, cols, d, g); break;
    }
}

}  // namespace

lane_microkernel lanes_avx512() { return {lane_dots_512, 4, "avx512"}; }

}  // namespace velmora

#else

namespace velmora {
lane_microkernel lanes_avx512() { return {nullptr, 0, "avx512"}; }
}  // namespace velmora

#endif
