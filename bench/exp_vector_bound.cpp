// The bounds of the speed benchmark: the cost of exp alone, per call, on
// given arguments: the C library's scalar exp (independent calls, four
// running sums) and the package's vector exp (its driver and replicas,
// compiled in here from the package's sources, blocks of 16 as the kernels
// call it).
#include <Rcpp.h>
#include <chrono>
#include <cmath>
#include <vector>
#include "cpu.cpp"
#include "vector_exp.cpp"
#include "vector_exp_avx2.cpp"
#include "vector_exp_avx512.cpp"

// Sources that choose their exp from the package's registration function
// are chosen here, once, when this file is loaded.
#ifdef VELMORA_EXP_CHOSEN_AT_LOAD
namespace {
const bool exp_chosen = (velmora::choose_exp_version(), true);
}
#endif

static volatile double bound_sink;

// [[Rcpp::export]]
double scalar_exp_per_call(Rcpp::NumericVector args, int reps) {
    const double* a = args.begin();
    const R_xlen_t n = args.size() / 4 * 4;
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
    const auto start = std::chrono::steady_clock::now();
    for (int r = 0; r < reps; ++r) {
        for (R_xlen_t i = 0; i < n; i += 4) {
            s0 += std::exp(a[i]);
            s1 += std::exp(a[i + 1]);
            s2 += std::exp(a[i + 2]);
            s3 += std::exp(a[i + 3]);
        }
    }
    const auto stop = std::chrono::steady_clock::now();
    bound_sink = s0 + s1 + s2 + s3;
    return std::chrono::duration<double>(stop - start).count() / (static_cast<double>(n) * reps);
}

// Summed in 16 lanes: a single running sum would add a chain of 16
// dependent additions to every call, and time that chain as well.
// [[Rcpp::export]]
double vector_exp_per_call(Rcpp::NumericVector args, int reps) {
    const R_xlen_t n = args.size() / 16 * 16;
    std::vector<double> v(16);
    double s[16] = {};
    const auto start = std::chrono::steady_clock::now();
    for (int r = 0; r < reps; ++r) {
        for (R_xlen_t i = 0; i < n; i += 16) {
            std::copy(args.begin() + i, args.begin() + i + 16, v.begin());
            velmora::exp_values(v.data(), 16, true);
            for (int q = 0; q < 16; ++q) s[q] += v[q];
        }
    }
    const auto stop = std::chrono::steady_clock::now();
    double total = 0.0;
    for (double part : s) total += part;
    bound_sink = total;
    return std::chrono::duration<double>(stop - start).count() / (static_cast<double>(n) * reps);
}

// The ceiling of a team's speed-up on this machine as it is loaded: a
// loop of `chunks` independent pieces of work (each `blocks` calls of the
// vector exp on 16 arguments, summed in lanes; no data shared, nothing
// from memory) on OpenMP's dynamic schedule, as the passes hand out their
// chunks. Its seconds on `threads` threads.
// [[Rcpp::export]]
double dynamic_ceiling(int chunks, int blocks, int threads) {
    double total = 0.0;
    const auto start = std::chrono::steady_clock::now();
#pragma omp parallel for num_threads(threads) schedule(dynamic, 1) reduction(+ : total)
    for (int c = 0; c < chunks; ++c) {
        double v[16], s[16] = {};
        for (int b = 0; b < blocks; ++b) {
            for (int q = 0; q < 16; ++q) v[q] = -0.001 * ((b * 16 + q + c) % 9973);
            velmora::exp_values(v, 16, true);
            for (int q = 0; q < 16; ++q) s[q] += v[q];
        }
        for (double part : s) total += part;
    }
    const auto stop = std::chrono::steady_clock::now();
    bound_sink = total;
    return std::chrono::duration<double>(stop - start).count();
}

