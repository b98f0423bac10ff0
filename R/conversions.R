# Data as users give them, turned into what the routines read (one unit
# vector a column: (cos, sin) on the circle) and back: angles and `circular`
# objects, rows of unit vectors, longitudes and latitudes. Every estimator
# reads its data through as_circle_columns() or as_sphere_columns().
#
# Angles as users hold them. Objects of class "circular" (from the circular
# package) carry their units (radians, degrees, hours), their zero and their
# direction of rotation; the compiled code wants radians counter-clockwise
# from the x axis. Plain numbers given together with a circular object's
# data are read in that object's units, zero and rotation: the properties
# travel with the data (as `units` in density objects and classifiers).

as_radians <- function(theta, arg) {
  if (!requireNamespace("circular", quietly = TRUE)) {
    abort("`", arg, "` is a `circular` object, whose units only the circular package can ",
          "read; install it with install.packages(\"circular\") (on Debian: apt-get install ",
          "r-cran-circular).", class = "velmora_error_package")
  }
  radians <- circular::conversion.circular(theta, units = "radians", zero = 0,
                                           rotation = "counter", modulo = "asis")
  as.numeric(unclass(radians))
}

# The properties of a circular object (its attribute "circularp"), or NULL
# for anything else.
circular_units <- function(theta) if (inherits(theta, "circular")) attr(theta, "circularp")

# Plain numbers as the circular object with properties `props` that they
# stand for, so that they are converted exactly as that object's data are.
as_circular_like <- function(values, props) {
  structure(as.numeric(values), circularp = props, class = c("circular", "numeric"))
}

# One turn in the units of `props` (NULL: radians).
full_turn <- function(props) {
  switch(if (is.null(props)) "radians" else props$units, degrees = 360, hours = 24, 2 * pi)
}

# The angles of points on the circle held as columns (cos, sin), in the
# units, zero and rotation of `props`.
column_angles <- function(points, props) {
  from_radians(atan2(points[2, ], points[1, ]) %% (2 * pi), props)
}

# Angles in radians (counter-clockwise from the x axis) in the units, zero
# and rotation of `props` (NULL: radians), within one turn from 0.
from_radians <- function(radians, props) {
  if (is.null(props)) return(radians)
  standard <- circular::circular(radians, units = "radians", zero = 0, rotation = "counter",
                                 modulo = "2pi")
  back <- circular::conversion.circular(standard, units = props$units, zero = props$zero,
                                        rotation = props$rotation, modulo = "2pi")
  as.numeric(unclass(back))
}

# Angles handed back to the user: plain numbers for plain input, else a
# `circular` object with the input's properties (units, zero, rotation,
# template), so that circular's functions read them as the input's.
as_input_angles <- function(values, props) {
  if (is.null(props)) return(values)
  as_circular_like(values, props)
}

# How far from 1 the norm of a unit vector given by the user may be: data
# written with six or seven significant digits are unit vectors to about
# 1e-6, and anything farther off is a mistake (degrees, unnormalised
# directions) rather than rounding. Data, mean directions and the stored
# fields of the package's objects are all held to it.
unit_tolerance <- 1e-6

# Unit vectors on the sphere, one per row. Returns the d x n matrix the
# compiled routines read (one observation per column). Rows within
# unit_tolerance of unit length are accepted and divided by their norm: at a small bandwidth a
# norm of 1 + 1e-7 would otherwise scale a kernel value by exp(2e-7 / h^2).
as_sphere_columns <- function(x, arg = "x", min_rows = 0L, dim = NULL,
                              purpose = "for leave-one-out densities") {
  if (is.data.frame(x)) x <- as.matrix(x)
  if (!is.numeric(x) || !is.matrix(x)) {
    abort("`", arg, "` must be a numeric matrix with one unit vector per row.")
  }
  if (ncol(x) < 2L) {
    abort("`", arg, "` must have at least 2 columns (coordinates); it has ", ncol(x), ".")
  }
  if (!is.null(dim) && ncol(x) != dim) {
    abort("`", arg, "` must have ", dim, " columns; it has ", ncol(x), ".")
  }
  check_min_rows(nrow(x), arg, min_rows, purpose = purpose)
  storage.mode(x) <- "double"
  # A few passes over the data, each in compiled code, as the pass it
  # precedes can be a few times n d operations: the squared norms, whose
  # every missing or infinite value is that of a row (the rows' sums say
  # which, only then), and one division, by 1 where a norm is exactly 1.
  squares <- rowSums(x * x)
  if (!all(is.finite(squares))) {
    bad <- which(!is.finite(rowSums(x)))
    if (length(bad)) {
      abort("`", arg, "` has a missing or infinite value in row ", bad[1], ".")
    }
  }
  norms <- sqrt(squares)
  off <- which(abs(norms - 1) > unit_tolerance)
  if (length(off)) {
    abort("Row ", off[1], " of `", arg, "` is not of unit length (its norm is ",
          format(norms[off[1]], digits = 6), "); normalise the rows first, ",
          "for example with x / sqrt(rowSums(x^2)).")
  }
  if (all(norms == 1)) t(unname(x)) else t(unname(x) / norms)
}

# Columns of unit length to rounding, divided by their norms (by 1 where a
# norm is exactly 1) as as_sphere_columns() divides the rows it is given:
# for points the package forms itself (a map's grid, modes), whose norms can
# be 1 + 2^-52.
normalised_columns <- function(u) {
  norms <- sqrt(colSums(u * u))
  if (all(norms == 1)) unname(u) else unname(u) / rep(norms, each = nrow(u))
}

