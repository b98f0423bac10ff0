// The routines of pairwise kernel sums, each a thin setting-up of the pass
// driver (pass.h) with its pair policy (contributions.h).
//
// Every floating-point operation happens in a fixed order, so that a
// one-thread run equals a plain-R computation of the same formulas bit for
// bit. The build turns off fused multiply-add contraction (see Makevars): a
// fused a * b + c rounds once where R rounds twice.

#include "velmora.h"
#include "buffers.h"
#include "pass.h"
#include "shift.h"
#include <cmath>
#include <limits>
#include <cstring>
#include <string>
#include <vector>

namespace velmora {

void finish_or_interrupt(bool finished) {
    if (finished) return;
    Rcpp::checkUserInterrupt();
    // R had the interrupt suspended by the time it was asked: the pass is
    // incomplete all the same
    Rcpp::stop("the pass was interrupted");
}

SEXP new_named_pair(const char* first, const char* second) {
    SEXP out = PROTECT(Rf_allocVector(VECSXP, 2));
    SEXP names = PROTECT(Rf_allocVector(STRSXP, 2));
    SET_STRING_ELT(names, 0, Rf_mkChar(first));
    SET_STRING_ELT(names, 1, Rf_mkChar(second));
    Rf_setAttrib(out, R_NamesSymbol, names);
    UNPROTECT(2);
    return out;
}

double pair_seconds(const char* kind, std::ptrdiff_t d, int count) {
    const double dims = cost::dimension_cost(d);
    if (std::strcmp(kind, "square") == 0) {
        return dims + (d == 3 ? cost::square_pair_s2 : cost::square_pair);
    }
    if (std::strcmp(kind, "moments") == 0) return dims + cost::moment_pair;
    // "kernel" and "score": an exp per pair and concentration
    return dims + cost::kernel_pair + cost::extra_concentration * (std::max(count, 1) - 1);
}

}  // namespace velmora

namespace {

using velmora::pass_input;
using velmora::pass_output;
using velmora::row_output;

// The classic leave-one-out sums: factor * sum over j != i of the pair's
// value, each unordered pair evaluated once and credited to both columns.
template <class Contribution>
Rcpp::NumericVector leave_one_out(const Rcpp::NumericMatrix& x, const Contribution& pair,
                                  double factor, int threads) {
    const std::ptrdiff_t d = x.nrow();
    const std::ptrdiff_t n = x.ncol();
    // The result first, while no buffer of ours exists.
    Rcpp::NumericVector result(velmora::allocate_in_r([n] { return Rf_allocVector(REALSXP, n); }));
    const pass_input in{x.begin(), n, x.begin(), n, d, true};
    const pass_output out{row_output::fold, nullptr, result.begin(), factor};
    velmora::run_pass(in, pair, out, threads);
    return result;
}

// list(rows = matrix(rows_in, n_rows, k), cols = matrix(cols_in, n_cols, k)),
// zeros where the starting sums are NULL.
SEXP new_tile_result(std::ptrdiff_t n_rows, std::ptrdiff_t n_cols, int k, SEXP rows_in,
                     SEXP cols_in) {
    SEXP out = PROTECT(velmora::new_named_pair("rows", "cols"));
    const std::ptrdiff_t lengths[2] = {n_rows, n_cols};
    SEXP starts[2] = {rows_in, cols_in};
    for (int i = 0; i < 2; ++i) {
        SEXP m = Rf_allocMatrix(REALSXP, static_cast<int>(lengths[i]), k);
        SET_VECTOR_ELT(out, i, m);
        const std::size_t count = static_cast<std::size_t>(lengths[i]) * static_cast<std::size_t>(k);
        if (Rf_isNull(starts[i])) {
            std::fill(REAL(m), REAL(m) + count, 0.0);
        } else if (count > 0) {
            std::memcpy(REAL(m), REAL(starts[i]), count * sizeof(double));
        }
    }
    UNPROTECT(1);
    return out;
}

// Starting sums: NULL, or a double vector or matrix of n x k entries.
void check_start(SEXP start, std::ptrdiff_t n, int k, const char* what) {
    if (Rf_isNull(start)) return;
    if (TYPEOF(start) != REALSXP ||
        static_cast<double>(Rf_xlength(start)) != static_cast<double>(n) * k) {
        Rcpp::stop(std::string(what) + " must be NULL or hold the running sums, " +
                   std::to_string(n) + " x " + std::to_string(k) + " doubles");
    }
}

}  // namespace

