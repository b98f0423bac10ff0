#' Bandwidth selection by least-squares cross-validation
#'
#' Chooses the concentration (circle) or the bandwidth (sphere) that
#' minimises the least-squares cross-validation criterion, an unbiased
#' estimate of the integrated squared error of the density estimate less
#' the constant \eqn{\int f^2}{int f^2}:
#' \deqn{\mathrm{LSCV} = \int \hat f^2 - \frac{2}{n} \sum_{i=1}^n f_{-i}(x_i),}{LSCV =
#'   int f^2 - (2/n) sum_i f_(-i)(x_i),}
#' with \eqn{f_{-i}}{f_(-i)} as in [vm_loo()] and [vmf_loo()]. The integral has
#' the closed form
#' \deqn{\int \hat f^2 = \frac{1}{n^2} \sum_{i=1}^n \sum_{j=1}^n
#'   \frac{C_d(\kappa)^2}{C_d(\kappa \lVert x_i + x_j \rVert)},}{int f^2 =
#'   n^-2 sum_i sum_j C_d(kappa)^2 / C_d(kappa |x_i + x_j|),}
#' over all ordered pairs, \eqn{i = j}{i = j} included, which the package
#' evaluates with a compiled pairwise sum on `threads` threads, in the same
#' pass structure as the leave-one-out sums (each pair needs a Bessel
#' function of its own argument, so a pass costs a few times one of
#' likelihood cross-validation).
#'
#' The search, the warnings for a minimum at an end of the interval and
#' the handling of repeated points are those of [vm_bw_lcv()], except that
#' the local search uses values alone (the criterion's slope would need
#' Bessel functions of the next order at every pair): the minimum of the
#' polynomial through the four points nearest the best one gives the next
#' point, which from a subsample's start takes about seven evaluations on
#' all the data. The search keeps the minimum bracketed between evaluated
#' points and trusts the polynomial only once its steps shrink; where the
#' criterion changes by orders of magnitude between neighbours (many
#' dimensions, where it spans the range of doubles) the golden section
#' narrows the bracket instead. Least-squares
#' cross-validation is less sensitive than likelihood cross-validation to
#' isolated points, and tends to select smaller bandwidths; its criterion
#' is flatter, so it varies more from sample to sample.
#'
#' With `axial = TRUE` (see the section Axial data of [vm_loo()]) the
#' density is the axial one, that of the data together with their
#' antipodes, whose integral of the square is the closed form above over
#' the 2n doubled columns (each observation with its own antipode
#' included), halved; the leave-one-out densities leave out both signs.
#'
#' @inheritParams vm_bw_lcv
#' @param lower,upper The interval searched: concentrations for
#'   `vm_bw_lscv()`, bandwidths (of at least 1e-154, as `h` of [vmf_loo()])
#'   for `vmf_bw_lscv()`. The grid starts and ends at them, with points
#'   added where it would step by more than a factor of 10 in the
#'   concentration (between 1e-10 and 1e19, where the criterion can
#'   change). Beyond 10,000 observations the narrow end of the default
#'   interval moves with the sample size as the optimal value does: the
#'   upper concentration is \eqn{1000 (n / 10^4)^{2/(d+3)}}{1000 (n / 10^4)^(2/(d+3))}
#'   and the lower bandwidth \eqn{0.01 (n / 10^4)^{-1/(d+3)}}{0.01 (n / 10^4)^(-1/(d+3))}.
#' @param grid Number of grid points used to bracket the minimum: on the
#'   data, or from 10,000 observations on, on the subsample that starts the
#'   search and in the estimate that checks it.
#' @return An object of class `velmora_bw` (see [vm_bw_lcv()]) whose
#'   criterion value is called `lscv`, in the result and in its `curve`. In
#'   many dimensions (hundreds) the criterion can lie beyond the range of
#'   doubles and is then `Inf` or `-Inf`; the object then also holds the
#'   values the search compared, \eqn{-\mathrm{asinh}(\mathrm{LSCV}/s)}{-asinh(LSCV / s)}
#'   for one fixed scale \eqn{s}{s}, in `searched` and in the curve's column
#'   `searched`, and `plot()` draws those.
#' @references Hall, P., Watson, G. S. and Cabrera, J. (1987). Kernel density
#'   estimation with spherical data. *Biometrika*, 74, 751–762.
#'   \doi{10.1093/biomet/74.4.751}
#'
#'   Oliveira, M., Crujeiras, R. M. and Rodríguez-Casal, A. (2012). A
#'   plug-in rule for bandwidth selection in circular density estimation.
#'   *Computational Statistics & Data Analysis*, 56, 3898–3908.
#'   \doi{10.1016/j.csda.2012.05.021}
#' @examples
#' set.seed(3)
#' theta <- c(rnorm(150, 0, 0.4), rnorm(150, 2.5, 0.6)) %% (2 * pi)
#' sel <- vm_bw_lscv(theta, threads = 2)
#' sel
#' plot(sel)
#' x <- rvmf(300, mu = c(0, 0, 1), kappa = 8)
#' vmf_bw_lscv(x, threads = 2)$bw
#' @export
vm_bw_lscv <- function(theta, lower = 0.1, upper = 1000, grid = 10,
                       threads = velmora_threads(), axial = FALSE) {
  select_lscv(geometry("circle", check_flag(axial, "axial")), theta, lower, upper,
              c(missing(lower), missing(upper)), grid, threads)
}

