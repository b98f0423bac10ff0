#' Kernel density objects with pictures
#'
#' `vm_density()` evaluates the von Mises kernel density estimate of angles
#' (or that of the wrapped normal or cardioid kernel, `kernel`; see the
#' section "Kernels on the circle" of [vm_kde()])
#' on a grid of `n` equally spaced angles over the circle, and
#' `vmf_density()` the von Mises–Fisher estimate on the sphere: on
#' \eqn{S^2}{S^2} on a longitude–latitude grid over the data (or the
#' `region` asked for), in other dimensions only for [predict()]. Both
#' return an object of class `velmora_density` with `print()`, `plot()`,
#' `lines()`, `predict()` and `nobs()` methods.
#'
#' Densities are per radian on the circle (per unit area on the sphere).
#' For a `circular` object the grid handed back (`x`) is a `circular`
#' object in the data's own units, zero and rotation, as
#' `circular::density.circular()` gives it:
#' it runs upwards from 0 over one turn of those units (0 to 360 for
#' degrees, also for a compass), so `plot()` draws it from left to right.
#' `predict()` reads plain numbers in the same units, zero and rotation, so
#' that `predict(dens, dens$x)` gives back `dens$y`; a `circular` `newdata` is
#' read in its own.
#'
#' @inheritParams vm_loo
#' @inheritParams vm_kde
#' @param n The number of grid angles (circle), or the numbers of
#'   longitudes and latitudes of the map (sphere; one number is used for
#'   both). For the map, `NULL` (the default) gives 181 along the region's
#'   longer side and as many along the other as keep the cells square in
#'   degrees (181 x 91 for the whole sphere).
#' @param region For `vmf_density()` on \eqn{S^2}{S^2}, the map's region:
#'   "data" (the default), the data with a margin (three bandwidths, or a
#'   tenth of their extent if that is more), centred on their mean
#'   longitude, so that data straddling the antimeridian (the Fiji
#'   epicentres, from 165 E to 172 W) stay together; "sphere", the whole
#'   sphere, centred on the data's mean longitude; or `c(west, east, south,
#'   north)` in degrees, east at most 360 beyond west (longitudes may run
#'   past 180, as in `c(160, 200, -40, -10)`).
#' Pictures on \eqn{S^2}{S^2} are maps in longitude and latitude, or, with
#' `projection = "azimuthal"` (the default for data in a polar cap: their
#' mean direction within 30 degrees of a pole, and all of them in its
#' hemisphere), Lambert's azimuthal equal-area view
#' centred on the data, which keeps areas and shows a polar cap without the
#' blocks a longitude-latitude grid crowds there (its density is evaluated
#' for the picture). After `plot()` the device stays in the map's
#' coordinates, so that `points()`, `lines()` and `abline()` add to it; see
#' [lonlat_to_map()]. On the circle, `lines(polar = TRUE)` draws on the
#' radial scale of the polar picture it adds to.
#'
#' With `axial = TRUE` the data are axes (see [vm_loo()]): the object
#' records it in its field `axial`, the density is the symmetric one of the
#' axial kernel over the whole circle or sphere (an axis's density over
#' the half circle \eqn{[0, \pi)}{[0, pi)} or a hemisphere is twice it), and
#' `print()` and `summary()` say so. On the circle the pictures show that
#' density over the whole turn, draw the data at both ends of their axes
#' and mark the axis of the largest density with a dashed line (a diameter
#' of the polar picture); on \eqn{S^2}{S^2} the map shows the symmetric
#' density, so that each axis appears at its two antipodal ends.
#'
#' `as.data.frame()` gives the grid and the density, one row a grid point,
#' for other graphics (ggplot2's `geom_line()` or `geom_raster()`): on the
#' circle `angle` (in the data's units), `radians` and `density`; on the
#' sphere `lon`, `lat` and `density`. `summary()` gives the bandwidth in
#' both forms, the density's range, where it is largest and, on the
#' circle, its integral over the grid (1 but for the grid's error).
#'
#' @return An object of class `velmora_density`: a list with the grid (`x`:
#'   angles; or `lon` and `lat` in degrees, the longitudes increasing over
#'   the region's interval, which may leave -180 to 180), the density values `y` (a
#'   vector; or a longitude x latitude matrix), the bandwidth `bw` (the
#'   concentration on the circle), the number of observations `n`, the data,
#'   the properties of a `circular` object's angles (`units`; `NULL` for
#'   plain angles), the `weights` (`NULL`, or a list of the weights used,
#'   `values`, whether they are `frequencies`, and their `total`; `print()`
#'   and `summary()` say a density is weighted), on the circle the `kernel`
#'   (see [vm_kde()]; `predict()` uses it) and the call. [hdr()] takes
#'   unweighted densities only.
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
#' if (requireNamespace("circular", quietly = TRUE)) {
#'   # wind directions on a compass: north at the top, clockwise
#'   wind <- circular::circular(c(350, 10, 20, 15, 340, 80, 95, 100), units = "degrees",
#'                              template = "geographics")
#'   plot(vm_density(wind, kappa = 10), polar = TRUE, points = TRUE)
#' }
#' # the Fiji epicentres straddle the antimeridian; the map is centred on them
#' x <- lonlat_to_unit(quakes$long, quakes$lat)
#' map <- vmf_density(x, h = 0.03, n = 90)
#' plot(map, points = TRUE)
#' predict(map, lonlat_to_unit(182, -20))
#' # the whole sphere, on a log scale
#' plot(vmf_density(x, h = 0.03, n = c(121, 61), region = "sphere"))
#' @aliases velmora_density
#' @aliases velmora_density
#' @export
vm_density <- function(theta, kappa, n = 512, threads = velmora_threads(), weights = NULL,
                       axial = FALSE, kernel = c("vonmises", "wrappednormal", "cardioid")) {
  axial <- check_flag(axial, "axial")
  data <- density_columns(geometry("circle", axial), theta)
  w <- as_observation_weights(weights, ncol(data))
  check_axial_weights(axial, w)
  kernel <- check_circle_kernel(kernel)
  kappa <- check_kernel_concentration(kappa, kernel)
  # the other arguments first: a bandwidth given by name runs its selector
  n <- check_count(n, "n")
  threads <- check_threads(threads)
  named <- named_selection(kappa, "kappa", theta, FALSE, threads, substitute(theta), weights,
                           axial)
  kappa <- as_concentration(named)
  # the grid runs over one turn in the data's own units, and is read as
  # predict() reads plain numbers, so that predict(dens, dens$x) is dens$y
  units <- circular_units(theta)
  grid <- seq(0, full_turn(units), length.out = n + 1)[seq_len(n)]
  points <- as_circle_columns(grid, "grid", units = units)
  y <- kde_unchecked(data, kappa, points, threads, weights = w, axial = axial, kernel = kernel)
  radians <- if (is.null(units)) grid else as_radians(as_circular_like(grid, units), "grid")
  new_velmora_density(data, kappa, units = units, weights = w, kernel = kernel,
                      curve = list(x = as_input_angles(grid, units), radians = radians, y = y),
                      selection = kept_selection(named), axial = axial, call = match.call())
}

