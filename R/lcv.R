#' Bandwidth selection by likelihood cross-validation
#'
#' Chooses the concentration (circle) or the bandwidth (sphere) that
#' maximises the likelihood cross-validation criterion, the mean log
#' leave-one-out density
#' \deqn{\mathrm{LCV} = \frac{1}{n} \sum_{i=1}^n \log f_{-i}(x_i),}{LCV = (1/n) sum_i log f_(-i)(x_i),}
#' with \eqn{f_{-i}}{f_(-i)} as in [vm_loo()] and [vmf_loo()].
#'
#' The search works on the log scale. Below 10,000 observations the
#' criterion is evaluated on a coarse grid, equally spaced on the log scale
#' between `lower` and `upper`, to bracket the maximum, which Newton's method
#' then refines between the best grid point's neighbours, with the slope
#' and curvature of the criterion that each pass over the pairs gives along
#' with its value. A larger sample is searched in a handful of passes: the
#' same search on a subsample of a twentieth of the observations (at least
#' 2,500, the same ones for the same \eqn{n}) gives the criterion's shape, and
#' each of its maxima, scaled by \eqn{(n / m)^{1/(d+3)}}{(n / m)^(1/(d+3))}, the rate
#' at which the optimal bandwidth on \eqn{S^{d-1}}{S^(d-1)} shrinks with the
#' sample size (the concentration grows by its inverse square), starts
#' Newton's method on all the data; a grid of the criterion's terms of 256
#' observations, each from its pairs with every other observation, checks
#' for maxima that the subsample cannot see, such as those that repeated
#' points or points measured twice make where the kernel is narrow. The
#' search stops within about 2e-7 (relative) of the maximiser, and the
#' value returned is one at which the criterion was evaluated on all the
#' data.
#'
#' Data with repeated points (directions rounded to whole degrees,
#' epicentres rounded to 0.01 degrees) make the criterion grow without bound
#' as the bandwidth shrinks: a repeated point has a neighbour at distance 0.
#' The functions count repeated points and warn, once, when the maximum
#' sits at an end of the interval: they name the repeated points as the
#' cause when the maximum moves inside the interval once those are set
#' aside, and otherwise say which end to widen (in a sample searched from a
#' subsample, whether the maximum leaves the end without them is read from
#' the criterion's slope at the end alone). A maximum inside the interval
#' whose kernel is narrower than the typical spacing of the distinct values
#' (data heaped at quarter hours, say), in data of which at least one
#' observation in twenty repeats another, is one that only the repeats
#' reward, and is warned of too. The warnings are of class
#' `velmora_warning_boundary`, or `velmora_warning_repeated_points` where
#' repeated points are the cause. When every observation is
#' the same point the criterion has no maximum at all (the value returned
#' is the narrow end of the interval), and with two observations it
#' depends only on the distance between them; each case has a warning of
#' its own, in place of the one above (of class
#' `velmora_warning_repeated_points` and `velmora_warning_two_points`).
#'
#' The criterion is computed from log densities (see the `log` argument of
#' [vm_loo()]), so it is finite across the whole interval for finite data,
#' in any dimension and with isolated points.
#'
#' With `weights`, the criterion is the weighted mean
#' \deqn{\mathrm{LCV} = \frac{1}{W} \sum_{i=1}^n w_i \log f_{-i}(x_i)}{LCV =
#'   (1/W) sum_i w_i log f_(-i)(x_i)}
#' of the weighted leave-one-out densities of [vm_loo()] (see its section
#' "Weights"): with frequencies, the criterion of the data with each
#' observation repeated that many times, whose copies count as repeated
#' points in the warnings above (and `n` is the number of observations the
#' frequencies stand for). A weighted sample is searched whole, at any
#' size, on the criterion's values (without its slopes); weights that are
#' all 1 (or all the same and not whole numbers) give the unweighted
#' selection.
#'
#' With `axial = TRUE` (see the section Axial data of [vm_loo()]) the
#' criterion is that of the axial kernel, each observation's leave-one-out
#' density leaving out both its signs; the result then holds `axial = TRUE`.
#'
#' @inheritParams vm_loo
#' @param lower,upper The interval searched: concentrations for
#'   `vm_bw_lcv()`, bandwidths (of at least 1e-154, as `h` of [vmf_loo()])
#'   for `vmf_bw_lcv()`. The grid starts and ends at them, with points
#'   added where it would step by more than a factor of 10 in the
#'   concentration (between 1e-10 and 1e19, where the criterion can
#'   change). Beyond 10,000 observations the narrow end of the default
#'   interval moves with the sample size as the optimal value does: the
#'   upper concentration is \eqn{1000 (n / 10^4)^{2/(d+3)}}{1000 (n / 10^4)^(2/(d+3))}
#'   and the lower bandwidth \eqn{0.01 (n / 10^4)^{-1/(d+3)}}{0.01 (n / 10^4)^(-1/(d+3))}.
#' @param grid Number of grid points used to bracket the maximum: on the
#'   data, or from 10,000 observations on, on the subsample that starts the
#'   search and in the estimate that checks it.
#' @param rtol The relative error allowed in each leave-one-out kernel sum of
#'   the criterion and of its slope and curvature (see [vm_loo()]): `0` or
#'   `NULL` (the default) for the exact sums; `1e-10`, say, changes the
#'   criterion by at most about `1e-10` and the value selected by far less
#'   than the search's own tolerance, for a fraction of the work where the
#'   kernel selected is narrow compared with the spread of the data.
#' @return An object of class `velmora_bw`: a list with `bw` (the selected
#'   concentration or bandwidth), `lcv` (the criterion there), `curve` (a
#'   data frame of the values at which the criterion was evaluated on all
#'   the data, `bw`, and the criterion there, `lcv`), `type`
#'   ("concentration" or "bandwidth"), `n`, `repeated` (the number of
#'   observations that repeat an earlier one), `at_boundary` and `method`,
#'   and with weights their record `weights` (as a density's).
#'   A search that started from a subsample also holds `subsample` (its
#'   size `n`, the `factor` that scales its values to the whole sample's,
#'   and its own `curve`, on its own scale) and `estimate` (the number `n`
#'   of observations whose terms make it, and the `curve` of the estimated
#'   criterion on the grid), which `plot()` draws with the curve.
#' @seealso [vm_bw_lscv()] (least-squares cross-validation) and
#'   [vm_bw_rot()] (rules of thumb) for the other selectors.
#' @references Hall, P., Watson, G. S. and Cabrera, J. (1987). Kernel density
#'   estimation with spherical data. *Biometrika*, 74, 751–762.
#'   \doi{10.1093/biomet/74.4.751}
#' @examples
#' set.seed(3)
#' theta <- c(rnorm(150, 0, 0.4), rnorm(150, 2.5, 0.6)) %% (2 * pi)
#' sel <- vm_bw_lcv(theta, threads = 2)
#' sel
#' plot(sel)
#' x <- rvmf(300, mu = c(0, 0, 1), kappa = 8)
#' vmf_bw_lcv(x, threads = 2)$bw
#' @export
vm_bw_lcv <- function(theta, lower = 0.1, upper = 1000, grid = 10,
                      threads = velmora_threads(), weights = NULL, rtol = 0, axial = FALSE) {
  select_lcv(geometry("circle", check_flag(axial, "axial")), theta, lower, upper,
             c(missing(lower), missing(upper)), grid, threads, weights, rtol)
}

