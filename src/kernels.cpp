// Kernel sums on the circle and the sphere.
//
// Every floating-point operation here happens in a fixed order, so that a
// one-thread run equals a plain-R computation of the same formulas bit for
// bit. The build turns off fused multiply-add contraction (see Makevars):
// a fused a * b + c rounds once where R rounds twice.

#include "velmora.h"
#include "cpu.h"
#include "team.h"
#include "square_weight.h"
#include "vector_exp.h"
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <functional>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

namespace {

using velmora::team_size;
using velmora::thread_number;

// Work in pairs of S^2 points: a pair costs about 6 + d units of an exp
// and the inner product's d multiplications and additions.
inline double s2_pairs(double pairs, std::ptrdiff_t d) {
    return pairs * (6.0 + static_cast<double>(d)) / 9.0;
}

// R objects are allocated through this while C++ objects are alive: a
// failed allocation (R's error "cannot allocate vector") then unwinds as an
// exception, releasing every buffer and argument view on the way, and the
// entry point resumes R's error afterwards. Without it R's error would jump
// straight past the destructors and leak them.
template <typename Alloc>
SEXP allocate_in_r(Alloc alloc) {
    return Rcpp::unwindProtect(std::function<SEXP(void)>(alloc));
}

// Inner product accumulated from 0.0 in row order, one rounding per
// multiply and per add. D > 0 fixes the dimension at compile time (the
// circle and S^2, where the loop overhead would rival the arithmetic);
// D = 0 reads it from d.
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

// Runs body.template operator()<D>() with the dimension fixed where that
// pays.
template <typename Body>
inline void with_dimension(std::ptrdiff_t d, Body&& body) {
    switch (d) {
    case 2: body(std::integral_constant<int, 2>()); break;
    case 3: body(std::integral_constant<int, 3>()); break;
    default: body(std::integral_constant<int, 0>()); break;
    }
}

#if defined(__GNUC__)
#define VELMORA_NOINLINE __attribute__((noinline))
#else
#define VELMORA_NOINLINE
#endif

// ---------------------------------------------------------------------------
// Inner products of a group of 16 lanes in general dimensions.
//
// The lanes' rows are held coordinate-major, xt[r * 16 + q], so that one
// coordinate of a column meets all 16 lanes at once, and several columns
// are taken together: many independent chains of adds, where one row at a
// time was a single serial chain whose add latency set the pace. Each lane
// still adds its products in coordinate order, from 0.0, one rounding per
// multiply and per add (vector multiplies and adds round each element as
// the scalar operations do; no fused multiply-add anywhere): exactly
// dot()'s value. Versions for AVX-512 (four columns at a time) and AVX2
// (two) are chosen at load when the processor has them.
constexpr int group_lanes = 16;

// g[c * 16 + q] += the products of lane q and cols[c] over coordinates
// 0 .. d - 1, added in order, for c < count <= columns_per_call. Starting
// from g = 0.0 that is the inner product; starting from the sum over
// earlier coordinates it continues it, rounding for rounding.
using lane_dots_fn = void (*)(const double* xt, const double* const* cols, int count,
                              std::ptrdiff_t d, double* g);

void lane_dots_plain(const double* xt, const double* const* cols, int count,
                     std::ptrdiff_t d, double* g) {
    for (int c = 0; c < count; ++c) {
        double acc[group_lanes];
        for (int q = 0; q < group_lanes; ++q) acc[q] = g[c * group_lanes + q];
        for (std::ptrdiff_t r = 0; r < d; ++r) {
            const double a = cols[c][r];
            const double* const row = xt + r * group_lanes;
#pragma omp simd
            for (int q = 0; q < group_lanes; ++q) acc[q] = acc[q] + row[q] * a;
        }
        for (int q = 0; q < group_lanes; ++q) g[c * group_lanes + q] = acc[q];
    }
}

#ifdef VELMORA_X86
#include <immintrin.h>

template <int C>
__attribute__((target("avx512f"))) inline void lane_dots_512_body(
    const double* xt, const double* const* cols, std::ptrdiff_t d, double* g) {
    __m512d lo[C], hi[C];
#pragma GCC unroll 4
    for (int c = 0; c < C; ++c) {
        lo[c] = _mm512_loadu_pd(g + c * group_lanes);
        hi[c] = _mm512_loadu_pd(g + c * group_lanes + 8);
    }
    for (std::ptrdiff_t r = 0; r < d; ++r) {
        const __m512d row_lo = _mm512_loadu_pd(xt + r * group_lanes);
        const __m512d row_hi = _mm512_loadu_pd(xt + r * group_lanes + 8);
#pragma GCC unroll 4
        for (int c = 0; c < C; ++c) {
            const __m512d a = _mm512_set1_pd(cols[c][r]);
            lo[c] = _mm512_add_pd(lo[c], _mm512_mul_pd(row_lo, a));
            hi[c] = _mm512_add_pd(hi[c], _mm512_mul_pd(row_hi, a));
        }
    }
#pragma GCC unroll 4
    for (int c = 0; c < C; ++c) {
        _mm512_storeu_pd(g + c * group_lanes, lo[c]);
        _mm512_storeu_pd(g + c * group_lanes + 8, hi[c]);
    }
}

__attribute__((target("avx512f"))) void lane_dots_512(const double* xt, const double* const* cols,
                                                      int count, std::ptrdiff_t d, double* g) {
    switch (count) {
    case 4: lane_dots_512_body<4>(xt, cols, d, g); break;
    case 3: lane_dots_512_body<3>(xt, cols, d, g); break;
    case 2: lane_dots_512_body<2>(xt, cols, d, g); break;
    default: lane_dots_512_body<1>(xt, cols, d, g); break;
    }
}

template <int C>
__attribute__((target("avx2"))) inline void lane_dots_256_body(
    const double* xt, const double* const* cols, std::ptrdiff_t d, double* g) {
    __m256d acc[C][4];
#pragma GCC unroll 4
    for (int c = 0; c < C; ++c)
#pragma GCC unroll 4
        for (int k = 0; k < 4; ++k) acc[c][k] = _mm256_loadu_pd(g + c * group_lanes + 4 * k);
    for (std::ptrdiff_t r = 0; r < d; ++r) {
        const double* const row = xt + r * group_lanes;
        __m256d x[4];
#pragma GCC unroll 4
        for (int k = 0; k < 4; ++k) x[k] = _mm256_loadu_pd(row + 4 * k);
#pragma GCC unroll 4
        for (int c = 0; c < C; ++c) {
            const __m256d a = _mm256_set1_pd(cols[c][r]);
#pragma GCC unroll 4
            for (int k = 0; k < 4; ++k) acc[c][k] = _mm256_add_pd(acc[c][k], _mm256_mul_pd(x[k], a));
        }
    }
#pragma GCC unroll 4
    for (int c = 0; c < C; ++c)
#pragma GCC unroll 4
        for (int k = 0; k < 4; ++k) _mm256_storeu_pd(g + c * group_lanes + 4 * k, acc[c][k]);
}

__attribute__((target("avx2"))) void lane_dots_256(const double* xt, const double* const* cols,
                                                   int count, std::ptrdiff_t d, double* g) {
    if (count == 2) {
        lane_dots_256_body<2>(xt, cols, d, g);
    } else {
        lane_dots_256_body<1>(xt, cols, d, g);
    }
}
#endif

struct lane_dots_choice {
    lane_dots_fn fn;
    int columns_per_call;
};

// The widest version the processor has and VELMORA_VECTOR allows (cpu.h),
// so that the tests can compare every version on one machine.
lane_dots_choice choose_lane_dots() {
#ifdef VELMORA_X86
    if (velmora::vector_allowed(velmora::vector_isa::avx512)) return {lane_dots_512, 4};
    if (velmora::vector_allowed(velmora::vector_isa::avx2)) return {lane_dots_256, 2};
#endif
    return {lane_dots_plain, 1};
}

const lane_dots_choice lane_dots = choose_lane_dots();

// Columns taken together by batch_dots(), and coordinates per pass: a pass
// keeps 128 x 16 doubles of lanes and 16 columns' 128 coordinates (16 kB
// each) in the first-level cache, where d = 384 lanes alone (48 kB) would
// stream from the second level once per column group.
constexpr int batch_columns = 16;
constexpr std::ptrdiff_t batch_coordinates = 128;

// g[c * 16 + q] = <lane q, cols[c]> for c < count <= batch_columns, each
// lane's products added in coordinate order from 0.0 across the passes.
void batch_dots(const double* xt, const double* const* cols, int count, std::ptrdiff_t d,
                double* g) {
    for (int i = 0; i < count * group_lanes; ++i) g[i] = 0.0;
    const int width = lane_dots.columns_per_call;
    const double* part[batch_columns];
    for (std::ptrdiff_t r0 = 0; r0 < d; r0 += batch_coordinates) {
        const std::ptrdiff_t len = std::min(batch_coordinates, d - r0);
        for (int c = 0; c < count; ++c) part[c] = cols[c] + r0;
        for (int c0 = 0; c0 < count; c0 += width) {
            lane_dots.fn(xt + r0 * group_lanes, part + c0, std::min(width, count - c0), len,
                         g + c0 * group_lanes);
        }
    }
}

// The first `rows` columns of the column-major d x n block at `first`,
// coordinate-major into xt (d x 16); lanes past `rows` are 0.0.
void to_lanes(const double* first, int rows, std::ptrdiff_t d, double* xt) {
    for (std::ptrdiff_t r = 0; r < d; ++r) {
        for (int q = 0; q < group_lanes; ++q)
            xt[r * group_lanes + q] = q < rows ? first[q * d + r] : 0.0;
    }
}

// Below velmora::exp_is_zero_below, exp(x) is exactly 0.0. The C library
// reaches that zero through a slow special path (about 3 times the cost of
// an ordinary call), which a kernel at a narrow bandwidth takes for most of
// its distant pairs.
using velmora::exp_is_zero_below;

// Whether a concentration c can give exp arguments below that: kernel
// arguments c (g - 1) and the scorer's -|v - M| are at least -2c for unit
// vectors. Where it cannot, the plain loop runs and pays nothing.
inline bool may_underflow(double c) { return 2.0 * c > -exp_is_zero_below; }

// v[q] <- exp(v[q]), with exp's exact 0.0 given directly below the
// threshold when `cut` is set (NaN compares false and still goes to exp):
// several arguments at a time, bit for bit the C library's exp
// (vector_exp.h). Kept out of line, so that the callers' loop state stays
// in registers around it.
VELMORA_NOINLINE void exp_in_place(double* v, int count, bool cut) {
    velmora::exp_values(v, count, cut);
}

// What a pair contributes, from its inner product g: an argument formed
// lane by lane (inlined into the lane-wise loops), then the values of a
// group of lanes at once. `cost` is a pair's work in units of an exp, for
// the team size.

// exp(c (g - 1)): the kernel sums of density estimation.
struct exp_kernel {
    double c;
    bool cut;
    explicit exp_kernel(double concentration)
        : c(concentration), cut(may_underflow(concentration)) {}
    double argument(double g) const { return (g - 1.0) * c; }
    void values(double* v, int count) const { exp_in_place(v, count, cut); }
    static constexpr double cost = 1.0;
};

// The pair weights of the integral of a squared density (square_weight.h).
struct square_kernel {
    const velmora::square_weight* weight;
    double argument(double g) const { return g; }
    void values(double* v, int count) const {
        for (int q = 0; q < count; ++q) v[q] = (*weight)(v[q]);
    }
    static constexpr double cost = 4.0;
};

// ---------------------------------------------------------------------------
// Leave-one-out kernel sums.

// Rows i handed out together; the worksharing loop runs over these chunks.
constexpr std::ptrdiff_t row_chunk = 16;

// The rows of a chunk (columns chunk, chunk + d, ... of a column-major
// matrix; `rows` of them, at most 16) against the columns j0 .. j1 - 1 of
// `cols`. Column j's entry of col_sums receives v(q, j) in increasing q, and
// row q's running sum s[q] receives v(q, j) in increasing j: the order of
// the plain row-by-row loop. Per column: the arguments first, the exp calls
// next (out of line), the sums last; with the dimension fixed the arguments
// and the row sums are computed for all 16 lanes at once (elementwise, so
// every value rounds as it would alone), and lanes past `rows` compute
// values that nothing reads.
//
// In general dimensions the chunk's rows go to `scratch` (d x 16 doubles of
// the thread's own) coordinate-major, and batches of columns meet all the
// lanes at once (batch_dots); the columns are still finished one after the
// other, in increasing j.
template <int D, typename Kernel>
void chunk_against_columns(const double* chunk, int rows, const double* cols,
                           std::ptrdiff_t d, std::ptrdiff_t j0, std::ptrdiff_t j1,
                           const Kernel& kernel, double* col_sums, double* row_sums,
                           double* scratch) {
    constexpr int lanes = static_cast<int>(row_chunk);
    double v[lanes];
    // The running row sums live in a local array for the loop, so that the
    // compiler knows no store to them changes the data it reads.
    double s[lanes];
    for (int q = 0; q < lanes; ++q) s[q] = row_sums[q];
    // The chunk's rows, coordinate by coordinate, for the lane-wise loops.
    static_assert(D == 0 || D == 2 || D == 3, "fixed dimensions are 2 and 3");
    constexpr int dims = D > 0 ? D : 1;
    double xt[dims][lanes] = {};
    if constexpr (D > 0) {
        for (int q = 0; q < rows; ++q)
            for (int r = 0; r < D; ++r) xt[r][q] = chunk[q * d + r];
    }

    // Column j's values v[0 .. rows - 1] into its sum and the rows' sums.
    auto finish = [&](std::ptrdiff_t j) {
        kernel.values(v, rows);
        double column = col_sums[j];
        for (int q = 0; q < rows; ++q) column += v[q];
        col_sums[j] = column;
        if constexpr (D > 0) {
#pragma omp simd
            for (int q = 0; q < lanes; ++q) s[q] += v[q];
        } else {
            for (int q = 0; q < rows; ++q) s[q] += v[q];
        }
    };

    if constexpr (D > 0) {
        for (std::ptrdiff_t j = j0; j < j1; ++j) {
            const double* const xj = cols + j * d;
            // D is 2 or 3 here; written out so that the loop runs across
            // the lanes and the sum over coordinates keeps its order.
            const double a0 = xj[0], a1 = xj[1], a2 = D > 2 ? xj[2] : 0.0;
#pragma omp simd
            for (int q = 0; q < lanes; ++q) {
                double g = 0.0 + xt[0][q] * a0;
                g = g + xt[1][q] * a1;
                if constexpr (D > 2) g = g + xt[2][q] * a2;
                v[q] = kernel.argument(g);
            }
            finish(j);
        }
    } else {
        static_assert(lanes == group_lanes, "a chunk is one lane group");
        to_lanes(chunk, rows, d, scratch);
        double g[batch_columns * group_lanes];
        const double* pick[batch_columns];
        for (std::ptrdiff_t j = j0; j < j1; j += batch_columns) {
            const int count = static_cast<int>(std::min<std::ptrdiff_t>(batch_columns, j1 - j));
            for (int c = 0; c < count; ++c) pick[c] = cols + (j + c) * d;
            batch_dots(scratch, pick, count, d, g);
            for (int c = 0; c < count; ++c) {
                for (int q = 0; q < rows; ++q) v[q] = kernel.argument(g[c * group_lanes + q]);
                finish(j + c);
            }
        }
    }
    for (int q = 0; q < lanes; ++q) row_sums[q] = s[q];
}

// One row of `length` doubles per thread of a team, all 0.0 at the start,
// each padded to whole cache lines so that two threads never write the
// same line. 64-bit sizes.
struct thread_rows {
    std::ptrdiff_t stride;
    std::vector<double> data;
    thread_rows(int team, std::ptrdiff_t length)
        : stride((length + 7) / 8 * 8),
          data(static_cast<std::size_t>(team) * static_cast<std::size_t>(stride), 0.0) {}
    double* row(int t) { return data.data() + static_cast<std::ptrdiff_t>(t) * stride; }
    // out[i] = (entry first + i of every row, added from 0.0 in thread
    // order) * factor
    void sum_into(double* out, std::ptrdiff_t length, int team, double factor,
                  std::ptrdiff_t first = 0) const {
        for (std::ptrdiff_t i = 0; i < length; ++i) {
            double a = 0.0;
            for (int t = 0; t < team; ++t)
                a += data[static_cast<std::size_t>(t * stride + first + i)];
            out[i] = a * factor;
        }
    }
};

// Doubles of lane scratch a thread needs: d x 16 in the dimensions that
// with_dimension() leaves general (all but 2 and 3).
inline std::ptrdiff_t lane_scratch(std::ptrdiff_t d) {
    return d == 2 || d == 3 ? 0 : d * group_lanes;
}

// Iterations i0 .. i1 - 1 of the pair loop, for one thread. The chunk's rows
// meet every later column j together, so column j is read once and its
// partial sum updated once per chunk instead of once per row, and the
// chunk's exp calls are independent of one another. The order of every
// addition is that of the plain row-by-row loop: column j still receives
// v(i, j) in increasing i, and row i's running sum s[i] still collects
// v(i, j) in increasing j and is added to its column after all v(k, i),
// k < i.
template <int D, typename Kernel>
void loo_chunk(const double* xp, std::ptrdiff_t d, std::ptrdiff_t n, const Kernel& kernel,
               std::ptrdiff_t i0, std::ptrdiff_t i1, double* row, double* scratch) {
    constexpr int lanes = static_cast<int>(row_chunk);
    const int rows = static_cast<int>(i1 - i0);
    double s[lanes] = {};
    double v[lanes];

    // Columns inside the chunk: row i meets only the columns after it.
    for (std::ptrdiff_t j = i0 + 1; j < std::min(i1, n); ++j) {
        const double* const xj = xp + j * d;
        const int upto = static_cast<int>(j - i0);
        for (int q = 0; q < upto; ++q) v[q] = kernel.argument(dot<D>(xp + (i0 + q) * d, xj, d));
        kernel.values(v, upto);
        double column = row[j];
        for (int q = 0; q < upto; ++q) {
            column += v[q];
            s[q] += v[q];
        }
        row[j] = column;
    }

    // Columns past the chunk meet all of its rows.
    chunk_against_columns<D>(xp + i0 * d, rows, xp, d, i1, n, kernel, row, s, scratch);
    for (int q = 0; q < rows; ++q) row[i0 + q] += s[q];
}

// factor * sum over j != i of the kernel's value for the pair (i, j), each
// unordered pair evaluated once and credited to both columns. Each thread
// adds into its own row of `partial`; the rows are summed in thread order
// afterwards.
template <typename Kernel>
Rcpp::NumericVector pairwise_sums(const Rcpp::NumericMatrix& x, const Kernel& kernel,
                                  double factor, int threads) {
    const std::ptrdiff_t d = x.nrow();
    const std::ptrdiff_t n = x.ncol();
    const int team = team_size(threads, Kernel::cost * s2_pairs(0.5 * static_cast<double>(n) *
                                                                static_cast<double>(n - 1), d));
    // The result first, while no buffer of ours exists.
    Rcpp::NumericVector result(allocate_in_r([n] { return Rf_allocVector(REALSXP, n); }));
    thread_rows partial(team, n);
    thread_rows scratch(team, lane_scratch(d));
    const double* const xp = x.begin();
    // Iterations i = 0 .. n - 2 in chunks of 16, each chunk to whichever
    // thread asks next: the dynamic schedule with chunk size 16.
    const std::ptrdiff_t iterations = n > 1 ? n - 1 : 0;
    const std::ptrdiff_t chunks = (iterations + row_chunk - 1) / row_chunk;

#pragma omp parallel num_threads(team) default(none) \
    shared(xp, partial, scratch, d, n, kernel, iterations, chunks)
    {
        double* const row = partial.row(thread_number());
        double* const lanes = scratch.row(thread_number());
        with_dimension(d, [&](auto dim) {
            constexpr int D = decltype(dim)::value;
#pragma omp for schedule(dynamic, 1) nowait
            for (std::ptrdiff_t chunk = 0; chunk < chunks; ++chunk) {
                const std::ptrdiff_t i0 = chunk * row_chunk;
                loo_chunk<D>(xp, d, n, kernel, i0, std::min(i0 + row_chunk, iterations), row,
                             lanes);
            }
        });
    }

    partial.sum_into(result.begin(), n, team, factor);
    return result;
}

// ---------------------------------------------------------------------------
// Cross sums between two sets of observations.

// An R list of two elements named `first` and `second`, both NULL yet. The
// results are built with R's API alone, so that they can be allocated
// under unwind protection.
SEXP new_named_pair(const char* first, const char* second) {
    SEXP out = PROTECT(Rf_allocVector(VECSXP, 2));
    SEXP names = PROTECT(Rf_allocVector(STRSXP, 2));
    SET_STRING_ELT(names, 0, Rf_mkChar(first));
    SET_STRING_ELT(names, 1, Rf_mkChar(second));
    Rf_setAttrib(out, R_NamesSymbol, names);
    UNPROTECT(2);
    return out;
}

// list(rows = numeric(n_a), cols = numeric(n_b))
SEXP new_cross_result(std::ptrdiff_t n_a, std::ptrdiff_t n_b) {
    SEXP out = PROTECT(new_named_pair("rows", "cols"));
    SET_VECTOR_ELT(out, 0, Rf_allocVector(REALSXP, static_cast<R_xlen_t>(n_a)));
    SET_VECTOR_ELT(out, 1, Rf_allocVector(REALSXP, static_cast<R_xlen_t>(n_b)));
    UNPROTECT(1);
    return out;
}

// One pass over the n_a * n_b pairs of columns of a and b: row i's sum of
// the kernel's values over j, and column j's over i. The rows of a are
// handed out in chunks of 16 on the dynamic schedule; each chunk's row
// sums go straight to the result (one chunk owns each row), the column
// sums to the thread's own row of a partial-sum buffer, which are added
// in thread order afterwards. With one thread every sum is accumulated
// from 0.0 in increasing index order.
template <typename Kernel>
Rcpp::List cross_sums(const Rcpp::NumericMatrix& a, const Rcpp::NumericMatrix& b,
                      const Kernel& kernel, int threads) {
    const std::ptrdiff_t d = a.nrow();
    const std::ptrdiff_t n_a = a.ncol();
    const std::ptrdiff_t n_b = b.ncol();
    if (b.nrow() != d) Rcpp::stop("a and b must have the same dimension");
    const int team = team_size(threads, Kernel::cost * s2_pairs(static_cast<double>(n_a) *
                                                                static_cast<double>(n_b), d));

    const Rcpp::List out(allocate_in_r([n_a, n_b] { return new_cross_result(n_a, n_b); }));
    double* const rows = REAL(VECTOR_ELT(out, 0));
    double* const cols = REAL(VECTOR_ELT(out, 1));

    thread_rows partial(team, n_b);
    thread_rows scratch(team, lane_scratch(d));
    const double* const ap = a.begin();
    const double* const bp = b.begin();
    const std::ptrdiff_t chunks = (n_a + row_chunk - 1) / row_chunk;

#pragma omp parallel num_threads(team) default(none) \
    shared(ap, bp, partial, scratch, rows, d, n_a, n_b, kernel, chunks)
    {
        double* const col_sums = partial.row(thread_number());
        double* const lanes = scratch.row(thread_number());
        with_dimension(d, [&](auto dim) {
            constexpr int D = decltype(dim)::value;
#pragma omp for schedule(dynamic, 1) nowait
            for (std::ptrdiff_t chunk = 0; chunk < chunks; ++chunk) {
                const std::ptrdiff_t i0 = chunk * row_chunk;
                const int count = static_cast<int>(std::min(row_chunk, n_a - i0));
                double s[row_chunk] = {};
                chunk_against_columns<D>(ap + i0 * d, count, bp, d, 0, n_b, kernel, col_sums, s,
                                         lanes);
                for (int q = 0; q < count; ++q) rows[i0 + q] = s[q];
            }
        });
    }

    partial.sum_into(cols, n_b, team, 1.0);
    return out;
}

// ---------------------------------------------------------------------------
// Leave-one-out sums for several concentrations from one set of inner
// products: the grid of a bandwidth search in many dimensions, where the
// inner products cost far more than the exp calls. Each concentration's
// sums are formed exactly as a separate call of pairwise_sums forms them
// (the same chunks, the same lane-wise inner products, the same order of
// every addition), so with one thread they are the same bits.

struct many_problem {
    const double* xp;
    std::ptrdiff_t d, n;
    const double* c;       // the concentrations
    int count;             // how many
};

// Iterations i0 .. i1 - 1 of the pair loop for every concentration; row
// holds the thread's partial sums, concentration k's at row + k * stride;
// work holds d * 16 + 2 * count * 16 doubles of the thread's own.
void many_chunk(const many_problem& p, std::ptrdiff_t i0, std::ptrdiff_t i1, double* row,
                std::ptrdiff_t stride, double* work) {
    const std::ptrdiff_t d = p.d, n = p.n;
    const int rows = static_cast<int>(i1 - i0);
    double* const xt = work;
    double* const s = work + d * group_lanes;          // count x 16 running row sums
    double* const v = s + p.count * group_lanes;       // 16 values
    for (int q = 0; q < p.count * group_lanes; ++q) s[q] = 0.0;
    double g[batch_columns * group_lanes];

    // v for concentration k from the inner products g[0 .. lanes - 1], into
    // column j's sum and the rows' sums
    auto finish = [&](const double* gj, int lanes, std::ptrdiff_t j) {
        for (int k = 0; k < p.count; ++k) {
            for (int q = 0; q < lanes; ++q) v[q] = (gj[q] - 1.0) * p.c[k];
            exp_in_place(v, lanes, may_underflow(p.c[k]));
            double* const col = row + k * stride;
            double* const sk = s + k * group_lanes;
            double column = col[j];
            for (int q = 0; q < lanes; ++q) column += v[q];
            col[j] = column;
            for (int q = 0; q < lanes; ++q) sk[q] += v[q];
        }
    };

    // Columns inside the chunk: row i meets only the columns after it.
    for (std::ptrdiff_t j = i0 + 1; j < std::min(i1, n); ++j) {
        const int upto = static_cast<int>(j - i0);
        for (int q = 0; q < upto; ++q) g[q] = dot<0>(p.xp + (i0 + q) * d, p.xp + j * d, d);
        finish(g, upto, j);
    }
    // Columns past the chunk meet all of its rows.
    to_lanes(p.xp + i0 * d, rows, d, xt);
    const double* pick[batch_columns];
    for (std::ptrdiff_t j = i1; j < n; j += batch_columns) {
        const int cols = static_cast<int>(std::min<std::ptrdiff_t>(batch_columns, n - j));
        for (int c = 0; c < cols; ++c) pick[c] = p.xp + (j + c) * d;
        batch_dots(xt, pick, cols, d, g);
        for (int c = 0; c < cols; ++c) finish(g + c * group_lanes, rows, j + c);
    }
    for (int k = 0; k < p.count; ++k)
        for (int q = 0; q < rows; ++q) row[k * stride + i0 + q] += s[k * group_lanes + q];
}

// An n x count matrix: column k holds sum over j != i of
// exp(c_k (<x_i, x_j> - 1)) for every i.
Rcpp::NumericMatrix many_loo_sums(const Rcpp::NumericMatrix& x, const Rcpp::NumericVector& conc,
                                  int threads) {
    const std::ptrdiff_t d = x.nrow();
    const std::ptrdiff_t n = x.ncol();
    if (conc.size() > 1024) Rcpp::stop("at most 1024 concentrations at once");
    const int count = static_cast<int>(conc.size());
    const double pairs = 0.5 * static_cast<double>(n) * static_cast<double>(n - 1);
    const int team = team_size(threads, pairs * (6.0 * count + static_cast<double>(d)) / 9.0);
    const Rcpp::NumericMatrix result(allocate_in_r([n, count] {
        return Rf_allocMatrix(REALSXP, static_cast<int>(n), count);
    }));
    const std::vector<double> c(conc.begin(), conc.end());
    const std::ptrdiff_t stride = (n + 7) / 8 * 8;
    thread_rows partial(team, stride * count);
    thread_rows work(team, d * group_lanes + 2 * static_cast<std::ptrdiff_t>(count) * group_lanes);
    const many_problem problem{x.begin(), d, n, c.data(), count};
    const std::ptrdiff_t iterations = n > 1 ? n - 1 : 0;
    const std::ptrdiff_t chunks = (iterations + row_chunk - 1) / row_chunk;

#pragma omp parallel num_threads(team) default(none) \
    shared(problem, partial, work, stride, iterations, chunks)
    {
        double* const row = partial.row(thread_number());
        double* const mine = work.row(thread_number());
#pragma omp for schedule(dynamic, 1) nowait
        for (std::ptrdiff_t chunk = 0; chunk < chunks; ++chunk) {
            const std::ptrdiff_t i0 = chunk * row_chunk;
            many_chunk(problem, i0, std::min(i0 + row_chunk, iterations), row, stride, mine);
        }
    }

    // each concentration's partial rows, added in thread order
    double* const out = REAL(result);
    for (int k = 0; k < count; ++k) partial.sum_into(out + k * n, n, team, 1.0, k * stride);
    return result;
}

// ---------------------------------------------------------------------------
// Kernel discriminant scoring.

// New observations scored between two interrupt checks.
constexpr std::ptrdiff_t score_block = 4096;

struct grouped_training {
    std::vector<int> offsets;   // k + 1; group g holds columns offsets[g-1] .. offsets[g]-1
    std::vector<double> data;   // d x n, columns stably sorted by label
};

// Labels are tested in column order before anything is allocated.
void check_labels(const Rcpp::IntegerVector& ina, int k) {
    const int* const label = ina.begin();
    const R_xlen_t n = ina.size();
    for (R_xlen_t t = 0; t < n; ++t) {
        if (label[t] < 1 || label[t] > k) Rcpp::stop("labels in ina must lie in 1..k");
    }
}

// Stable counting sort of the columns of y by label (already checked).
grouped_training group_by_label(const Rcpp::NumericMatrix& y,
                                const Rcpp::IntegerVector& ina, int k) {
    const std::ptrdiff_t d = y.nrow();
    const std::ptrdiff_t n = y.ncol();
    const int* const label = ina.begin();
    grouped_training out;
    out.offsets.assign(static_cast<std::size_t>(k) + 1, 0);
    for (std::ptrdiff_t t = 0; t < n; ++t) ++out.offsets[label[t]];
    for (int g = 1; g <= k; ++g) out.offsets[g] += out.offsets[g - 1];

    out.data.resize(static_cast<std::size_t>(d) * static_cast<std::size_t>(n));
    std::vector<int> cursor(out.offsets.begin(), out.offsets.end() - 1);
    const double* const yp = y.begin();
    for (std::ptrdiff_t t = 0; t < n; ++t) {
        const std::ptrdiff_t col = cursor[label[t] - 1]++;
        std::copy(yp + t * d, yp + (t + 1) * d, out.data.begin() + col * d);
    }
    return out;
}

struct scoring_problem {
    const double* ynew;
    const double* grouped;
    const int* offsets;
    const double* kappa;
    const double* cons;
    std::ptrdiff_t d, m;
    int k;
    double* score;   // m x k, column-major
    int* cls;        // m
};

// New observations scored side by side: each training column is read once
// for all of them, and their exp calls are independent of one another.
constexpr int score_lanes = 16;

// Scores new observations lo .. lo + count - 1 against every group with a
// streaming log-sum-exp: M is the running maximum of kappa * z, S the sum of
// exp(v - M). Each observation has its own M and S and meets the group's
// columns in grouped order, exactly as if it were scored alone; the lanes
// only share the reading of each training column. The comparisons are
// strict, so ties go to the lower label and a NaN never becomes the maximum
// or the winner.
//
// Per training column: the products and exp arguments for all lanes, the
// exp calls out of line (several columns per call), then the updates, each
// lane taking exactly one of the two branches (a select, so the loop runs
// across the lanes). The exp
// argument of either branch is -|v - M|: M - v when v rises above M, v - M
// otherwise; a - b and -(b - a) are the same double, NaN stays NaN and
// infinities keep their meaning. With the dimension fixed, lanes past
// `count` hold zeros and compute values that nothing reads.
//
// In general dimensions the group's new observations go to `scratch`
// coordinate-major, and their inner products with several training columns
// come from batch_dots(); the columns are then taken in order.
template <int D>
void score_lanes_of(const scoring_problem& p, std::ptrdiff_t lo, int count, double* scratch) {
    constexpr int lanes = score_lanes;
    const double minus_inf = -std::numeric_limits<double>::infinity();
    const std::ptrdiff_t d = p.d;

    constexpr int dims = D > 0 ? D : 1;
    double yt_lane[dims][lanes] = {};
    if constexpr (D > 0) {
        for (int q = 0; q < count; ++q)
            for (int r = 0; r < D; ++r) yt_lane[r][q] = p.ynew[(lo + q) * d + r];
    } else {
        static_assert(lanes == group_lanes, "a scoring group is one lane group");
        to_lanes(p.ynew + lo * d, count, d, scratch);
    }

    double best[lanes];
    int winner[lanes];
    for (int q = 0; q < lanes; ++q) {
        best[q] = minus_inf;
        winner[q] = 1;
    }
    for (int g = 1; g <= p.k; ++g) {
        const double kg = p.kappa[g - 1];
        const bool cut = may_underflow(std::fabs(kg));
        double M[lanes], S[lanes];
        for (int q = 0; q < lanes; ++q) {
            M[q] = minus_inf;
            S[q] = 0.0;
        }
        // Training columns go through in batches of four, so that one exp
        // call serves 64 arguments: `stage` takes a column's products z, its
        // values v, the maximum before it (mp) and exp's argument -|v - mp|,
        // and moves the maximum on, which needs no exp; `commit` then runs
        // exp over the batch and updates the sums column by column. Each
        // lane's operations are those of one column at a time, in order.
        constexpr int batch = 4;
        double vb[batch][lanes], mp[batch][lanes], eb[batch][lanes];
        auto stage = [&](int c, const double* z) {
#pragma omp simd
            for (int q = 0; q < lanes; ++q) {
                const double v = kg * z[q];
                vb[c][q] = v;
                mp[c][q] = M[q];
                eb[c][q] = -std::fabs(v - M[q]);
                M[q] = v > M[q] ? v : M[q];
            }
        };
        auto commit = [&](int cols) {
            // padded lanes hold finite values that nothing reads
            exp_in_place(&eb[0][0], cols * lanes, cut);
            for (int c = 0; c < cols; ++c) {
#pragma omp simd
                for (int q = 0; q < lanes; ++q) {
                    const bool rises = vb[c][q] > mp[c][q];
                    const double scaled = S[q] * eb[c][q] + 1.0;
                    const double added = S[q] + eb[c][q];
                    S[q] = rises ? scaled : added;
                }
            }
        };
        const std::ptrdiff_t first = p.offsets[g - 1], last = p.offsets[g];
        if constexpr (D > 0) {
            double z[lanes];
            for (std::ptrdiff_t t = first; t < last; t += batch) {
                const int cols = static_cast<int>(std::min<std::ptrdiff_t>(batch, last - t));
                for (int c = 0; c < cols; ++c) {
                    const double* const yt = p.grouped + (t + c) * d;
                    const double a0 = yt[0], a1 = yt[1], a2 = D > 2 ? yt[D - 1] : 0.0;
#pragma omp simd
                    for (int q = 0; q < lanes; ++q) {
                        double zq = 0.0 + yt_lane[0][q] * a0;
                        zq = zq + yt_lane[1][q] * a1;
                        if constexpr (D > 2) zq = zq + yt_lane[2][q] * a2;
                        z[q] = zq;
                    }
                    stage(c, z);
                }
                commit(cols);
            }
        } else {
            double z[batch_columns * group_lanes];
            const double* pick[batch_columns];
            for (std::ptrdiff_t t = first; t < last; t += batch_columns) {
                const int cols = static_cast<int>(std::min<std::ptrdiff_t>(batch_columns, last - t));
                for (int c = 0; c < cols; ++c) pick[c] = p.grouped + (t + c) * d;
                batch_dots(scratch, pick, cols, d, z);
                for (int c0 = 0; c0 < cols; c0 += batch) {
                    const int part = std::min(batch, cols - c0);
                    for (int c = 0; c < part; ++c) stage(c, z + (c0 + c) * group_lanes);
                    commit(part);
                }
            }
        }
        double* const column = p.score + static_cast<std::ptrdiff_t>(g - 1) * p.m;
        for (int q = 0; q < count; ++q) {
            const double sc = std::log(S[q]) + (M[q] + p.cons[g - 1]);
            column[lo + q] = sc;
            if (sc > best[q]) {
                best[q] = sc;
                winner[q] = g;
            }
        }
    }
    for (int q = 0; q < count; ++q) p.cls[lo + q] = winner[q];
}

// Scores the lane group of new observations lo .. lo + count - 1.
void score_group(const scoring_problem& p, std::ptrdiff_t lo, int count, double* scratch) {
    with_dimension(p.d, [&](auto dim) {
        score_lanes_of<decltype(dim)::value>(p, lo, count, scratch);
    });
}

// list(class = integer(m), score = matrix(0, m, k)), uninitialised: every
// entry is written once by the scorer.
SEXP new_scoring_result(std::ptrdiff_t m, int k) {
    SEXP out = PROTECT(new_named_pair("class", "score"));
    SET_VECTOR_ELT(out, 0, Rf_allocVector(INTSXP, static_cast<R_xlen_t>(m)));
    SET_VECTOR_ELT(out, 1, Rf_allocMatrix(REALSXP, static_cast<int>(m), k));
    UNPROTECT(1);
    return out;
}

}  // namespace

