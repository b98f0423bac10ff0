// What a pair contributes to a pass: the pair policies of the pass driver
// (pass.h). A policy turns a pair's inner product g into the values that go
// into its row's and its column's sums:
//
//   double argument(double g) const      per lane, inlined into the lane loop
//   template <bool Columns>
//   void finish(double* v, int rows, std::ptrdiff_t j, double* col,
//               std::ptrdiff_t stride, double* s) const
//       v[0 .. rows - 1] holds the arguments of column j's pairs with the
//       chunk's rows; finish adds their values to column j's sums (sum k at
//       col[k * stride + j], when Columns) and to the rows' sums (sum k of
//       lane q at s[k * 16 + q]), each in lane order;
//   int sums() const                     how many sums a point has
//   static constexpr int local_sums      sums kept in registers (0: scratch)
//   double seconds(std::ptrdiff_t d)     a pair's cost (cost.h)
// and optionally, for the fixed dimensions of the circle and S^2,
//   static constexpr bool fused_columns  true where it has
//   bool fuse_columns(xt, d, rows, b, first, last, col, stride, s) const
//       the columns first .. last - 1 of b against the lane group xt, with
//       finish()'s values and order, in one microkernel; false where none
//       runs here, and the driver takes the columns one by one instead.
//
// `Clamp` policies serve the R functions, whose columns are unit vectors: an
// inner product of unit vectors is at most 1, and one that rounds above 1 (a
// duplicated observation) is taken as 1, so no kernel value exceeds its
// largest, exp(0) = 1. A NaN passes through the clamp and on into the sums.
// The registered routines of the C interface keep the unclamped arithmetic:
// their callers may pass columns that are not unit vectors.
#ifndef VELMORA_CONTRIBUTIONS_H
#define VELMORA_CONTRIBUTIONS_H

#include "cost.h"
#include "lanes.h"
#include "square_weight.h"
#include "vector_exp.h"
#include <algorithm>
#include <cstddef>

