#include "vector_exp.h"
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#if defined(__GNUC__) && defined(__x86_64__) && defined(__linux__)
#define VELMORA_VECTOR_EXP 1
#include <immintrin.h>
#endif

namespace velmora {

namespace {

// The C library's exp of one argument, with the exact zero below the
// threshold when `cut` is set.
inline double one_scalar(double x, bool cut) {
    return cut && x < exp_is_zero_below ? 0.0 : std::exp(x);
}

void exp_scalar(double* v, int count, bool cut) {
    for (int q = 0; q < count; ++q) v[q] = one_scalar(v[q], cut);
}

#ifdef VELMORA_VECTOR_EXP

inline std::uint64_t bits_of(double x) {
    std::uint64_t u;
    std::memcpy(&u, &x, sizeof u);
    return u;
}

// 2^(i/128) = scale_i (1 + tail_i), i = 0 .. 127: entry 2i holds the bits
// of tail_i, entry 2i + 1 those of scale_i less i << 45, so that adding
// k << 45 for k = 128 e + i gives the bits of 2^e scale_i.
//
// Computed here in quadruple precision: 2^(1/128) and its powers of two by
// square roots of 2, each power 2^(i/128) as the product of those its bits
// pick, refined by one Newton step on y^128 = 2^i; scale_i is the nearest
// double and tail_i the nearest double to (y - scale_i) / scale_i.
struct exp_table {
    alignas(64) std::uint64_t entry[256];
    exp_table() {
        typedef __float128 quad;
        auto root = [](quad x) {
            quad y = std::sqrt(static_cast<double>(x));
            for (int k = 0; k < 5; ++k) y = (y + x / y) / 2;
            return y;
        };
        quad power[7];   // power[b] = 2^(2^b / 128)
        quad v = 2;
        for (int b = 6; b >= 0; --b) power[b] = v = root(v);
        for (int i = 0; i < 128; ++i) {
            quad y = 1;
            for (int b = 0; b < 7; ++b)
                if (i & (1 << b)) y *= power[b];
            quad p = y;
            for (int k = 0; k < 7; ++k) p = p * p;
            y = y - y * (p / static_cast<quad>(std::ldexp(1.0, i)) - 1) / 128;
            const double scale = static_cast<double>(y);
            const double tail = static_cast<double>((y - scale) / scale);
            entry[2 * i] = bits_of(tail);
            entry[2 * i + 1] = bits_of(scale) - (static_cast<std::uint64_t>(i) << 45);
        }
    }
};

const exp_table table;

// The constants of the algorithm: 128 / ln 2, ln 2 / 128 in two parts, the
// shift that rounds to an integer, and the polynomial's coefficients.
constexpr double inv_ln2_n = 0x1.71547652b82fep7;
constexpr double neg_ln2_hi_n = -0x1.62e42fefa0000p-8;
constexpr double neg_ln2_lo_n = -0x1.cf79abc9e3b3ap-47;
constexpr double shift = 0x1.8p52;
constexpr double c2 = 0x1.ffffffffffdbdp-2;
constexpr double c3 = 0x1.555555555543cp-3;
constexpr double c4 = 0x1.55555cf172b91p-5;
constexpr double c5 = 0x1.1111167a4d017p-7;

// The library's special paths: |x| >= 512, |x| < 2^-54 and NaN. Of them,
// -1024 < x <= -512 with a normal result is replicated too: the library
// then forms its scale 2^1022 times too large, so that it cannot underflow,
// takes y = scale + scale * tmp as usual and, when y >= 1 (the result is
// normal), returns y * 2^-1022, an exact scaling; on this path the FMA
// build leaves scale + scale * tmp unfused (the library's observable
// results say so, and the check at load holds the replica to them).
// Kernels at narrow bandwidths meet that range often. Subnormal results
// stay with std::exp.
constexpr double regular_from = 0x1p-54;
constexpr double regular_below = 512.0;
constexpr double low_above = -1024.0;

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
                _mm256_add_epi64(sbits, _mm256_set1_epi64x(static_cast<long long>(1022ULL << 52))));
            const __m256d yl = _mm256_add_pd(big, _mm256_mul_pd(big, tmp));
            const __m256d usable = _mm256_and_pd(low, _mm256_cmp_pd(yl, _mm256_set1_pd(1.0), _CMP_GE_OQ));
            y = _mm256_blendv_pd(y, _mm256_mul_pd(yl, _mm256_set1_pd(0x1p-1022)), usable);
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
                if (!(ok & (1 << l))) v[q + l] = one_scalar(in[l], cut);
        }
    }
    exp_scalar(v + q, count - q, cut);
}

