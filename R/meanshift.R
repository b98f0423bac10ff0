# Directional mean shift: the fixed-point iteration
#   y <- normalise(sum_j exp(kappa (y'x_j - 1)) x_j)
# climbs the von Mises(-Fisher) kernel density estimate from each starting
# point to a stationary point, at which y is parallel to the kernel-weighted
# sum of the data. Each iteration is one pass of the moving points against
# the data (shift_sums_cpp(), R/routines.R), in pieces through
# by_new_points() like every pass: interrupts between pieces, futures, and
# a progress bar whose steps are the iterations.

# A point stops when a step moves it less than `tol` bandwidths (chord
# length, which equals the arc to the precision that matters here); points
# that stop leave the passes, so late iterations cost only the stragglers.
shift_run <- function(x, kappa, starts, threads, tol, max_iter, path = FALSE) {
  bandwidth <- 1 / sqrt(kappa)
  y <- starts
  m <- ncol(y)
  log_sums <- rep(NA_real_, m)
  iterations <- integer(m)
  moving <- seq_len(m)
  visited <- if (path) list(y)
  # the bar counts the points that have stopped, which tells the time left
  # better than the steps, whose number is not known beforehand
  bar <- progress_start(m, "Mean shift")
  on.exit(progress_done(bar))
  for (step in seq_len(max_iter)) {
    if (!length(moving)) break
    # a step may be a single call, within which R does not look for an
    # interrupt: Sys.sleep() looks at once
    Sys.sleep(0)
    sums <- shift_step(y[, moving, drop = FALSE], x, kappa, threads)
    log_sums[moving] <- sums[, 1]
    mean <- t(sums[, -1, drop = FALSE])
    norms <- sqrt(colSums(mean * mean))
    # a weighted mean of length 0 (data balanced around an antipode) gives
    # no direction: the point stays where it is, as a stationary point
    ahead <- is.finite(norms) & norms > 0
    next_y <- y[, moving, drop = FALSE]
    next_y[, ahead] <- mean[, ahead, drop = FALSE] / rep(norms[ahead], each = nrow(mean))
    moved <- sqrt(colSums((next_y - y[, moving, drop = FALSE])^2))
    y[, moving] <- next_y
    iterations[moving] <- step
    if (path) visited[[step + 1L]] <- y
    still <- ahead & moved >= tol * bandwidth
    moving <- moving[still]
    progress_update(bar, by = sum(!still))
  }
  converged <- rep(TRUE, m)
  converged[moving] <- FALSE
  list(points = y, log_sums = log_sums, iterations = iterations, converged = converged,
       path = visited)
}

# Mean shift converges linearly, at a rate close to 1 where the kernel is
# much narrower than a cluster: the starts stop loosely (which already
# tells their mode apart from every other), and the modes themselves then
# climb on until a step is below this many bandwidths.
polish_tol <- 1e-10

# One mean-shift step at the columns of y: the log kernel sums and the
# kernel-weighted means of the data, a row per point.
shift_step <- function(y, x, kappa, threads) {
  by_new_points(y, ncol(x), threads, "Mean shift", run_shift_sums,
                shared = list(x = x, kappa = kappa), kind = "moments")
}

run_shift_sums <- function(piece, threads) {
  shift_sums_cpp(piece$ynew, piece$x, piece$kappa, threads)
}

# Endpoints within `radius` (radians of arc) of one another are one mode:
# the highest endpoint not yet taken founds a mode, and takes every
# endpoint within the radius of it; and so on. Returns each endpoint's mode
# and the modes' founding endpoints, highest first.
merge_endpoints <- function(points, log_sums, radius) {
  m <- ncol(points)
  label <- rep(NA_integer_, m)
  founders <- integer(0)
  by_height <- order(log_sums, decreasing = TRUE, na.last = TRUE)
  for (i in by_height) {
    if (!is.na(label[i])) next
    founders <- c(founders, i)
    open <- which(is.na(label))
    close <- open[within_arc(points[, open, drop = FALSE], points[, i], radius)]
    label[c(i, close)] <- length(founders)
  }
  list(label = label, founders = founders)
}

# Whether each column of `points` lies within `radius` (radians of arc) of
# the unit vector y (or of the same column of a matrix y). By the chord,
# 2 sin(arc / 2): the cosine of a radius under 1e-8 rounds to 1, which a
# dot product of a unit vector with itself can miss by a bit, where the
# chord of equal points is exactly 0.
within_arc <- function(points, y, radius) {
  if (radius >= pi) return(rep(TRUE, ncol(points)))
  unname(colSums((points - y)^2) <= (2 * sin(radius / 2))^2)
}

