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
  cos_lat <- cospi(lat / 180)
  cbind(x = cos_lat * cospi(lon / 180), y = cos_lat * sinpi(lon / 180), z = sinpi(lat / 180))
}

#' @rdname lonlat_to_unit
#' @export
unit_to_lonlat <- function(x) {
  x <- t(check_sphere(x, "x", dim = 3L))
  data.frame(lon = atan2(x[, 2], x[, 1]) * 180 / pi,
             lat = atan2(x[, 3], sqrt(x[, 1]^2 + x[, 2]^2)) * 180 / pi)
}