__attribute__((target("avx512f"))) void exp_avx512(double* v, int count, bool cut) {
    const long long* const tab = reinterpret_cast<const long long*>(table.entry);
    int q = 0;
    for (; q + 8 <= count; q += 8) {
        const __m512d x = _mm512_loadu_pd(v + q);
        const __m512d ax = _mm512_abs_pd(x);
        const __mmask8 regular =
            _mm512_cmp_pd_mask(ax, _mm512_set1_pd(regular_from), _CMP_GE_OQ) &
            _mm512_cmp_pd_mask(ax, _mm512_set1_pd(regular_below), _CMP_LT_OQ);
        __m512d kd = _mm512_fmadd_pd(_mm512_set1_pd(inv_ln2_n), x, _mm512_set1_pd(shift));
        const __m512i ki = _mm512_castpd_si512(kd);
        kd = _mm512_sub_pd(kd, _mm512_set1_pd(shift));
        const __m512d r = _mm512_fmadd_pd(kd, _mm512_set1_pd(neg_ln2_lo_n),
                                          _mm512_fmadd_pd(kd, _mm512_set1_pd(neg_ln2_hi_n), x));
        const __m512i idx = _mm512_slli_epi64(_mm512_and_epi64(ki, _mm512_set1_epi64(127)), 1);
        const __m512i top = _mm512_slli_epi64(ki, 45);
        const __m512d tail = _mm512_castsi512_pd(_mm512_i64gather_epi64(idx, tab, 8));
        const __m512i sbits = _mm512_add_epi64(_mm512_i64gather_epi64(idx, tab + 1, 8), top);
        const __m512d r2 = _mm512_mul_pd(r, r);
        const __m512d low = _mm512_fmadd_pd(
            r2, _mm512_fmadd_pd(r, _mm512_set1_pd(c3), _mm512_set1_pd(c2)), _mm512_add_pd(tail, r));
        const __m512d tmp = _mm512_fmadd_pd(
            _mm512_mul_pd(r2, r2), _mm512_fmadd_pd(r, _mm512_set1_pd(c5), _mm512_set1_pd(c4)), low);
        const __m512d scale = _mm512_castsi512_pd(sbits);
        __m512d y = _mm512_fmadd_pd(scale, tmp, scale);
        __mmask8 ok = regular;
        if (ok != 0xFF) {
            // lanes of the low special path: scale 2^1022 times larger
            const __mmask8 low = _mm512_cmp_pd_mask(x, _mm512_set1_pd(-regular_below), _CMP_LE_OQ) &
                                 _mm512_cmp_pd_mask(x, _mm512_set1_pd(low_above), _CMP_GT_OQ);
            const __m512d big = _mm512_castsi512_pd(
                _mm512_add_epi64(sbits, _mm512_set1_epi64(static_cast<long long>(1022ULL << 52))));
            const __m512d yl = _mm512_add_pd(big, _mm512_mul_pd(big, tmp));
            const __mmask8 usable = low & _mm512_cmp_pd_mask(yl, _mm512_set1_pd(1.0), _CMP_GE_OQ);
            y = _mm512_mask_mul_pd(y, usable, yl, _mm512_set1_pd(0x1p-1022));
            ok |= usable;
            if (cut) {
                // exp's exact zero, given directly
                const __mmask8 zero =
                    _mm512_cmp_pd_mask(x, _mm512_set1_pd(exp_is_zero_below), _CMP_LT_OQ);
                y = _mm512_mask_mov_pd(y, zero, _mm512_setzero_pd());
                ok |= zero;
            }
        }
        double in[8];
        if (ok != 0xFF) _mm512_storeu_pd(in, x);
        _mm512_storeu_pd(v + q, y);
        if (ok != 0xFF) {
            for (int l = 0; l < 8; ++l)
                if (!(ok & (1 << l))) v[q + l] = one_scalar(in[l], cut);
        }
    }
    if (q < count) exp_avx2(v + q, count - q, cut);
}
#endif

using exp_fn = void (*)(double*, int, bool);

struct exp_candidate {
    const char* name;
    exp_fn fn;
};

// The replicas this processor can run, widest first.
std::vector<exp_candidate> candidates() {
    std::vector<exp_candidate> out;
#ifdef VELMORA_VECTOR_EXP
    __builtin_cpu_init();
    const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    if (avx2 && __builtin_cpu_supports("avx512f")) out.push_back({"avx512", exp_avx512});
    if (avx2) out.push_back({"avx2", exp_avx2});
#endif
    return out;
}