Rcpp::NumericVector vm_kernel_cpp(Rcpp::NumericMatrix x, double kappa, double divisor,
                                  int threads) {
    // One reciprocal, then a multiplication per element.
    const double factor = 1.0 / divisor;
    return leave_one_out(x, velmora::kernel_sums<false>(kappa), factor, threads);
}

Rcpp::NumericVector vmf_kernel_cpp(Rcpp::NumericMatrix x, double h, double scale, int threads) {
    // 1 / (h * h), not (1 / h)^2: the two differ in the last bit.
    const double concentration = 1.0 / (h * h);
    return leave_one_out(x, velmora::kernel_sums<false>(concentration), scale, threads);
}

SEXP tile_sums_cpp(Rcpp::NumericMatrix a, SEXP b, std::string kind,
                   Rcpp::NumericVector concentrations, SEXP rows, SEXP cols, int threads) {
    const bool diagonal = Rf_isNull(b);
    const Rcpp::NumericMatrix bm = diagonal ? a : Rcpp::NumericMatrix(b);
    const std::ptrdiff_t d = a.nrow();
    if (bm.nrow() != d) Rcpp::stop("a and b must have the same dimension");
    const R_xlen_t count = concentrations.size();
    if (kind == "kernel") {
        if (count < 1 || count > velmora::most_concentrations)
            Rcpp::stop("kernel tiles take 1 to 1024 concentrations");
    } else if (kind == "square" || kind == "moments") {
        if (count != 1) Rcpp::stop(kind + " tiles take one concentration");
    } else {
        Rcpp::stop("kind must be \"kernel\", \"square\" or \"moments\"");
    }
    const int k = kind == "moments" ? 3 : static_cast<int>(count);
    const std::ptrdiff_t n_a = a.ncol();
    const std::ptrdiff_t n_b = bm.ncol();
    check_start(rows, n_a, k, "rows");
    check_start(cols, n_b, k, "cols");

    const Rcpp::List out(velmora::allocate_in_r(
        [=] { return new_tile_result(n_a, n_b, k, rows, cols); }));
    const pass_input in{a.begin(), n_a, bm.begin(), n_b, d, diagonal};
    const pass_output sums{row_output::separate, REAL(VECTOR_ELT(out, 0)), REAL(VECTOR_ELT(out, 1)),
                           1.0};
    const std::vector<double> c(concentrations.begin(), concentrations.end());
    if (kind == "square") {
        const velmora::square_weight weight(static_cast<int>(d), c[0]);
        velmora::run_pass(in, velmora::square_sums<true>{&weight}, sums, threads);
    } else if (kind == "moments") {
        velmora::run_pass(in, velmora::moment_sums(c[0]), sums, threads);
    } else if (k == 1) {
        velmora::run_pass(in, velmora::kernel_sums<true>(c[0]), sums, threads);
    } else {
        bool cut[velmora::most_concentrations];
        for (int i = 0; i < k; ++i) cut[i] = velmora::may_underflow(c[i]);
        velmora::run_pass(in, velmora::many_kernel_sums{c.data(), cut, k}, sums, threads);
    }
    return out;
}