# The density's Hessian on the sphere at each column of `modes`: the
# eigenvalues of the second derivatives along the tangent space (per
# radian^2), all negative at a mode, of both signs at a saddle. With
# F(y) = sum_j exp(kappa (y'x_j - 1)), the Hessian on the sphere is
# P (kappa^2 sum_j w_j x_j x_j' - kappa (y' sum_j w_j x_j) I) P on the
# tangent space (P the projection onto it). The data are projected before
# they are squared: the kappa^2 terms would otherwise cancel to the kappa
# term's size, losing a digit per decade of kappa (all from ~1e16). The
# weights are taken relative to the largest, so nothing underflows, and
# H / F is scaled by the density at the mode.
mode_hessians <- function(modes, x, kappa, density) {
  d <- nrow(x)
  t(vapply(seq_len(ncol(modes)), function(k) {
    y <- modes[, k]
    g <- crossprod(x, y)[, 1]
    a <- kappa * (pmin(g, 1) - 1)
    w <- exp(a - max(a))
    tangent <- qr.Q(qr(cbind(y, diag(d))))[, -1, drop = FALSE]
    u <- crossprod(tangent, x) * rep(sqrt(w), each = d - 1)
    h <- (kappa^2 * tcrossprod(u) - kappa * sum(g * w) * diag(d - 1)) / sum(w)
    values <- eigen((h + t(h)) / 2, symmetric = TRUE, only.values = TRUE)$values
    values * density[k]
  }, numeric(d - 1)))
}

# The modes from starting points (columns of `starts`), as a list: each
# start's mode, and per mode its position, density, the starts that reach
# it and the Hessian's eigenvalues.
find_modes <- function(x, kappa, starts, threads, tol, merge, max_iter) {
  run <- shift_run(x, kappa, starts, threads, tol, max_iter)
  radius <- merge / sqrt(kappa)
  merged <- merge_endpoints(run$points, run$log_sums, radius)
  # the few modes climb on to a tight stop, at a cost of a few points' steps
  polished <- shift_run(x, kappa, run$points[, merged$founders, drop = FALSE], threads,
                        min(tol, polish_tol), max_iter)
  again <- merge_endpoints(polished$points, polished$log_sums, radius)
  merged$label <- again$label[merged$label]
  modes <- polished$points[, again$founders, drop = FALSE]
  density <- kde_unchecked(x, kappa, modes, threads)
  hessian <- mode_hessians(modes, x, kappa, density)
  # polishing may have joined founders: count by the modes that remain
  list(label = merged$label, modes = modes, density = density,
       count = tabulate(merged$label, ncol(modes)),
       hessian = matrix(hessian, ncol(modes)), iterations = run$iterations,
       converged = run$converged)
}

check_shift_controls <- function(tol, merge, max_iter) {
  list(tol = check_positive(tol, "tol"), merge = check_positive(merge, "merge"),
       max_iter = check_count(max_iter, "max_iter"))
}

