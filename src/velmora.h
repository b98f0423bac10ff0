// Routines of the kernel unit, called by the .Call entry points.
#ifndef VELMORA_H
#define VELMORA_H

// Without NDEBUG, Rcpp's argument conversions print a message and abort()
// instead of throwing (debug builds, devtools::load_all()): a character
// argument would end the user's R session. Keep them throwing in every build.
#ifndef NDEBUG
#define NDEBUG
#endif
#include <Rcpp.h>

Rcpp::NumericVector vm_kernel_cpp(Rcpp::NumericMatrix x, double kappa,
                                  double divisor, int threads);

Rcpp::NumericVector vmf_kernel_cpp(Rcpp::NumericMatrix x, double h,
                                   double scale, int threads);

Rcpp::List kernel_da_cpp(Rcpp::NumericMatrix ynew, Rcpp::NumericMatrix y,
                         Rcpp::IntegerVector ina, Rcpp::NumericVector kappa,
                         Rcpp::NumericVector cons, int threads);

Rcpp::List cross_kernel_cpp(Rcpp::NumericMatrix a, Rcpp::NumericMatrix b,
                            double concentration, int threads);

// The sums of the pair weights of least-squares cross-validation
// (square_weight.h): leave-one-out over a when b is NULL, as
// vm_kernel_cpp's; else between a and b, as cross_kernel_cpp's.
SEXP square_kernel_cpp(Rcpp::NumericMatrix a, SEXP b, double kappa, int threads);

// Leave-one-out sums (as vm_kernel_cpp's with divisor 1) for every
// concentration, as the columns of an n x length(concentrations) matrix,
// from one pass of inner products.
Rcpp::NumericMatrix loo_many_cpp(Rcpp::NumericMatrix x, Rcpp::NumericVector concentrations,
                                 int threads);

// The vector exp in use ("active") and, for every version this processor
// can run, a comparison with the C library's exp on `count` pseudo-random
// arguments from `seed` and on the load-time set ("checks").
Rcpp::List exp_check_cpp(double count, double seed);

// The settings of the vector code (VELMORA_VECTOR, VELMORA_EXP) whose
// values were not known and were ignored at load: a list of the variables,
// their values and the values that are known (cpu.h).
Rcpp::List vector_settings_cpp();

#endif
