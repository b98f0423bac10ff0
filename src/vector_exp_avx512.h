// The AVX-512 replica's regular path on one register of eight arguments:
// shared by the replica (vector_exp_avx512.cpp, whose every result the
// check at load compares with the C library's) and the lane microkernels
// that take their exp values in registers (lanes_avx512.cpp), so that both
// run the very operations that check has passed.
#ifndef VELMORA_VECTOR_EXP_AVX512_H
#define VELMORA_VECTOR_EXP_AVX512_H

#include "vector_exp_replica.h"

#ifdef VELMORA_EXP_REPLICAS
#include <immintrin.h>

namespace velmora {
namespace exp_replica {

// What the special paths need besides the regular result: the bits of the
// scale, the polynomial's value, and the lanes whose result y is final.
struct exp8_parts {
    __m512d y;
    __m512i sbits;
    __m512d tmp;
    __mmask8 regular;
};

// The table's pairs at entries at[0 .. 3], in lane order.
[[gnu::always_inline]] __attribute__((target("avx512f"))) inline __m512d table_pairs(
    const long long* tab, const long long* at) {
    const auto entry = [tab](long long i) { return reinterpret_cast<const double*>(tab + i); };
    const __m256d low = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_load_pd(entry(at[0]))),
                                             _mm_load_pd(entry(at[1])), 1);
    const __m256d high = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_load_pd(entry(at[2]))),
                                              _mm_load_pd(entry(at[3])), 1);
    return _mm512_insertf64x4(_mm512_castpd256_pd512(low), high, 1);
}

// The regular path (2^-54 <= |x| < 512) on all eight lanes; the lanes
// outside it are marked in `regular` and hold values nothing may use.
[[gnu::always_inline]] __attribute__((target("avx512f"))) inline exp8_parts exp8_regular(
    __m512d x) {
    const long long* const tab = reinterpret_cast<const long long*>(table.entry);
    const __m512d ax = _mm512_abs_pd(x);
    const __mmask8 regular = _mm512_cmp_pd_mask(ax, _mm512_set1_pd(tiny_below), _CMP_GE_OQ) &
                             _mm512_cmp_pd_mask(ax, _mm512_set1_pd(regular_below), _CMP_LT_OQ);
    __m512d kd = _mm512_fmadd_pd(_mm512_set1_pd(inv_ln2_n), x, _mm512_set1_pd(shift));
    const __m512i ki = _mm512_castpd_si512(kd);
    kd = _mm512_sub_pd(kd, _mm512_set1_pd(shift));
    const __m512d r = _mm512_fmadd_pd(kd, _mm512_set1_pd(neg_ln2_lo_n),
                                      _mm512_fmadd_pd(kd, _mm512_set1_pd(neg_ln2_hi_n), x));
    const __m512i top = _mm512_slli_epi64(ki, 45);
    // The table's pairs (tail_i, scale_i) by eight loads of 16 bytes, put in
    // lane order by two permutes: the processor's gathers took two thirds
    // of the whole exp here.
    alignas(64) long long at[8];
    _mm512_store_epi64(at, _mm512_slli_epi64(_mm512_and_epi64(ki, _mm512_set1_epi64(127)), 1));
    const __m512d first = table_pairs(tab, at);
    const __m512d last = table_pairs(tab, at + 4);
    const __m512d tail = _mm512_permutex2var_pd(
        first, _mm512_set_epi64(14, 12, 10, 8, 6, 4, 2, 0), last);
    const __m512i sbits = _mm512_add_epi64(
        _mm512_castpd_si512(
            _mm512_permutex2var_pd(first, _mm512_set_epi64(15, 13, 11, 9, 7, 5, 3, 1), last)),
        top);
    const __m512d r2 = _mm512_mul_pd(r, r);
    const __m512d low = _mm512_fmadd_pd(
        r2, _mm512_fmadd_pd(r, _mm512_set1_pd(c3), _mm512_set1_pd(c2)), _mm512_add_pd(tail, r));
    const __m512d tmp = _mm512_fmadd_pd(
        _mm512_mul_pd(r2, r2), _mm512_fmadd_pd(r, _mm512_set1_pd(c5), _mm512_set1_pd(c4)), low);
    const __m512d scale = _mm512_castsi512_pd(sbits);
    return {_mm512_fmadd_pd(scale, tmp, scale), sbits, tmp, regular};
}

}  // namespace exp_replica
}  // namespace velmora

#endif
#endif
