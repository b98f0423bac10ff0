// The lane microkernels for AVX-512: the inner products in general
// dimensions, four columns per call, each lane group of 16 held in two
// registers of 8; and the kernel sums of the circle and S^2, with the
// inner products, the exp and the sums in registers.
#include "lanes.h"
#include "cpu.h"
#include "vector_exp_avx512.h"
#include <algorithm>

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

#ifdef VELMORA_EXP_REPLICAS
// exp of eight lanes: the replica's regular path in registers; the rare
// register with a lane off it (a duplicated point's 0, arguments at or
// below -512, NaN) goes through the whole replica.
[[gnu::always_inline]] __attribute__((target("avx512f"))) inline __m512d exp_lanes(__m512d x,
                                                                                  bool cut) {
    const exp_replica::exp8_parts part = exp_replica::exp8_regular(x);
    if (part.regular == 0xFF) return part.y;
    alignas(64) double v[8];
    _mm512_store_pd(v, x);
    exp_replica::exp_avx512(v, 8, cut);
    return _mm512_load_pd(v);
}

// r[c] (lane l) -> r[l] (lane c): an 8 x 8 transpose in three rounds of
// shuffles.
[[gnu::always_inline]] __attribute__((target("avx512f"))) inline void transpose8(__m512d* r) {
    __m512d t[8], u[8];
    // unrolled, so that the rows stay in registers rather than in memory
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k) {
        t[2 * k] = _mm512_unpacklo_pd(r[2 * k], r[2 * k + 1]);
        t[2 * k + 1] = _mm512_unpackhi_pd(r[2 * k], r[2 * k + 1]);
    }
    // u[0..3]: lanes (0, 4), (2, 6), (1, 5), (3, 7) of rows 0-3; u[4..7] of rows 4-7
#pragma GCC unroll 2
    for (int k = 0; k < 2; ++k) {
        u[4 * k] = _mm512_shuffle_f64x2(t[4 * k], t[4 * k + 2], 0x88);
        u[4 * k + 1] = _mm512_shuffle_f64x2(t[4 * k], t[4 * k + 2], 0xDD);
        u[4 * k + 2] = _mm512_shuffle_f64x2(t[4 * k + 1], t[4 * k + 3], 0x88);
        u[4 * k + 3] = _mm512_shuffle_f64x2(t[4 * k + 1], t[4 * k + 3], 0xDD);
    }
    r[0] = _mm512_shuffle_f64x2(u[0], u[4], 0x88);
    r[4] = _mm512_shuffle_f64x2(u[0], u[4], 0xDD);
    r[2] = _mm512_shuffle_f64x2(u[1], u[5], 0x88);
    r[6] = _mm512_shuffle_f64x2(u[1], u[5], 0xDD);
    r[1] = _mm512_shuffle_f64x2(u[2], u[6], 0x88);
    r[5] = _mm512_shuffle_f64x2(u[2], u[6], 0xDD);
    r[3] = _mm512_shuffle_f64x2(u[3], u[7], 0x88);
    r[7] = _mm512_shuffle_f64x2(u[3], u[7], 0xDD);
}

// One lane's values for eight columns, added to their sums.
template <bool Moments>
[[gnu::always_inline]] __attribute__((target("avx512f"))) inline void add_lane(__m512d* column,
                                                                              __m512d e,
                                                                              __m512d a) {
    column[0] = _mm512_add_pd(column[0], e);
    if constexpr (Moments) {
        const __m512d first = _mm512_mul_pd(a, e);
        column[1] = _mm512_add_pd(column[1], first);
        column[2] = _mm512_add_pd(column[2], _mm512_mul_pd(a, first));
    }
}

