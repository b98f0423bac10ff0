#' Leave-one-out kernel densities
#'
#' `vm_loo()` gives, for angles \eqn{\theta_1, \dots, \theta_n}{theta_1, ..., theta_n}
#' on the circle, the von Mises kernel density of the other observations at
#' each one,
#' \deqn{f_{-i}(\theta_i) = \frac{1}{(n - 1)\, 2\pi I_0(\kappa)}
#'   \sum_{j \ne i} \exp(\kappa \cos(\theta_i - \theta_j)).}{f_(-i)(theta_i) =
#'   sum_(j != i) exp(kappa cos(theta_i - theta_j)) / ((n - 1) 2 pi I_0(kappa)).}
#' `vmf_loo()` does the same on the sphere \eqn{S^{d-1}}{S^(d-1)} with the von
#' Mises–Fisher kernel of bandwidth \eqn{h}, concentration
#' \eqn{\kappa = 1/h^2}{kappa = 1/h^2}:
#' \deqn{f_{-i}(x_i) = \frac{C_d(\kappa)}{n - 1} \sum_{j \ne i}
#'   \exp(\kappa x_i^\top x_j), \qquad C_d(\kappa) =
#'   \frac{\kappa^{d/2 - 1}}{(2\pi)^{d/2} I_{d/2 - 1}(\kappa)}.}{f_(-i)(x_i) =
#'   C_d(kappa) / (n - 1) * sum_(j != i) exp(kappa x_i'x_j),  C_d(kappa) =
#'   kappa^(d/2 - 1) / ((2 pi)^(d/2) I_(d/2 - 1)(kappa)).}
#' These are the terms of the likelihood cross-validation criterion (see
#' [vm_bw_lcv()]). Each pair is evaluated once, on `threads` threads.
#'
#' The constants are formed in log space, and with `log = TRUE` the
#' logarithm of each density is returned without ever forming the density:
#' it is finite in every dimension (normalised embeddings in d = 384 or 768
#' dimensions, where \eqn{C_d(\kappa)}{C_d(kappa)} exceeds the largest double) and at an
#' isolated point, whose kernel sum underflows to zero and is recomputed
#' there in log-sum-exp form.
#'
#' @param theta Angles in radians, an object of class `circular` (whose
#'   units, zero and rotation are honoured), an n x 2 matrix of unit vectors,
#'   or a one-column matrix or data frame of angles in radians.
#' @param x An n x d matrix (or data frame) with one unit vector per row.
#'   Rows within 1e-6 of unit length are divided by their norm.
#' @param kappa The von Mises concentration, a positive number (per radian),
#'   up to the largest double, or a bandwidth selection such as
#'   `vm_bw_lcv(theta)`, which stands for the concentration it selected. A
#'   selection of a bandwidth h (from [vmf_bw_lcv()] and the other sphere
#'   selectors) is converted to the concentration `1 / h^2`, the same kernel.
#' @param h The bandwidth, a number of at least 1e-154 (where the
#'   concentration `1 / h^2` is 1e308, near the largest double), or a
#'   bandwidth selection such as `vmf_bw_lcv(x)`, which stands for the
#'   bandwidth it selected. A selection of a concentration kappa (from
#'   [vm_bw_lcv()] and the other circle selectors) is converted to the
#'   bandwidth `1 / sqrt(kappa)`, the same kernel. A huge `h` gives the
#'   uniform density, the limit of a flat kernel.
#' @param log If `TRUE`, the logarithms of the densities.
#' @param threads Number of threads; see [velmora_threads()].
#' @param axial If `TRUE`, the data are axes (orientations without a sign:
#'   fault planes' normals, fibre directions, bidirectional headings), for
#'   which x and -x are one observation; on the circle angles are read
#'   modulo pi. See the section Axial data of [vm_loo()].
#' @section Axial data:
#' With `axial = TRUE` the kernel is the antipodally symmetric average of
#' the von Mises(–Fisher) kernel at y and -y,
#' \deqn{K_{ax}(x, y) = \frac{C_d(\kappa)}{2} \left(\exp(\kappa x^\top y) +
#'   \exp(-\kappa x^\top y)\right),}{K_ax(x, y) = C_d(kappa) / 2 *
#'   (exp(kappa x'y) + exp(-kappa x'y)),}
#' with the plain kernel's constant \eqn{C_d(\kappa)}{C_d(kappa)}: it
#' integrates to one over the whole circle or sphere. The functions report
#' that symmetric density, \eqn{\hat f(y) = \hat f(-y)}{f(y) = f(-y)}; the
#' density of an axis over the half circle \eqn{[0, \pi)}{[0, pi)} or over a
#' hemisphere is twice it. A sum of \eqn{K_{ax}}{K_ax} over the observations is
#' a plain kernel sum over the data together with their antipodes, which
#' the package's passes compute; the leave-one-out density leaves out both
#' \eqn{x_i}{x_i} and \eqn{-x_i}{-x_i},
#' \deqn{f_{-i}(x_i) = \frac{1}{n - 1} \sum_{j \ne i} K_{ax}(x_i, x_j).}{f_(-i)(x_i) =
#'   sum_(j != i) K_ax(x_i, x_j) / (n - 1).}
#' Each observation is read as the end of its axis in the upper half (last
#' coordinate positive; on the circle an angle in \eqn{[0, \pi)}{[0, pi)}), so
#' that data which differ in the signs of some observations give the same
#' results, and an axis given once as x and once as -x counts as a
#' repeated point.
#' @param rtol The relative error allowed in each leave-one-out kernel sum:
#'   `0` or `NULL` (the default) sums every pair exactly, as above; a
#'   positive number below 1 (`1e-10`, say) sums each observation's
#'   nearest neighbours exactly, nearest first, and leaves out the rest
#'   only when their number times the largest kernel value any of them can
#'   have is at most `rtol` times the sum so far. Each sum \eqn{\hat S_i}{S^_i}
#'   then satisfies \eqn{|S_i - \hat S_i| \le}{|S_i - S^_i| <=} `rtol`
#'   \eqn{\hat S_i}{S^_i} by construction (not by sampling), up to a few
#'   roundings, and each log density is within `rtol` of its exact value.
#'   The neighbours come from the sorted angles on the circle and from a
#'   tree of spherical caps on the sphere; where the kernel is narrow
#'   compared with the spread of the data the work grows about as
#'   \eqn{n \log n}{n log n} instead of \eqn{n^2}{n^2}, while a kernel as
#'   wide as the data, or data in many dimensions, leaves little out: where
#'   a probe of a few observations' sums finds the exact pass cheaper, the
#'   exact pass runs instead and its sums are exact (the option
#'   `Velmora.certified_fallback = FALSE` keeps the sums within `rtol`
#'   whatever they cost). The same data give the same values on
#'   any number of threads. The sums within `rtol` are those of unweighted
#'   data: with `weights`, `rtol` must be 0.
#' @param weights `NULL` (the default: every observation counts once), or
#'   one non-negative finite weight per observation, not all zero. Whole
#'   numbers are frequencies: every result equals that of the data with each
#'   observation repeated that many times (to rounding). Other weights are
#'   normalised to sum to one. See the section "Weights" of [vm_loo()]. The
#'   functions that take weights are [vm_loo()], [vmf_loo()], [vm_kde()],
#'   [vmf_kde()], [vm_density()], [vmf_density()], [vm_bw_lcv()],
#'   [vmf_bw_lcv()], [vm_bw_rot()] and [vmf_bw_rot()] (and a bandwidth named
#'   "lcv" or "rot" in the others).
#' @section Weights:
#' With weights \eqn{w_1, \dots, w_n}{w_1, ..., w_n} of total \eqn{W}{W}
#' (frequencies; \eqn{W = 1}{W = 1} for weights normalised to sum to one)
#' the density estimate is
#' \deqn{\hat f(y) = \frac{C_d(\kappa)}{W} \sum_j w_j \exp(\kappa y^\top x_j),}{f(y) =
#'   C_d(kappa) / W * sum_j w_j exp(kappa y'x_j),}
#' and the leave-one-out density of observation \eqn{i}{i} leaves out its own
#' weight \eqn{m_i}{m_i} and keeps the rest:
#' \deqn{f_{-i}(x_i) = \frac{C_d(\kappa)}{W - m_i} \Big(\sum_{j \ne i} w_j
#'   \exp(\kappa x_i^\top x_j) + (w_i - m_i) e^{\kappa}\Big).}{f_(-i)(x_i) =
#'   C_d(kappa) / (W - m_i) * (sum_(j != i) w_j exp(kappa x_i'x_j) + (w_i - m_i) e^kappa).}
#' For normalised weights \eqn{m_i = w_i}{m_i = w_i}: the weighted
#' leave-one-out estimate \eqn{\sum_{j \ne i} w_j K_{ij} / (W - w_i)}{sum_(j != i)
#' w_j K_ij / (W - w_i)}, in which a point says nothing about itself. For
#' frequencies one copy is left out, \eqn{m_i = \min(w_i, 1)}{m_i = min(w_i, 1)}:
#' the other \eqn{w_i - 1}{w_i - 1} copies of the point stay, as they do
#' for each copy in the repeated data, and the divisor is the number of the
#' other copies, \eqn{W - 1}{W - 1} (where a normalised weight's is
#' \eqn{1 - w_i}{1 - w_i}). So the two readings of the same numbers differ:
#' frequencies \code{c(1, 3)} say the second point was seen three times, and
#' its leave-one-out density counts its own two other copies; the weights
#' \code{c(0.25, 0.75)} give it only the first point's kernel. A point of
#' weight 0 takes no part in the estimate, and its leave-one-out density is
#' the whole estimate's at it. Leave-one-out densities need frequencies that
#' total at least 2, or two observations of positive weight.
#' @return A numeric vector with one density value (or its logarithm) per
#'   observation.
#' @references Hall, P., Watson, G. S. and Cabrera, J. (1987). Kernel density
#'   estimation with spherical data. *Biometrika*, 74, 751–762.
#'   \doi{10.1093/biomet/74.4.751}
#'
#'   Bai, Z. D., Rao, C. R. and Zhao, L. C. (1988). Kernel estimators of
#'   density function of directional data. *Journal of Multivariate
#'   Analysis*, 27, 24–39. \doi{10.1016/0047-259X(88)90113-3}
#' @examples
#' set.seed(1)
#' theta <- runif(200, 0, 2 * pi)
#' summary(vm_loo(theta, kappa = 5))
#' x <- rvmf(300, mu = c(0, 0, 1), kappa = 10)
#' summary(vmf_loo(x, h = 0.3))
#' # headings with their counts: the same densities as the headings repeated
#' headings <- c(0.1, 0.5, 1.2, 2.0, 5.9)
#' counts <- c(3, 7, 4, 1, 2)
#' vm_loo(headings, kappa = 4, weights = counts)
#' @export
vm_loo <- function(theta, kappa, log = FALSE, threads = velmora_threads(), weights = NULL,
                   rtol = 0, axial = FALSE) {
  loo_densities("circle", theta, kappa, log, threads, substitute(theta), weights, rtol, axial)
}

