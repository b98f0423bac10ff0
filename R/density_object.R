#' Kernel density objects with pictures
#'
#' `vm_density()` evaluates the von Mises kernel density estimate of angles
#' on a grid of `n` equally spaced angles over the circle, and
#' `vmf_density()` the von Mises–Fisher estimate on the sphere: on
#' \eqn{S^2}{S^2} on a longitude–latitude grid, in other dimensions only
#' for [predict()]. Both return an object of class `velmora_density` with
#' `print()`, `plot()`, `lines()`, `predict()` and `nobs()` methods.
#'
#' Densities are per radian on the circle (per unit area on the sphere).
#' For a `circular` object the grid handed back (`x`) is in the object's
#' own units, zero and rotation, as `circular::density.circular()` gives it:
#' it runs upwards from 0 over one turn of those units (0 to 360 for
#' degrees, also for a compass), so `plot()` draws it from left to right.
#' `predict()` reads plain numbers in the same units, zero and rotation, so
#' that `predict(dens, dens$x)` gives back `dens$y`; a `circular` `newdata` is
#' read in its own.
#'
#' @inheritParams vm_loo
#' @param n The number of grid angles (circle), or the numbers of
#'   longitudes and latitudes (sphere; one number is used for both).
#' @return An object of class `velmora_density`: a list with the grid (`x`:
#'   angles; or `lon` and `lat` in degrees), the density values `y` (a
#'   vector; or a longitude x latitude matrix), the bandwidth `bw` (the
#'   concentration on the circle), the number of observations `n`, the data,
#'   the properties of a `circular` object's angles (`units`; `NULL` for
#'   plain angles) and the call.
#' @seealso [vm_kde()], [vmf_kde()] for the density at given points.
#' @references Hall, P., Watson, G. S. and Cabrera, J. (1987). Kernel density
#'   estimation with spherical data. *Biometrika*, 74, 751–762.
#'   \doi{10.1093/biomet/74.4.751}
#'
#'   Bai, Z. D., Rao, C. R. and Zhao, L. C. (1988). Kernel estimators of
#'   density function of directional data. *Journal of Multivariate
#'   Analysis*, 27, 24–39. \doi{10.1016/0047-259X(88)90113-3}
#' @examples
#' set.seed(9)
#' theta <- c(rnorm(100, 1, 0.3), rnorm(60, 4, 0.5))
#' dens <- vm_density(theta, kappa = 20)
#' dens
#' plot(dens)
#' plot(dens, polar = TRUE)
#' x <- lonlat_to_unit(quakes$long, quakes$lat)
#' map <- vmf_density(x, h = 0.03, n = 90)
#' plot(map, points = TRUE)
#' predict(map, lonlat_to_unit(182, -20))
#' @export
vm_density <- function(theta, kappa, n = 512, threads = velmora_threads()) {
  data <- check_circle(theta, "theta", min_rows = 1L, purpose = "for a density estimate")
  kappa <- check_concentration(kappa)
  n <- check_count(n, "n")
  threads <- check_threads(threads)
  # the grid runs over one turn in the data's own units, and is read as
  # predict() reads plain numbers, so that predict(dens, dens$x) is dens$y
  units <- circular_units(theta)
  grid <- seq(0, full_turn(units), length.out = n + 1)[seq_len(n)]
  points <- check_circle(grid, "grid", units = units)
  y <- kde_unchecked(data, kappa, points, threads)
  radians <- if (is.null(units)) grid else as_radians(as_circular_like(grid, units), "grid")
  structure(list(x = grid, radians = radians, y = y, bw = kappa,
                 n = ncol(data), data = data, units = units, sphere = FALSE,
                 call = match.call()),
            class = "velmora_density")
}