#' @rdname vm_density
#' @export
vmf_density <- function(x, h, n = NULL, region = c("data", "sphere"),
                        threads = velmora_threads(), weights = NULL, axial = FALSE) {
  axial <- check_flag(axial, "axial")
  data <- density_columns(geometry("sphere", axial), x)
  w <- as_observation_weights(weights, ncol(data))
  check_axial_weights(axial, w)
  # the other arguments first: a bandwidth given by name runs its selector
  if (!is.null(n)) n <- as_map_size(n)
  region <- match_region(region)
  threads <- check_threads(threads)
  named <- named_selection(h, "h", x, TRUE, threads, substitute(x), weights, axial)
  h <- as_kernel_bandwidth(named)
  map <- NULL
  if (nrow(data) == 3L) {
    grid <- lonlat_grid(map_region(data, region, h, w), n)
    at <- normalised_columns(grid$unit)
    y <- kde_unchecked(data, bandwidth_to_concentration(h), at, threads, weights = w,
                       axial = axial)
    map <- list(lon = grid$lon, lat = grid$lat, y = matrix(y, length(grid$lon), length(grid$lat)))
  }
  new_velmora_density(data, h, region = region, map = map, weights = w,
                      selection = kept_selection(named), axial = axial, call = match.call())
}

# The data of a density object as columns, read as axes for axial data.
density_columns <- function(geom, data) {
  geom$as_columns(data, geom$arg, min_rows = 1L, purpose = "for a density estimate")
}

