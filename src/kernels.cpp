// Kernel sums on the circle and the sphere.
//
// Every floating-point operation here happens in a fixed order, so that a
// one-thread run equals a plain-R computation of the same formulas bit for
// bit. The build turns off fused multiply-add contraction (see Makevars):
// a fused a * b + c rounds once where R rounds twice.

#include "velmora.h"
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

#ifdef _OPENMP
#include <omp.h>
#endif
#ifndef _WIN32
#include <pthread.h>
#endif


namespace {

// ---------------------------------------------------------------------------
// The team size. Every parallel region in this file asks team_size(); no
// other code decides how many threads run.

// GNU OpenMP's thread pool does not survive fork(): a forked child (R's
// parallel::mclapply) that opens a multi-threaded region after the parent
// has run one waits forever for pool threads that do not exist in it. The
// handler is registered when the library is loaded, so it is in place even
// when another package created the pool before our first call; glibc drops
// it again if the library is unloaded.
volatile bool in_forked_child = false;

#ifndef _WIN32
void mark_forked_child() { in_forked_child = true; }
struct fork_handler {
    fork_handler() { pthread_atfork(nullptr, nullptr, &mark_forked_child); }
} const fork_handler_at_load;
#endif

int processor_count() {
#ifdef _OPENMP
    return std::max(omp_get_num_procs(), 1);
#else
    return 1;
#endif
}

// requested < 1 (the integer NA included) means one thread. The team never
// exceeds the processors, so a typo such as threads = 1e6 cannot ask the
// runtime for a million threads (which kills R) nor size a per-thread
// buffer by it. Inside a forked child every region runs on one thread.
int team_size(int requested) {
    if (requested < 1 || in_forked_child) return 1;
    return std::min(requested, processor_count());
}

int thread_number() {
#ifdef _OPENMP
    return omp_get_thread_num();
#else
    return 0;
#endif
}

// Inner product accumulated from 0.0 in row order, one rounding per
// multiply and per add.
inline double dot(const double* a, const double* b, std::ptrdiff_t d) {
    double g = 0.0;
    for (std::ptrdiff_t r = 0; r < d; ++r) g = g + a[r] * b[r];
    return g;
}

// ---------------------------------------------------------------------------
// Leave-one-out kernel sums.

// factor * sum over j != i of exp(c * (<x_i, x_j> - 1)), each unordered pair
// evaluated once and credited to both columns. Each thread adds into its
// own row of `partial`; the rows are summed in thread order afterwards.
Rcpp::NumericVector pairwise_kernel_sums(const Rcpp::NumericMatrix& x,
                                         double concentration, double factor,
                                         int threads) {
    const std::ptrdiff_t d = x.nrow();
    const std::ptrdiff_t n = x.ncol();
    const int team = team_size(threads);
    // Sized by the capped team, in 64-bit arithmetic.
    std::vector<double> partial(static_cast<std::size_t>(team) *
                                    static_cast<std::size_t>(n),
                                0.0);
    const double* const xp = x.begin();
    double* const pp = partial.data();
    const double c = concentration;

#pragma omp parallel num_threads(team) default(none) shared(xp, pp, d, n, c)
    {
        double* const row = pp + static_cast<std::ptrdiff_t>(thread_number()) * n;
#pragma omp for schedule(dynamic, 16) nowait
        for (std::ptrdiff_t i = 0; i < n - 1; ++i) {
            const double* const xi = xp + i * d;
            double s = 0.0;
            for (std::ptrdiff_t j = i + 1; j < n; ++j) {
                const double g = dot(xi, xp + j * d, d) - 1.0;
                const double v = std::exp(g * c);
                row[j] += v;
                s += v;
            }
            row[i] += s;
        }
    }

    Rcpp::NumericVector result(n);
    double* const out = result.begin();
    for (std::ptrdiff_t i = 0; i < n; ++i) {
        double a = 0.0;
        for (int t = 0; t < team; ++t)
            a += pp[static_cast<std::ptrdiff_t>(t) * n + i];
        out[i] = a * factor;
    }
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

// Stable counting sort of the columns of y by label. Labels are checked in
// column order while they are counted.
grouped_training group_by_label(const Rcpp::NumericMatrix& y,
                                const Rcpp::IntegerVector& ina, int k) {
    const std::ptrdiff_t d = y.nrow();
    const std::ptrdiff_t n = y.ncol();
    const int* const label = ina.begin();
    grouped_training out;
    out.offsets.assign(static_cast<std::size_t>(k) + 1, 0);
    for (std::ptrdiff_t t = 0; t < n; ++t) {
        const int l = label[t];
        if (l < 1 || l > k) Rcpp::stop("labels in ina must lie in 1..k");
        ++out.offsets[l];
    }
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

// Scores new observation i against every group with a streaming
// log-sum-exp: M is the running maximum of kappa * z, S the sum of
// exp(v - M). The comparisons are strict, so ties go to the lower label
// and a NaN never becomes the maximum or the winner.
void score_observation(const scoring_problem& p, std::ptrdiff_t i) {
    const double* const yi = p.ynew + i * p.d;
    double best = -std::numeric_limits<double>::infinity();
    int winner = 1;
    for (int g = 1; g <= p.k; ++g) {
        const double kg = p.kappa[g - 1];
        double M = -std::numeric_limits<double>::infinity();
        double S = 0.0;
        for (std::ptrdiff_t t = p.offsets[g - 1]; t < p.offsets[g]; ++t) {
            const double v = kg * dot(yi, p.grouped + t * p.d, p.d);
            if (v > M) {
                S = S * std::exp(M - v) + 1.0;
                M = v;
            } else {
                S = S + std::exp(v - M);
            }
        }
        const double sc = std::log(S) + (M + p.cons[g - 1]);
        p.score[i + static_cast<std::ptrdiff_t>(g - 1) * p.m] = sc;
        if (sc > best) {
            best = sc;
            winner = g;
        }
    }
    p.cls[i] = winner;
}

}  // namespace

Rcpp::NumericVector vm_kernel_cpp(Rcpp::NumericMatrix x, double kappa,
                                  double divisor, int threads) {
    // One reciprocal, then a multiplication per element.
    const double factor = 1.0 / divisor;
    return pairwise_kernel_sums(x, kappa, factor, threads);
}

Rcpp::NumericVector vmf_kernel_cpp(Rcpp::NumericMatrix x, double h,
                                   double scale, int threads) {
    // 1 / (h * h), not (1 / h)^2: the two differ in the last bit.
    const double concentration = 1.0 / (h * h);
    return pairwise_kernel_sums(x, concentration, scale, threads);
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

    const grouped_training train = group_by_label(y, ina, k);
    const std::vector<double> kappa_copy(kappa.begin(), kappa.end());
    const std::vector<double> cons_copy(cons.begin(), cons.end());

    Rcpp::NumericMatrix score(static_cast<int>(m), k);
    Rcpp::IntegerVector cls(static_cast<R_xlen_t>(m));

    const scoring_problem problem{ynew.begin(), train.data.data(),
                                  train.offsets.data(), kappa_copy.data(),
                                  cons_copy.data(), d, m, k,
                                  score.begin(), cls.begin()};
    const int team = team_size(threads);

    // std::ptrdiff_t bounds: b + score_block cannot overflow for any m.
    for (std::ptrdiff_t b = 0; b < m; b += score_block) {
        Rcpp::checkUserInterrupt();
        const std::ptrdiff_t end = std::min(b + score_block, m);
#pragma omp parallel for schedule(static) num_threads(team) default(none) \
    shared(problem, b, end)
        for (std::ptrdiff_t i = b; i < end; ++i) score_observation(problem, i);
    }

    Rcpp::List out(2);
    out[0] = cls;
    out[1] = score;
    out.attr("names") = Rcpp::CharacterVector::create("class", "score");
    return out;
}