#' Modes of a kernel density on the circle or the sphere
#'
#' `vm_modes()` and `vmf_modes()` find the modes of the von Mises (circle)
#' or von Mises–Fisher (sphere) kernel density estimate by directional mean
#' shift: from each starting point \eqn{y}{y} the fixed-point iteration
#' \deqn{y \leftarrow \frac{\sum_j \exp(\kappa (y^\top x_j - 1))\, x_j}{\lVert
#'   \sum_j \exp(\kappa (y^\top x_j - 1))\, x_j \rVert}}{y <- s / |s|,
#'   s = sum_j exp(kappa (y'x_j - 1)) x_j}
#' moves \eqn{y}{y} uphill, never lowering the density, until it stops at a
#' stationary point of the density (Kobayashi and Otsu, 2010; Zhang and
#' Chen, 2021). A point stops when a step moves it by less than `tol`
#' bandwidths (the bandwidth is \eqn{h}{h} on the sphere,
#' \eqn{1/\sqrt\kappa}{1/sqrt(kappa)} on the circle), or after `max_iter`
#' steps. The end points within `merge` bandwidths of one another are one
#' mode: the highest founds it, and climbs on until a step is below
#' \eqn{10^{-10}}{1e-10} bandwidths (or `tol`, if smaller), so that the
#' modes are precise however loosely the starts stop. Mean shift converges
#' linearly, slowly where the kernel is much narrower than a cluster: a
#' start stops within about `tol` / (1 - r) bandwidths of its mode, r the
#' rate, so the default `tol` tells modes apart at a small part of the
#' cost of a tight stop.
#'
#' Each step is one pass of the moving points against all n observations,
#' with the sums in log-sum-exp form, so that a point far from every
#' observation at a large concentration still moves; points that have
#' stopped leave the passes. A step is split into pieces like every pass
#' (interrupts, a progress bar, future workers; see [velmora_threads()]).
#'
#' The Hessian of the density along the circle or the sphere's tangent
#' plane tells a mode (all eigenvalues negative) from a saddle on a ridge
#' or a flat stretch (an eigenvalue of 0 or more), where mean shift can
#' also stop.
#'
#' @inheritParams vm_loo
#' @param starts Where the climbs start: `NULL` (the default) from every
#'   observation, or points as for `newdata` of [predict.velmora_density()]
#'   (angles in the units of `theta`, or a matrix of unit vectors).
#' @param subsample A whole number m: the climbs start from m observations
#'   drawn at random (the density is still that of all of them), which
#'   finds the main modes of a large sample for m / n of the work.
#' @param tol A point stops when a step moves it by less than `tol`
#'   bandwidths.
#' @param merge End points within `merge` bandwidths are one mode.
#' @param max_iter The most steps a point takes.
#' @return A data frame with a row per mode, the highest first: the mode
#'   (`angle`, in the units of `theta`; or the coordinates `x1`, ..., `xd`,
#'   with `lon` and `lat` in degrees on \eqn{S^2}{S^2}), its `density`,
#'   the number of starting points that climb to it (`count`), the
#'   eigenvalues of the density's Hessian there (`hessian`, a matrix
#'   column of d - 1 values per radian squared) and whether they are all
#'   negative (`is_mode`). Attributes: `bw`, the steps each start took
#'   (`iterations`) and whether it stopped within `max_iter` (`converged`).
#' @references Kobayashi, T. and Otsu, N. (2010). Von Mises-Fisher mean
#'   shift for clustering on a hypersphere. *Proceedings of the 20th
#'   International Conference on Pattern Recognition*, 2130–2133.
#'   \doi{10.1109/ICPR.2010.522}
#'
#'   Zhang, Y. and Chen, Y.-C. (2021). Kernel smoothing, mean shift, and
#'   their learning theory with directional data. *Journal of Machine
#'   Learning Research*, 22(154), 1–92.
#' @seealso [vmf_meanshift()] for the clustering by the mode each
#'   observation climbs to; [hdr()] for highest-density regions.
#' @examples
#' set.seed(3)
#' theta <- c(rnorm(100, 1, 0.3), rnorm(60, 4, 0.4))
#' vm_modes(theta, kappa = 20)
#' x <- lonlat_to_unit(quakes$long, quakes$lat)
#' vmf_modes(x, h = 0.03, subsample = 200)
#' @export
vm_modes <- function(theta, kappa, starts = NULL, subsample = NULL, tol = 1e-4, merge = 0.5,
                     max_iter = 1000, threads = velmora_threads()) {
  data <- as_circle_columns(theta, "theta", min_rows = 1L, purpose = "for a density estimate")
  units <- circular_units(theta)
  starts <- check_starts(starts, subsample, data, function(at) {
    as_circle_columns(at, "starts", purpose = "for a density estimate", units = units)
  })
  controls <- check_shift_controls(tol, merge, max_iter)
  threads <- check_threads(threads)
  # after the other arguments: a bandwidth given by name runs its selector
  named <- named_selection(kappa, "kappa", theta, FALSE, threads, substitute(theta))
  kappa <- as_concentration(named)
  found <- with_shift_controls(data, kappa, starts, threads, controls)
  with_named_selection(modes_frame(found, data, units, kappa, sphere = FALSE), named)
}