# Both leave-one-out densities, on the geometry named `name` (R/geometry.R),
# exact or within `rtol` (R/certified.R); `data_expr` is the user's
# expression for the data, for the call of a selector named in place of the
# kernel (R/bandwidth_names.R).
loo_densities <- function(name, data, value, log, threads, data_expr, weights = NULL, rtol = 0,
                          axial = FALSE) {
  geom <- geometry(name, check_flag(axial, "axial"))
  x <- geom$as_columns(data, geom$arg, min_rows = if (is.null(weights)) 2L else 1L)
  w <- check_loo_weights(as_observation_weights(weights, ncol(x)))
  check_axial_weights(geom$axial, w)
  # the other arguments first: a bandwidth given by name runs its selector
  log <- check_flag(log, "log")
  threads <- check_threads(threads)
  rtol <- check_axial_rtol(check_rtol(rtol, weights), geom)
  named <- named_selection(value, geom$symbol, data, geom$name == "sphere", threads, data_expr,
                           weights, geom$axial)
  value <- geom$as_value(named, geom$symbol)
  exact <- function() geom$loo(x, value, threads, log, weights = w)
  densities <- if (rtol > 0) {
    certified_loo(x, geom$to_kappa(value), threads, log, rtol, exact)
  } else {
    exact()
  }
  with_named_selection(densities, named)
}