# Points on the sphere for evaluation: as as_sphere_columns(), and a plain
# vector of length d is one point.
as_sphere_points <- function(at, arg, d) {
  if (is.numeric(at) && is.null(dim(at)) && length(at) == d) at <- matrix(at, nrow = 1)
  as_sphere_columns(at, arg, dim = d)
}

# Angles in radians, or unit vectors in the rows of an n x 2 matrix. Returns
# the 2 x n matrix of (cos, sin) columns. Objects of class "circular" are
# converted to radians counter-clockwise from the x axis (see as_radians());
# a one-column matrix or data frame holds angles. Plain angles are read in
# the units, zero and rotation of the circular properties `units` when
# given (those of the data they go with), else in radians.
as_circle_columns <- function(theta, arg = "theta", min_rows = 0L,
                              purpose = "for leave-one-out densities", units = NULL) {
  if (!inherits(theta, "circular")) {
    theta <- one_column(theta)
    if (is.matrix(theta) || is.data.frame(theta)) {
      return(as_sphere_columns(theta, arg, min_rows, dim = 2L, purpose = purpose))
    }
  }
  if (!is.numeric(theta) || !is.null(dim(theta))) {
    abort("`", arg, "` must be a numeric vector of angles in ",
          if (is.null(units)) "radians" else paste("the data's", units$units),
          " or an n x 2 matrix of unit vectors.")
  }
  # degrees and hours go beyond 2 pi as a matter of course
  in_units <- inherits(theta, "circular") || (!is.null(units) && units$units != "radians")
  theta <- angles_to_radians(theta, arg, units)
  check_min_rows(length(theta), arg, min_rows, what = "angles", purpose = purpose)
  bad <- which(!is.finite(theta))
  if (length(bad)) {
    abort("`", arg, "` has a missing or infinite value at position ", bad[1], ".")
  }
  if (!in_units) warn_if_degrees(theta, arg)
  rbind(cos(theta), sin(theta))
}

# The angles of a one-column matrix or data frame; anything else as it is.
one_column <- function(theta) {
  if ((is.matrix(theta) || is.data.frame(theta)) && NCOL(theta) == 1L) {
    theta <- theta[, 1, drop = TRUE]
    if (is.data.frame(theta)) theta <- theta[[1]]
  }
  theta
}

# Angles in radians counter-clockwise from the x axis: a circular object's
# in its own units, plain numbers in those of `units` (NULL: radians).
angles_to_radians <- function(theta, arg, units) {
  if (!inherits(theta, "circular") && !is.null(units)) theta <- as_circular_like(theta, units)
  if (inherits(theta, "circular")) theta <- as_radians(theta, arg)
  as.numeric(theta)
}

# Plain angles beyond 2 pi are almost surely degrees.
warn_if_degrees <- function(theta, arg) {
  if (length(theta) && max(abs(theta)) > 2 * pi) {
    warn("`", arg, "` has values beyond 2 pi (the largest in size is ",
         format(theta[which.max(abs(theta))], digits = 6), "), so it looks like ",
         "degrees; convert degrees to radians with ", arg, " * pi / 180.",
         class = "velmora_warning_degrees")
  }
}

#' Longitude and latitude to unit vectors and back
#'
#' `lonlat_to_unit()` turns longitudes and latitudes in degrees into unit
#' vectors on \eqn{S^2}{S^2}: \eqn{(\cos\phi \cos\lambda, \cos\phi \sin\lambda,
#' \sin\phi)}{(cos(lat) cos(lon), cos(lat) sin(lon), sin(lat))} for longitude
#' \eqn{\lambda}{lon} and latitude \eqn{\phi}{lat}.
#' `unit_to_lonlat()` is its inverse, with longitudes in (-180, 180].
#'
#' @param lon,lat Longitudes and latitudes in degrees, of equal length
#'   (latitudes between -90 and 90).
#' @param x An n x 3 matrix with one unit vector per row.
#' @return `lonlat_to_unit()`: an n x 3 matrix with columns x, y, z.
#'   `unit_to_lonlat()`: a data frame with columns lon and lat.
#' @examples
#' u <- lonlat_to_unit(c(0, 90, 178.5), c(0, 45, -17.8))
#' u
#' unit_to_lonlat(u)
#' @export
lonlat_to_unit <- function(lon, lat) {
  check_lonlat(lon, lat)
  lonlat_rows(lon, lat)
}

#' @rdname lonlat_to_unit
#' @export
unit_to_lonlat <- function(x) columns_to_lonlat(as_sphere_columns(x, "x", dim = 3L))

# Checked longitudes and latitudes as unit vectors, one a row (x, y, z).
lonlat_rows <- function(lon, lat) {
  cos_lat <- cospi(lat / 180)
  cbind(x = cos_lat * cospi(lon / 180), y = cos_lat * sinpi(lon / 180), z = sinpi(lat / 180))
}

# Unit vectors on S^2 held as columns, as the data frame of their longitudes
# and latitudes that unit_to_lonlat() gives.
columns_to_lonlat <- function(u) {
  data.frame(lon = atan2(u[2, ], u[1, ]) * 180 / pi,
             lat = atan2(u[3, ], sqrt(u[1, ]^2 + u[2, ]^2)) * 180 / pi)
}