#' @rdname vm_modes
#' @export
vmf_modes <- function(x, h, starts = NULL, subsample = NULL, tol = 1e-4, merge = 0.5,
                      max_iter = 1000, threads = velmora_threads()) {
  data <- as_sphere_columns(x, "x", min_rows = 1L, purpose = "for a density estimate")
  starts <- check_starts(starts, subsample, data, function(at) {
    as_sphere_points(at, "starts", nrow(data))
  })
  controls <- check_shift_controls(tol, merge, max_iter)
  threads <- check_threads(threads)
  # after the other arguments: a bandwidth given by name runs its selector
  named <- named_selection(h, "h", x, TRUE, threads, substitute(x))
  h <- as_kernel_bandwidth(named)
  found <- with_shift_controls(data, bandwidth_to_concentration(h), starts, threads, controls)
  with_named_selection(modes_frame(found, data, NULL, h, sphere = TRUE), named)
}

with_shift_controls <- function(data, kappa, starts, threads, controls) {
  find_modes(data, kappa, starts, threads, controls$tol, controls$merge, controls$max_iter)
}

# The starting points as columns: the data, a random subsample of them, or
# points read by `points`.
check_starts <- function(starts, subsample, data, points) {
  if (!is.null(subsample)) {
    if (!is_count(subsample) || subsample > ncol(data)) {
      abort("`subsample` must be NULL or a whole number of observations to start from, at most ",
            ncol(data), ".")
    }
    if (!is.null(starts)) abort("Give `subsample` or `starts`, not both.")
    return(data[, sort(sample.int(ncol(data), subsample)), drop = FALSE])
  }
  if (is.null(starts)) data else points(starts)
}

# Points (columns) as the data were given: angles in the data's units, or
# coordinates (with longitude and latitude on S^2).
point_columns <- function(points, units, sphere) {
  if (!sphere) {
    return(data.frame(angle = column_angles(points, units)))
  }
  coords <- as.data.frame(t(points))
  names(coords) <- paste0("x", seq_len(nrow(points)))
  if (nrow(points) == 3L) coords <- cbind(coords, columns_to_lonlat(normalised_columns(points)))
  coords
}

modes_frame <- function(found, data, units, bw, sphere) {
  out <- point_columns(found$modes, units, sphere)
  out$density <- found$density
  out$count <- found$count
  out$hessian <- found$hessian
  out$is_mode <- apply(found$hessian < 0, 1, all)
  structure(out, bw = bw, iterations = found$iterations, converged = found$converged)
}

#' Clustering by directional mean shift
#'
#' `vm_meanshift()` and `vmf_meanshift()` cluster observations by the mode
#' of the kernel density estimate that each climbs to by mean shift (see
#' [vm_modes()]): the clusters follow the density, as many as it has
#' modes, with no number of clusters to choose beforehand; the bandwidth
#' decides how fine they are.
#'
#' `predict()` climbs from new points over the same data and gives the
#' cluster of the mode each reaches (`NA` for a point that climbs to a mode
#' no observation reached, further than `merge` bandwidths from all of
#' them); without `newdata`, the observations' clusters. `plot()` draws the
#' observations coloured by cluster with the modes, as a map on
#' \eqn{S^2}{S^2} and around the circle on the circle.
#'
#' Observation weights and axial data are not supported.
#'
#' @inheritParams vm_modes
#' @return An object of class `velmora_meanshift`: a list with the cluster
#'   of each observation (`cluster`, 1 for the highest mode), the modes as
#'   [vm_modes()] gives them (`modes`), the steps each observation took
#'   (`iterations`) and whether it stopped within `max_iter` (`converged`),
#'   the bandwidth `bw` (the concentration on the circle), the settings
#'   `tol`, `merge` and `max_iter`, the number of observations `n`, the
#'   data (d x n), the `units` of a `circular` object's angles, `sphere`,
#'   the bandwidth selection the bandwidth came from (`selection`, or
#'   `NULL`) and the call.
#' @references Kobayashi, T. and Otsu, N. (2010). Von Mises-Fisher mean
#'   shift for clustering on a hypersphere. *Proceedings of the 20th
#'   International Conference on Pattern Recognition*, 2130–2133.
#'   \doi{10.1109/ICPR.2010.522}
#'
#'   Zhang, Y. and Chen, Y.-C. (2021). Kernel smoothing, mean shift, and
#'   their learning theory with directional data. *Journal of Machine
#'   Learning Research*, 22(154), 1–92.
#' @examples
#' set.seed(4)
#' theta <- c(rnorm(80, 1, 0.3), rnorm(50, 3.5, 0.3))
#' fit <- vm_meanshift(theta, kappa = 15)
#' fit
#' table(fit$cluster)
#' predict(fit, c(1.1, 3.4))
#' x <- lonlat_to_unit(quakes$long, quakes$lat)
#' quake_fit <- vmf_meanshift(x, h = 0.05)
#' summary(quake_fit)
#' plot(quake_fit)
#' @export
vm_meanshift <- function(theta, kappa, tol = 1e-4, merge = 0.5, max_iter = 1000,
                         threads = velmora_threads()) {
  data <- as_circle_columns(theta, "theta", min_rows = 1L, purpose = "for a clustering")
  controls <- check_shift_controls(tol, merge, max_iter)
  threads <- check_threads(threads)
  # after the other arguments: a bandwidth given by name runs its selector
  named <- named_selection(kappa, "kappa", theta, FALSE, threads, substitute(theta))
  kappa <- as_concentration(named)
  fit <- new_meanshift(data, kappa, kappa, circular_units(theta), FALSE, controls, threads,
                       match.call())
  with_selection(fit, named)
}