# The object of class velmora_density: the data's columns and the kernel
# `bw` (a concentration on the circle, a bandwidth on the sphere), and the
# estimate on its grid: on the circle the `curve` (the grid's angles `x` in
# the data's units, in `radians`, and the density `y`) with the data's
# circular properties `units`; on the sphere the `region` mapped and, on
# S^2, the `map` (its longitudes `lon`, latitudes `lat` and the longitude x
# latitude matrix `y`), the `selection` the kernel came from when it
# was given by a selector's name (NULL otherwise), the observations'
# `weights` (a record of R/weights.R; NULL when unweighted), and whether the
# data are `axial` (then held as axes, R/axial.R; objects made before there
# was axial data have no such field, and are not).
new_velmora_density <- function(data, bw, units = NULL, region = NULL, curve = NULL, map = NULL,
                                selection = NULL, weights = NULL, axial = FALSE,
                                kernel = "vonmises", call) {
  sphere <- is.null(curve)
  out <- if (sphere) {
    c(map, list(bw = bw, n = ncol(data), data = data, sphere = TRUE, region = region,
                selection = selection, weights = weights, axial = axial, call = call))
  } else {
    c(curve, list(bw = bw, n = ncol(data), data = data, units = units, sphere = FALSE,
                  selection = selection, weights = weights, axial = axial, kernel = kernel,
                  call = call))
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
#' @param log For `predict()`: `TRUE` for the logarithm of the density, as
#'   `log` of [vm_kde()] and [vmf_kde()] (computed in log space where the
#'   density underflows).
#' @param at The former name of `newdata`, which still works (with a
#'   message, once a session).
#' @param ... Further arguments: graphical ones for `plot()` and `lines()`,
#'   which take precedence over the defaults; unused by `print()`,
#'   `predict()` and `nobs()`.
#' @export
predict.velmora_density <- function(object, newdata, threads = velmora_threads(), log = FALSE, ...,
                                    at) {
  if (!missing(at)) {
    if (!missing(newdata)) abort("Give the points as `newdata` alone; `at` is its former name.")
    renamed_once("at", "newdata", "predict() of a density")
    newdata <- at
  }
  check_density_fields(object, "object", c("data", "bw", "units", "weights", "axial", "kernel"))
  threads <- check_threads(threads)
  log <- check_flag(log, "log")
  check_dots_empty("predict() of a density", ...)
  if (missing(newdata) || is.null(newdata)) {
    points <- object$data
  } else if (object$sphere) {
    points <- as_sphere_points(newdata, "newdata", nrow(object$data))
  } else {
    points <- as_circle_columns(newdata, "newdata", purpose = "for a density estimate",
                                units = object$units)
  }
  kappa <- if (object$sphere) bandwidth_to_concentration(object$bw) else object$bw
  kde_unchecked(object$data, kappa, points, threads, log, object$weights, isTRUE(object$axial),
                density_kernel(object))
}

# The kernel of a density: its field, which densities made before the
# circle had other kernels lack (and those on the sphere): the von Mises one.
density_kernel <- function(object) if (is.null(object$kernel)) "vonmises" else object$kernel

# A renamed argument still works; its user hears of the new name once a
# session (a loop of calls should not repeat it).
renamed_once <- function(old, new, where) {
  if (!once_a_session(paste("renamed", where, old))) return(invisible())
  message("`", old, "` of ", where, " is now called `", new, "`; `", old, "` still works, ",
          "and this is said once a session.")
}

#' @rdname vm_density
#' @importFrom stats nobs
#' @export
nobs.velmora_density <- function(object, ...) {
  check_dots_empty("nobs() of a density", ...)
  check_density_fields(object, "object", c("data", "n"))
  object$n
}

#' @rdname vm_density
#' @export
print.velmora_density <- function(x, ...) {
  check_dots_empty("print() of a density", ..., ignore = "digits")
  check_density_fields(x, "x", c("data", "bw", "n", "axial", density_picture(x)))
  axial <- isTRUE(x$axial)
  if (x$sphere) {
    cat("Von Mises-Fisher kernel density on S^", nrow(x$data) - 1, " of ", x$n,
        if (axial) (if (x$n == 1) " axis" else " axes") else if (x$n == 1) " point" else " points",
        weighted_note(x$weights), ", bandwidth ", format(x$bw, digits = 4),
        selection_note(x$selection), "\n", sep = "")
    if (!is.null(x$y)) {
      lon <- round(range(x$lon), 1)
      cat("  on a ", length(x$lon), " x ", length(x$lat), " grid of ",
          if (diff(lon) >= 359.9) paste("all longitudes, centred on", lon_labels(mean(lon)))
          else paste("longitudes", paste(lon_labels(lon), collapse = " to "), "(eastwards)"),
          "\n  and latitudes ", paste(lat_labels(round(range(x$lat), 2)), collapse = " to "),
          "\n  density from ",
          format(min(x$y), digits = 4), " to ", format(max(x$y), digits = 4), " per steradian\n",
          sep = "")
    }
    if (axial) cat(axial_density_note, "\n", sep = "")
  } else {
    kernel <- density_kernel(x)
    cat(kernel_title(kernel), " kernel density of ", x$n,
        if (axial) (if (x$n == 1) " axis (angles modulo pi)" else " axes (angles modulo pi)")
        else if (x$n == 1) " angle" else " angles",
        weighted_note(x$weights), if (kernel == "cardioid") ", rho " else ", concentration ",
        format(x$bw, digits = 4),
        selection_note(x$selection), "\n", sep = "")
    cat("  on ", length(x$x), " grid angles; density per radian from ",
        format(min(x$y), digits = 4), " to ", format(max(x$y), digits = 4), "\n", sep = "")
    if (axial) cat(axial_density_note, "\n", sep = "")
  }
  invisible(x)
}

#' @rdname vm_density
#' @param polar On the circle: draw the density as a distance from a circle
#'   instead of against the angle, with the quarter turns labelled in the
#'   data's units (N, E, S and W for a `circular` object of the geographic
#'   template) and dotted circles at round densities as its scale.
#' @param points Draw the observations too.
#' @param scale On the sphere: the colour scale, "linear" or "log" (ten to
#'   the power, over six decades below the largest density). `NULL`, the
#'   default, is "log" for a map of the whole sphere, where a concentrated
#'   density would leave a linear scale's map almost one colour, else
#'   "linear".
#' @param projection On \eqn{S^2}{S^2}: "lonlat" or "azimuthal"; `NULL`
#'   chooses the azimuthal view for data in a polar cap on a map of the
#'   data's region, else "lonlat".
#' @export
plot.velmora_density <- function(x, polar = FALSE, points = FALSE, scale = NULL,
                                 projection = NULL, ...) {
  check_dots_graphical("plot() of a density", ...)
  check_density_fields(x, "x", c("data", "units", "axial", density_picture(x, polar)))
  axial <- isTRUE(x$axial)
  if (x$sphere) {
    if (is.null(x$y)) no_map(x)
    check_density_fields(x, "x", c("bw", "weights"))
    kappa <- bandwidth_to_concentration(x$bw)
    field <- function(u) {
      kde_unchecked(x$data, kappa, u, velmora_threads(), weights = x$weights, axial = axial)
    }
    return(invisible(plot_sphere_density(x, points, scale, projection, field, ...)))
  }
  if (polar) {
    top <- max(x$y)
    ends <- c(seq_along(x$y), 1L)
    r <- 1 + x$y[ends] / top
    args <- utils::modifyList(
      list(x = r * cos(x$radians[ends]), y = r * sin(x$radians[ends]), type = "l", asp = 1,
           axes = FALSE, xlab = "", ylab = "", xlim = c(-2.3, 2.3), ylim = c(-2.3, 2.3),
           main = density_title(axial, density_kernel(x))), list(...))
    do.call(graphics::plot, args)
    polar_frame(x$units, top, "density per radian", x$radians, 1 + x$y / top)
    if (axial) {
      # the axis of the largest density, a diameter through both its ends
      end <- c(cos(x$radians[which.max(x$y)]), sin(x$radians[which.max(x$y)])) * 2.2
      graphics::segments(-end[1], -end[2], end[1], end[2], lty = 2)
    }
    if (points) {
      shown <- summed_columns(x$data, axial)
      graphics::points(shown[1, ], shown[2, ], pch = 16, cex = 0.5)
    }
  } else {
    user <- list(...)
    curve <- closed_curve(as.numeric(x$x), x$y, x$units)
    args <- utils::modifyList(
      list(x = curve$x, y = curve$y, type = "l", xlab = angle_title(x$units),
           ylab = "density per radian", main = density_title(axial, density_kernel(x)),
           xaxt = "n"), user)
    do.call(graphics::plot, args)
    if (is.null(user$xaxt) && !isFALSE(user$axes)) angle_axis(x$units)
    if (axial) {
      # the axis of the largest density: its two ends, half a turn apart
      top <- as.numeric(x$x)[which.max(x$y)]
      graphics::abline(v = (top + c(0, 0.5) * full_turn(x$units)) %% full_turn(x$units), lty = 2)
    }
    if (points) graphics::rug(column_angles(summed_columns(x$data, axial), x$units))
  }
  invisible(x)
}

#' @rdname vm_density
#' @export
lines.velmora_density <- function(x, polar = FALSE, ...) {
  check_dots_graphical("lines() of a density", ...)
  check_density_fields(x, "x", density_picture(x, polar))
  if (x$sphere) {
    if (is.null(x$y)) no_map(x)
    view <- picture_state$views[[as.character(grDevices::dev.cur())]]
    if (!is.null(view) && view$kind == "azimuthal") {
      check_density_fields(x, "x", c("data", "bw", "weights", "axial"))
      grid <- view_grid(view, NULL)
      values <- rep(NA_real_, length(grid$inside))
      values[grid$inside] <- kde_unchecked(x$data, bandwidth_to_concentration(x$bw),
                                           grid$u[, grid$inside, drop = FALSE], velmora_threads(),
                                           weights = x$weights, axial = isTRUE(x$axial))
      graphics::contour(grid$gx, grid$gy, matrix(values, length(grid$gx)), add = TRUE, ...)
    } else {
      graphics::contour(x$lon, x$lat, x$y, add = TRUE, ...)
    }
  } else if (polar) {
    ends <- c(seq_along(x$y), 1L)
    r <- 1 + x$y[ends] / polar_scale(max(x$y))
    graphics::lines(r * cos(x$radians[ends]), r * sin(x$radians[ends]), ...)
  } else {
    curve <- closed_curve(as.numeric(x$x), x$y, x$units)
    graphics::lines(curve$x, curve$y, ...)
  }
  invisible(x)
}

# The titles of a density's pictures on the circle.
density_title <- function(axial, kernel = "vonmises") {
  paste(kernel_title(kernel), if (axial) "kernel density of axes" else "kernel density")
}

# What print() and summary() say of an axial density.
axial_density_note <- paste0(
  "  axial: x and -x are one observation; the density is the symmetric one, integrating\n",
  "  to one over the whole circle or sphere (an axis's over a half circle or hemisphere is\n",
  "  twice it)")

# The fields that picture a density: its grid and values, on the circle
# (with the angles in radians for the polar picture), or its map.
density_picture <- function(x, polar = FALSE) {
  if (!is.list(x) || !isTRUE(x$sphere)) return(c("x", if (polar) "radians", "y"))
  c(if (!is.null(x$y)) c("lon", "lat"), "y")
}

no_map <- function(x) {
  abort("A density on S^", nrow(x$data) - 1, " has no map to plot; use predict().",
        class = "velmora_error_unsupported")
}

# A map of a density on S^2 with its colour key: of `x$y` on the grid it
# was evaluated on (`x$lon`, `x$lat`) in the longitude-latitude view, or of
# field(u), the density at unit vectors (columns), on the grid of another
# view. `x` holds the data (columns), the bandwidth that sets the margin
# (`bw`) and the region. Longitudes are labelled east and west whatever
# interval the map spans.
plot_sphere_density <- function(x, points, scale = NULL, projection = NULL, field = NULL,
                                n = NULL, title = "Von Mises-Fisher kernel density", ...) {
  region <- if (is.null(x$region)) "data" else x$region
  view <- map_view(x$data, region, x$bw, projection)
  if (view$kind == "lonlat" && !is.null(x$y)) {
    view[c("lon", "lat")] <- list(range(x$lon), range(x$lat))
    grid <- list(gx = x$lon, gy = x$lat)
    z <- x$y
  } else {
    if (is.null(field)) no_map(x)
    grid <- view_grid(view, n)
    values <- rep(NA_real_, length(grid$inside))
    values[grid$inside] <- field(grid$u[, grid$inside, drop = FALSE])
    z <- matrix(values, length(grid$gx), length(grid$gy))
  }
  whole <- if (view$kind == "lonlat") diff(view$lat) >= 170 && diff(view$lon) >= 350 else
    view$radius >= 2 - 1e-9
  scale <- if (is.null(scale)) {
    if (whole) "log" else "linear"
  } else {
    match_choice(scale, "scale", c("linear", "log"))
  }
  # a map whose density underflowed to 0 everywhere has no logarithm
  top <- max(z, na.rm = TRUE)
  log10 <- scale == "log" && top > 0
  if (log10) z <- pmax(base::log10(z), base::log10(top) - 6)
  # a constant map (a uniform density, or one 0 everywhere) has no range of
  # its own: its key spans a decade about it, or 0 to twice its value
  span <- range(z, na.rm = TRUE)
  constant <- span[1] == span[2]
  if (constant) span <- if (log10) span + c(-1, 1) else c(0, max(2 * span[1], 1))
  # a palette given as `col` colours the key as it does the map
  colours <- list(...)$col
  if (is.null(colours)) colours <- grDevices::hcl.colors(40, "YlOrRd", rev = TRUE)
  breaks <- seq(span[1], span[2], length.out = length(colours) + 1)
  picture <- begin_map_picture()
  # the key first, so that the map is the picture left to add to
  graphics::par(fig = picture$key, new = TRUE)
  colour_key(breaks, colours, paste0("density per steradian", if (log10) " (log scale)"),
             log10 = log10)
  graphics::par(fig = picture$map, new = TRUE, mar = picture$old$mar)
  draw_map_image(view, grid, z, list(col = colours, main = title, zlim = span), list(...))
  if (!constant) {
    levels <- if (log10) seq(ceiling(span[1]), floor(span[2])) else pretty(span, 10)
    graphics::contour(grid$gx, grid$gy, z, levels = levels, add = TRUE, drawlabels = FALSE,
                      col = "grey30")
  }
  if (points) map_points(x$data, view, pch = ".")
  keep_map_coordinates(picture, view)
  x
}

#' @rdname vm_density
#' @param row.names,optional As for [as.data.frame()]: row names for the
#'   result (`NULL` numbers the rows), and unused.
#' @export
# row.names is the generic's argument
as.data.frame.velmora_density <- function(x, row.names = NULL, optional = FALSE, ...) { # nolint
  check_dots_empty("as.data.frame() of a density", ...)
  check_density_fields(x, "x", c("data", density_picture(x, polar = !x$sphere)))
  if (x$sphere) {
    if (is.null(x$y)) no_map(x)
    out <- lonlat_grid_points(x$lon, x$lat)
    out$density <- as.vector(x$y)
  } else {
    out <- data.frame(angle = as.numeric(x$x), radians = x$radians, density = x$y)
  }
  rownames(out) <- row.names
  out
}

#' @rdname vm_density
#' @export
summary.velmora_density <- function(object, ...) {
  check_dots_empty("summary() of a density", ...)
  check_density_fields(object, "object", c("data", "bw", "n", "units", "axial",
                                           density_picture(object, polar = !object$sphere)))
  sphere <- object$sphere
  out <- list(sphere = sphere, d = nrow(object$data), n = object$n, units = object$units,
              selection = object$selection, weights = weights_text(object$weights),
              axial = isTRUE(object$axial), kernel = density_kernel(object))
  if (sphere) {
    out$h <- object$bw
    out$kappa <- bandwidth_to_concentration(object$bw)
  } else {
    out$kappa <- object$bw
    out$h <- 1 / sqrt(object$bw)
  }
  if (!is.null(object$y)) {
    out$range <- range(object$y)
    top <- which.max(object$y)
    if (sphere) {
      cell <- arrayInd(top, dim(object$y))
      out$mode <- c(lon = object$lon[cell[1]], lat = object$lat[cell[2]])
      out$grid <- dim(object$y)
    } else {
      out$mode <- as.numeric(object$x)[top]
      out$grid <- length(object$y)
      # the grid's points are equally spaced over one turn
      out$integral <- mean(object$y) * 2 * pi
    }
  }
  structure(out, class = "summary.velmora_density")
}

#' @rdname vm_density
#' @export
print.summary.velmora_density <- function(x, ...) {
  check_dots_empty("print() of a density's summary", ..., ignore = "digits")
  fmt <- function(v) format(v, digits = 5)
  unit <- if (is.null(x$units)) "radians" else x$units$units
  kernel <- if (is.null(x$kernel)) "vonmises" else x$kernel
  cat(if (x$sphere) paste0("Von Mises-Fisher kernel density on S^", x$d - 1) else
        paste(kernel_title(kernel), "kernel density on the circle"), " of ",
      count_text(x$n, "observation"), if (isTRUE(x$axial)) ", axial", "\n", sep = "")
  lines <- c(
    bandwidth = if (kernel == "cardioid") paste0("rho = kappa = ", fmt(x$kappa)) else
      paste0("h = ", fmt(x$h), " radians (", fmt(x$h * 180 / pi),
             " degrees), concentration kappa = 1 / h^2 = ", fmt(x$kappa)),
    "chosen by" = if (!is.null(x$selection)) selection_text(x$selection),
    weighted = x$weights,
    if (!is.null(x$range)) c(
      grid = if (x$sphere) paste(x$grid[1], "x", x$grid[2], "longitudes and latitudes") else
        paste(x$grid, "angles over one turn"),
      density = paste0(fmt(x$range[1]), " to ", fmt(x$range[2]),
                       if (x$sphere) " per steradian" else " per radian"),
      "largest at" = if (x$sphere) paste(lon_labels(x$mode[1]), lat_labels(round(x$mode[2], 2)))
                     else paste(fmt(x$mode), unit),
      integral = if (!x$sphere) paste0(fmt(x$integral), " over the grid")),
    axial = if (isTRUE(x$axial)) paste("x and -x are one observation; the density is symmetric,",
                                       "an axis's density over a half circle or hemisphere twice",
                                       "it"))
  labels <- formatC(paste0(names(lines), ":"), width = -max(nchar(names(lines)) + 1))
  cat(paste0("  ", labels, " ", lines, "\n"), sep = "")
  invisible(x)
}

# Densities from vm_density() and vmf_density().
density_rules <- function() { # nolint: cyclocomp_linter. (a table of small rules)
  list(
    sphere = field_rule("be TRUE or FALSE", function(v, o) is_flag(v)),
    axial = field_rule("be TRUE or FALSE", function(v, o) is.null(v) || is_flag(v)),
    data = field_rule("be a matrix of unit vectors, one observation per column",
                      function(v, o) unit_columns(v) && (o$sphere || nrow(v) == 2L)),
    bw = field_rule(function(o) {
      if (o$sphere) paste("be a single bandwidth of at least", format(smallest_bandwidth))
      else "be a single positive finite concentration"
    }, function(v, o) positive_numbers(v, 1L) && (!o$sphere || v >= smallest_bandwidth)),
    units = units_rule(),
    kernel = field_rule(paste("be NULL or one of the circle's kernels,",
                              paste0("\"", circle_kernels, "\"", collapse = ", ")),
                        function(v, o) {
      is.null(v) || (!o$sphere && is.character(v) && length(v) == 1L && v %in% circle_kernels &&
                       (v != "cardioid" || o$bw <= cardioid_max_rho))
    }),
    weights = field_rule("be NULL or the observations' weights, one for each column of `data`",
                         function(v, o) is.null(v) || weights_record(v, ncol(o$data))),
    n = field_rule("be the number of observations, the columns of `data`",
                   function(v, o) is.numeric(v) && length(v) == 1L && isTRUE(v == ncol(o$data))),
    x = field_rule("hold the grid's angles, increasing", function(v, o) increasing_numbers(v)),
    radians = field_rule("hold the grid's angles in radians, one for each of `x`", function(v, o) {
      is.numeric(v) && length(v) == length(o$x) && all(is.finite(v))
    }),
    lon = field_rule("hold the map's longitudes, increasing",
                     function(v, o) increasing_numbers(v, 2L)),
    lat = field_rule("hold the map's latitudes, increasing",
                     function(v, o) increasing_numbers(v, 2L)),
    y = field_rule(function(o) {
      if (o$sphere) "be NULL or the map's densities, a longitude x latitude matrix"
      else "hold the density at each of the grid's angles `x`"
    }, function(v, o) {
      if (o$sphere && is.null(v)) return(TRUE)
      shape <- if (o$sphere) is.matrix(v) && all(dim(v) == c(length(o$lon), length(o$lat)))
               else is.null(dim(v)) && length(v) == length(o$x)
      is.numeric(v) && shape && all(is.finite(v)) && all(v >= 0)
    })
  )
}

check_density_fields <- function(object, arg, fields) {
  sphere <- is.list(object) && isTRUE(object$sphere)
  origin <- if (sphere) "a density from vmf_density()" else "a density from vm_density()"
  check_fields(object, arg, origin, density_rules(), c("sphere", fields))
}