namespace velmora {

// Whether a concentration c can give exp arguments below exp's exact zero:
// kernel arguments c (g - 1) are at least -2c for unit vectors. Where it
// cannot, the plain loop runs and pays nothing.
inline bool may_underflow(double c) { return 2.0 * c > -exp_is_zero_below; }

// g - 1, clamped at 0 when Clamp (NaN stays NaN: the comparison is false).
template <bool Clamp>
inline double below_one(double g) {
    const double a = g - 1.0;
    if constexpr (Clamp) return a > 0.0 ? 0.0 : a;
    return a;
}

// Adds v[0 .. rows - 1] to column j's sum and to the rows' sums.
template <bool Columns>
inline void add_values(const double* v, int rows, std::ptrdiff_t j, double* col, double* s) {
    if constexpr (Columns) {
        double column = col[j];
        for (int q = 0; q < rows; ++q) column += v[q];
        col[j] = column;
    }
    if (rows == group_lanes) {
        // a whole lane group: a loop of fixed length, all in vector registers
#pragma omp simd
        for (int q = 0; q < group_lanes; ++q) s[q] += v[q];
    } else {
        for (int q = 0; q < rows; ++q) s[q] += v[q];
    }
}

// A kernel's concentration, and whether its exp arguments can fall below
// exp's exact zero.
struct concentration_of_kernel {
    double c;
    bool cut;
    explicit concentration_of_kernel(double concentration)
        : c(concentration), cut(may_underflow(concentration)) {}
};

// exp(c (g - 1)): the kernel sums of density estimation.
template <bool Clamp>
struct kernel_sums : concentration_of_kernel {
    using concentration_of_kernel::concentration_of_kernel;
    static constexpr int local_sums = 1;
    // The circle's and S^2's columns past a chunk, all in registers, where
    // the processor runs that microkernel (lanes.h): the same values, added
    // in the same order, as finish() column by column.
    static constexpr bool fused_columns = true;
    const kernel_block_fn block = kernel_block();
    bool fuse_columns(const double* xt, int d, int rows, const double* b, std::ptrdiff_t first,
                      std::ptrdiff_t last, double* col, std::ptrdiff_t, double* s) const {
        if (!block || (!Clamp && !col)) return false;
        block({xt, d, rows, b, first, last, c, Clamp, cut, false, col, 0, s});
        return true;
    }
    int sums() const { return 1; }
    double argument(double g) const { return below_one<Clamp>(g) * c; }
    template <bool Columns>
    void finish(double* v, int rows, std::ptrdiff_t j, double* col, std::ptrdiff_t,
                double* s) const {
        exp_values(v, rows, cut);
        add_values<Columns>(v, rows, j, col, s);
    }
    static double seconds(std::ptrdiff_t d) { return pair_seconds("kernel", d, 1); }
};

// exp(c_k (g - 1)) for several concentrations from one inner product: the
// grid of a bandwidth search in many dimensions, where the inner products
// cost far more than the exp calls. Each concentration's values are those
// of kernel_sums<true> with that concentration, bit for bit.
struct many_kernel_sums {
    const double* c;
    const bool* cut;
    int count;
    static constexpr int local_sums = 0;
    int sums() const { return count; }
    double argument(double g) const { return below_one<true>(g); }
    template <bool Columns>
    void finish(double* v, int rows, std::ptrdiff_t j, double* col, std::ptrdiff_t stride,
                double* s) const {
        double w[group_lanes];
        for (int k = 0; k < count; ++k) {
            for (int q = 0; q < rows; ++q) w[q] = v[q] * c[k];
            exp_values(w, rows, cut[k]);
            add_values<Columns>(w, rows, j, col + k * stride, s + k * group_lanes);
        }
    }
    double seconds(std::ptrdiff_t d) const { return pair_seconds("kernel", d, count); }
};

// The pair weights of the integral of a squared density (square_weight.h).
template <bool Clamp>
struct square_sums {
    const square_weight* weight;
    static constexpr int local_sums = 1;
    int sums() const { return 1; }
    double argument(double g) const {
        if constexpr (Clamp) return g > 1.0 ? 1.0 : g;
        return g;
    }
    template <bool Columns>
    void finish(double* v, int rows, std::ptrdiff_t j, double* col, std::ptrdiff_t,
                double* s) const {
        for (int q = 0; q < rows; ++q) v[q] = (*weight)(v[q]);
        add_values<Columns>(v, rows, j, col, s);
    }
    static double seconds(std::ptrdiff_t d) { return pair_seconds("square", d, 1); }
};

// The kernel's value and its first two derivatives in the concentration,
// from one exp per pair: with a = min(g, 1) - 1 and v = exp(c a), the sums
// of v, a v and a (a v). The first is kernel_sums<true>'s value bit for bit,
// so the criterion from these sums is exactly the plain leave-one-out one.
struct moment_sums : concentration_of_kernel {
    using concentration_of_kernel::concentration_of_kernel;
    static constexpr int local_sums = 3;
    // as kernel_sums' (the first sum is its value)
    static constexpr bool fused_columns = true;
    const kernel_block_fn block = kernel_block();
    bool fuse_columns(const double* xt, int d, int rows, const double* b, std::ptrdiff_t first,
                      std::ptrdiff_t last, double* col, std::ptrdiff_t stride, double* s) const {
        if (!block || !col) return false;
        block({xt, d, rows, b, first, last, c, true, cut, true, col, stride, s});
        return true;
    }
    int sums() const { return 3; }
    double argument(double g) const { return below_one<true>(g); }
    // Inlined into the lane loop, as the other policies' finish() are by
    // their size: a call per column kept the rows' 48 running sums in
    // memory, behind a call the compiler could not see through, and cost a
    // third of a kernel pair.
    template <bool Columns>
    [[gnu::always_inline]] inline void finish(double* v, int rows, std::ptrdiff_t j, double* col,
                                              std::ptrdiff_t stride, double* s) const {
        // all 16 lanes in fixed-length loops (lanes past `rows` hold finite
        // arguments whose values nothing reads), so that they vectorise
        double e[group_lanes];
#pragma omp simd
        for (int q = 0; q < group_lanes; ++q) e[q] = v[q] * c;
        exp_values(e, rows, cut);
        // a v and a (a v) are formed where they are added, in the column's
        // chains and in the rows' sums alike, rather than kept in arrays
        if constexpr (Columns) {
            double* const c0 = col + j;
            double* const c1 = col + stride + j;
            double* const c2 = col + 2 * stride + j;
            if (rows == group_lanes) {
                add_in_order<group_lanes>(v, e, group_lanes, c0, c1, c2);
            } else {
                add_in_order<0>(v, e, rows, c0, c1, c2);
            }
        }
        if (rows == group_lanes) {
#pragma omp simd
            for (int q = 0; q < group_lanes; ++q) {
                const double first = v[q] * e[q];
                s[q] += e[q];
                s[group_lanes + q] += first;
                s[2 * group_lanes + q] += v[q] * first;
            }
        } else {
            for (int q = 0; q < rows; ++q) {
                const double first = v[q] * e[q];
                s[q] += e[q];
                s[group_lanes + q] += first;
                s[2 * group_lanes + q] += v[q] * first;
            }
        }
    }
    static double seconds(std::ptrdiff_t d) { return pair_seconds("moments", d, 1); }

private:
    // The column's three sums, each receiving the lanes in order (a fixed
    // count N > 0 unrolls the three chains side by side).
    template <int N>
    [[gnu::always_inline]] static inline void add_in_order(const double* v, const double* e,
                                                           int rows, double* c0, double* c1,
                                                           double* c2) {
        double a = *c0, b = *c1, d = *c2;
        const int count = N > 0 ? N : rows;
#pragma GCC unroll 16
        for (int q = 0; q < count; ++q) {
            const double first = v[q] * e[q];
            a += e[q];
            b += first;
            d += v[q] * first;
        }
        *c0 = a;
        *c1 = b;
        *c2 = d;
    }
};

}  // namespace velmora

#endif
