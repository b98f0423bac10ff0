// The replica of the C library's exp on four arguments at once, with AVX2
// and FMA (vector_exp_replica.h gives the paths; vector_exp_avx512.cpp has
// the same shape on eight).
#include "vector_exp_replica.h"

#ifdef VELMORA_EXP_REPLICAS
#include <immintrin.h>

namespace velmora {
namespace exp_replica {

__attribute__((target("avx2,fma"))) void exp_avx2(double* v, int count, bool cut) {
    const long long* const tab = reinterpret_cast<const long long*>(table.entry);
    int q = 0;
    for (; q + 4 <= count; q += 4) {
        const __m256d x = _mm256_loadu_pd(v + q);
        const __m256d ax = _mm256_andnot_pd(_mm256_set1_pd(-0.0), x);
        const __m256d regular =
            _mm256_and_pd(_mm256_cmp_pd(ax, _mm256_set1_pd(regular_from), _CMP_GE_OQ),
                          _mm256_cmp_pd(ax, _mm256_set1_pd(regular_below), _CMP_LT_OQ));
        __m256d kd = _mm256_fmadd_pd(_mm256_set1_pd(inv_ln2_n), x, _mm256_set1_pd(shift));
        const __m256i ki = _mm256_castpd_si256(kd);
        kd = _mm256_sub_pd(kd, _mm256_set1_pd(shift));
        const __m256d r = _mm256_fmadd_pd(kd, _mm256_set1_pd(neg_ln2_lo_n),
                                          _mm256_fmadd_pd(kd, _mm256_set1_pd(neg_ln2_hi_n), x));
        const __m256i idx = _mm256_slli_epi64(_mm256_and_si256(ki, _mm256_set1_epi64x(127)), 1);
        const __m256i top = _mm256_slli_epi64(ki, 45);
        const __m256d tail = _mm256_castsi256_pd(_mm256_i64gather_epi64(tab, idx, 8));
        const __m256i sbits = _mm256_add_epi64(_mm256_i64gather_epi64(tab + 1, idx, 8), top);
        const __m256d r2 = _mm256_mul_pd(r, r);
        const __m256d low = _mm256_fmadd_pd(
            r2, _mm256_fmadd_pd(r, _mm256_set1_pd(c3), _mm256_set1_pd(c2)), _mm256_add_pd(tail, r));
        const __m256d tmp = _mm256_fmadd_pd(
            _mm256_mul_pd(r2, r2), _mm256_fmadd_pd(r, _mm256_set1_pd(c5), _mm256_set1_pd(c4)), low);
        const __m256d scale = _mm256_castsi256_pd(sbits);
        __m256d y = _mm256_fmadd_pd(scale, tmp, scale);
        int ok = _mm256_movemask_pd(regular);
        if (ok != 0xF) {
            // lanes of the low special path: scale 2^1022 times larger
            const __m256d low =
                _mm256_and_pd(_mm256_cmp_pd(x, _mm256_set1_pd(-regular_below), _CMP_LE_OQ),
                              _mm256_cmp_pd(x, _mm256_set1_pd(low_above), _CMP_GT_OQ));
            const __m256d big = _mm256_castsi256_pd(
                _mm256_add_epi64(sbits, _mm256_set1_epi64x(static_cast<long long>(low_scale_bits))));
            const __m256d yl = _mm256_add_pd(big, _mm256_mul_pd(big, tmp));
            const __m256d usable = _mm256_and_pd(low, _mm256_cmp_pd(yl, _mm256_set1_pd(1.0), _CMP_GE_OQ));
            y = _mm256_blendv_pd(y, _mm256_mul_pd(yl, _mm256_set1_pd(low_scaling)), usable);
            ok |= _mm256_movemask_pd(usable);
            if (cut) {
                // exp's exact zero, given directly
                const __m256d zero =
                    _mm256_cmp_pd(x, _mm256_set1_pd(exp_is_zero_below), _CMP_LT_OQ);
                y = _mm256_andnot_pd(zero, y);
                ok |= _mm256_movemask_pd(zero);
            }
        }
        double in[4];
        if (ok != 0xF) _mm256_storeu_pd(in, x);
        _mm256_storeu_pd(v + q, y);
        if (ok != 0xF) {
            for (int l = 0; l < 4; ++l)
                if (!(ok & (1 << l))) v[q + l] = library_exp(in[l], cut);
        }
    }
    for (; q < count; ++q) v[q] = library_exp(v[q], cut);
}

}  // namespace exp_replica
}  // namespace velmora

#endif