#' @rdname vm_bw_lcv
#' @export
vmf_bw_lcv <- function(x, lower = 0.01, upper = 2, grid = 10,
                       threads = velmora_threads(), weights = NULL, rtol = 0, axial = FALSE) {
  select_lcv(geometry("sphere", check_flag(axial, "axial")), x, lower, upper,
             c(missing(lower), missing(upper)), grid, threads, weights, rtol)
}

# Both selectors, on the geometry `geom` (R/geometry.R); `defaulted` says
# which ends of the interval the caller left at their defaults.
select_lcv <- function(geom, data, lower, upper, defaulted, grid, threads, weights = NULL,
                       rtol = 0) {
  x <- geom$as_columns(data, geom$arg, min_rows = if (is.null(weights)) 2L else 1L)
  w <- check_loo_weights(as_observation_weights(weights, ncol(x)))
  check_axial_weights(geom$axial, w)
  selection <- select_lcv_columns(geom, x, search_interval(geom, x, lower, upper, defaulted), grid,
                                  threads, w, rtol)
  with_axial(selection, geom)
}

# The selection on the checked columns x, for a caller that has checked the
# interval and holds the data as columns already (a classifier selects each
# class's own). Weights that are all one, or all the same and normalised,
# are no weights: the unweighted selection is theirs, bit for bit.
select_lcv_columns <- function(geom, x, interval, grid, threads, weights = NULL, rtol = 0) {
  grid <- check_grid(grid)
  threads <- check_threads(threads)
  weights <- unless_plain(weights)
  rtol <- check_axial_rtol(check_rtol(rtol, weights), geom)
  criterion <- function(data, weights = NULL) lcv_criterion(data, threads, geom, weights, rtol)
  select_bandwidth(x, criterion, interval, grid, geom$type, narrow_end = geom$narrow_end,
                   method = lcv_method, weights = weights)
}

