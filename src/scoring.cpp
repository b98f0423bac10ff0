// Kernel discriminant scoring, and the log-space kernel sums that share its
// streaming log-sum-exp: every new observation meets a group's training
// columns in order, holding only a running maximum M of its exp arguments
// and the sum S of exp(v - M), so that nothing overflows or underflows.

#include "velmora.h"
#include "buffers.h"
#include "contributions.h"
#include "lane_group.h"
#include "pass.h"
#include "team.h"
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace {

using velmora::group_lanes;

// Training columns per exp call: four columns' arguments (64) at once.
constexpr int exp_batch = 4;

const double minus_inf = -std::numeric_limits<double>::infinity();

// The streaming state of a lane group: per lane the running maximum M and
// the scaled sum S, and with Moments also S1 and S2, the scaled sums of a and
// a^2 (a = min(z, 1) - 1, the argument before its concentration).
struct lane_state {
    double M[group_lanes], S[group_lanes], S1[group_lanes], S2[group_lanes];
    void reset() {
        for (int q = 0; q < group_lanes; ++q) {
            M[q] = minus_inf;
            S[q] = 0.0;
            S1[q] = 0.0;
            S2[q] = 0.0;
        }
    }
};

// How a training column's inner product z becomes an exp argument v.
// Stable: kappa (min(z, 1) - 1), the R functions' form, whose maximum stays
// moderate for a large kappa, so that the normalising constant the caller
// adds (log C_d(kappa) + kappa) meets no cancellation. Otherwise kappa z,
// the scorer's arithmetic of the C interface.
//
// Per column, each lane takes exactly one of two branches: if v > M (false
// for NaN) then S <- S exp(M - v) + 1 and M <- v, else S <- S + exp(v - M).
// The exp argument of either is -|v - M|: M - v when v rises above M, v - M
// otherwise; a - b and -(b - a) are the same double, NaN stays NaN and
// infinities keep their meaning. Columns are staged four at a time (their
// arguments, and the maximum each meets), one exp call serves all four,
// and the sums are then updated column by column: each lane's operations
// are those of one column at a time, in order. With Exclude, the column
// whose index equals a lane's `self` leaves that lane unchanged; so does, in
// the stable form, an argument of -Inf.
template <bool Stable, bool Moments, bool Exclude, class Lanes>
void stream_columns(const double* cols, std::ptrdiff_t first, std::ptrdiff_t last,
                    std::ptrdiff_t d, double kg, Lanes& lanes, const std::ptrdiff_t* self,
                    lane_state& st) {
    constexpr int lanes_n = group_lanes;
    constexpr bool skips = Exclude || Stable;
    const bool cut = velmora::may_underflow(std::fabs(kg));
    // the circle and S^2 in one microkernel where the processor has it:
    // the same operations per lane, in registers
    if constexpr (Lanes::dimension > 0 && !Moments) {
        if (const velmora::stream_block_fn block = velmora::stream_block()) {
            block({lanes.coordinates(), Lanes::dimension, cols, first, last, kg, Stable, Exclude,
                   cut, self, st.M, st.S});
            return;
        }
    }
    double vb[exp_batch][lanes_n], mp[exp_batch][lanes_n], eb[exp_batch][lanes_n];
    double ab[exp_batch][lanes_n];
    bool skip[exp_batch][lanes_n];
    auto stage = [&](int c, const double* z, std::ptrdiff_t t) {
#pragma omp simd
        for (int q = 0; q < lanes_n; ++q) {
            double v;
            if constexpr (Stable || Moments) {
                const double a = velmora::below_one<true>(z[q]);
                if constexpr (Moments) ab[c][q] = a;
                v = Stable ? kg * a : kg * z[q];
            } else {
                v = kg * z[q];
            }
            vb[c][q] = v;
            mp[c][q] = st.M[q];
            eb[c][q] = -std::fabs(v - st.M[q]);
            const double rise = v > st.M[q] ? v : st.M[q];
            if constexpr (skips) {
                // the stable form's -Inf (a concentration so large that
                // kappa (z - 1) overflows) is a kernel value of exactly 0:
                // it adds nothing, where -Inf - M would be NaN for M = -Inf
                bool excluded = Stable && v == minus_inf;
                if constexpr (Exclude) excluded = excluded || self[q] == t;
                skip[c][q] = excluded;
                st.M[q] = excluded ? st.M[q] : rise;
            } else {
                st.M[q] = rise;
            }
        }
    };
    auto commit = [&](int count) {
        // padded lanes hold finite values that nothing reads
        velmora::exp_values(&eb[0][0], count * lanes_n, cut);
        for (int c = 0; c < count; ++c) {
#pragma omp simd
            for (int q = 0; q < lanes_n; ++q) {
                const bool rises = vb[c][q] > mp[c][q];
                const double e = eb[c][q];
                const double sum = rises ? st.S[q] * e + 1.0 : st.S[q] + e;
                if constexpr (skips) {
                    st.S[q] = skip[c][q] ? st.S[q] : sum;
                } else {
                    st.S[q] = sum;
                }
                if constexpr (Moments) {
                    const double a = ab[c][q];
                    const double s1 = rises ? st.S1[q] * e + a : st.S1[q] + a * e;
                    const double s2 = rises ? st.S2[q] * e + a * a : st.S2[q] + a * (a * e);
                    st.S1[q] = skips && skip[c][q] ? st.S1[q] : s1;
                    st.S2[q] = skips && skip[c][q] ? st.S2[q] : s2;
                }
            }
        }
    };
    // the inner products of the lanes with `per_map` columns at a time
    constexpr int per_map = velmora::columns_per_map<Lanes>;
    constexpr int chunk = per_map > exp_batch ? per_map : exp_batch;
    double z[chunk * lanes_n];
    const double* pick[per_map];
    const auto same = [](double g) { return g; };
    for (std::ptrdiff_t t = first; t < last; t += chunk) {
        const int count = static_cast<int>(std::min<std::ptrdiff_t>(chunk, last - t));
        for (int c0 = 0; c0 < count; c0 += exp_batch) {
            const int part = std::min(exp_batch, count - c0);
            for (int c = 0; c < part; ++c) {
                const int col = c0 + c;
                if (col % per_map == 0) {
                    const int take = std::min(per_map, count - col);
                    for (int i = 0; i < take; ++i) pick[i] = cols + (t + col + i) * d;
                    lanes.map_dots(pick, take, same, z + col * lanes_n);
                }
                stage(c, z + col * lanes_n, t + col);
            }
            commit(part);
        }
    }
}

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
grouped_training group_by_label(const Rcpp::NumericMatrix& y, const Rcpp::IntegerVector& ina,
                                int k) {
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

// The winner's rule, for the scorers and for scores formed elsewhere: the
// first class whose score is strictly above every earlier one; ties go to
// the lower label, a NaN never becomes the maximum or the winner, and class
// 1 wins when no score exceeds -Inf.
struct winners {
    double best[group_lanes];
    int winner[group_lanes];
    winners() {
        for (int q = 0; q < group_lanes; ++q) {
            best[q] = minus_inf;
            winner[q] = 1;
        }
    }
    void offer(int q, double score, int g) {
        if (score > best[q]) {
            best[q] = score;
            winner[q] = g;
        }
    }
};

// The C interface's score of a class: the streaming log-sum-exp of
// kappa <y, x_j> over the class's columns, unclamped, plus its constant.
struct streamed_score {
    template <class Lanes>
    void operator()(const scoring_problem& p, int g, std::ptrdiff_t lo, int count, Lanes& lanes,
                    double*, double* out) const {
        lane_state st;
        st.reset();
        stream_columns<false, false, false>(p.grouped, p.offsets[g - 1], p.offsets[g], p.d,
                                            p.kappa[g - 1], lanes, nullptr, st);
        for (int q = 0; q < count; ++q) out[q] = std::log(st.S[q]) + (st.M[q] + p.cons[g - 1]);
    }
};

// The R functions' score of a class: log of the clamped kernel sum
// sum_j exp(kappa (min(<y, x_j>, 1) - 1)), added in column order as a
// rows-only pass adds it (pass.h), plus the class's constant; a sum below
// `tiny_sum`, which has lost terms to underflow or is about to, is formed
// again in log-sum-exp form (its log, then the constant). A class without
// training points scores -Inf.
struct kernel_score {
    // R's densities (R/density.R) recompute below the same bound: each
    // lost term is below 2^-1022, so a sum kept loses at most n 2^-62.
    static constexpr double tiny_sum = 0x1p-960;
    template <class Lanes>
    void operator()(const scoring_problem& p, int g, std::ptrdiff_t lo, int count, Lanes& lanes,
                    double* work, double* out) const {
        const std::ptrdiff_t first = p.offsets[g - 1];
        const std::ptrdiff_t size = p.offsets[g] - first;
        if (size == 0) {
            for (int q = 0; q < count; ++q) out[q] = minus_inf;
            return;
        }
        const velmora::pass_input in{p.ynew + lo * p.d, count, p.grouped + first * p.d, size, p.d,
                                     false};
        double sums[group_lanes] = {};
        const velmora::pass_output rows{velmora::row_output::rows_only, sums, nullptr, 1.0};
        const velmora::kernel_sums<true> pair(p.kappa[g - 1]);
        velmora::detail::run_chunk<false>(in, pair, lanes, 0, count, nullptr, 0, rows, work);
        bool small = false;
        for (int q = 0; q < count; ++q) small = small || !(sums[q] >= tiny_sum);
        lane_state st;
        if (small) {
            lanes.load(in.a, count, p.d);
            st.reset();
            stream_columns<true, false, false>(p.grouped, first, first + size, p.d,
                                               p.kappa[g - 1], lanes, nullptr, st);
        }
        for (int q = 0; q < count; ++q) {
            const double log_sum =
                sums[q] >= tiny_sum ? std::log(sums[q]) : std::log(st.S[q]) + st.M[q];
            out[q] = log_sum + p.cons[g - 1];
        }
    }
};

// Scores new observations lo .. lo + count - 1 against every group; each
// meets the group's columns in grouped order, exactly as if it were scored
// alone (the lanes only share the reading of each training column).
template <class Score, class Lanes>
void score_lane_group(const scoring_problem& p, const Score& score, std::ptrdiff_t lo, int count,
                      Lanes& lanes, double* work) {
    lanes.load(p.ynew + lo * p.d, count, p.d);
    winners w;
    double value[group_lanes];
    for (int g = 1; g <= p.k; ++g) {
        score(p, g, lo, count, lanes, work, value);
        double* const column = p.score + static_cast<std::ptrdiff_t>(g - 1) * p.m;
        for (int q = 0; q < count; ++q) {
            column[lo + q] = value[q];
            w.offer(q, value[q], g);
        }
    }
    for (int q = 0; q < count; ++q) p.cls[lo + q] = w.winner[q];
}

// list(class = integer(m), score = matrix(0, m, k)), uninitialised: every
// entry is written once by the scorer.
SEXP new_scoring_result(std::ptrdiff_t m, int k) {
    SEXP out = PROTECT(velmora::new_named_pair("class", "score"));
    SET_VECTOR_ELT(out, 0, Rf_allocVector(INTSXP, static_cast<R_xlen_t>(m)));
    SET_VECTOR_ELT(out, 1, Rf_allocMatrix(REALSXP, static_cast<int>(m), k));
    UNPROTECT(1);
    return out;
}

// One thread's seconds for a call's pairs (cost.h), from which its team.
double scoring_seconds(std::ptrdiff_t d, std::ptrdiff_t n, std::ptrdiff_t m) {
    return static_cast<double>(m) * static_cast<double>(n) * velmora::pair_seconds("score", d, 1);
}
double log_rows_seconds(std::ptrdiff_t d, std::ptrdiff_t n_a, std::ptrdiff_t n_b, bool moments) {
    return static_cast<double>(n_a) * static_cast<double>(n_b) *
           velmora::pair_seconds(moments ? "moments" : "score", d, 1);
}

}  // namespace

velmora::routine_memory scoring_memory(std::ptrdiff_t d, std::ptrdiff_t n, std::ptrdiff_t m,
                                       double k, int threads) {
    const int team = velmora::planned_team(threads, scoring_seconds(d, n, m));
    // the training copy, its k + 1 offsets and k cursors, the copies of
    // kappa and cons, and the lanes' scratch
    const double lanes = static_cast<double>(velmora::padded(velmora::lane_scratch(d)));
    const double working = 8.0 * static_cast<double>(d) * static_cast<double>(n) +
                           4.0 * (2.0 * k + 1.0) + 16.0 * k + 8.0 * team * lanes;
    return {8.0 * static_cast<double>(m) * k + 4.0 * static_cast<double>(m), working, team};
}

velmora::routine_memory log_rows_memory(std::ptrdiff_t d, std::ptrdiff_t n_a, std::ptrdiff_t n_b,
                                        bool moments, int threads) {
    const int team = velmora::planned_team(threads, log_rows_seconds(d, n_a, n_b, moments));
    // the columns to leave out (one a row, and a lane group's padding) and
    // the lanes' scratch
    const double working =
        8.0 * static_cast<double>(n_a + group_lanes) +
        8.0 * team * static_cast<double>(velmora::padded(velmora::lane_scratch(d)));
    return {8.0 * static_cast<double>(n_a) * (moments ? 3 : 1), working, team};
}

namespace {

// Scores every column of ynew in every class in one pass, with `Score`'s
// arithmetic: list(class, score).
template <class Score>
Rcpp::List score_classes(const Rcpp::NumericMatrix& ynew, const Rcpp::NumericMatrix& y,
                         const Rcpp::IntegerVector& ina, const Rcpp::NumericVector& kappa,
                         const Rcpp::NumericVector& cons, int threads) {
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
    const Rcpp::List out(velmora::allocate_in_r([m, k] { return new_scoring_result(m, k); }));
    Rcpp::IntegerVector cls(VECTOR_ELT(out, 0));
    Rcpp::NumericMatrix score(VECTOR_ELT(out, 1));

    const grouped_training train = group_by_label(y, ina, k);
    const std::vector<double> kappa_copy(kappa.begin(), kappa.end());
    const std::vector<double> cons_copy(cons.begin(), cons.end());

    const scoring_problem problem{ynew.begin(), train.data.data(), train.offsets.data(),
                                  kappa_copy.data(), cons_copy.data(), d, m, k,
                                  score.begin(), cls.begin()};
    // Every observation is scored alone, so which thread takes which lane
    // group changes no value: the groups go out on the passes' schedule.
    const int team = velmora::team_size(threads, scoring_seconds(d, n, m));
    velmora::thread_rows scratch(team, velmora::lane_scratch(d));
    const std::ptrdiff_t lane_part = velmora::lane_scratch(d);
    const Score per_class{};
    velmora::finish_or_interrupt(velmora::for_each_chunk(
        m, d, team, scratch,
        [&](auto& lanes, std::ptrdiff_t lo, std::ptrdiff_t hi, int, double* work) {
            score_lane_group(problem, per_class, lo, static_cast<int>(hi - lo), lanes,
                             work + lane_part);
        }));
    return out;
}

}  // namespace

Rcpp::List kernel_da_cpp(Rcpp::NumericMatrix ynew, Rcpp::NumericMatrix y, Rcpp::IntegerVector ina,
                         Rcpp::NumericVector kappa, Rcpp::NumericVector cons, int threads) {
    return score_classes<streamed_score>(ynew, y, ina, kappa, cons, threads);
}

Rcpp::List class_scores_cpp(Rcpp::NumericMatrix ynew, Rcpp::NumericMatrix y,
                            Rcpp::IntegerVector ina, Rcpp::NumericVector kappa,
                            Rcpp::NumericVector cons, int threads) {
    return score_classes<kernel_score>(ynew, y, ina, kappa, cons, threads);
}

Rcpp::IntegerVector class_winners_cpp(Rcpp::NumericMatrix score) {
    const std::ptrdiff_t m = score.nrow();
    const int k = score.ncol();
    Rcpp::IntegerVector out(velmora::allocate_in_r([m] {
        return Rf_allocVector(INTSXP, static_cast<R_xlen_t>(m));
    }));
    const double* const s = score.begin();
    for (std::ptrdiff_t lo = 0; lo < m; lo += group_lanes) {
        const int count = static_cast<int>(std::min<std::ptrdiff_t>(group_lanes, m - lo));
        winners w;
        for (int g = 1; g <= k; ++g) {
            for (int q = 0; q < count; ++q) w.offer(q, s[(g - 1) * m + lo + q], g);
        }
        for (int q = 0; q < count; ++q) out[lo + q] = w.winner[q];
    }
    return out;
}

// log sum over the columns j of b (but column self[i], when given) of
// exp(kappa (min(<a_i, b_j>, 1) - 1)), for every column i of a; with
// `moments`, also the kernel-weighted means of a = min(<a_i, b_j>, 1) - 1
// and of a^2 over the same columns.
SEXP log_kernel_rows_cpp(Rcpp::NumericMatrix a, Rcpp::NumericMatrix b, Rcpp::IntegerVector self,
                         double kappa, bool moments, int threads) {
    const std::ptrdiff_t d = a.nrow();
    const std::ptrdiff_t n_a = a.ncol();
    const std::ptrdiff_t n_b = b.ncol();
    if (b.nrow() != d) Rcpp::stop("a and b must have the same dimension");
    if (self.size() != 0 && self.size() != n_a) {
        Rcpp::stop("self must be empty or hold one column of b per column of a");
    }
    for (R_xlen_t i = 0; i < self.size(); ++i) {
        const int s = self[i];
        if (s == NA_INTEGER || s < 1 || s > n_b) Rcpp::stop("columns in self must lie in 1..ncol(b)");
    }
    const int k = moments ? 3 : 1;
    const Rcpp::NumericMatrix out(velmora::allocate_in_r([n_a, k] {
        return Rf_allocMatrix(REALSXP, static_cast<int>(n_a), k);
    }));
    double* const result = REAL(out);
    // 0-based columns of b to leave out, -1 for none
    std::vector<std::ptrdiff_t> skip(static_cast<std::size_t>(n_a) + group_lanes, -1);
    for (R_xlen_t i = 0; i < self.size(); ++i) skip[static_cast<std::size_t>(i)] = self[i] - 1;
    const bool exclude = self.size() != 0;
    const double* const ap = a.begin();
    const double* const bp = b.begin();
    const int team = velmora::team_size(threads, log_rows_seconds(d, n_a, n_b, moments));
    velmora::thread_rows scratch(team, velmora::lane_scratch(d));
    velmora::finish_or_interrupt(velmora::for_each_chunk(
        n_a, d, team, scratch,
        [&](auto& lanes, std::ptrdiff_t lo, std::ptrdiff_t hi, int, double*) {
            const int count = static_cast<int>(hi - lo);
            lanes.load(ap + lo * d, count, d);
            lane_state st;
            st.reset();
            const std::ptrdiff_t* const self_lanes = skip.data() + lo;
            if (moments) {
                if (exclude) {
                    stream_columns<true, true, true>(bp, 0, n_b, d, kappa, lanes, self_lanes, st);
                } else {
                    stream_columns<true, true, false>(bp, 0, n_b, d, kappa, lanes, nullptr, st);
                }
            } else if (exclude) {
                stream_columns<true, false, true>(bp, 0, n_b, d, kappa, lanes, self_lanes, st);
            } else {
                stream_columns<true, false, false>(bp, 0, n_b, d, kappa, lanes, nullptr, st);
            }
            for (int q = 0; q < count; ++q) {
                result[lo + q] = std::log(st.S[q]) + st.M[q];
                if (moments) {
                    result[n_a + lo + q] = st.S1[q] / st.S[q];
                    result[2 * n_a + lo + q] = st.S2[q] / st.S[q];
                }
            }
        }));
    return out;
}