#' @rdname vm_meanshift
#' @export
vmf_meanshift <- function(x, h, tol = 1e-4, merge = 0.5, max_iter = 1000,
                          threads = velmora_threads()) {
  data <- as_sphere_columns(x, "x", min_rows = 1L, purpose = "for a clustering")
  controls <- check_shift_controls(tol, merge, max_iter)
  threads <- check_threads(threads)
  # after the other arguments: a bandwidth given by name runs its selector
  named <- named_selection(h, "h", x, TRUE, threads, substitute(x))
  h <- as_kernel_bandwidth(named)
  fit <- new_meanshift(data, bandwidth_to_concentration(h), h, NULL, TRUE, controls, threads,
                       match.call())
  with_selection(fit, named)
}

# The one constructor of the class.
new_meanshift <- function(data, kappa, bw, units, sphere, controls, threads, call) {
  found <- with_shift_controls(data, kappa, data, threads, controls)
  structure(list(cluster = found$label, modes = modes_frame(found, data, units, bw, sphere),
                 iterations = found$iterations, converged = found$converged, bw = bw,
                 tol = controls$tol, merge = controls$merge, max_iter = controls$max_iter,
                 n = ncol(data), data = data, units = units, sphere = sphere, call = call),
            class = "velmora_meanshift")
}

shift_concentration <- function(object) {
  if (object$sphere) bandwidth_to_concentration(object$bw) else object$bw
}

# The modes' columns of unit vectors.
mode_columns <- function(object) {
  modes <- object$modes
  if (object$sphere) return(t(as.matrix(modes[paste0("x", seq_len(nrow(object$data)))])))
  as_circle_columns(modes$angle, "modes", units = object$units)
}

# What a clustering's methods read, field by field.
meanshift_fields <- list(
  data = function(o) is.matrix(o$data) && is.numeric(o$data),
  modes = function(o) is.data.frame(o$modes) && nrow(o$modes) >= 1L,
  cluster = function(o) is.numeric(o$cluster) && length(o$cluster) == ncol(o$data),
  sphere = function(o) is_flag(o$sphere),
  bw = function(o) positive_numbers(o$bw, 1L)
)

check_meanshift <- function(object, arg) {
  bad <- "data"
  if (is.list(object)) {
    ok <- vapply(meanshift_fields, function(rule) isTRUE(rule(object)), TRUE)
    bad <- names(meanshift_fields)[!ok]
  }
  if (length(bad)) {
    abort("`", arg, "` must be a clustering from vm_meanshift() or vmf_meanshift(); its field `",
          bad[1], "` has been changed.")
  }
  object
}