// The AVX-512 replica's regular path alone, in registers, on the given
// arguments (eight at a time, two registers in flight, summed in lanes):
// with the table read as the replica reads it, and with its entries'
// reads left out (a constant entry; wrong values, the same arithmetic), so
// that the two differ by the cost of reading the table. NA where the
// sources have no such path or the processor no AVX-512.
#if defined(__x86_64__) && __has_include("vector_exp_avx512.h")
#include "vector_exp_avx512.h"
#endif
// [[Rcpp::export]]
Rcpp::NumericVector exp_in_registers(Rcpp::NumericVector args, int reps) {
    Rcpp::NumericVector out = Rcpp::NumericVector::create(NA_REAL, NA_REAL);
#if defined(VELMORA_VECTOR_EXP_AVX512_H) && defined(VELMORA_EXP_REPLICAS)
    __builtin_cpu_init();
    if (!__builtin_cpu_supports("avx512f")) return out;
    const double* a = args.begin();
    const R_xlen_t n = args.size() / 16 * 16;
    using namespace velmora::exp_replica;
    out[0] = [&]() __attribute__((target("avx512f"))) {
        __m512d s0 = _mm512_setzero_pd(), s1 = _mm512_setzero_pd();
        const auto start = std::chrono::steady_clock::now();
        for (int r = 0; r < reps; ++r) {
            for (R_xlen_t i = 0; i < n; i += 16) {
                s0 = _mm512_add_pd(s0, exp8_regular(_mm512_loadu_pd(a + i)).y);
                s1 = _mm512_add_pd(s1, exp8_regular(_mm512_loadu_pd(a + i + 8)).y);
            }
        }
        const auto stop = std::chrono::steady_clock::now();
        bound_sink = _mm512_reduce_add_pd(_mm512_add_pd(s0, s1));
        return std::chrono::duration<double>(stop - start).count() / (static_cast<double>(n) * reps);
    }();
    out[1] = [&]() __attribute__((target("avx512f"))) {
        __m512d s0 = _mm512_setzero_pd();
        const __m512d tail = _mm512_set1_pd(1e-17);
        const __m512i scale_bits = _mm512_set1_epi64(0x3ff0000000000000LL);
        const auto start = std::chrono::steady_clock::now();
        for (int r = 0; r < reps; ++r) {
            for (R_xlen_t i = 0; i < n; i += 8) {
                const __m512d x = _mm512_loadu_pd(a + i);
                __m512d kd = _mm512_fmadd_pd(_mm512_set1_pd(inv_ln2_n), x, _mm512_set1_pd(shift));
                const __m512i top = _mm512_slli_epi64(_mm512_castpd_si512(kd), 45);
                kd = _mm512_sub_pd(kd, _mm512_set1_pd(shift));
                const __m512d rr = _mm512_fmadd_pd(
                    kd, _mm512_set1_pd(neg_ln2_lo_n), _mm512_fmadd_pd(kd, _mm512_set1_pd(neg_ln2_hi_n), x));
                const __m512d r2 = _mm512_mul_pd(rr, rr);
                const __m512d low = _mm512_fmadd_pd(
                    r2, _mm512_fmadd_pd(rr, _mm512_set1_pd(c3), _mm512_set1_pd(c2)), _mm512_add_pd(tail, rr));
                const __m512d tmp = _mm512_fmadd_pd(
                    _mm512_mul_pd(r2, r2), _mm512_fmadd_pd(rr, _mm512_set1_pd(c5), _mm512_set1_pd(c4)), low);
                const __m512d scale = _mm512_castsi512_pd(_mm512_add_epi64(scale_bits, top));
                s0 = _mm512_add_pd(s0, _mm512_fmadd_pd(scale, tmp, scale));
            }
        }
        const auto stop = std::chrono::steady_clock::now();
        bound_sink = _mm512_reduce_add_pd(s0);
        return std::chrono::duration<double>(stop - start).count() / (static_cast<double>(n) * reps);
    }();
#endif
    return out;
}

// [[Rcpp::export]]
std::string vector_exp_version() { return velmora::exp_version(); }

// Seconds per coordinate of a pair for inner products done as separate
// multiplies and adds at this processor's best rate: eight independent
// chains of vector adds, nothing from memory.
#if defined(__x86_64__)
#include <immintrin.h>
__attribute__((target("avx512f"))) static double arith_512(long iterations) {
    __m512d acc[8], x[8];
    for (int k = 0; k < 8; ++k) {
        acc[k] = _mm512_set1_pd(0.0);
        x[k] = _mm512_set1_pd(1e-9 * (k + 1));
    }
    const __m512d y = _mm512_set1_pd(0.999999);
    const auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < iterations; ++i) {
#pragma GCC unroll 8
        for (int k = 0; k < 8; ++k) acc[k] = _mm512_add_pd(acc[k], _mm512_mul_pd(x[k], y));
    }
    const auto stop = std::chrono::steady_clock::now();
    double s = 0.0;
    for (int k = 0; k < 8; ++k) s += _mm512_reduce_add_pd(acc[k]);
    bound_sink = s;
    return std::chrono::duration<double>(stop - start).count() / (iterations * 64.0);
}
__attribute__((target("avx2"))) static double arith_256(long iterations) {
    __m256d acc[8], x[8];
    for (int k = 0; k < 8; ++k) {
        acc[k] = _mm256_set1_pd(0.0);
        x[k] = _mm256_set1_pd(1e-9 * (k + 1));
    }
    const __m256d y = _mm256_set1_pd(0.999999);
    const auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < iterations; ++i) {
#pragma GCC unroll 8
        for (int k = 0; k < 8; ++k) acc[k] = _mm256_add_pd(acc[k], _mm256_mul_pd(x[k], y));
    }
    const auto stop = std::chrono::steady_clock::now();
    double out[4], s = 0.0;
    for (int k = 0; k < 8; ++k) {
        _mm256_storeu_pd(out, acc[k]);
        s += out[0] + out[1] + out[2] + out[3];
    }
    bound_sink = s;
    return std::chrono::duration<double>(stop - start).count() / (iterations * 32.0);
}
#endif

// [[Rcpp::export]]
double arithmetic_per_coordinate() {
#if defined(__x86_64__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f")) return arith_512(50000000L);
    if (__builtin_cpu_supports("avx2")) return arith_256(50000000L);
#endif
    return NA_REAL;
}