# x is 2 x n, checked (and read as axes when `axial`, R/axial.R). The
# compiled routines return the plain kernel sums (R/tiles.R); the scale is
# applied here, as a routine would apply it. With `weights` (a record of
# R/weights.R; not with axial data), the weighted leave-one-out densities of
# loo_terms().
vm_loo_unchecked <- function(x, kappa, threads, log = FALSE, weights = NULL, axial = FALSE) {
  if (axial) {
    count <- axial_loo_count(ncol(x), axial)
    sums <- loo_kernel_sums(x, kappa, threads, axial)
  } else {
    loo <- loo_terms(x, kappa, threads, weights)
    count <- loo$count
    sums <- loo$sums
  }
  divisor <- count * 2 * pi * bessel_i0_scaled(kappa)
  loo_finish(x, kappa, sums, log_vmf_const_scaled(kappa, 2) - log(count), 1 / divisor,
             log, threads, weights, axial)
}

#' @rdname vm_loo
#' @export
vmf_loo <- function(x, h, log = FALSE, threads = velmora_threads(), weights = NULL, rtol = 0,
                    axial = FALSE) {
  loo_densities("sphere", x, h, log, threads, substitute(x), weights, rtol, axial)
}

# x is d x n, checked; `weights` and `axial` as for vm_loo_unchecked().
vmf_loo_unchecked <- function(x, h, threads, log = FALSE, weights = NULL, axial = FALSE) {
  kappa <- bandwidth_to_concentration(h)
  if (axial) {
    return(vmf_loo_from_sums(x, kappa, loo_kernel_sums(x, kappa, threads, axial), threads, log,
                             axial_loo_count(ncol(x), axial), axial = axial))
  }
  loo <- loo_terms(x, kappa, threads, weights)
  vmf_loo_from_sums(x, kappa, loo$sums, threads, log, loo$count, weights)
}