#' @rdname vm_meanshift
#' @param object,x A `velmora_meanshift` object.
#' @param newdata For `predict()`: points to cluster, as `at` of [vm_kde()]
#'   or [vmf_kde()] (plain numbers in the units of the clustered angles).
#' @param ... Unused by `print()`, `summary()`, `predict()`, `nobs()` and
#'   `as.data.frame()` (an error when given); graphical arguments for
#'   `plot()`, which take precedence over its defaults.
#' @export
predict.velmora_meanshift <- function(object, newdata, threads = velmora_threads(), ...) {
  check_dots_empty("predict() of a clustering", ...)
  check_meanshift(object, "object")
  threads <- check_threads(threads)
  if (missing(newdata) || is.null(newdata)) return(object$cluster)
  points <- if (object$sphere) {
    as_sphere_points(newdata, "newdata", nrow(object$data))
  } else {
    as_circle_columns(newdata, "newdata", purpose = "for a clustering", units = object$units)
  }
  kappa <- shift_concentration(object)
  run <- shift_run(object$data, kappa, points, threads, object$tol, object$max_iter)
  modes <- mode_columns(object)
  radius <- object$merge / sqrt(kappa)
  cluster <- reached_mode(modes, run$points, radius)
  # a loose stop may end further than `merge` from the mode it climbs to,
  # as the fit's starts may: those climb on to the modes' tight stop
  far <- which(is.na(cluster))
  if (length(far)) {
    more <- shift_run(object$data, kappa, run$points[, far, drop = FALSE], threads,
                      min(object$tol, polish_tol), object$max_iter)
    cluster[far] <- reached_mode(modes, more$points, radius)
  }
  cluster
}

# The mode (column of `modes`) nearest each column of `points`, or NA where
# that is further than `radius`.
reached_mode <- function(modes, points, radius) {
  nearest <- max.col(t(crossprod(modes, points)), ties.method = "first")
  ifelse(within_arc(modes[, nearest, drop = FALSE], points, radius), nearest, NA_integer_)
}

#' @rdname vm_meanshift
#' @export
print.velmora_meanshift <- function(x, ...) {
  check_dots_empty("print() of a clustering", ..., ignore = "digits")
  check_meanshift(x, "x")
  k <- nrow(x$modes)
  where <- if (x$sphere) paste0("on S^", nrow(x$data) - 1) else "on the circle"
  kernel <- if (x$sphere) paste("bandwidth", format(x$bw, digits = 4)) else
    paste("concentration", format(x$bw, digits = 4))
  cat("Mean-shift clustering of ", count_text(x$n, "point"), " ", where, ", ", kernel, ": ",
      count_text(k, "cluster"), "\n", sep = "")
  shown <- mode_table(x)
  print(utils::head(shown, 10), row.names = FALSE)
  if (k > 10) cat("  ... and", k - 10, "more\n")
  stuck <- sum(!x$converged)
  if (stuck) cat("  ", count_text(stuck, "point"), " had not stopped after ", x$max_iter,
                 " steps\n", sep = "")
  invisible(x)
}

# The modes as printed: where, density, size, and mode or saddle.
mode_table <- function(x) {
  modes <- x$modes
  where <- if (x$sphere && nrow(x$data) == 3L) modes[c("lon", "lat")] else if (x$sphere) {
    modes[paste0("x", seq_len(nrow(x$data)))]
  } else {
    modes["angle"]
  }
  cbind(cluster = seq_len(nrow(modes)), signif(where, 5),
        density = signif(modes$density, 4), size = tabulate(x$cluster, nrow(modes)),
        kind = ifelse(modes$is_mode, "mode", "saddle"))
}

#' @rdname vm_meanshift
#' @export
summary.velmora_meanshift <- function(object, ...) {
  check_dots_empty("summary() of a clustering", ...)
  check_meanshift(object, "object")
  structure(list(modes = mode_table(object), n = object$n, bw = object$bw,
                 sphere = object$sphere, steps = summary(object$iterations),
                 stuck = sum(!object$converged), tol = object$tol, merge = object$merge),
            class = "summary.velmora_meanshift")
}

#' @export
print.summary.velmora_meanshift <- function(x, ...) {
  cat("Mean-shift clustering of ", count_text(x$n, "point"), ", ",
      if (x$sphere) "bandwidth " else "concentration ", format(x$bw, digits = 4), "\n", sep = "")
  print(x$modes, row.names = FALSE)
  cat("Steps per point: ", paste(names(x$steps), format(x$steps, digits = 3), collapse = ", "),
      "\nStopping: a step under ", format(x$tol), " bandwidths; modes merged within ",
      format(x$merge), " bandwidths", if (x$stuck) paste0("; ", x$stuck, " not stopped"), "\n",
      sep = "")
  invisible(x)
}

#' @rdname vm_meanshift
#' @importFrom stats nobs
#' @export
nobs.velmora_meanshift <- function(object, ...) {
  check_dots_empty("nobs() of a clustering", ...)
  check_meanshift(object, "object")
  object$n
}