lcv_method <- list(name = "likelihood cross-validation", report = identity)

# The likelihood criterion of the d x n data x (see R/maximiser.R for what the
# search asks of it), at the values v of the geometry `geom`, concentrations
# (circle) or bandwidths (sphere): the mean log leave-one-out density,
# exactly, and from the moments pass the same value with its slope and
# curvature in log v; its terms are the log leave-one-out densities. With
# rtol > 0 the value, slope and curvature come from sums within rtol of the
# exact ones (R/certified.R); the terms of chosen observations, a small part
# of a pass, stay exact.
#
# With `weights` (R/weights.R), the weighted criterion
# sum_i w_i log f_(-i)(x_i) / W of the weighted leave-one-out densities,
# from its values alone.
lcv_criterion <- function(x, threads, geom, weights = NULL, rtol = 0) {
  if (!is.null(weights)) {
    return(list(value = function(v) {
      weighted_mean_terms(geom$loo(x, v, threads, log = TRUE, weights = weights), weights)
    }))
  }
  to_kappa <- geom$to_kappa
  value <- function(v) {
    exact <- function() geom$loo(x, v, threads, log = TRUE)
    mean(if (rtol > 0) certified_loo(x, to_kappa(v), threads, TRUE, rtol, exact) else exact())
  }
  # d log kappa / d log v: kappa = v on the circle, h^-2 on the sphere
  per_u <- geom$kappa_power
  list(value = value,
       slopes = function(v) {
         s <- if (rtol > 0) {
           certified_lcv_slopes(x, to_kappa(v), threads, rtol)
         } else {
           lcv_with_slopes(x, to_kappa(v), threads, geom$axial)
         }
         list(value = s$value, slope = per_u * s$log_slope, curvature = per_u^2 * s$log_curvature)
       },
       values = if (!is.null(geom$lcv_grid) && rtol == 0) {
         function(vs) geom$lcv_grid(x, vs, threads)
       },
       rows = function(v, rows) {
         kappa <- to_kappa(v)
         count <- axial_loo_count(ncol(x), geom$axial)
         terms <- log_loo_rows(x, rows, kappa, threads, geom$axial) +
           (log_vmf_const_scaled(kappa, nrow(x)) - base::log(count))
         list(terms = terms, estimate = mean(terms))
       })
}

# The criterion at every bandwidth of a grid, from one pass of inner
# products where they dominate (dimensions without a fixed pair loop of
# their own, which the compiled code names) and the work fits one call;
# each bandwidth's sums are those of its own call, so with one thread every
# value is the same. NULL where one call per bandwidth is the way.
vmf_lcv_grid <- function(x, hs, threads) {
  d <- nrow(x)
  n <- ncol(x)
  if (d %in% threading_cpp()$fixed_dimensions ||
      !is.null(split_pairs(length(hs) * n * (n - 1) / 2, d, threads))) {
    return(NULL)
  }
  kappas <- bandwidth_to_concentration(hs)
  sums <- tile_sums_cpp(x, NULL, "kernel", kappas, NULL, NULL, threads)
  sums <- sums$cols + sums$rows
  vapply(seq_along(hs), function(k) {
    mean(vmf_loo_from_sums(x, kappas[k], sums[, k], threads, log = TRUE))
  }, numeric(1))
}