# The densities from the leave-one-out kernel sums at concentration kappa,
# each divided by its `count` of other observations (other observations
# and their antipodes for axial data).
vmf_loo_from_sums <- function(x, kappa, sums, threads, log, count = ncol(x) - 1,
                              weights = NULL, axial = FALSE) {
  log_scale <- log_vmf_const_scaled(kappa, nrow(x)) - base::log(count)
  loo_finish(x, kappa, sums, log_scale, exp(log_scale), log, threads, weights, axial)
}

# A kernel sum below this has lost terms to underflow, or is about to: each
# lost term is below 2^-1022, so the sums kept lose at most n 2^-62 of
# their value, and the rest are recomputed in log space.
tiny_sum <- 2^-960

# Densities from the kernel sums S_i = sum_j exp(kappa (<x_i, x_j> - 1))
# and the scale C_d(kappa) e^kappa / (number of terms), given as its
# logarithm and as a double (which can overflow in many dimensions). Sums
# that underflowed are recomputed in log space by log_sums(which); the rest
# keep exactly the bits of sums * scale, or of log(sums) + log_scale. The
# constant never meets kappa itself: log C_d(kappa) + kappa is formed
# without it (R/bessel.R), so the densities stay right however large
# kappa is.
densities_from_sums <- function(sums, log_scale, log, log_sums, scale = exp(log_scale)) {
  small <- which(!(sums >= tiny_sum))
  log_sums_all <- base::log(sums)
  log_sums_all[small] <- log_sums(small)
  if (log) return(log_sums_all + log_scale)
  if (all(is.finite(scale) & scale >= .Machine$double.xmin)) {
    out <- sums * scale
    out[small] <- exp(log_sums_all[small] + log_scale)
    return(out)
  }
  exp(log_sums_all + log_scale)
}