// A deterministic generator (splitmix64), so that checks are repeatable.
struct splitmix {
    std::uint64_t state;
    std::uint64_t next() {
        std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    double uniform(double lo, double hi) {
        return lo + (hi - lo) * (static_cast<double>(next() >> 11) * 0x1p-53);
    }
};

// The load-time set: every table entry, with arguments at the centre and
// both edges of its reduction interval, for exponents across the regular
// range, positive and negative; the special paths and their boundaries;
// and pseudo-random arguments across the kernels' range.
std::vector<double> fixed_arguments() {
    std::vector<double> x;
    const double step = std::log(2.0) / 128;
    // k = 128 e + i with a stride prime to 128: every i, exponents e from
    // -738 to 738
    for (int k = -94500; k <= 94500; k += 97) {
        const double centre = k * step;
        for (double off : {0.0, 0.3 * step, -0.3 * step, 0.5 * step, -0.5 * step}) {
            const double a = centre + off;
            if (std::fabs(a) < 511.99) x.push_back(a);
        }
    }
    const double inf = std::numeric_limits<double>::infinity();
    for (double s : {0.0, -0.0, 0x1p-54, -0x1p-54, 0x1.fffffffffffffp-55, -0x1p-60, 1e-300,
                     511.999, -511.999, 512.0, -512.0, 600.0, -600.0, -708.4, -709.8, -745.1,
                     -745.2, -745.3, -800.0, 709.7, 710.0, -inf, inf,
                     std::numeric_limits<double>::quiet_NaN()})
        x.push_back(s);
    splitmix g{20261221};
    for (int i = 0; i < 20000; ++i) x.push_back(g.uniform(-760.0, 10.0));
    // the low special path, to the edge of subnormal results
    for (int k = -104000; k <= -94500; k += 13) x.push_back(k * step + g.uniform(-0.5, 0.5) * step);
    for (int i = 0; i < 2000; ++i) x.push_back(g.uniform(-708.5, -708.3));
    for (int i = 0; i < 4000; ++i) x.push_back(-std::ldexp(1.0, -static_cast<int>(g.next() % 60)) *
                                               g.uniform(1.0, 2.0));
    return x;
}

// Number of arguments (of `count` at x) on which fn differs from std::exp
// in any bit (with or without the exact-zero cut, which must agree with
// exp too); the first one in *first.
double mismatches(exp_fn fn, const double* x, std::size_t count, double* first) {
    double bad = 0;
    constexpr int block = 64;
    double v[block], w[block];
    for (std::size_t b = 0; b < count; b += block) {
        const int n = static_cast<int>(std::min<std::size_t>(block, count - b));
        for (bool cut : {false, true}) {
            std::memcpy(v, x + b, n * sizeof(double));
            fn(v, n, cut);
            for (int q = 0; q < n; ++q) {
                w[q] = std::exp(x[b + q]);
                if (std::memcmp(&v[q], &w[q], sizeof(double)) != 0) {
                    if (bad == 0 && first) *first = x[b + q];
                    ++bad;
                }
            }
        }
    }
    return bad;
}

struct chosen_exp {
    exp_fn fn;
    const char* name;
};

chosen_exp choose_exp() {
    const std::string limit = vector_limit();
    const char* const only = std::getenv("VELMORA_EXP");
    if (limit == "none" || (only && std::string(only) == "scalar")) return {exp_scalar, "scalar"};
    const std::vector<double> x = fixed_arguments();
    for (const exp_candidate& c : candidates()) {
        if (limit == "avx2" && std::string(c.name) == "avx512") continue;
        if (mismatches(c.fn, x.data(), x.size(), nullptr) == 0) return {c.fn, c.name};
    }
    return {exp_scalar, "scalar"};
}

const chosen_exp active = choose_exp();

}  // namespace

std::string vector_limit() {
    const char* const cap = std::getenv("VELMORA_VECTOR");
    return cap ? cap : "";
}

void exp_values(double* v, int count, bool cut) { active.fn(v, count, cut); }

const char* exp_version() { return active.name; }

int check_exp_replicas(double count, std::uint64_t seed, exp_check_result* out, int max_out) {
    const std::vector<exp_candidate> all = candidates();
    const std::vector<double> fixed = fixed_arguments();
    int used = 0;
    for (const exp_candidate& c : all) {
        if (used == max_out) break;
        exp_check_result& r = out[used++];
        r.version = c.name;
        r.first_mismatch = std::numeric_limits<double>::quiet_NaN();
        r.mismatches = mismatches(c.fn, fixed.data(), fixed.size(), &r.first_mismatch);
        r.compared = static_cast<double>(fixed.size());
        splitmix g{seed};
        std::vector<double> x(1 << 16);
        for (double done = 0; done < count; done += x.size()) {
            for (double& a : x) a = g.uniform(-1000.0, 600.0);
            double first = 0;
            const double bad = mismatches(c.fn, x.data(), x.size(), &first);
            if (bad > 0 && r.mismatches == 0) r.first_mismatch = first;
            r.mismatches += bad;
            r.compared += static_cast<double>(x.size());
        }
    }
    return used;
}

}  // namespace velmora