#' @rdname vm_density
#' @export
vmf_density <- function(x, h, n = c(181, 91), threads = velmora_threads()) {
  data <- check_sphere(x, "x", min_rows = 1L, purpose = "for a density estimate")
  h <- check_kernel_bandwidth(h)
  n <- check_map_size(n)
  threads <- check_threads(threads)
  out <- list(bw = h, n = ncol(data), data = data, sphere = TRUE, call = match.call())
  if (nrow(data) == 3L) {
    lon <- seq(-180, 180, length.out = n[1])
    lat <- seq(-90, 90, length.out = n[2])
    grid <- expand.grid(lon = lon, lat = lat)
    at <- check_points(lonlat_to_unit(grid$lon, grid$lat), "at", 3L)
    y <- kde_unchecked(data, bandwidth_to_concentration(h), at, threads)
    out <- c(list(lon = lon, lat = lat, y = matrix(y, n[1], n[2])), out)
  }
  structure(out, class = "velmora_density")
}

#' @rdname vm_density
#' @param object,x A `velmora_density` object (for `print()`, `plot()`,
#'   `lines()`, `predict()` and `nobs()`).
#' @param newdata For `predict()`: where to evaluate the density, as `at` of
#'   [vm_kde()] or [vmf_kde()]; for a density of a `circular` object, plain
#'   numbers are angles in its units, zero and rotation, like `x`. Missing:
#'   the observations, as `vm_kde(theta, kappa)` (each observation's own
#'   kernel included; [vm_loo()] leaves it out).
#' @param at The former name of `newdata`, which still works (with a
#'   message, once a session).
#' @param ... Further arguments: graphical ones for `plot()` and `lines()`,
#'   which take precedence over the defaults; unused by `print()`,
#'   `predict()` and `nobs()`.
#' @export
predict.velmora_density <- function(object, newdata, threads = velmora_threads(), ..., at) {
  if (!missing(at)) {
    if (!missing(newdata)) abort("Give the points as `newdata` alone; `at` is its former name.")
    renamed_once("at", "newdata", "predict() of a density")
    newdata <- at
  }
  check_density_fields(object, "object", c("data", "bw", "units"))
  threads <- check_threads(threads)
  if (missing(newdata) || is.null(newdata)) {
    points <- object$data
  } else if (object$sphere) {
    points <- check_points(newdata, "newdata", nrow(object$data))
  } else {
    points <- check_circle(newdata, "newdata", purpose = "for a density estimate",
                           units = object$units)
  }
  kappa <- if (object$sphere) bandwidth_to_concentration(object$bw) else object$bw
  kde_unchecked(object$data, kappa, points, threads)
}

# A renamed argument still works; its user hears of the new name once a
# session (a loop of calls should not repeat it).
renamed_once <- function(old, new, where) {
  key <- paste(where, old)
  if (isTRUE(told_renamed[[key]])) return(invisible())
  told_renamed[[key]] <- TRUE
  message("`", old, "` of ", where, " is now called `", new, "`; `", old, "` still works, ",
          "and this is said once a session.")
}

told_renamed <- new.env(parent = emptyenv())

#' @rdname vm_density
#' @importFrom stats nobs
#' @export
nobs.velmora_density <- function(object, ...) {
  check_density_fields(object, "object", c("data", "n"))
  object$n
}

#' @rdname vm_density
#' @export
print.velmora_density <- function(x, ...) {
  check_density_fields(x, "x", c("data", "bw", "n", density_picture(x)))
  if (x$sphere) {
    cat("Von Mises-Fisher kernel density on S^", nrow(x$data) - 1, " of ", x$n,
        if (x$n == 1) " point" else " points", ", bandwidth ", format(x$bw, digits = 4), "\n",
        sep = "")
    if (!is.null(x$y)) {
      cat("  on a ", length(x$lon), " x ", length(x$lat), " longitude-latitude grid; density from ",
          format(min(x$y), digits = 4), " to ", format(max(x$y), digits = 4), "\n", sep = "")
    }
  } else {
    cat("Von Mises kernel density of ", x$n, if (x$n == 1) " angle" else " angles",
        ", concentration ", format(x$bw, digits = 4), "\n", sep = "")
    cat("  on ", length(x$x), " grid angles; density per radian from ",
        format(min(x$y), digits = 4), " to ", format(max(x$y), digits = 4), "\n", sep = "")
  }
  invisible(x)
}