# Leave-one-out densities from the leave-one-out kernel sums of the columns
# of x; an underflowed sum is recomputed from every other column (weighted
# by `weights`, when given; with the antipodes for axial data).
loo_finish <- function(x, kappa, sums, log_scale, scale, log, threads, weights = NULL,
                       axial = FALSE) {
  densities_from_sums(sums, log_scale, log, function(small) {
    if (!is.null(weights)) {
      return(weighted_log_row_sums(x[, small, drop = FALSE], x, kappa, weights$values, small))
    }
    log_loo_rows(x, small, kappa, threads, axial)
  }, scale)
}

#' Kernel density estimates on the circle and the sphere
#'
#' The von Mises (circle) or von Mises–Fisher (sphere) kernel density
#' estimate of the data, evaluated at the points `at`:
#' \deqn{\hat f(y) = \frac{C_d(\kappa)}{n} \sum_{j=1}^n \exp(\kappa y^\top x_j),}{f(y) =
#'   C_d(kappa) / n * sum_j exp(kappa y'x_j),}
#' with \eqn{\kappa}{kappa} given directly on the circle and
#' \eqn{\kappa = 1/h^2}{kappa = 1/h^2} on the sphere; on the circle
#' \eqn{C_2(\kappa) = 1 / (2\pi I_0(\kappa))}{C_2(kappa) = 1 / (2 pi I_0(kappa))}.
#' The sums are evaluated as log-sum-exp, so they neither overflow nor
#' underflow for large concentrations; `log = TRUE` returns the log density,
#' finite also far from every observation, where the density itself
#' underflows to 0.
#'
#' The work is one kernel evaluation for every pair of a point of `at` and
#' an observation: m n pairs. With the default `at = x` that is all n^2
#' pairs, each observation's own kernel included (at n = 200,000, 4e10
#' pairs, over a minute on four threads); for the density at each
#' observation from the others, [vm_loo()] and [vmf_loo()] evaluate each
#' pair once, n (n - 1) / 2 in all.
#'
#' @inheritParams vm_loo
#' @param at Where to evaluate the density: angles (as for `theta`) for
#'   `vm_kde()`, an m x d matrix of unit vectors (or one point as a vector of
#'   length d) for `vmf_kde()`. Defaults to the data, which costs all n^2
#'   pairs of observations (see Details). When `theta` is a
#'   `circular` object, plain numbers in `at` are read in its units, zero
#'   and rotation (`at = 5` is 5 degrees on a compass for compass headings);
#'   a `circular` `at` is read in its own.
#' @param kernel The kernel on the circle (`vm_kde()` and [vm_density()]):
#'   "vonmises" (the default), "wrappednormal" or "cardioid", as the
#'   `circular` package names them. `kappa` is each kernel's concentration;
#'   see the section "Kernels on the circle" of [vm_kde()]. With another kernel than the
#'   von Mises one, `kappa` must be a number (the selectors choose the von
#'   Mises kernel's concentration).
#' @section Kernels on the circle:
#' With \eqn{d = \theta - \theta_j}{d = theta - theta_j}, each kernel is a
#' density on the circle (it integrates to one over a turn):
#' \describe{
#'   \item{"vonmises"}{\eqn{K(d) = \exp(\kappa \cos d) / (2\pi I_0(\kappa))}{K(d) =
#'     exp(kappa cos d) / (2 pi I_0(kappa))}, as above.}
#'   \item{"wrappednormal"}{the normal density of standard deviation
#'     \eqn{\sigma = 1/\sqrt{\kappa}}{sigma = 1/sqrt(kappa)} wrapped around
#'     the circle, so that a large \eqn{\kappa}{kappa} gives nearly the von
#'     Mises kernel of the same \eqn{\kappa}{kappa}; `circular`'s
#'     `dwrappednormal(rho = exp(-1 / (2 * kappa)))`, or `sd = 1 / sqrt(kappa)`:
#'     \deqn{K(d) = \frac{1}{\sigma\sqrt{2\pi}} \sum_{k=-\infty}^{\infty}
#'     e^{-(d + 2\pi k)^2 / (2\sigma^2)} = \frac{1}{2\pi}\Big(1 + 2 \sum_{p \ge 1}
#'     \rho^{p^2} \cos(p d)\Big), \quad \rho = e^{-\sigma^2/2}.}{K(d) = sum_k
#'     exp(-(d + 2 pi k)^2 / (2 sigma^2)) / (sigma sqrt(2 pi)) = (1 + 2 sum_(p >= 1)
#'     rho^(p^2) cos(p d)) / (2 pi),  rho = exp(-sigma^2 / 2).}
#'     For \eqn{\rho \le 1/4}{rho <= 1/4} the Fourier series is summed, else
#'     the wraps nearest \eqn{d}{d}; either is cut where the terms left out
#'     are bounded by \eqn{10^{-15}}{1e-15} of the kernel's value (for the
#'     wraps, with \eqn{|d| \le \pi}{|d| <= pi}, those beyond the K-th on
#'     each side sum to at most \eqn{2 e^{-2\pi^2 K(K+1)/\sigma^2} /
#'     (1 - e^{-4\pi^2 (K+1)/\sigma^2})}{2 exp(-2 pi^2 K (K+1) / sigma^2) /
#'     (1 - exp(-4 pi^2 (K+1) / sigma^2))} of it; for the series, the
#'     terms beyond the P-th at most \eqn{2\rho^{(P+1)^2} / (1 - \rho^{2P+3})}{2
#'     rho^((P+1)^2) / (1 - rho^(2P+3))} over \eqn{1 - 2\rho/(1 - \rho^3)}{1 -
#'     2 rho / (1 - rho^3)}): a few terms at any \eqn{\kappa}{kappa}.}
#'   \item{"cardioid"}{\eqn{K(d) = (1 + 2\rho\cos d) / (2\pi)}{K(d) = (1 + 2 rho
#'     cos d) / (2 pi)} with \eqn{\rho}{rho} = `kappa`, which must be at
#'     most 1/2 so that the kernel is nowhere negative (`circular`'s
#'     `dcardioid(rho = kappa)`). The cardioid is always a wide kernel: its
#'     mean resultant length is \eqn{\rho \le 1/2}{rho <= 1/2}, that of a
#'     von Mises kernel with \eqn{\kappa \approx 1.16}{kappa about 1.16}.}
#' }
#' The von Mises kernel runs through the compiled passes; the other two
#' are evaluated in R, pair by pair in blocks of points (on one thread,
#' whatever `threads` says), and in log-sum-exp form as the von Mises one
#' is. The leave-one-out densities and the selectors use the von Mises
#' kernel.
#' @return A numeric vector of density values (or their logarithms), one per
#'   point of `at`; densities are per radian on the circle.
#' @references Hall, P., Watson, G. S. and Cabrera, J. (1987). Kernel density
#'   estimation with spherical data. *Biometrika*, 74, 751–762.
#'   \doi{10.1093/biomet/74.4.751}
#'
#'   Bai, Z. D., Rao, C. R. and Zhao, L. C. (1988). Kernel estimators of
#'   density function of directional data. *Journal of Multivariate
#'   Analysis*, 27, 24–39. \doi{10.1016/0047-259X(88)90113-3}
#' @examples
#' set.seed(2)
#' theta <- c(rnorm(100, 1, 0.3), rnorm(50, 4, 0.5))
#' grid <- seq(0, 2 * pi, length.out = 200)
#' plot(grid, vm_kde(theta, kappa = 8, at = grid), type = "l")
#' lines(grid, vm_kde(theta, kappa = 8, at = grid, kernel = "wrappednormal"), lty = 2)
#' x <- rvmf(200, mu = c(1, 0, 0), kappa = 20)
#' vmf_kde(x, h = 0.25, at = rbind(c(1, 0, 0), c(0, 1, 0)))
#' @export
vm_kde <- function(theta, kappa, at = theta, log = FALSE, threads = velmora_threads(),
                   weights = NULL, axial = FALSE,
                   kernel = c("vonmises", "wrappednormal", "cardioid")) {
  kde_densities("circle", theta, kappa, at, log, threads, substitute(theta), weights, axial,
                check_circle_kernel(kernel))
}