Rcpp::NumericVector kernel_rows_cpp(Rcpp::NumericMatrix a, Rcpp::NumericMatrix b,
                                    double concentration, int threads) {
    const std::ptrdiff_t d = a.nrow();
    if (b.nrow() != d) Rcpp::stop("a and b must have the same dimension");
    const std::ptrdiff_t n_a = a.ncol();
    Rcpp::NumericVector result(velmora::allocate_in_r([n_a] {
        SEXP v = Rf_allocVector(REALSXP, n_a);
        std::fill(REAL(v), REAL(v) + n_a, 0.0);
        return v;
    }));
    const pass_input in{a.begin(), n_a, b.begin(), b.ncol(), d, false};
    const pass_output out{row_output::rows_only, result.begin(), nullptr, 1.0};
    velmora::run_pass(in, velmora::kernel_sums<true>(concentration), out, threads);
    return result;
}

// A directional mean-shift step (shift.h) as a rows-only pass: the moving
// points meet every data column, each point alone, so a point's sums are
// the same bits on any team and in any piece.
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

// The memory figures, from the same lengths as the buffers of run_pass()
// (pass.h) and the same team, planned without starting it.
namespace {

velmora::routine_memory pass_memory(const velmora::pass_input& in, const char* kind, int count,
                                    int sums, int local_sums, velmora::row_output mode,
                                    double result, double extra, int threads) {
    const int team = velmora::planned_team(
        threads, velmora::pass_pairs(in) * velmora::pair_seconds(kind, in.d, count));
    const velmora::pass_rows rows = velmora::pass_row_lengths(in.d, in.n_b, sums, local_sums, mode);
    return {result, velmora::pass_working_bytes(rows, team) + extra, team};
}

}  // namespace

velmora::routine_memory loo_memory(std::ptrdiff_t d, std::ptrdiff_t n, int threads) {
    const pass_input in{nullptr, n, nullptr, n, d, true};
    return pass_memory(in, "kernel", 1, 1, velmora::kernel_sums<false>::local_sums,
                       row_output::fold, 8.0 * static_cast<double>(n), 0.0, threads);
}

velmora::routine_memory tile_memory(std::ptrdiff_t d, std::ptrdiff_t n_a, std::ptrdiff_t n_b,
                                    bool diagonal, const std::string& kind, int count,
                                    int threads) {
    const pass_input in{nullptr, n_a, nullptr, diagonal ? n_a : n_b, d, diagonal};
    const bool moments = kind == "moments";
    const int sums = moments ? 3 : count;
    const int local = moments ? velmora::moment_sums::local_sums
                      : kind == "square" ? velmora::square_sums<true>::local_sums
                      : count == 1       ? velmora::kernel_sums<true>::local_sums
                                         : velmora::many_kernel_sums::local_sums;
    const double result = 8.0 * sums * static_cast<double>(in.n_a + in.n_b);
    // the copy of the concentrations
    return pass_memory(in, kind.c_str(), moments ? 1 : count, sums, local, row_output::separate,
                       result, 8.0 * count, threads);
}

velmora::routine_memory rows_memory(std::ptrdiff_t d, std::ptrdiff_t n_a, std::ptrdiff_t n_b,
                                    int threads) {
    const pass_input in{nullptr, n_a, nullptr, n_b, d, false};
    return pass_memory(in, "kernel", 1, 1, velmora::kernel_sums<true>::local_sums,
                       row_output::rows_only, 8.0 * static_cast<double>(n_a), 0.0, threads);
}

velmora::routine_memory shift_memory(std::ptrdiff_t d, std::ptrdiff_t m, std::ptrdiff_t n,
                                     int threads) {
    const pass_input in{nullptr, m, nullptr, n, d, false};
    const int sums = static_cast<int>(d) + 2;
    const int local = d == 2 ? velmora::shift_sums<4>::local_sums
                      : d == 3 ? velmora::shift_sums<5>::local_sums
                               : velmora::shift_sums<0>::local_sums;
    // the streaming state, d + 2 sums a point
    const double state = 8.0 * static_cast<double>(m) * sums;
    return pass_memory(in, "moments", 1, sums, local, row_output::rows_only,
                       8.0 * static_cast<double>(m) * static_cast<double>(d + 1), state, threads);
}
