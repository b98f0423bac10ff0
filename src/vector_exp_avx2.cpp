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
            _mm256_and_pd(_mm256_cmp_pd(ax, _mm256_set1_pd(tiny_below), _CMP_GE_OQ),
                          _mm256_cmp_pd(ax, _mm256_set1_pd(regular_below), _CMP_LT_OQ));
        __m256d kd = _mm256_fmadd_pd(_mm256_set1_pd(inv_ln2_n), x, _mm256_set1_pd(shift));
        const __m256i ki = _mm256_castpd_si256(kd);
        kd = _mm256_sub_pd(kd, _mm256_set1_pd(shift));
        const __m256d r = _mm256_fmadd_pd(kd, _mm256_set1_pd(neg_ln2_lo_n),
                                          _mm256_fmadd_pd(kd, _mm256_set1_pd(neg_ln2_hi_n), x));
        const __m256i idx = _mm256_slli_epi64(_mm256_and_si256(ki, _mm256_set1_epi64x(127)), 1);
        const __m256i top = _mm256_slli_epi64(ki, 45);
        // the table's pairs (tail_i, scale_i) by four loads of 16 bytes,
        // in lane order by two unpacks, where a gather costs several times
        // as much on some processors
        alignas(32) long long at[4];
        _mm256_store_si256(reinterpret_cast<__m256i*>(at), idx);
        const auto entry = [tab](long long i) { return reinterpret_cast<const double*>(tab + i); };
        const __m256d even = _mm256_insertf128_pd(
            _mm256_castpd128_pd256(_mm_load_pd(entry(at[0]))), _mm_load_pd(entry(at[2])), 1);
        const __m256d odd = _mm256_insertf128_pd(
            _mm256_castpd128_pd256(_mm_load_pd(entry(at[1]))), _mm_load_pd(entry(at[3])), 1);
        const __m256d tail = _mm256_unpacklo_pd(even, odd);
        const __m256i sbits = _mm256_add_epi64(_mm256_castpd_si256(_mm256_unpackhi_pd(even, odd)), top);
        const __m256d r2 = _mm256_mul_pd(r, r);
        const __m256d low = _mm256_fmadd_pd(
            r2, _mm256_fmadd_pd(r, _mm256_set1_pd(c3), _mm256_set1_pd(c2)), _mm256_add_pd(tail, r));
        const __m256d tmp = _mm256_fmadd_pd(
            _mm256_mul_pd(r2, r2), _mm256_fmadd_pd(r, _mm256_set1_pd(c5), _mm256_set1_pd(c4)), low);
        const __m256d scale = _mm256_castsi256_pd(sbits);
        __m256d y = _mm256_fmadd_pd(scale, tmp, scale);
        int ok = _mm256_movemask_pd(regular);
        if (ok != 0xF) {
            const __m256d one = _mm256_set1_pd(1.0);
            // the low path, on a scale 2^1022 times larger; unfused
            const __m256d on_low =
                _mm256_and_pd(_mm256_cmp_pd(x, _mm256_set1_pd(-regular_below), _CMP_LE_OQ),
                              _mm256_cmp_pd(x, _mm256_set1_pd(low_above), _CMP_GT_OQ));
            const __m256d big = _mm256_castsi256_pd(
                _mm256_add_epi64(sbits, _mm256_set1_epi64x(static_cast<long long>(low_scale_bits))));
            const __m256d big_tmp = _mm256_mul_pd(big, tmp);
            const __m256d yl = _mm256_add_pd(big, big_tmp);
            const __m256d below_one = _mm256_cmp_pd(yl, one, _CMP_LT_OQ);
            // normal results (1 in the other lanes, whose product would be
            // a slow subnormal)
            const __m256d normal = _mm256_mul_pd(_mm256_blendv_pd(yl, one, below_one),
                                                 _mm256_set1_pd(low_scaling));
            y = _mm256_blendv_pd(y, normal, on_low);
            const __m256d subnormal = _mm256_and_pd(on_low, below_one);
            if (_mm256_movemask_pd(subnormal)) {
                // subnormal results: yl rounded to their precision first
                const __m256d hi = _mm256_add_pd(one, yl);
                __m256d lo = _mm256_add_pd(_mm256_sub_pd(big, yl), big_tmp);
                lo = _mm256_add_pd(_mm256_add_pd(_mm256_sub_pd(one, hi), yl), lo);
                // ((hi + lo) - 1) 2^-1022, which is m 2^-1074 when hi + lo
                // is 1 + m 2^-52: m is also the difference of the bits of
                // hi + lo and 1, which gives the subnormal without the
                // slow arithmetic on one
                const __m256i m = _mm256_sub_epi64(_mm256_castpd_si256(_mm256_add_pd(hi, lo)),
                                                   _mm256_castpd_si256(one));
                y = _mm256_blendv_pd(y, _mm256_castsi256_pd(m), subnormal);
            }
            // at and below -1024: 0
            const __m256d zero = _mm256_cmp_pd(x, _mm256_set1_pd(low_above), _CMP_LE_OQ);
            y = _mm256_andnot_pd(zero, y);
            // tiny: 1 + x
            const __m256d tiny = _mm256_cmp_pd(ax, _mm256_set1_pd(tiny_below), _CMP_LT_OQ);
            y = _mm256_blendv_pd(y, _mm256_add_pd(one, x), tiny);
            ok |= _mm256_movemask_pd(_mm256_or_pd(_mm256_or_pd(on_low, zero), tiny));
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
