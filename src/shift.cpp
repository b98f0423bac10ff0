// The directional mean-shift step (shift.h) as a rows-only pass of the
// pass driver: the moving points meet every data column, each point alone,
// so a point's sums are the same bits on any team and in any piece.

#include "velmora.h"
#include "buffers.h"
#include "pass.h"
#include "shift.h"
#include <cmath>
#include <limits>
#include <vector>

namespace {

template <int Sums>
void run_shift(const velmora::pass_input& in, const velmora::pass_output& out, double c,
               int threads) {
    velmora::run_pass(in, velmora::shift_sums<Sums>(c, in.b, in.d), out, threads);
}

}  // namespace

SEXP shift_sums_cpp(Rcpp::NumericMatrix a, Rcpp::NumericMatrix b, double concentration,
                    int threads) {
    const std::ptrdiff_t d = a.nrow();
    if (b.nrow() != d) Rcpp::stop("a and b must have the same dimension");
    const std::ptrdiff_t m = a.ncol();
    const std::ptrdiff_t n = b.ncol();
    // The result first, while no buffer of ours exists.
    const Rcpp::NumericMatrix result(velmora::allocate_in_r([m, d] {
        return Rf_allocMatrix(REALSXP, static_cast<int>(m), static_cast<int>(d + 1));
    }));
    const std::ptrdiff_t sums = d + 2;
    // the streaming state, sum k of point i at k * m + i: M = -Inf, S = T = 0
    std::vector<double> state(static_cast<std::size_t>(m) * static_cast<std::size_t>(sums), 0.0);
    std::fill(state.begin(), state.begin() + m, -std::numeric_limits<double>::infinity());
    const velmora::pass_input in{a.begin(), m, b.begin(), n, d, false};
    const velmora::pass_output out{velmora::row_output::rows_only, state.data(), nullptr, 1.0};
    if (d == 2) {
        run_shift<4>(in, out, concentration, threads);
    } else if (d == 3) {
        run_shift<5>(in, out, concentration, threads);
    } else {
        run_shift<0>(in, out, concentration, threads);
    }
    // log sum_j exp(c (g_ij - 1)) = M + log S, and the kernel-weighted mean
    // of the data, T / S: the vector sum is exp(log sum) times it
    double* const r = REAL(result);
    for (std::ptrdiff_t i = 0; i < m; ++i) {
        const double s = state[static_cast<std::size_t>(m + i)];
        r[i] = std::log(s) + state[static_cast<std::size_t>(i)];
        for (std::ptrdiff_t k = 0; k < d; ++k) {
            r[(k + 1) * m + i] = state[static_cast<std::size_t>((k + 2) * m + i)] / s;
        }
    }
    return result;
}
