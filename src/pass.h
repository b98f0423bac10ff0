// The pass driver: every pairwise pass of the package runs here, whatever a
// pair contributes (contributions.h). It owns how a pass is scheduled and
// in which order its sums are added.
//
// Shapes. A triangle pass takes the pairs i < j of the columns of one matrix
// (leave-one-out sums); a rectangle pass takes every pair (i, j) of the
// columns of a and of b (cross sums, tiles off the diagonal).
//
// Schedule (for_each_chunk(), which the scorers and the log-sum-exp passes
// of scoring.cpp share). The rows i are handed out in chunks of 16 on
// OpenMP's dynamic schedule, to whichever thread asks next, in one parallel
// region per pass. A chunk's rows are a lane group (lane_group.h) that
// meets every later column together, so a column is read
// once per chunk and its sums updated once per chunk, and the chunk's exp
// calls are independent of one another.
//
// Order of additions. Column j's sums receive the values v(i, j) in
// increasing i, in the thread's own row of a partial-sum buffer (rows of
// threads are then added in thread order); row i's running sums receive
// v(i, j) in increasing j. With one thread every sum is therefore
// accumulated in index order, and a pass continued from the sums of an
// earlier pass (its rows and columns given as the starting values) adds its
// terms after the earlier ones, exactly as one pass over both would.
//
// Rows' sums go either
//   - into the row's own entry of the thread's partial row, after all the
//     pairs (k, i), k < i, that the row received as a column ("fold": the
//     classic leave-one-out layout, one result per point), or
//   - into a separate output, continued from its starting values
//     ("separate": the column sums and the row sums stay apart, so that
//     tiles can continue both), or
//   - nowhere but that output, with no column sums at all ("rows only":
//     density estimates at new points).
#ifndef VELMORA_PASS_H
#define VELMORA_PASS_H

#include "buffers.h"
#include "contributions.h"
#include "lane_group.h"
#include "team.h"
#include <algorithm>
#include <cstddef>
#include <type_traits>
#include <utility>

namespace velmora {

// Rows i handed out together; the worksharing loop runs over these chunks.
constexpr std::ptrdiff_t row_chunk = 16;
static_assert(row_chunk == group_lanes, "a chunk is one lane group");

struct pass_input {
    const double* a;
    std::ptrdiff_t n_a;
    const double* b;       // == a for a triangle
    std::ptrdiff_t n_b;    // == n_a for a triangle
    std::ptrdiff_t d;
    bool triangle;
};

enum class row_output { fold, separate, rows_only };

struct pass_output {
    row_output mode;
    // separate, rows_only: n_a x sums, continued from their values
    double* rows;
    // fold, separate: n_b x sums; fold: starts from 0 and is scaled by
    // `factor`; separate: continued from its values
    double* cols;
    double factor;
};

}  // namespace velmora

// R's record of a pending user interrupt, which its signal handler sets
// (R_ext/GraphicsDevice.h declares them too, with much else).
extern "C" {
LibExtern int R_interrupts_pending;
LibExtern Rboolean R_interrupts_suspended;
}

