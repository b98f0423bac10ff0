# Leave-one-out sums within a relative error `rtol` at every point, for
# samples too large for all n^2 pairs. Each observation's kernel sum
# S_i = sum over j != i of exp(kappa (<x_i, x_j> - 1)) is summed over its
# nearest neighbours, nearest first (sorted angles on the circle, a tree of
# caps on the sphere), until the points not yet visited, counted and each
# bounded by the largest kernel value it can have, could add at most
# rtol times the sum so far (src/certified.cpp). Then
#   |S_i - S^_i| <= rtol S^_i,   so   |log S_i - log S^_i| <= rtol,
# at every point, by construction. The sums come back as logarithms, kept
# relative to their largest term, so none underflows, at any concentration.
#
# Where the kernel is wide compared with the data's spread, few terms can be
# left out and the exact pass over the pairs, with its symmetric pairs and
# lane microkernels, is cheaper: the routine says so from a probe of a few
# points' sums, and the exact pass runs instead (the option
# Velmora.certified_fallback = FALSE keeps the certified sums; the tests
# use it to reach them at every bandwidth).

certified_fallback <- function() isTRUE(getOption("Velmora.certified_fallback", TRUE))

# x is d x n, checked; the log leave-one-out densities (or the densities),
# C_d(kappa) e^kappa S^_i / (n - 1); `exact()` gives them from the exact
# pass, where that is cheaper.
certified_loo <- function(x, kappa, threads, log, rtol, exact) {
  s <- certified_loo_cpp(x, kappa, rtol, FALSE, certified_fallback(), threads)
  if (is.null(s)) return(exact())
  out <- s[, 1] + (log_vmf_const_scaled(kappa, nrow(x)) - base::log(ncol(x) - 1))
  if (log) out else exp(out)
}

# The likelihood criterion with its slope and curvature (lcv_slopes_from(), R/lcv.R) from
# sums within rtol: the kernel sums and the sums of a exp(kappa a) and
# a^2 exp(kappa a), a = <x_i, x_j> - 1, each held to the bound.
certified_lcv_slopes <- function(x, kappa, threads, rtol) {
  s <- certified_loo_cpp(x, kappa, rtol, TRUE, certified_fallback(), threads)
  if (is.null(s)) return(lcv_with_slopes(x, kappa, threads))
  lcv_slopes_from(s[, 1], s[, 2], s[, 3], kappa, nrow(x), ncol(x))
}