Rcpp::NumericVector vm_kernel_cpp(Rcpp::NumericMatrix x, double kappa,
                                  double divisor, int threads) {
    // One reciprocal, then a multiplication per element.
    const double factor = 1.0 / divisor;
    return pairwise_sums(x, exp_kernel(kappa), factor, threads);
}

Rcpp::NumericVector vmf_kernel_cpp(Rcpp::NumericMatrix x, double h,
                                   double scale, int threads) {
    // 1 / (h * h), not (1 / h)^2: the two differ in the last bit.
    const double concentration = 1.0 / (h * h);
    return pairwise_sums(x, exp_kernel(concentration), scale, threads);
}

Rcpp::List cross_kernel_cpp(Rcpp::NumericMatrix a, Rcpp::NumericMatrix b,
                            double concentration, int threads) {
    return cross_sums(a, b, exp_kernel(concentration), threads);
}

Rcpp::List exp_check_cpp(double count, double seed) {
    if (!(count >= 0.0 && count <= 1e12)) Rcpp::stop("count must lie in 0..1e12");
    if (!(seed >= 0.0 && seed < 0x1p64)) Rcpp::stop("seed must lie in 0..2^64");
    velmora::exp_check_result found[4];
    // Ctrl-C between batches (a few milliseconds each): a count of 1e12
    // would otherwise hold the session for days
    const int used = velmora::check_exp_replicas(count, static_cast<std::uint64_t>(seed), found, 4,
                                                 [] { Rcpp::checkUserInterrupt(); });
    Rcpp::CharacterVector version(used);
    Rcpp::NumericVector compared(used), mismatches(used), first(used);
    for (int i = 0; i < used; ++i) {
        version[i] = found[i].version;
        compared[i] = found[i].compared;
        mismatches[i] = found[i].mismatches;
        first[i] = found[i].first_mismatch;
    }
    return Rcpp::List::create(
        Rcpp::Named("active") = velmora::exp_version(),
        Rcpp::Named("checks") = Rcpp::List::create(
            Rcpp::Named("version") = version, Rcpp::Named("compared") = compared,
            Rcpp::Named("mismatches") = mismatches, Rcpp::Named("first") = first));
}

