// The replica of the C library's exp on eight arguments at once, with
// AVX-512F (vector_exp_replica.h gives the paths; vector_exp_avx2.cpp has
// the same shape on four, and takes the last few arguments here).
#include "vector_exp_avx512.h"

#ifdef VELMORA_EXP_REPLICAS
#include <immintrin.h>

namespace velmora {
namespace exp_replica {

__attribute__((target("avx512f"))) void exp_avx512(double* v, int count, bool cut) {
    int q = 0;
    for (; q + 8 <= count; q += 8) {
        const __m512d x = _mm512_loadu_pd(v + q);
        const exp8_parts part = exp8_regular(x);
        const __m512d ax = _mm512_abs_pd(x);
        const __m512i sbits = part.sbits;
        const __m512d tmp = part.tmp;
        __m512d y = part.y;
        const __mmask8 regular = part.regular;
        __mmask8 ok = regular;
        if (ok != 0xFF) {
            const __m512d one = _mm512_set1_pd(1.0);
            // the low path, on a scale 2^1022 times larger; unfused
            const __mmask8 on_low = _mm512_cmp_pd_mask(x, _mm512_set1_pd(-regular_below), _CMP_LE_OQ) &
                                    _mm512_cmp_pd_mask(x, _mm512_set1_pd(low_above), _CMP_GT_OQ);
            const __m512d big = _mm512_castsi512_pd(
                _mm512_add_epi64(sbits, _mm512_set1_epi64(static_cast<long long>(low_scale_bits))));
            const __m512d big_tmp = _mm512_mul_pd(big, tmp);
            const __m512d yl = _mm512_add_pd(big, big_tmp);
            const __mmask8 below_one = on_low & _mm512_cmp_pd_mask(yl, one, _CMP_LT_OQ);
            y = _mm512_mask_mul_pd(y, on_low & ~below_one, yl, _mm512_set1_pd(low_scaling));
            if (below_one) {
                // subnormal results: yl rounded to their precision first
                const __m512d hi = _mm512_add_pd(one, yl);
                __m512d lo = _mm512_add_pd(_mm512_sub_pd(big, yl), big_tmp);
                lo = _mm512_add_pd(_mm512_add_pd(_mm512_sub_pd(one, hi), yl), lo);
                // ((hi + lo) - 1) 2^-1022, which is m 2^-1074 when hi + lo
                // is 1 + m 2^-52: m is also the difference of the bits of
                // hi + lo and 1, which gives the subnormal without the
                // slow arithmetic on one
                const __m512i m = _mm512_sub_epi64(_mm512_castpd_si512(_mm512_add_pd(hi, lo)),
                                                   _mm512_castpd_si512(one));
                y = _mm512_mask_mov_pd(y, below_one, _mm512_castsi512_pd(m));
            }
            // at and below -1024: 0
            const __mmask8 zero = _mm512_cmp_pd_mask(x, _mm512_set1_pd(low_above), _CMP_LE_OQ);
            y = _mm512_mask_mov_pd(y, zero, _mm512_setzero_pd());
            // tiny: 1 + x
            const __mmask8 tiny = _mm512_cmp_pd_mask(ax, _mm512_set1_pd(tiny_below), _CMP_LT_OQ);
            y = _mm512_mask_add_pd(y, tiny, one, x);
            ok |= on_low | zero | tiny;
        }
        double in[8];
        if (ok != 0xFF) _mm512_storeu_pd(in, x);
        _mm512_storeu_pd(v + q, y);
        if (ok != 0xFF) {
            for (int l = 0; l < 8; ++l)
                if (!(ok & (1 << l))) v[q + l] = library_exp(in[l], cut);
        }
    }
    if (q < count) exp_avx2(v + q, count - q, cut);
}

}  // namespace exp_replica
}  // namespace velmora

#endif