#' @rdname vm_density
#' @param polar On the circle: draw the density as a distance from the unit
#'   circle instead of against the angle.
#' @param points Draw the observations too.
#' @export
plot.velmora_density <- function(x, polar = FALSE, points = FALSE, ...) {
  check_density_fields(x, "x", c("data", "units", density_picture(x, polar)))
  if (x$sphere) return(invisible(plot_sphere_density(x, points, ...)))
  if (polar) {
    r <- polar_radius(x)
    args <- utils::modifyList(
      list(x = r * cos(x$radians), y = r * sin(x$radians), type = "l", asp = 1, axes = FALSE,
           xlab = "", ylab = "", xlim = c(-2, 2), ylim = c(-2, 2),
           main = "Von Mises kernel density"), list(...))
    do.call(graphics::plot, args)
    graphics::lines(cos(seq(0, 2 * pi, length.out = 361)), sin(seq(0, 2 * pi, length.out = 361)),
                    col = "grey")
    if (points) graphics::points(x$data[1, ], x$data[2, ], pch = 16, cex = 0.5)
  } else {
    args <- utils::modifyList(
      list(x = x$x, y = x$y, type = "l", xlab = "angle", ylab = "density per radian",
           main = "Von Mises kernel density"), list(...))
    do.call(graphics::plot, args)
    if (points) graphics::rug(from_radians(atan2(x$data[2, ], x$data[1, ]) %% (2 * pi), x$units))
  }
  invisible(x)
}

#' @rdname vm_density
#' @export
lines.velmora_density <- function(x, polar = FALSE, ...) {
  check_density_fields(x, "x", density_picture(x, polar))
  if (x$sphere) {
    if (is.null(x$y)) no_map(x)
    graphics::contour(x$lon, x$lat, x$y, add = TRUE, ...)
  } else if (polar) {
    r <- polar_radius(x)
    graphics::lines(r * cos(x$radians), r * sin(x$radians), ...)
  } else {
    graphics::lines(x$x, x$y, ...)
  }
  invisible(x)
}

# The fields that picture a density: its grid and values, on the circle
# (with the angles in radians for the polar picture), or its map.
density_picture <- function(x, polar = FALSE) {
  if (!is.list(x) || !isTRUE(x$sphere)) return(c("x", if (polar) "radians", "y"))
  c(if (!is.null(x$y)) c("lon", "lat"), "y")
}

# 1 + the density scaled to its largest value: the polar picture's radius.
polar_radius <- function(x) 1 + x$y / max(x$y)

no_map <- function(x) {
  abort("A density on S^", nrow(x$data) - 1, " has no map to plot; use predict().",
        class = "velmora_error_unsupported")
}

plot_sphere_density <- function(x, points, ...) {
  if (is.null(x$y)) no_map(x)
  old <- graphics::par(no.readonly = TRUE)
  on.exit(graphics::par(old))
  graphics::layout(matrix(1:2, 1), widths = c(6, 1))
  colours <- grDevices::hcl.colors(40, "YlOrRd", rev = TRUE)
  args <- utils::modifyList(
    list(x = x$lon, y = x$lat, z = x$y, col = colours, xlab = "longitude", ylab = "latitude",
         main = "Von Mises-Fisher kernel density"), list(...))
  do.call(graphics::image, args)
  graphics::contour(x$lon, x$lat, x$y, add = TRUE, drawlabels = FALSE, col = "grey30")
  if (points) {
    ll <- unit_to_lonlat(t(x$data))
    graphics::points(ll$lon, ll$lat, pch = ".")
  }
  # the colour key
  graphics::par(mar = c(5, 1, 4, 3))
  breaks <- seq(min(x$y), max(x$y), length.out = length(colours) + 1)
  graphics::image(1, breaks[-1], matrix(breaks[-1], 1), col = colours, axes = FALSE,
                  xlab = "", ylab = "")
  graphics::axis(4, las = 1)
  graphics::box()
  x
}