#' @rdname vm_bw_lscv
#' @export
vmf_bw_lscv <- function(x, lower = 0.01, upper = 2, grid = 10,
                        threads = velmora_threads(), axial = FALSE) {
  select_lscv(geometry("sphere", check_flag(axial, "axial")), x, lower, upper,
              c(missing(lower), missing(upper)), grid, threads)
}

# Both selectors, on the geometry `geom` (R/geometry.R): the search over the
# interval's values v, at concentrations to_kappa(v), with one scale for
# the whole search: that of the interval's widest kernel, the smallest
# scale. Values far above it are compared through their logarithms; a scale
# from inside the interval would leave the values far below it (at wide
# kernels, when the interval spans more than e^700 in scale, as from
# h = 1e-154 in 10 dimensions) to round to 0 and tie.
select_lscv <- function(geom, data, lower, upper, defaulted, grid, threads) {
  x <- geom$as_columns(data, geom$arg, min_rows = 2L, purpose = "for cross-validation")
  interval <- search_interval(geom, x, lower, upper, defaulted)
  grid <- check_grid(grid)
  threads <- check_threads(threads)
  to_kappa <- geom$to_kappa
  shift <- log_vmf_const_scaled(min(to_kappa(interval)), nrow(x))
  axial <- geom$axial
  criterion <- function(data) {
    list(value = function(v) lscv_search_value(data, to_kappa(v), shift, threads, axial),
         slopes = NULL, values = NULL,
         rows = function(v, rows) lscv_rows(data, to_kappa(v), rows, shift, threads, axial))
  }
  with_axial(select_bandwidth(x, criterion, interval, grid, geom$type, geom$narrow_end,
                              method = lscv_method(shift)), geom)
}

# From this concentration on, a pair weight, about
# (2 / t)^(nu + 1/2) exp(-2 kappa (1 - g) / (t + 2)), is 1 for a pair at
# inner product g = 1 and underflows to 0 for every other (1 - g is at
# least 2^-53, so the exponent is below -2^10), as does the kernel
# exp(kappa (g - 1)): the kernel sums are the weights' sums. The compiled
# weights are not needed there, and their Bessel functions overflow at
# such concentrations (beyond 1e154 in 64 dimensions or more, and with
# 2 kappa in any).
weights_are_kernels <- 2^64

# Beyond this size of log(y), asinh(y) is log(2 y) to rounding (their
# difference is about 1 / (4 y^2)) and y itself would soon overflow
# (exp(709.8) does), so the value searched is formed from the logarithm;
# the same bound on |v| turns a searched value back (log |sinh v| is then
# |v| - log 2).
asinh_log_limit <- 700

