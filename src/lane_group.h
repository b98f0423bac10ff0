// A group of 16 rows ("lanes") and their inner products with columns: the
// one place that knows how the circle's and S^2's fixed dimensions and the
// general dimensions form an inner product. Every pass and the scorer read
// their inner products from here.
//
// Inner products are accumulated from 0.0 in coordinate order, one rounding
// per multiply and per add, whatever the dimension and the instruction set.
#ifndef VELMORA_LANE_GROUP_H
#define VELMORA_LANE_GROUP_H

#include "lanes.h"
#include <cstddef>
#include <type_traits>

namespace velmora {

// The inner product of two columns of length d. D > 0 fixes the dimension
// at compile time (the circle and S^2, where the loop overhead would rival
// the arithmetic); D = 0 reads it from d.
template <int D>
inline double dot(const double* a, const double* b, std::ptrdiff_t d) {
    double g = 0.0;
    if constexpr (D > 0) {
        // -O2 does not unroll even a loop of two or three.
#pragma GCC unroll 4
        for (int r = 0; r < D; ++r) g = g + a[r] * b[r];
    } else {
        for (std::ptrdiff_t r = 0; r < d; ++r) g = g + a[r] * b[r];
    }
    return g;
}

// 16 rows of a fixed dimension D (2 or 3), held coordinate by coordinate in
// registers; lanes past the rows loaded are 0.0.
template <int D>
class fixed_lanes {
    static_assert(D == 2 || D == 3, "fixed dimensions are 2 and 3");

public:
    static constexpr int dimension = D;

    void load(const double* first, int rows, std::ptrdiff_t d) {
        for (int r = 0; r < D; ++r)
            for (int q = 0; q < group_lanes; ++q) xt_[r][q] = q < rows ? first[q * d + r] : 0.0;
    }

    // out[c * 16 + q] = f(<lane q, cols[c]>) for c < count, all 16 lanes:
    // the inner products and what becomes of them in one loop
    template <class F>
    void map_dots(const double* const* cols, int count, F&& f, double* out) const {
        for (int c = 0; c < count; ++c) {
            const double* const col = cols[c];
            const double a0 = col[0], a1 = col[1], a2 = D > 2 ? col[D - 1] : 0.0;
            double* const o = out + c * group_lanes;
#pragma omp simd
            for (int q = 0; q < group_lanes; ++q) {
                double z = 0.0 + xt_[0][q] * a0;
                z = z + xt_[1][q] * a1;
                if constexpr (D > 2) z = z + xt_[2][q] * a2;
                o[q] = f(z);
            }
        }
    }

    // the lanes coordinate-major, xt[r * 16 + q]
    const double* coordinates() const { return &xt_[0][0]; }

private:
    double xt_[D][group_lanes] = {};
};

// 16 rows of any dimension, coordinate-major in the thread's own scratch
// (d x 16 doubles); their inner products come from the lane microkernels.
class general_lanes {
public:
    static constexpr int dimension = 0;

    general_lanes(double* scratch, std::ptrdiff_t d) : xt_(scratch), d_(d) {}

    void load(const double* first, int rows, std::ptrdiff_t d) { to_lanes(first, rows, d, xt_); }

    template <class F>
    void map_dots(const double* const* cols, int count, F&& f, double* out) const {
        batch_dots(xt_, cols, count, d_, out);
#pragma omp simd
        for (int i = 0; i < count * group_lanes; ++i) out[i] = f(out[i]);
    }

private:
    double* xt_;
    std::ptrdiff_t d_;
};

// Doubles of lane scratch a thread needs: d x 16 in the dimensions that
// with_lanes() leaves general (all but 2 and 3).
inline std::ptrdiff_t lane_scratch(std::ptrdiff_t d) {
    return fixed_dimension(d) ? 0 : d * group_lanes;
}

// The columns a lane group's caller takes per call of map_dots(): one at a
// time in the fixed dimensions, where an inner product is a few operations
// and its value is best used at once; a batch in general dimensions, where
// the microkernels need several columns to keep their chains busy.
template <class Lanes>
constexpr int columns_per_map = Lanes::dimension > 0 ? 1 : batch_columns;

// Calls body(lanes) with the lane group for dimension d: fixed where that
// pays, general (in `scratch`) otherwise.
template <typename Body>
inline void with_lanes(std::ptrdiff_t d, double* scratch, Body&& body) {
    switch (d) {
    case 2: {
        fixed_lanes<2> lanes;
        body(lanes);
        break;
    }
    case 3: {
        fixed_lanes<3> lanes;
        body(lanes);
        break;
    }
    default: {
        general_lanes lanes(scratch, d);
        body(lanes);
        break;
    }
    }
}

}  // namespace velmora

#endif