// Blocks of eight columns, each lane group in two halves of eight lanes
// (the halves' sums are apart, so they may come one after the other): a
// half's eight values, one per column, are added to its lanes' sums as
// they come (increasing j); then turned over, so that a register holds one
// lane's values for the eight columns, and added to the eight column sums
// lane after lane (increasing q, the first half's lanes before the
// second's). With Moments, the sums of v, a v and a (a v) (a the clamped
// g - 1): the products are formed where they are added, in the turned-over
// registers for the columns, which hold the same products.
template <int D, bool Clamp, bool Columns, bool Moments>
__attribute__((target("avx512f"))) void kernel_block_512_body(const kernel_block_task& t) {
    constexpr int sums = Moments ? 3 : 1;
    __m512d x[2][D];
    for (int h = 0; h < 2; ++h)
        for (int r = 0; r < D; ++r) x[h][r] = _mm512_loadu_pd(t.xt + r * group_lanes + 8 * h);
    const __m512d conc = _mm512_set1_pd(t.c);
    const __m512d one = _mm512_set1_pd(1.0);
    const __m512d zero = _mm512_setzero_pd();
    __m512d s[sums][2];
    for (int k = 0; k < sums; ++k)
        for (int h = 0; h < 2; ++h) s[k][h] = _mm512_loadu_pd(t.s + k * group_lanes + 8 * h);
    const bool cut = t.cut;
    for (std::ptrdiff_t j = t.first; j < t.last; j += 8) {
        const int count = static_cast<int>(std::min<std::ptrdiff_t>(8, t.last - j));
        const __mmask8 in = static_cast<__mmask8>((1u << count) - 1);
        __m512d column[sums];
        if constexpr (Columns) {
            for (int k = 0; k < sums; ++k)
                column[k] = _mm512_maskz_loadu_pd(in, t.col + k * t.stride + j);
        }
        const auto half = [&](const int h) __attribute__((target("avx512f"), always_inline)) {
            // the half's values through the first-level cache, so that the
            // loop over columns need not be unrolled to keep them apart
            alignas(64) double values[8 * 8], args[Moments ? 8 * 8 : 1];
            for (int c = 0; c < 8; ++c) {
                // past the last column, the last one again (its values unused)
                const double* const b = t.b + (j + (c < count ? c : count - 1)) * D;
                // without the inner product's leading 0.0 +: it changes only
                // the sign of a zero product, which z - 1 does not keep
                __m512d z = _mm512_mul_pd(x[h][0], _mm512_set1_pd(b[0]));
                z = _mm512_add_pd(z, _mm512_mul_pd(x[h][1], _mm512_set1_pd(b[1])));
                if constexpr (D > 2)
                    z = _mm512_add_pd(z, _mm512_mul_pd(x[h][2], _mm512_set1_pd(b[2])));
                __m512d a = _mm512_sub_pd(z, one);
                // NaN compares false and stays
                if constexpr (Clamp)
                    a = _mm512_mask_mov_pd(a, _mm512_cmp_pd_mask(a, zero, _CMP_GT_OQ), zero);
                const __m512d e = exp_lanes(_mm512_mul_pd(a, conc), cut);
                if (c < count) {
                    s[0][h] = _mm512_add_pd(s[0][h], e);
                    if constexpr (Moments) {
                        const __m512d first = _mm512_mul_pd(a, e);
                        s[1][h] = _mm512_add_pd(s[1][h], first);
                        s[2][h] = _mm512_add_pd(s[2][h], _mm512_mul_pd(a, first));
                    }
                }
                if constexpr (Columns) {
                    _mm512_store_pd(values + 8 * c, e);
                    if constexpr (Moments) _mm512_store_pd(args + 8 * c, a);
                }
            }
            if constexpr (Columns) {
                __m512d e[8], arg[Moments ? 8 : 1];
                for (int c = 0; c < 8; ++c) {
                    e[c] = _mm512_load_pd(values + 8 * c);
                    if constexpr (Moments) arg[c] = _mm512_load_pd(args + 8 * c);
                }
                transpose8(e);
                if constexpr (Moments) transpose8(arg);
                const int lanes = std::min(8, t.rows - 8 * h);
                if (lanes == 8) {
#pragma GCC unroll 8
                    for (int q = 0; q < 8; ++q) add_lane<Moments>(column, e[q], arg[Moments ? q : 0]);
                } else {
                    for (int q = 0; q < lanes; ++q) add_lane<Moments>(column, e[q], arg[Moments ? q : 0]);
                }
            }
        };
        // on S^2 one half after the other in line, so that the lanes' running
        // sums stay in registers; on the circle that spilled them, and the
        // loop is faster
        if constexpr (D == 3) {
            half(0);
            half(1);
        } else {
            for (int h = 0; h < 2; ++h) half(h);
        }
        if constexpr (Columns) {
            for (int k = 0; k < sums; ++k)
                _mm512_mask_storeu_pd(t.col + k * t.stride + j, in, column[k]);
        }
    }
    for (int k = 0; k < sums; ++k)
        for (int h = 0; h < 2; ++h) _mm512_storeu_pd(t.s + k * group_lanes + 8 * h, s[k][h]);
}

// The variants the policies use (contributions.h): the clamped kernel with
// and without column sums, the unclamped one and the moments with them.
template <int D>
__attribute__((target("avx512f"))) void kernel_block_512_of(const kernel_block_task& t) {
    if (t.moments) {
        kernel_block_512_body<D, true, true, true>(t);
    } else if (!t.clamp) {
        kernel_block_512_body<D, false, true, false>(t);
    } else if (t.col) {
        kernel_block_512_body<D, true, true, false>(t);
    } else {
        kernel_block_512_body<D, true, false, false>(t);
    }
}

__attribute__((target("avx512f"))) void kernel_block_512(const kernel_block_task& t) {
    if (t.d == 2) {
        kernel_block_512_of<2>(t);
    } else {
        kernel_block_512_of<3>(t);
    }
}