# Both densities at given points, on the geometry named `name`
# (R/geometry.R), with `data_expr` as for loo_densities().
kde_densities <- function(name, data, value, at, log, threads, data_expr, weights = NULL,
                          axial = FALSE, kernel = "vonmises") {
  geom <- geometry(name, check_flag(axial, "axial"))
  x <- geom$as_columns(data, geom$arg, min_rows = 1L, purpose = "for a density estimate")
  w <- as_observation_weights(weights, ncol(x))
  check_axial_weights(geom$axial, w)
  value <- check_kernel_concentration(value, kernel)
  # the other arguments first: a bandwidth given by name runs its selector
  points <- geom$as_points(at, "at", data, x)
  log <- check_flag(log, "log")
  threads <- check_threads(threads)
  named <- named_selection(value, geom$symbol, data, geom$name == "sphere", threads, data_expr,
                           weights, geom$axial)
  value <- geom$as_value(named, geom$symbol)
  with_named_selection(kde_unchecked(x, geom$to_kappa(value), points, threads, log, w,
                                     geom$axial, kernel), named)
}

#' @rdname vm_kde
#' @export
vmf_kde <- function(x, h, at = x, log = FALSE, threads = velmora_threads(), weights = NULL,
                    axial = FALSE) {
  kde_densities("sphere", x, h, at, log, threads, substitute(x), weights, axial)
}

# x and at are d x n and d x m, checked: the kernel sums at the points,
# scaled by C_d(kappa) e^kappa / n; with `weights` (R/weights.R), the
# weighted sums scaled by C_d(kappa) e^kappa / W. The axial density is the
# plain one of the data with their antipodes (R/axial.R). The circle's
# other kernels are summed in R/kernels.R.
kde_unchecked <- function(x, kappa, at, threads, log = FALSE, weights = NULL, axial = FALSE,
                          kernel = "vonmises") {
  x <- summed_columns(x, axial)
  if (kernel != "vonmises") return(circle_kernel_density(x, kappa, at, kernel, log, weights))
  sums <- kernel_row_sums(at, x, kappa, threads, weights$values)
  total <- if (is.null(weights)) ncol(x) else weights$total
  log_scale <- log_vmf_const_scaled(kappa, nrow(x)) - base::log(total)
  densities_from_sums(sums, log_scale, log, function(small) {
    if (!is.null(weights)) {
      return(weighted_log_row_sums(at[, small, drop = FALSE], x, kappa, weights$values))
    }
    log_kernel_row_sums(at[, small, drop = FALSE], x, kappa, threads)
  })
}