# The criterion at concentration kappa for the d x n data x, as
# exp(log_scale) * difference, where log_scale = log C_d(kappa) + kappa:
# the two terms share that scale, which overflows in many dimensions while
# their difference, in units of it, stays moderate. With W_i and S_i the
# leave-one-out sums of the pair weights and of the kernel,
#   int f^2 = C_d(k)^2 / C_d(2k) (n + sum W) / n^2
#   (2/n) sum f_(-i)(x_i) = exp(log_scale) 2 sum S / (n (n - 1)).
# For axial data the estimate is the plain one of the 2n columns of the
# data and their antipodes, whose integral runs over all their ordered
# pairs (each observation with its own antipode too): by the symmetry
# between the two halves that is (2n + 2 sum W) / (2n)^2, W_i now the sum
# over the doubled data but x_i itself; and S_i, the sum over the others
# and their antipodes (R/axial.R), has 2 (n - 1) terms. Both parts are
# those above halved (`sides` = 2, an exact division).
lscv_parts <- function(x, kappa, threads, axial = FALSE) {
  d <- nrow(x)
  n <- ncol(x)
  kernels <- sum(loo_kernel_sums(x, kappa, threads, axial))
  squares <- if (kappa < weights_are_kernels) {
    sum(loo_kernel_sums(x, kappa, threads, axial, kind = "square"))
  } else {
    kernels
  }
  own <- exp(log_vmf_const_ratio(kappa, d))
  sides <- if (axial) 2 else 1
  list(log_scale = log_vmf_const_scaled(kappa, d),
       difference = own * (n + squares) / n^2 / sides - 2 * kernels / (n * (n - 1)) / sides)
}

# The search maximises -asinh(LSCV / exp(shift)), a decreasing function of
# the criterion that stays finite where the criterion itself would
# overflow (many dimensions), with `shift` one scale for the whole search.
lscv_search_value <- function(x, kappa, shift, threads, axial = FALSE) {
  parts <- lscv_parts(x, kappa, threads, axial)
  search_value_of(parts$difference, parts$log_scale, shift)
}

search_value_of <- function(difference, log_scale, shift) {
  d <- difference
  if (is.na(d)) return(NA_real_)
  if (d == 0) return(0)
  size <- base::log(abs(d)) + log_scale - shift
  if (size < asinh_log_limit) -asinh(sign(d) * exp(size)) else -sign(d) * (size + base::log(2))
}

# The criterion's terms of the observations `rows`: the criterion is the
# mean over all observations i of
#   t_i = C_d(k)^2 / C_d(2k) (1 + W_i) / n - 2 C_d(k) S_i / (n - 1)
# (the first part in units of exp(log_scale), as in lscv_parts()), and the
# mean over `rows` estimates it from their pairs with every observation.
# The terms are given negated in units of exp(shift), larger being better
# as for the value searched (NA where those units overflow), with the
# estimate on the searched scale. For axial data the sums run over the
# doubled data as in lscv_parts(), and the terms are halved likewise.
lscv_rows <- function(x, kappa, rows, shift, threads, axial = FALSE) {
  d <- nrow(x)
  n <- ncol(x)
  sums <- function(kind) {
    a <- x[, rows, drop = FALSE]
    within <- loo_kernel_sums(a, kappa, threads, axial, kind = kind)
    others <- summed_columns(x[, -rows, drop = FALSE], axial)
    across <- by_new_points(a, ncol(others), threads, "Terms of sampled points", run_tile_rows,
                            shared = list(b = others, kind = kind, concentration = kappa),
                            kind = kind)
    within + across
  }
  kernels <- sums("kernel")
  squares <- if (kappa < weights_are_kernels) sums("square") else kernels
  own <- exp(log_vmf_const_ratio(kappa, d))
  log_scale <- log_vmf_const_scaled(kappa, d)
  sides <- if (axial) 2 else 1
  terms <- own * (1 + squares) / n / sides - 2 * kernels / (n - 1) / sides
  units <- exp(log_scale - shift)
  list(terms = if (is.finite(units)) -terms * units else rep(NA_real_, length(terms)),
       estimate = search_value_of(mean(terms), log_scale, shift))
}

# The row sums of the tile between a piece's new points and the columns b.
run_tile_rows <- function(piece, threads) {
  as.vector(run_tile(c(list(a = piece$ynew), piece), threads)$rows)
}

lscv_method <- function(shift) {
  list(name = "least-squares cross-validation",
       report = function(v) {
         v <- -v
         size <- ifelse(abs(v) < asinh_log_limit, base::log(abs(sinh(v))), abs(v) - base::log(2))
         ifelse(v == 0, 0, sign(v) * exp(size + shift))
       })
}
