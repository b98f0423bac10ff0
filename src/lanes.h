// How 16 lanes meet a column: the inner products of a group of 16 rows with
// several columns at once, in general dimensions.
//
// The lanes' rows are held coordinate-major, xt[r * 16 + q], so that one
// coordinate of a column meets all 16 lanes at once, and several columns are
// taken together: many independent chains of adds, where one row at a time
// was a single serial chain whose add latency set the pace. Each lane still
// adds its products in coordinate order, from 0.0, one rounding per multiply
// and per add (vector multiplies and adds round each element as the scalar
// operations do; no fused multiply-add anywhere): exactly the scalar inner
// product's value.
//
// This file is the instruction-set-independent part; the microkernels live
// in lanes_plain.cpp, lanes_avx2.cpp and lanes_avx512.cpp, and the widest one
// the processor runs is chosen once, at load.
#ifndef VELMORA_LANES_H
#define VELMORA_LANES_H

#include <cstddef>

namespace velmora {

constexpr int group_lanes = 16;

// Columns taken together by batch_dots(), and coordinates per pass: a pass
// keeps 128 x 16 doubles of lanes and 16 columns' 128 coordinates (16 kB
// each) in the first-level cache, where d = 384 lanes alone (48 kB) would
// stream from the second level once per column group.
constexpr int batch_columns = 16;
constexpr std::ptrdiff_t batch_coordinates = 128;

// g[c * 16 + q] += the products of lane q and cols[c] over coordinates
// 0 .. d - 1, added in order, for c < count <= the microkernel's columns per
// call. Starting from g = 0.0 that is the inner product; starting from the
// sum over earlier coordinates it continues it, rounding for rounding.
using lane_dots_fn = void (*)(const double* xt, const double* const* cols, int count,
                              std::ptrdiff_t d, double* g);

struct lane_microkernel {
    lane_dots_fn fn;
    int columns_per_call;
    const char* name;
};

// The microkernels; those the build cannot make are null.
lane_microkernel lanes_plain();
lane_microkernel lanes_avx2();
lane_microkernel lanes_avx512();

// g[c * 16 + q] = <lane q, cols[c]> for c < count <= batch_columns, each
// lane's products added in coordinate order from 0.0 across the passes.
void batch_dots(const double* xt, const double* const* cols, int count, std::ptrdiff_t d,
                double* g);

// The first `rows` columns of the column-major d x n block at `first`,
// coordinate-major into xt (d x 16); lanes past `rows` are 0.0.
void to_lanes(const double* first, int rows, std::ptrdiff_t d, double* xt);

// The microkernel in use: "avx512", "avx2" or "plain".
const char* lanes_version();

}  // namespace velmora

#endif