// The scorer's streaming sums, column after column: the columns' exp calls
// depend on one another only through the running maximum, a comparison
// away, so that several are in flight at once.
template <int D, bool Stable, bool Exclude>
__attribute__((target("avx512f"))) void stream_block_512_body(const stream_block_task& t) {
    constexpr bool skips = Stable || Exclude;
    __m512d x[2][D];
    for (int h = 0; h < 2; ++h)
        for (int r = 0; r < D; ++r) x[h][r] = _mm512_loadu_pd(t.xt + r * group_lanes + 8 * h);
    const __m512d kg = _mm512_set1_pd(t.kg);
    const __m512d one = _mm512_set1_pd(1.0);
    const __m512d zero = _mm512_setzero_pd();
    const __m512i sign = _mm512_set1_epi64(static_cast<long long>(0x8000000000000000ULL));
    const __m512d minus_inf = _mm512_set1_pd(-__builtin_inf());
    __m512d M[2], S[2];
    __m512i self[2];
    for (int h = 0; h < 2; ++h) {
        M[h] = _mm512_loadu_pd(t.M + 8 * h);
        S[h] = _mm512_loadu_pd(t.S + 8 * h);
        if constexpr (Exclude) {
            self[h] = _mm512_loadu_si512(reinterpret_cast<const void*>(t.self + 8 * h));
        }
    }
    const bool cut = t.cut;
    for (std::ptrdiff_t j = t.first; j < t.last; ++j) {
        const double* const b = t.b + j * D;
#pragma GCC unroll 2
        for (int h = 0; h < 2; ++h) {
            __m512d z = _mm512_add_pd(zero, _mm512_mul_pd(x[h][0], _mm512_set1_pd(b[0])));
            z = _mm512_add_pd(z, _mm512_mul_pd(x[h][1], _mm512_set1_pd(b[1])));
            if constexpr (D > 2) z = _mm512_add_pd(z, _mm512_mul_pd(x[h][2], _mm512_set1_pd(b[2])));
            __m512d v;
            if constexpr (Stable) {
                __m512d a = _mm512_sub_pd(z, one);
                a = _mm512_mask_mov_pd(a, _mm512_cmp_pd_mask(a, zero, _CMP_GT_OQ), zero);
                v = _mm512_mul_pd(kg, a);
            } else {
                v = _mm512_mul_pd(kg, z);
            }
            // -|v - M|
            const __m512d arg = _mm512_castsi512_pd(
                _mm512_or_epi64(_mm512_castpd_si512(_mm512_sub_pd(v, M[h])), sign));
            const __mmask8 rises = _mm512_cmp_pd_mask(v, M[h], _CMP_GT_OQ);
            __mmask8 keep = 0xFF;
            if constexpr (skips) {
                __mmask8 excluded = 0;
                if constexpr (Stable) excluded = _mm512_cmp_pd_mask(v, minus_inf, _CMP_EQ_OQ);
                if constexpr (Exclude) {
                    excluded |= _mm512_cmpeq_epi64_mask(self[h], _mm512_set1_epi64(j));
                }
                keep = static_cast<__mmask8>(~excluded);
            }
            M[h] = _mm512_mask_mov_pd(M[h], rises & keep, v);
            const __m512d e = exp_lanes(arg, cut);
            const __m512d risen = _mm512_add_pd(_mm512_mul_pd(S[h], e), one);
            const __m512d added = _mm512_add_pd(S[h], e);
            const __m512d sum = _mm512_mask_mov_pd(added, rises, risen);
            S[h] = _mm512_mask_mov_pd(S[h], keep, sum);
        }
    }
    for (int h = 0; h < 2; ++h) {
        _mm512_storeu_pd(t.M + 8 * h, M[h]);
        _mm512_storeu_pd(t.S + 8 * h, S[h]);
    }
}

template <int D>
__attribute__((target("avx512f"))) void stream_block_512_of(const stream_block_task& t) {
    if (t.stable) {
        if (t.exclude) {
            stream_block_512_body<D, true, true>(t);
        } else {
            stream_block_512_body<D, true, false>(t);
        }
    } else if (t.exclude) {
        stream_block_512_body<D, false, true>(t);
    } else {
        stream_block_512_body<D, false, false>(t);
    }
}

__attribute__((target("avx512f"))) void stream_block_512(const stream_block_task& t) {
    if (t.d == 2) {
        stream_block_512_of<2>(t);
    } else {
        stream_block_512_of<3>(t);
    }
}
#endif

}  // namespace

lane_microkernel lanes_avx512() { return {lane_dots_512, 4, "avx512"}; }

#ifdef VELMORA_EXP_REPLICAS
kernel_block_fn kernel_block_avx512() { return kernel_block_512; }
stream_block_fn stream_block_avx512() { return stream_block_512; }
#else
kernel_block_fn kernel_block_avx512() { return nullptr; }
stream_block_fn stream_block_avx512() { return nullptr; }
#endif

}  // namespace velmora

#else

namespace velmora {
lane_microkernel lanes_avx512() { return {nullptr, 0, "avx512"}; }
kernel_block_fn kernel_block_avx512() { return nullptr; }
stream_block_fn stream_block_avx512() { return nullptr; }
}  // namespace velmora

#endif
