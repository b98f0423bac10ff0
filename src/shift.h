// The sums of a directional mean-shift step: for a moving point y and the
// data columns x_j, the kernel sum sum_j exp(c (y'x_j - 1)) and the
// kernel-weighted vector sum sum_j exp(c (y'x_j - 1)) x_j, whose direction
// is the point's next position. A pair policy of the pass driver (pass.h)
// for rows-only passes: the moving points are the rows, the data the
// columns, and nothing is credited to the columns.
//
// The sums are kept in streaming log-sum-exp form, so that they neither
// underflow (a point far from every observation at a large concentration,
// whose every kernel value would be 0) nor lose the direction: per lane
// the largest exp argument M met so far, the scaled kernel sum S and the
// scaled vector sums T_k, all relative to exp(M). A column with argument v
// takes exactly one of two branches: if v > M (false for NaN) then
// S <- S e + 1, T_k <- T_k e + x_jk and M <- v, else S <- S + e and
// T_k <- T_k + e x_jk, with e = exp(-|v - M|) in both (M - v when v rises
// above M, v - M otherwise). An argument of -Inf (a concentration so large
// that c (g - 1) overflows) is a kernel value of exactly 0 and leaves the
// lane unchanged, where -Inf - M would be NaN for M = -Inf.
//
// Row sums: M at s[q], S at s[16 + q], T_k at s[(2 + k) 16 + q]; the pass
// starts them from the rows' values given (M = -Inf, S = T_k = 0).
#ifndef VELMORA_SHIFT_H
#define VELMORA_SHIFT_H

#include "contributions.h"
#include <cmath>
#include <cstddef>
#include <limits>

namespace velmora {

// Sums: the fixed count 2 + d for d = 2, 3 (kept in registers), 0 for
// general dimensions (the rows' sums in the thread's scratch).
template <int Sums>
struct shift_sums : concentration_of_kernel {
    const double* x;       // the data, d x n, the pass's columns
    std::ptrdiff_t d;
    shift_sums(double concentration, const double* data, std::ptrdiff_t dimension)
        : concentration_of_kernel(concentration), x(data), d(dimension) {}
    static constexpr int local_sums = Sums;
    int sums() const { return static_cast<int>(d) + 2; }
    double argument(double g) const { return below_one<true>(g) * c; }
    template <bool Columns>
    void finish(double* v, int rows, std::ptrdiff_t j, double*, std::ptrdiff_t,
                double* s) const {
        // the driver instantiates the column-crediting layouts too; a
        // rows-only pass never runs them, and nothing goes to `col`
        constexpr double minus_inf = -std::numeric_limits<double>::infinity();
        // all 16 lanes in fixed-length loops (lanes past `rows` hold finite
        // values that nothing reads), so that they vectorise
        double e[group_lanes];
        bool rises[group_lanes];
        bool skip[group_lanes];
#pragma omp simd
        for (int q = 0; q < group_lanes; ++q) {
            const double m = s[q];
            rises[q] = v[q] > m;
            skip[q] = v[q] == minus_inf;
            e[q] = -std::fabs(v[q] - m);
            s[q] = rises[q] && !skip[q] ? v[q] : m;
        }
        exp_values(e, rows, cut);
        double* const sum = s + group_lanes;
#pragma omp simd
        for (int q = 0; q < group_lanes; ++q) {
            const double t = rises[q] ? sum[q] * e[q] + 1.0 : sum[q] + e[q];
            sum[q] = skip[q] ? sum[q] : t;
        }
        const double* const xj = x + j * d;
        const std::ptrdiff_t dims = Sums > 0 ? Sums - 2 : d;
        for (std::ptrdiff_t k = 0; k < dims; ++k) {
            const double xk = xj[k];
            double* const tk = s + (2 + k) * group_lanes;
#pragma omp simd
            for (int q = 0; q < group_lanes; ++q) {
                const double t = rises[q] ? tk[q] * e[q] + xk : tk[q] + e[q] * xk;
                tk[q] = skip[q] ? tk[q] : t;
            }
        }
    }
    static double seconds(std::ptrdiff_t d) { return pair_seconds("moments", d, 1); }
};

}  // namespace velmora

#endif
