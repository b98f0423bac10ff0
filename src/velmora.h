// Routines of the kernel units, called by the .Call entry points (init.cpp).
#ifndef VELMORA_H
#define VELMORA_H

// Without NDEBUG, Rcpp's argument conversions print a message and abort()
// instead of throwing (debug builds, devtools::load_all()): a character
// argument would end the user's R session. Keep them throwing in every build.
#ifndef NDEBUG
#define NDEBUG
#endif
#include <Rcpp.h>
#include <cstddef>
#include <string>

namespace velmora {
// What a routine's call allocates, in bytes, and the team it sizes its
// buffers for: the result (which R allocates) and its own working memory.
// Each routine's figure comes from the sizes its buffers are built from, so
// that an allocation failure reports what was asked for.
struct routine_memory {
    double result;
    double working;
    int team;
};
// The most concentrations one kernel pass takes: the rows' running sums of
// a lane group sit in a thread's scratch, and the concentrations' underflow
// flags in a fixed array; 1024 is several times the grid of any bandwidth
// search.
constexpr int most_concentrations = 1024;
}  // namespace velmora

// The C interface: leave-one-out sums and kernel discriminant scoring.
Rcpp::NumericVector vm_kernel_cpp(Rcpp::NumericMatrix x, double kappa, double divisor,
                                  int threads);
Rcpp::NumericVector vmf_kernel_cpp(Rcpp::NumericMatrix x, double h, double scale, int threads);
Rcpp::List kernel_da_cpp(Rcpp::NumericMatrix ynew, Rcpp::NumericMatrix y, Rcpp::IntegerVector ina,
                         Rcpp::NumericVector kappa, Rcpp::NumericVector cons, int threads);

// The class scores of the R functions (scoring.cpp), on unit vectors: for
// every column of ynew and every class, the log of the class's clamped
// kernel sum (in log-sum-exp form where the sum underflows) plus cons, and
// the winning class, in one pass. list(class, score), as kernel_da_cpp.
Rcpp::List class_scores_cpp(Rcpp::NumericMatrix ynew, Rcpp::NumericMatrix y,
                            Rcpp::IntegerVector ina, Rcpp::NumericVector kappa,
                            Rcpp::NumericVector cons, int threads);
// The winning class of each row of a score matrix, by the scorers' rule.
Rcpp::IntegerVector class_winners_cpp(Rcpp::NumericMatrix score);

// The R functions' passes (sums.cpp), on unit vectors, whose inner products
// are taken as at most 1.
//
// A tile of a pairwise pass: the diagonal tile of `a` (b NULL: the pairs
// i < j) or the tile of `a` against `b`, with the kernel ("kernel", one sum
// per concentration), the kernel and its two derivatives in the
// concentration ("moments", three sums), or the pair weights of
// least-squares cross-validation ("square"), continuing the running row and
// column sums `rows` and `cols` (NULL: from 0). Returns list(rows, cols).
SEXP tile_sums_cpp(Rcpp::NumericMatrix a, SEXP b, std::string kind,
                   Rcpp::NumericVector concentrations, SEXP rows, SEXP cols, int threads);
// sum over the columns j of b of exp(c (<a_i, b_j> - 1)) for every column i
// of a: kernel density estimates at new points.
Rcpp::NumericVector kernel_rows_cpp(Rcpp::NumericMatrix a, Rcpp::NumericMatrix b,
                                    double concentration, int threads);
// The same sums' logarithms in log-sum-exp form (scoring.cpp), for sums
// that underflow, optionally leaving out one column per row and with the
// kernel-weighted moments of the arguments.
SEXP log_kernel_rows_cpp(Rcpp::NumericMatrix a, Rcpp::NumericMatrix b, Rcpp::IntegerVector self,
                         double kappa, bool moments, int threads);
// A directional mean-shift step (sums.cpp, shift.h): for every column i of a, the
// log of sum_j exp(c (min(<a_i, b_j>, 1) - 1)) over the columns of b, and
// the kernel-weighted mean of those columns; an n_a x (1 + d) matrix.
SEXP shift_sums_cpp(Rcpp::NumericMatrix a, Rcpp::NumericMatrix b, double concentration,
                    int threads);

// Leave-one-out log kernel sums within a relative error rtol at every
// point, leaving out what cannot matter (certified.cpp); with `moments`, an
// n x 3 matrix that adds the kernel-weighted means of a and a^2.
// With `fallback`, NULL where a probe of the points estimates that the
// exact pass over all pairs costs less.
SEXP certified_loo_cpp(Rcpp::NumericMatrix x, double kappa, double rtol, bool moments,
                       bool fallback, int threads);
// The tree of caps those sums use on the sphere, for its tests: the
// columns in tree order and, a node, its run of positions (1-based,
// inclusive), children (0 at a leaf), angular radius and centre.
Rcpp::List cap_tree_cpp(Rcpp::NumericMatrix x, int leaf_size);

// Diagnostics (diagnostics.cpp): the vector exp's check against the C
// library; the thread and vector facts the R layer reports (with the
// settings of the vector code that were not known and were ignored at
// load); the cost model.
Rcpp::List exp_check_cpp(double count, double seed);
Rcpp::List threading_cpp();
double pass_cost_cpp(std::string kind, int d, int count);
// What a call of a routine (named as registered, without its prefix) with
// these arguments, already checked by the routine, would allocate.
Rcpp::List memory_cpp(std::string routine, Rcpp::List args);

// The routines' memory figures (sums.cpp, scoring.cpp), for memory_cpp().
velmora::routine_memory loo_memory(std::ptrdiff_t d, std::ptrdiff_t n, int threads);
velmora::routine_memory tile_memory(std::ptrdiff_t d, std::ptrdiff_t n_a, std::ptrdiff_t n_b,
                                    bool diagonal, const std::string& kind, int count,
                                    int threads);
velmora::routine_memory rows_memory(std::ptrdiff_t d, std::ptrdiff_t n_a, std::ptrdiff_t n_b,
                                    int threads);
velmora::routine_memory shift_memory(std::ptrdiff_t d, std::ptrdiff_t m, std::ptrdiff_t n,
                                     int threads);
velmora::routine_memory scoring_memory(std::ptrdiff_t d, std::ptrdiff_t n, std::ptrdiff_t m,
                                       double k, int threads);
velmora::routine_memory certified_memory(std::ptrdiff_t d, std::ptrdiff_t n, bool moments,
                                         int threads);
velmora::routine_memory log_rows_memory(std::ptrdiff_t d, std::ptrdiff_t n_a, std::ptrdiff_t n_b,
                                        bool moments, int threads);

#endif
