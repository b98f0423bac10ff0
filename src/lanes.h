// How 16 lanes meet a column: the inner products of a group of 16 rows with
// several columns at once, in general dimensions.
//
// The lanes' rows are held coordinate-major, xt[r * 16 + q], so that one
// coordinate of a column meets all 16 lanes at once, and several columns are
// taken together: many independent chains of adds, where one row at a time
// would be a single serial chain whose add latency sets the pace. Each lane
// adds its products in coordinate order, from 0.0, one rounding per multiply
// and per add (vector multiplies and adds round each element as the scalar
// operations do; no fused multiply-add anywhere): exactly the scalar inner
// product's value.
//
// This file is the instruction-set-independent part; the microkernels live
// in lanes_plain.cpp, lanes_avx2.cpp and lanes_avx512.cpp, and the widest one
// the processor runs is chosen once, at load (choose_lanes()).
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

// The kernel sums of a lane group of the circle or S^2 (d = 2 or 3, the
// lanes coordinate-major in xt) against the columns first .. last - 1 of
// b: v(q, j) = exp(c a), a = <lane q, b_j> - 1 (taken as at most 0 when
// `clamp`), is added to the lane's running sum s[q] in increasing j and,
// when `col` is not null, to column j's sum col[j] over the lanes q < rows
// in increasing q: the order of the pass driver's sums. With `moments`,
// three sums each, v, a v and a (a v) (s[k * 16 + q], col[k * stride + j]).
// The inner products, the exp and the sums stay in registers, and a block
// of columns' sums is added in lanes after an in-register transpose, so
// that no addition waits on the one before it across the block.
struct kernel_block_task {
    const double* xt;
    int d;
    int rows;
    const double* b;
    std::ptrdiff_t first, last;
    double c;
    bool clamp, cut, moments;
    double* col;
    std::ptrdiff_t stride;
    double* s;
};
using kernel_block_fn = void (*)(const kernel_block_task&);

// Moments and the unclamped kernel come with column sums (col not null).
// The AVX-512 one (null where the build cannot make it), and the one in
// use: null unless both the lanes and the exp are AVX-512's, since it takes
// that replica's exp inline (VELMORA_VECTOR and VELMORA_EXP hold it off).
kernel_block_fn kernel_block_avx512();
kernel_block_fn kernel_block();

// The streaming log-sum-exp of a lane group of the circle or S^2 (the
// scorer's, scoring.cpp) over the columns first .. last - 1 of b: per lane
// q and column t in order, v = kg z (z = <lane q, b_t>; kg (min(z, 1) - 1)
// when `stable`), and with M[q], S[q] the running maximum and scaled sum,
// if v > M then S <- S exp(M - v) + 1 and M <- v, else S <- S + exp(v - M);
// the exp argument of either is -|v - M|. A lane whose self[q] is t (when
// `exclude`), or whose v is -Inf in the stable form, is left unchanged.
struct stream_block_task {
    const double* xt;
    int d;
    const double* b;
    std::ptrdiff_t first, last;
    double kg;
    bool stable, exclude, cut;
    const std::ptrdiff_t* self;
    double* M;
    double* S;
};
using stream_block_fn = void (*)(const stream_block_task&);
stream_block_fn stream_block_avx512();
stream_block_fn stream_block();

// Chooses the microkernel, at load (the registration function calls it,
// after choose_exp_version()).
void choose_lanes();

// The microkernel in use: "avx512", "avx2" or "plain".
const char* lanes_version();

}  // namespace velmora

#endif