namespace velmora {

// Whether the user asked to interrupt (Ctrl-C), read without calling R:
// R's signal handler sets the flag, and R acts on it (and clears it) at its
// next check, which the routine makes after its parallel region.
// The flags are plain ints that R's main thread writes; the worker threads
// read them with relaxed atomic loads, so that each read is a real load (one
// the compiler may not hoist out of the chunk loop) and no data race.
inline bool interrupt_pending() {
    return __atomic_load_n(&R_interrupts_pending, __ATOMIC_RELAXED) &&
           !__atomic_load_n(&R_interrupts_suspended, __ATOMIC_RELAXED);
}

// The schedule of every pass: the rows 0 .. rows - 1 in chunks of
// row_chunk, handed out on OpenMP's dynamic schedule to whichever thread of
// the team asks next, in one parallel region. body(lanes, i0, i1, thread,
// work) runs chunk i0 .. i1 - 1 with the thread's lane group, built over the
// start of its scratch row `work`. When the user interrupts, the chunks not
// yet started are skipped and the result is false; the caller then hands
// the interrupt to R (finish_or_interrupt()) outside the region.
template <class Body>
bool for_each_chunk(std::ptrdiff_t rows, std::ptrdiff_t d, int team, thread_rows& scratch,
                    const Body& body) {
    const std::ptrdiff_t chunks = (rows + row_chunk - 1) / row_chunk;
    bool stopped = false;
#pragma omp parallel num_threads(team) default(none) shared(rows, d, scratch, body, chunks, stopped)
    {
        const int thread = thread_number();
        double* const work = scratch.row(thread);
        with_lanes(d, work, [&](auto& lanes) {
#pragma omp for schedule(dynamic, 1) nowait
            for (std::ptrdiff_t chunk = 0; chunk < chunks; ++chunk) {
                bool stop;
#pragma omp atomic read
                stop = stopped;
                if (stop) continue;
                if (interrupt_pending()) {
#pragma omp atomic write
                    stopped = true;
                    continue;
                }
                const std::ptrdiff_t i0 = chunk * row_chunk;
                body(lanes, i0, std::min(i0 + row_chunk, rows), thread, work);
            }
        });
    }
    return !stopped;
}

// After a region that for_each_chunk() stopped: R's interrupt (which
// unwinds the routine like an exception); an error if R did not take it.
void finish_or_interrupt(bool finished);

namespace detail {

// Whether a pair policy has a microkernel for the fixed dimensions' columns
// (contributions.h).
template <class C, class = void>
struct fuses_columns : std::false_type {};
template <class C>
struct fuses_columns<C, std::void_t<decltype(C::fused_columns)>>
    : std::bool_constant<C::fused_columns> {};

// The chunk of rows i0 .. i1 - 1 of a against the columns its shape pairs
// them with. `col` is the thread's partial row (sum k of column j at
// col[k * stride + j]; null for rows only), `work` the thread's scratch
// after the lanes' part.
template <bool Columns, class Lanes, class Contribution>
void run_chunk(const pass_input& p, const Contribution& pair, Lanes& lanes, std::ptrdiff_t i0,
               std::ptrdiff_t i1, double* col, std::ptrdiff_t stride, const pass_output& out,
               double* work) {
    constexpr int lanes_n = group_lanes;
    const int rows = static_cast<int>(i1 - i0);
    const int sums = pair.sums();
    // the rows' running sums: in a local array where their number is fixed
    // (the compiler then knows that no store to them changes the data it
    // reads), else in the thread's scratch
    constexpr int local = Contribution::local_sums;
    double local_s[local > 0 ? local * lanes_n : 1];
    double* const s = local > 0 ? local_s : work;
    const bool continued = out.mode != row_output::fold;
    for (int k = 0; k < sums; ++k) {
        for (int q = 0; q < lanes_n; ++q) {
            s[k * lanes_n + q] = continued && q < rows ? out.rows[k * p.n_a + i0 + q] : 0.0;
        }
    }
    double v[lanes_n] = {};

    // Columns inside a triangle's chunk: row i meets only the columns after it.
    if (p.triangle) {
        const std::ptrdiff_t d = p.d;
        for (std::ptrdiff_t j = i0 + 1; j < i1; ++j) {
            const double* const xj = p.a + j * d;
            const int upto = static_cast<int>(j - i0);
            for (int q = 0; q < upto; ++q) {
                v[q] = pair.argument(dot<Lanes::dimension>(p.a + (i0 + q) * d, xj, d));
            }
            pair.template finish<Columns>(v, upto, j, col, stride, s);
        }
    }

    // Columns past the chunk (a triangle) or all of b's (a rectangle) meet
    // all of its rows: their arguments come straight from the lanes' inner
    // products, several columns at a time in general dimensions.
    lanes.load(p.a + i0 * p.d, rows, p.d);
    std::ptrdiff_t j_first = p.triangle ? i1 : 0;
    if constexpr (fuses_columns<Contribution>::value && Lanes::dimension > 0) {
        if (pair.fuse_columns(lanes.coordinates(), Lanes::dimension, rows, p.b, j_first, p.n_b,
                              Columns ? col : nullptr, stride, s))
            j_first = p.n_b;
    }
    constexpr int per_map = columns_per_map<Lanes>;
    double args[per_map * lanes_n];
    const double* pick[per_map];
    const auto argument = [&pair](double g) { return pair.argument(g); };
    for (std::ptrdiff_t j = j_first; j < p.n_b; j += per_map) {
        const int count = static_cast<int>(std::min<std::ptrdiff_t>(per_map, p.n_b - j));
        for (int c = 0; c < count; ++c) pick[c] = p.b + (j + c) * p.d;
        lanes.map_dots(pick, count, argument, args);
        for (int c = 0; c < count; ++c) {
            pair.template finish<Columns>(args + c * lanes_n, rows, j + c, col, stride, s);
        }
    }

    for (int k = 0; k < sums; ++k) {
        for (int q = 0; q < rows; ++q) {
            if (out.mode == row_output::fold) {
                col[k * stride + i0 + q] += s[k * lanes_n + q];
            } else {
                out.rows[k * p.n_a + i0 + q] = s[k * lanes_n + q];
            }
        }
    }
}

// Whether a pair policy takes its chunk's rows (at_rows(), contributions.h).
template <class C, class = void>
struct has_chunk_rows : std::false_type {};
template <class C>
struct has_chunk_rows<C, std::void_t<decltype(std::declval<const C&>().at_rows(0))>>
    : std::true_type {};

template <class Contribution>
decltype(auto) for_rows(const Contribution& pair, std::ptrdiff_t i0) {
    if constexpr (has_chunk_rows<Contribution>::value) {
        return pair.at_rows(i0);
    } else {
        return (pair);
    }
}

template <bool Columns, class Contribution>
bool run_region(const pass_input& p, const Contribution& pair, const pass_output& out,
                int team, thread_rows* partial, std::ptrdiff_t stride, thread_rows& scratch) {
    // a triangle's last row has no later column: chunks cover rows 0 .. n - 2
    const std::ptrdiff_t iterations = p.triangle ? std::max<std::ptrdiff_t>(p.n_a - 1, 0) : p.n_a;
    const std::ptrdiff_t lane_part = lane_scratch(p.d);
    return for_each_chunk(iterations, p.d, team, scratch,
                          [&](auto& lanes, std::ptrdiff_t i0, std::ptrdiff_t i1, int thread,
                              double* work) {
                              double* const col = Columns ? partial->row(thread) : nullptr;
                              run_chunk<Columns>(p, for_rows(pair, i0), lanes, i0, i1, col,
                                                 stride, out, work + lane_part);
                          });
}

}  // namespace detail

// The pairs of a pass's shape.
inline double pass_pairs(const pass_input& p) {
    return p.triangle ? 0.5 * static_cast<double>(p.n_a) * static_cast<double>(p.n_a - 1)
                      : static_cast<double>(p.n_a) * static_cast<double>(p.n_b);
}

// The lengths of a thread's two rows of working memory: its scratch (the
// lanes' coordinates, and the rows' running sums for a policy that keeps
// them out of registers) and its partial row of column sums (none for rows
// only), `sums` of each column at whole cache lines apart.
struct pass_rows {
    std::ptrdiff_t scratch;
    std::ptrdiff_t partial;
};
inline pass_rows pass_row_lengths(std::ptrdiff_t d, std::ptrdiff_t n_b, int sums, int local_sums,
                                  row_output mode) {
    const std::ptrdiff_t row_state = local_sums > 0 ? 0 : sums * group_lanes;
    return {lane_scratch(d) + row_state, mode == row_output::rows_only ? 0 : padded(n_b) * sums};
}
// Bytes of those rows for a team (thread_rows pads each to cache lines).
inline double pass_working_bytes(const pass_rows& rows, int team) {
    return 8.0 * team * static_cast<double>(padded(rows.scratch) + padded(rows.partial));
}

// Runs the pass on up to `threads` threads (team.h decides how many).
template <class Contribution>
void run_pass(const pass_input& p, const Contribution& pair, const pass_output& out,
              int threads) {
    const int team = team_size(threads, pass_pairs(p) * pair.seconds(p.d));
    const int sums = pair.sums();
    const pass_rows lengths =
        pass_row_lengths(p.d, p.n_b, sums, Contribution::local_sums, out.mode);
    thread_rows scratch(team, lengths.scratch);

    if (out.mode == row_output::rows_only) {
        finish_or_interrupt(detail::run_region<false>(p, pair, out, team, nullptr, 0, scratch));
        return;
    }
    const std::ptrdiff_t stride = padded(p.n_b);
    thread_rows partial(team, lengths.partial);
    if (out.mode == row_output::separate) {
        // the running column sums continue in the first thread's row
        double* const first = partial.row(0);
        for (int k = 0; k < sums; ++k)
            std::copy(out.cols + k * p.n_b, out.cols + (k + 1) * p.n_b, first + k * stride);
    }
    finish_or_interrupt(detail::run_region<true>(p, pair, out, team, &partial, stride, scratch));
    for (int k = 0; k < sums; ++k)
        partial.sum_into(out.cols + k * p.n_b, p.n_b, team, out.factor, k * stride);
}

}  // namespace velmora

#endif