Rcpp::NumericMatrix loo_many_cpp(Rcpp::NumericMatrix x, Rcpp::NumericVector concentrations,
                                 int threads) {
    return many_loo_sums(x, concentrations, threads);
}

SEXP square_kernel_cpp(Rcpp::NumericMatrix a, SEXP b, double kappa, int threads) {
    const velmora::square_weight weight(a.nrow(), kappa);
    const square_kernel kernel{&weight};
    if (Rf_isNull(b)) return pairwise_sums(a, kernel, 1.0, threads);
    return cross_sums(a, Rcpp::NumericMatrix(b), kernel, threads);
}

Rcpp::List kernel_da_cpp(Rcpp::NumericMatrix ynew, Rcpp::NumericMatrix y,
                         Rcpp::IntegerVector ina, Rcpp::NumericVector kappa,
                         Rcpp::NumericVector cons, int threads) {
    const std::ptrdiff_t d = y.nrow();
    const std::ptrdiff_t n = y.ncol();
    const std::ptrdiff_t m = ynew.ncol();
    const R_xlen_t k_len = kappa.size();

    if (ynew.nrow() != d) Rcpp::stop("ynew and y must have the same dimension");
    if (ina.size() != n) Rcpp::stop("ina must have one label per training observation");
    if (cons.size() != k_len) Rcpp::stop("kappa and cons must have the same length");
    // A score matrix has at most INT_MAX columns; labels are ints anyway.
    if (k_len > std::numeric_limits<int>::max())
        Rcpp::stop("kappa has more groups than a matrix can hold");
    const int k = static_cast<int>(k_len);
    check_labels(ina, k);

    // The result list first, while no buffer of ours exists, and through
    // R's unwind protection, so that a failed allocation still releases the
    // argument views.
    const Rcpp::List out(allocate_in_r([m, k] { return new_scoring_result(m, k); }));
    Rcpp::IntegerVector cls(VECTOR_ELT(out, 0));
    Rcpp::NumericMatrix score(VECTOR_ELT(out, 1));

    const grouped_training train = group_by_label(y, ina, k);
    const std::vector<double> kappa_copy(kappa.begin(), kappa.end());
    const std::vector<double> cons_copy(cons.begin(), cons.end());

    const scoring_problem problem{ynew.begin(), train.data.data(),
                                  train.offsets.data(), kappa_copy.data(),
                                  cons_copy.data(), d, m, k,
                                  score.begin(), cls.begin()};
    // Lane scratch for the largest team a block can have.
    thread_rows scratch(team_size(threads, std::numeric_limits<double>::infinity()),
                        lane_scratch(d));
    // std::ptrdiff_t bounds: b + score_block cannot overflow for any m.
    for (std::ptrdiff_t b = 0; b < m; b += score_block) {
        Rcpp::checkUserInterrupt();
        const std::ptrdiff_t end = std::min(b + score_block, m);
        // which thread scores an observation is unobservable, so the team
        // may follow each block's work
        const int team = team_size(threads, s2_pairs(static_cast<double>(end - b) *
                                                     static_cast<double>(n), d));
        // The block's lane groups on the dynamic schedule: per-core speed
        // drifts on a shared machine, and a fixed split made every block
        // wait for its slowest thread. Every observation is scored alone,
        // so which thread takes which group changes no value.
        const std::ptrdiff_t groups = (end - b + score_lanes - 1) / score_lanes;
#pragma omp parallel for num_threads(team) schedule(dynamic, 1) default(none) \
    shared(problem, scratch, b, end, groups)
        for (std::ptrdiff_t group = 0; group < groups; ++group) {
            const std::ptrdiff_t lo = b + group * score_lanes;
            score_group(problem, lo, static_cast<int>(std::min<std::ptrdiff_t>(score_lanes, end - lo)),
                        scratch.row(thread_number()));
        }
    }

    return out;
}