# The likelihood cross-validation criterion with its slope and curvature in
# the concentration, from one pass of leave-one-out sums.
#
# LCV(kappa) = mean_i log S_i(kappa) + log C_d(kappa) + kappa - log(n - 1),
# S_i = sum_(j != i) exp(kappa a_ij), a_ij = <x_i, x_j> - 1. With S'_i and S''_i
# the sums of a exp(kappa a) and a^2 exp(kappa a) (the same exp values),
#   LCV'  = mean_i S'_i / S_i + 1 - A_d(kappa),
#   LCV'' = mean_i (S''_i / S_i - (S'_i / S_i)^2) - A_d'(kappa),
# since d/dkappa log C_d(kappa) = -A_d(kappa) = -I_(d/2)(kappa) / I_(d/2-1)(kappa)
# and A_d' = 1 - A_d^2 - (d - 1) A_d / kappa. Sums that underflow are
# recomputed in log space, with their moments.
#
# The search works on log kappa, where the same derivatives are
#   d LCV / d log kappa     = kappa LCV',
#   d2 LCV / d (log kappa)^2 = kappa LCV' + kappa^2 LCV'',
# formed without kappa^2 on its own: kappa (1 - A_d) comes from
# bessel_ratio_complement(), which keeps its digits where A_d is within
# 1e-8 of 1 (kappa in the thousands and beyond), and the data's part from
# the kernel-weighted moments of kappa a.
#
# For axial data (R/axial.R) the sums run over the other observations and
# their antipodes, 2 (n - 1) terms, whose moments are those of the same
# exp values: the formulas hold as they stand.
#
# x is d x n, checked; kappa > 0. The value is the criterion's exact value,
# bit for bit that of mean(log leave-one-out densities).
lcv_with_slopes <- function(x, kappa, threads, axial = FALSE) {
  d <- nrow(x)
  n <- ncol(x)
  s <- loo_kernel_sums(x, kappa, threads, axial, kind = "moments")
  sums <- s[, 1]
  log_sums <- base::log(sums)
  first <- s[, 2] / sums
  second <- s[, 3] / sums
  small <- which(!(sums >= tiny_sum))
  if (length(small)) {
    again <- log_loo_rows(x, small, kappa, threads, axial, moments = TRUE)
    log_sums[small] <- again[, 1]
    first[small] <- again[, 2]
    second[small] <- again[, 3]
  }
  lcv_slopes_from(log_sums, first, second, kappa, d, n, axial_loo_count(n, axial))
}

# The criterion and its derivatives from each observation's log
# leave-one-out kernel sum of `terms` terms (n - 1, or 2 (n - 1) for axial
# data) and the kernel-weighted means of a and a^2.
lcv_slopes_from <- function(log_sums, first, second, kappa, d, n, terms = n - 1) {
  log_scale <- log_vmf_const_scaled(kappa, d) - base::log(terms)
  ratio <- bessel_ratio(kappa, d)
  complement <- bessel_ratio_complement(kappa, d)
  # kappa^2 A_d' = kappa^2 (1 - A_d) (1 + A_d) - (d - 1) kappa A_d
  const_curvature <- kappa * complement * (kappa * (1 + ratio)) - (d - 1) * kappa * ratio
  spread <- mean(second - first^2)
  list(value = mean(log_sums + log_scale),
       slope = mean(first) + 1 - ratio,
       curvature = spread - (1 - ratio^2 - (d - 1) * ratio / kappa),
       log_slope = kappa * mean(first) + kappa * complement,
       log_curvature = kappa * mean(first) + kappa * (kappa * spread) + kappa * complement -
         const_curvature)
}
