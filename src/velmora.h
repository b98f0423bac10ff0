// Routines of the kernel unit, called by the .Call entry points.
#ifndef VELMORA_H
#define VELMORA_H

#include <Rcpp.h>

Rcpp::NumericVector vm_kernel_cpp(Rcpp::NumericMatrix x, double kappa,
                                  double divisor, int threads);

Rcpp::NumericVector vmf_kernel_cpp(Rcpp::NumericMatrix x, double h,
                                   double scale, int threads);

Rcpp::List kernel_da_cpp(Rcpp::NumericMatrix ynew, Rcpp::NumericMatrix y,
                         Rcpp::IntegerVector ina, Rcpp::NumericVector kappa,
                         Rcpp::NumericVector cons, int threads);

#endif
