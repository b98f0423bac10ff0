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
#'   observations that repeat an earlier one), `at_boundary` and `method`.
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
                      threads = velmora_threads(), rtol = 0) {
  x <- check_circle(theta, "theta", min_rows = 2L)
  if (missing(upper)) upper <- grown_default(upper, ncol(x), nrow(x), "concentration")
  interval <- check_interval(lower, upper, bandwidth = FALSE)
  grid <- check_grid(grid)
  threads <- check_threads(threads)
  rtol <- check_rtol(rtol)
  criterion <- function(data) lcv_criterion(data, threads, circle = TRUE, rtol)
  select_bandwidth(x, criterion, interval, grid, "concentration", narrow_end = "upper",
                   method = lcv_method)
}

#' @rdname vm_bw_lcv
#' @export
vmf_bw_lcv <- function(x, lower = 0.01, upper = 2, grid = 10,
                       threads = velmora_threads(), rtol = 0) {
  x <- check_sphere(x, "x", min_rows = 2L)
  if (missing(lower)) lower <- grown_default(lower, ncol(x), nrow(x), "bandwidth")
  interval <- check_interval(lower, upper, bandwidth = TRUE)
  grid <- check_grid(grid)
  threads <- check_threads(threads)
  rtol <- check_rtol(rtol)
  criterion <- function(data) lcv_criterion(data, threads, circle = FALSE, rtol)
  select_bandwidth(x, criterion, interval, grid, "bandwidth", narrow_end = "lower",
                   method = lcv_method)
}

lcv_method <- list(name = "likelihood cross-validation", report = identity)

# The likelihood criterion of the d x n data x (see R/search.R for what the
# search asks of it), at concentrations (circle) or bandwidths (sphere):
# the mean log leave-one-out density, exactly, and from the moments pass
# the same value with its slope and curvature in log v; its terms are the
# log leave-one-out densities. With rtol > 0 the value, slope and curvature
# come from sums within rtol of the exact ones (R/certified.R); the terms of
# chosen observations, a small part of a pass, stay exact.
lcv_criterion <- function(x, threads, circle, rtol = 0) {
  # v is a concentration on the circle, a bandwidth on the sphere
  to_kappa <- if (circle) identity else bandwidth_to_concentration
  loo <- if (circle) vm_loo_unchecked else vmf_loo_unchecked
  value <- function(v) {
    exact <- function() loo(x, v, threads, log = TRUE)
    mean(if (rtol > 0) certified_loo(x, to_kappa(v), threads, TRUE, rtol, exact) else exact())
  }
  # log kappa = -2 log h on the sphere
  per_u <- if (circle) 1 else -2
  list(value = value,
       slopes = function(v) {
         s <- if (rtol > 0) {
           certified_lcv_slopes(x, to_kappa(v), threads, rtol)
         } else {
           lcv_with_slopes(x, to_kappa(v), threads)
         }
         list(value = s$value, slope = per_u * s$log_slope, curvature = per_u^2 * s$log_curvature)
       },
       values = if (!circle && rtol == 0) function(hs) vmf_lcv_grid(x, hs, threads),
       rows = function(v, rows) {
         kappa <- to_kappa(v)
         terms <- log_kernel_row_sums(x[, rows, drop = FALSE], x, kappa, threads, self = rows) +
           (log_vmf_const_scaled(kappa, nrow(x)) - base::log(ncol(x) - 1))
         list(terms = terms, estimate = mean(terms))
       })
}

# The criterion at every bandwidth of a grid, from one pass of inner
# products where they dominate (dimensions other than 2 and 3) and the
# work fits one call; each bandwidth's sums are those of its own call, so
# with one thread every value is the same. NULL where one call per
# bandwidth is the way.
vmf_lcv_grid <- function(x, hs, threads) {
  d <- nrow(x)
  n <- ncol(x)
  if (d %in% 2:3 || !is.null(split_pairs(length(hs) * n * (n - 1) / 2, d, threads))) return(NULL)
  kappas <- bandwidth_to_concentration(hs)
  sums <- tile_sums_cpp(x, NULL, "kernel", kappas, NULL, NULL, threads)
  sums <- sums$cols + sums$rows
  vapply(seq_along(hs), function(k) {
    mean(vmf_loo_from_sums(x, kappas[k], sums[, k], threads, log = TRUE))
  }, numeric(1))
}