#' @rdname vm_meanshift
#' @param row.names,optional As for [as.data.frame()].
#' @export
as.data.frame.velmora_meanshift <- function(x, row.names = NULL, optional = FALSE, ...) { # nolint
  check_dots_empty("as.data.frame() of a clustering", ...)
  check_meanshift(x, "x")
  out <- point_columns(x$data, x$units, x$sphere)
  out$cluster <- x$cluster
  out$iterations <- x$iterations
  out$converged <- x$converged
  if (!is.null(row.names)) row.names(out) <- row.names
  out
}

#' @rdname vm_meanshift
#' @param points Draw the observations (coloured by cluster).
#' @export
plot.velmora_meanshift <- function(x, points = TRUE, ...) {
  check_dots_graphical("plot() of a clustering", ...)
  check_meanshift(x, "x")
  k <- nrow(x$modes)
  colours <- cluster_colours(k)
  if (x$sphere) {
    if (nrow(x$data) != 3L) {
      abort("A clustering on S^", nrow(x$data) - 1, " has no map to plot; only S^2 has one.",
            class = "velmora_error_unsupported")
    }
    plot_meanshift_map(x, colours, points, ...)
  } else {
    plot_meanshift_circle(x, colours, points, ...)
  }
  invisible(x)
}

cluster_colours <- function(k) {
  # Okabe and Ito's colours without their black, which reads as no colour
  if (k <= 8) unname(grDevices::palette.colors(9, "Okabe-Ito")[1L + seq_len(k)])
  else grDevices::hcl.colors(k, "Dark 3")
}

plot_meanshift_map <- function(x, colours, points, ...) {
  box <- map_region(x$data, "data", x$bw)
  lonlat <- columns_to_lonlat(normalised_columns(x$data))
  lon <- unwrap_longitude(lonlat$lon, box$lon[1])
  user <- list(...)
  args <- utils::modifyList(
    list(x = box$lon, y = box$lat, type = "n", xlab = "longitude", ylab = "latitude",
         main = "Mean-shift clusters", axes = FALSE), user)
  do.call(graphics::plot, args)
  if (is.null(user$axes)) map_axes(box$lon, box$lat)
  if (points) graphics::points(lon, lonlat$lat, pch = 16, cex = 0.4, col = colours[x$cluster])
  modes <- x$modes
  graphics::points(unwrap_longitude(modes$lon, box$lon[1]), modes$lat, pch = 23, cex = 1.6,
                   bg = colours, col = "black")
  shift_key(x, colours)
}

plot_meanshift_circle <- function(x, colours, points, ...) {
  user <- list(...)
  args <- utils::modifyList(
    list(x = 0, y = 0, type = "n", asp = 1, axes = FALSE, xlab = "", ylab = "",
         xlim = c(-1.5, 1.5), ylim = c(-1.5, 1.5), main = "Mean-shift clusters"), user)
  do.call(graphics::plot, args)
  turn <- seq(0, 2 * pi, length.out = 361)
  graphics::lines(cos(turn), sin(turn), col = "grey60")
  if (points) {
    # observations just inside the circle, stacked a little where they crowd
    r <- 1 - 0.04 - 0.25 * stats::runif(x$n)
    graphics::points(r * x$data[1, ], r * x$data[2, ], pch = 16, cex = 0.5,
                     col = colours[x$cluster])
  }
  modes <- mode_columns(x)
  graphics::segments(0, 0, 1.12 * modes[1, ], 1.12 * modes[2, ], col = colours, lwd = 2)
  graphics::points(modes[1, ], modes[2, ], pch = 23, cex = 1.6, bg = colours)
  quarter_labels(x$units, 1.35)
  shift_key(x, colours)
}

# The quarter turns labelled at radius r, in the data's units (N, E, S and
# W for a compass).
quarter_labels <- function(units, r) {
  q <- quarter_turns(units)
  graphics::segments(0.94 * cos(q$radians), 0.94 * sin(q$radians), cos(q$radians),
                     sin(q$radians), col = "grey40")
  graphics::text(r * cos(q$radians), r * sin(q$radians),
                 if (!is.null(q$compass)) q$compass else q$labels)
}

shift_key <- function(x, colours) {
  k <- nrow(x$modes)
  shown <- seq_len(min(k, 8))
  graphics::legend("topright", legend = paste0(shown, ": ", tabulate(x$cluster, k)[shown]),
                   pt.bg = colours[shown], pch = 23, bty = "n", cex = 0.8, title = "cluster: size")
}
