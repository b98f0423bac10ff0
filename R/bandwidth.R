#' Bandwidth selection by likelihood cross-validation
#'
#' Chooses the concentration (circle) or the bandwidth (sphere) that
#' maximises the likelihood cross-validation criterion, the mean log
#' leave-one-out density
#' \deqn{\mathrm{LCV} = \frac{1}{n} \sum_{i=1}^n \log f_{-i}(x_i),}
#' with \eqn{f_{-i}} as in [vm_loo()] and [vmf_loo()]. The criterion is
#' evaluated on a coarse grid, equally spaced on the log scale between
#' `lower` and `upper`, to bracket the maximum, which [stats::optimize()]
#' then refines on the log scale.
#'
#' Data with repeated points (directions rounded to whole degrees,
#' epicentres rounded to 0.01 degrees) make the criterion grow without bound
#' as the bandwidth shrinks: a repeated point has a neighbour at distance 0.
#' The functions count repeated points, and warn when the maximum sits at an
#' end of the interval.
#'
#' @inheritParams vm_loo
#' @param lower,upper The interval searched: concentrations for
#'   `vm_bw_lcv()`, bandwidths for `vmf_bw_lcv()`.
#' @param grid Number of grid points used to bracket the maximum.
#' @return An object of class `velmora_bw`: a list with `bw` (the selected
#'   concentration or bandwidth), `lcv` (the criterion there), `curve` (a
#'   data frame of the values tried, `bw`, and their criterion, `lcv`),
#'   `type` ("concentration" or "bandwidth"), `n`, `repeated` (the number of
#'   observations that repeat an earlier one) and `at_boundary`.
#' @references Hall, P., Watson, G. S. and Cabrera, J. (1987). Kernel density
#'   estimation with spherical data. *Biometrika*, 74, 751–762.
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
                      threads = velmora_threads()) {
  x <- check_circle(theta, "theta", min_rows = 2L)
  check_interval(lower, upper)
  threads <- check_threads(threads)
  criterion <- function(kappa) mean(log(vm_loo_unchecked(x, kappa, threads)))
  select_lcv(criterion, lower, upper, grid, "concentration",
             repeated = sum(duplicated(t(round(x, 12)))), n = ncol(x),
             small_end = "upper")
}

#' @rdname vm_bw_lcv
#' @export
vmf_bw_lcv <- function(x, lower = 0.01, upper = 2, grid = 10,
                       threads = velmora_threads()) {
  x <- check_sphere(x, "x", min_rows = 2L)
  check_interval(lower, upper)
  threads <- check_threads(threads)
  criterion <- function(h) mean(log(vmf_loo_unchecked(x, h, threads)))
  select_lcv(criterion, lower, upper, grid, "bandwidth",
             repeated = sum(duplicated(t(x))), n = ncol(x),
             small_end = "lower")
}

check_interval <- function(lower, upper) {
  check_positive(lower, "lower")
  check_positive(upper, "upper")
  if (lower >= upper) abort("`lower` must be smaller than `upper`.")
}

# Maximises criterion(v) over v in [lower, upper] on the log scale: a grid to
# bracket, then optimize(). `small_end` names the end at which the kernel is
# narrowest, where repeated points push the maximum.
select_lcv <- function(criterion, lower, upper, grid, type, repeated, n, small_end) {
  if (!is_count(grid) || grid < 3) abort("`grid` must be a whole number of at least 3.")
  tried <- new.env()
  tried$v <- numeric(0)
  tried$lcv <- numeric(0)
  evaluate <- function(v) {
    value <- criterion(v)
    tried$v <- c(tried$v, v)
    tried$lcv <- c(tried$lcv, value)
    value
  }
  # optimize() needs finite values; -Inf (a density that underflowed) is as
  # bad as it gets.
  finite <- function(value) if (is.finite(value)) value else -.Machine$double.xmax

  points <- exp(seq(log(lower), log(upper), length.out = grid))
  bar <- progress_start(grid, paste("Cross-validating the", type))
  values <- numeric(grid)
  for (i in seq_len(grid)) {
    values[i] <- finite(evaluate(points[i]))
    progress_update(bar)
  }
  progress_done(bar)
  best <- which.max(values)
  bracket <- log(points[c(max(best - 1, 1), min(best + 1, grid))])
  opt <- stats::optimize(function(lv) finite(evaluate(exp(lv))), bracket,
                         maximum = TRUE, tol = 2e-5)
  bw <- exp(opt$maximum)
  lcv <- opt$objective
  if (values[best] > lcv) {
    bw <- points[best]
    lcv <- values[best]
  }

  edge <- if (best == 1L) "lower" else if (best == grid) "upper" else NULL
  if (!is.null(edge)) {
    symbol <- if (type == "bandwidth") "h" else "kappa"
    why <- if (repeated > 0 && edge == small_end) {
      paste0("because ", repeated, " of the ", n, " observations repeat others ",
             "exactly, and repeated points make the criterion grow without bound as the ",
             "kernel narrows; remove or jitter repeated points, or choose the ",
             type, " another way")
    } else {
      paste0("so the best ", type, " may lie outside it; widen the interval")
    }
    warning("The cross-validation criterion is largest at the ", edge, " end of the ",
            "interval (", symbol, " = ", format(bw, digits = 4), ") ", why, ".",
            call. = FALSE)
  }

  order <- order(tried$v)
  curve <- data.frame(bw = tried$v[order], lcv = tried$lcv[order])
  curve <- curve[!duplicated(curve$bw), , drop = FALSE]
  rownames(curve) <- NULL
  structure(list(bw = bw, lcv = lcv, curve = curve, type = type, n = n,
                 repeated = repeated, at_boundary = !is.null(edge)),
            class = "velmora_bw")
}

#' @export
print.velmora_bw <- function(x, ...) {
  cat("Likelihood cross-validation over the ", x$type, " (n = ", x$n, ")\n", sep = "")
  cat("  selected ", x$type, ": ", format(x$bw, digits = 6), "\n", sep = "")
  cat("  criterion there:      ", format(x$lcv, digits = 6), "\n", sep = "")
  if (x$repeated > 0) cat("  repeated points:      ", x$repeated, "\n", sep = "")
  if (x$at_boundary) cat("  the maximum is at an end of the interval searched\n")
  invisible(x)
}

#' @export
plot.velmora_bw <- function(x, ...) {
  curve <- x$curve[is.finite(x$curve$lcv), , drop = FALSE]
  graphics::plot(curve$bw, curve$lcv, log = "x", type = "b", pch = 20,
                 xlab = x$type, ylab = "mean log leave-one-out density",
                 main = "Likelihood cross-validation", ...)
  graphics::abline(v = x$bw, lty = 2, col = "red")
  graphics::points(x$bw, x$lcv, pch = 19, col = "red")
  invisible(x)
}
