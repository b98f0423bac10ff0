#' Bandwidth selection by likelihood cross-validation
#'
#' Chooses the concentration (circle) or the bandwidth (sphere) that
#' maximises the likelihood cross-validation criterion, the mean log
#' leave-one-out density
#' \deqn{\mathrm{LCV} = \frac{1}{n} \sum_{i=1}^n \log f_{-i}(x_i),}{LCV = (1/n) sum_i log f_(-i)(x_i),}
#' with \eqn{f_{-i}}{f_(-i)} as in [vm_loo()] and [vmf_loo()]. The criterion is
#' evaluated on a coarse grid, equally spaced on the log scale between
#' `lower` and `upper`, to bracket the maximum, which [stats::optimize()]
#' then refines on the log scale.
#'
#' Data with repeated points (directions rounded to whole degrees,
#' epicentres rounded to 0.01 degrees) make the criterion grow without bound
#' as the bandwidth shrinks: a repeated point has a neighbour at distance 0.
#' The functions count repeated points and warn, once, when the maximum
#' sits at an end of the interval: they name the repeated points as the
#' cause when the maximum moves inside the interval once those are set
#' aside, and otherwise say which end to widen. When every observation is
#' the same point the criterion has no maximum at all (the value returned
#' is the narrow end of the interval), and with two observations it
#' depends only on the distance between them; each case has a warning of
#' its own, in place of the one above.
#'
#' The criterion is computed from log densities (see the `log` argument of
#' [vm_loo()]), so it is finite across the whole interval for finite data,
#' in any dimension and with isolated points.
#'
#' @inheritParams vm_loo
#' @param lower,upper The interval searched: concentrations for
#'   `vm_bw_lcv()`, bandwidths (of at least 1e-154, as `h` of [vmf_loo()])
#'   for `vmf_bw_lcv()`. The grid starts and ends at them.
#' @param grid Number of grid points used to bracket the maximum.
#' @return An object of class `velmora_bw`: a list with `bw` (the selected
#'   concentration or bandwidth), `lcv` (the criterion there), `curve` (a
#'   data frame of the values tried, `bw`, and their criterion, `lcv`),
#'   `type` ("concentration" or "bandwidth"), `n`, `repeated` (the number of
#'   observations that repeat an earlier one) and `at_boundary`.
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
                      threads = velmora_threads()) {
  x <- check_circle(theta, "theta", min_rows = 2L)
  interval <- check_interval(lower, upper, bandwidth = FALSE)
  grid <- check_grid(grid)
  threads <- check_threads(threads)
  criterion <- function(data) {
    function(kappa) mean(vm_loo_unchecked(data, kappa, threads, log = TRUE))
  }
  select_lcv(x, criterion, interval, grid, "concentration", narrow_end = "upper")
}

#' @rdname vm_bw_lcv
#' @export
vmf_bw_lcv <- function(x, lower = 0.01, upper = 2, grid = 10,
                       threads = velmora_threads()) {
  x <- check_sphere(x, "x", min_rows = 2L)
  interval <- check_interval(lower, upper, bandwidth = TRUE)
  grid <- check_grid(grid)
  threads <- check_threads(threads)
  criterion <- function(data) {
    one <- function(h) mean(vmf_loo_unchecked(data, h, threads, log = TRUE))
    structure(one, grid = function(hs) vmf_lcv_grid(data, hs, threads))
  }
  select_lcv(x, criterion, interval, grid, "bandwidth", narrow_end = "lower")
}

# Columns of x that repeat an earlier column (to 12 digits, so that angles
# converted to unit vectors compare as the angles do).
repeated_columns <- function(x) duplicated(t(round(x, 12)))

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

# The maximiser of criterion(v) over v in the interval, on the log scale: a
# grid to bracket the maximum, then optimize(). A criterion with a "grid"
# attribute evaluates the whole grid at once when that attribute's function
# gives values (not NULL). With log-space densities
# the criterion is finite for finite data; a non-finite value (which only a
# failure could give) ranks below every finite one. `edge` in the result
# names the end of the interval at which the grid's maximum sits, if any.
# Each evaluation is a step of the search's progress bar `bar`.
maximise_lcv <- function(criterion, interval, grid, bar = NULL) {
  tried_v <- numeric(0)
  tried_lcv <- numeric(0)
  # exp(log(v)) can round past an end of the interval (and then, at the
  # smallest bandwidth, past the concentrations a double holds); the grid
  # starts and ends at the ends themselves
  from_log <- function(lv) pmin(pmax(exp(lv), interval[1]), interval[2])
  evaluate <- function(v) {
    value <- criterion(v)
    tried_v <<- c(tried_v, v)
    tried_lcv <<- c(tried_lcv, value)
    progress_update(bar)
    if (is.finite(value)) value else -.Machine$double.xmax
  }
  points <- from_log(seq(log(interval[1]), log(interval[2]), length.out = grid))
  points[c(1L, grid)] <- interval
  at_once <- attr(criterion, "grid")
  values <- if (!is.null(at_once)) at_once(points)
  if (!is.null(values)) {
    tried_v <- points
    tried_lcv <- values
    values[!is.finite(values)] <- -.Machine$double.xmax
    progress_update(bar, by = grid)
  } else {
    values <- vapply(points, evaluate, numeric(1))
  }
  best <- which.max(values)
  edge <- if (best == 1L) "lower" else if (best == grid) "upper" else NULL
  bracket <- log(points[c(max(best - 1, 1), min(best + 1, grid))])
  opt <- stats::optimize(function(lv) evaluate(from_log(lv)), bracket, maximum = TRUE, tol = 2e-5)
  bw <- from_log(opt$maximum)
  lcv <- opt$objective
  if (values[best] >= lcv) {
    bw <- points[best]
    lcv <- values[best]
  }
  order <- order(tried_v)
  curve <- data.frame(bw = tried_v[order], lcv = tried_lcv[order])
  curve <- curve[!duplicated(curve$bw), , drop = FALSE]
  rownames(curve) <- NULL
  list(bw = bw, lcv = lcv, curve = curve, edge = edge)
}

