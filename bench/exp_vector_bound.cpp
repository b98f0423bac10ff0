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

// [[Rcpp::export]]
double vector_exp_per_call(Rcpp::NumericVector args, int reps) {
    const R_xlen_t n = args.size() / 16 * 16;
    std::vector<double> v(16);
    double s = 0.0;
    const auto start = std::chrono::steady_clock::now();
    for (int r = 0; r < reps; ++r) {
        for (R_xlen_t i = 0; i < n; i += 16) {
            std::copy(args.begin() + i, args.begin() + i + 16, v.begin());
            velmora::exp_values(v.data(), 16, true);
            for (int q = 0; q < 16; ++q) s += v[q];
        }
    }
    const auto stop = std::chrono::steady_clock::now();
    bound_sink = s;
    return std::chrono::duration<double>(stop - start).count() / (static_cast<double>(n) * reps);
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