# `criterion(data)` gives the criterion function of a data set; the search
# runs on x, and again without its repeated points when the maximum sits at
# `narrow_end` (where the kernel is narrowest and repeated points push the
# maximum), to tell which of the two causes put it there.
#
# `method` describes the criterion: its name (a row of bw_methods) and
# `report`, which maps the value maximised back to the criterion's own (for
# a criterion that is minimised, the search maximises a decreasing function
# of it).
select_lcv <- function(x, criterion, interval, grid, type, narrow_end, method = lcv_method) {
  repeats <- repeated_columns(x)
  extreme <- bw_method(method$name)$extreme
  # one bar for the whole search, counting its evaluations: the grid, the
  # refinement (about ten) and the search again without repeated points
  # when that is needed
  bar <- progress_start(grid + refine_steps, paste("Cross-validating the", type))
  on.exit(progress_done(bar))
  found <- maximise_lcv(criterion(x), interval, grid, bar)
  if (all(repeats[-1])) {
    warning(same_point_message(found$bw, type, ncol(x), extreme), call. = FALSE)
  } else if (ncol(x) == 2L) {
    warning(two_points_message(found$edge, found$bw, type, extreme), call. = FALSE)
  } else if (!is.null(found$edge)) {
    blame_repeats <- FALSE
    if (identical(found$edge, narrow_end) && any(repeats)) {
      progress_total(bar, progress_steps(bar) + grid + refine_steps)
      unique_fit <- maximise_lcv(criterion(x[, !repeats, drop = FALSE]), interval, grid, bar)
      blame_repeats <- !identical(unique_fit$edge, narrow_end)
    }
    warning(boundary_message(found$edge, found$bw, type, blame_repeats, sum(repeats), ncol(x),
                             extreme),
            call. = FALSE)
  }
  progress_total(bar, progress_steps(bar))
  curve <- data.frame(bw = found$curve$bw, value = method$report(found$curve$lcv))
  names(curve)[2] <- bw_method(method$name)$value
  # a criterion beyond the range of doubles (many dimensions) keeps the
  # values searched, in which its order is plain
  extra <- list()
  if (!all(is.finite(curve[[2]]))) {
    curve$searched <- found$curve$lcv
    extra$searched <- found$lcv
  }
  new_velmora_bw(found$bw, method$name, type, ncol(x), sum(repeats),
                 value = method$report(found$lcv), curve = curve,
                 at_boundary = !is.null(found$edge), extra = extra)
}

lcv_method <- list(name = "likelihood cross-validation", report = identity)

# The evaluations optimize() makes to refine a bracket of the grid, for
# the progress bar's total (maximise_lcv()'s tolerance takes about ten).
refine_steps <- 10L

# Every observation the same point: each leave-one-out density is the
# kernel's peak, which rises without bound as the kernel narrows (and the
# least-squares criterion, a negative multiple of it, falls), so the search
# ends where the kernel is narrowest.
same_point_message <- function(bw, type, n, extreme) {
  largest <- extreme == "largest"
  paste0(if (n == 2) "Both observations are" else paste("Every one of the", n, "observations is"),
         " the same point, so the cross-validation ",
         "criterion ", if (largest) "grows" else "falls", " without bound as the kernel narrows ",
         "and no ", type, " ", if (largest) "maximises" else "minimises", " it; the ", type,
         " returned is the end of the interval (", bw_symbol(type), " = ", format(bw, digits = 4),
         ").")
}

# Two observations: each leave-one-out density is the kernel at the one
# distance between them, so the criterion knows nothing else.
two_points_message <- function(edge, bw, type, extreme) {
  where <- if (!is.null(edge)) {
    paste0(" (here it is ", extreme, " at the ", edge, " end of the interval, ", bw_symbol(type),
           " = ", format(bw, digits = 4), ")")
  }
  paste0("Two observations cannot choose a ", type, " well: the cross-validation criterion ",
         "depends only on the distance between them", where, ".")
}

bw_symbol <- function(type) if (type == "bandwidth") "h" else "kappa"

# The warning for a maximum at an end of the interval: repeated points are
# named as the cause only when the maximum leaves the end without them.
boundary_message <- function(edge, bw, type, blame_repeats, repeated, n, extreme = "largest") {
  symbol <- bw_symbol(type)
  largest <- extreme == "largest"
  why <- if (blame_repeats) {
    paste0("because ", repeated, " of the ", n, " observations repeat others exactly: ",
           "repeated points make the criterion ", if (largest) "grow" else "fall",
           " without bound as the kernel narrows, and without them the ",
           if (largest) "maximum" else "minimum", " lies inside the interval; remove or jitter ",
           "repeated points, or choose the ", type, " another way")
  } else if (edge == "lower") {
    paste0("so the best ", type, " may lie below it; widen the interval by lowering `lower`")
  } else {
    paste0("so the best ", type, " may lie above it; widen the interval by raising `upper`")
  }
  paste0("The cross-validation criterion is ", extreme, " at the ", edge, " end of the ",
         "interval (", symbol, " = ", format(bw, digits = 4), ") ", why, ".")
}
