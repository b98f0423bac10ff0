# What orients the reader of a picture: angles labelled in the data's own
# units, the frame of a polar picture, the region and axes of a map of the
# sphere, and colour keys with a title. The plot methods (density objects,
# classifiers) draw with these.

# ---------------------------------------------------------------------------
# Angles on the circle, in the units, zero and rotation of the circular
# properties `props` (NULL: plain radians, counter-clockwise from the x axis).

is_geographic <- function(props) identical(props$template, "geographics")

# The title of an axis of such angles.
angle_title <- function(props) {
  if (is.null(props)) return("angle (radians)")
  if (is_geographic(props)) return(paste0("bearing (", props$units, " clockwise from north)"))
  if (isTRUE(props$template %in% c("clock12", "clock24"))) return("time of day (hours)")
  paste0("angle (", props$units, if (identical(props$rotation, "clock")) ", clockwise", ")")
}

# The four quarter turns 0, 1/4, 1/2 and 3/4 of a turn: their values in the
# units (`at`), where they lie (`radians`, counter-clockwise from the x
# axis, for a polar picture), their labels, and for a compass the points
# they stand for (`compass`: N, E, S and W).
quarter_turns <- function(props) {
  at <- full_turn(props) * c(0, 0.25, 0.5, 0.75)
  if (is.null(props)) {
    return(list(at = at, radians = at, labels = expression(0, pi / 2, pi, 3 * pi / 2)))
  }
  labels <- switch(props$units, degrees = paste0(at, "\u00b0"), hours = paste(at, "h"),
                   expression(0, pi / 2, pi, 3 * pi / 2))
  list(at = at, radians = as_radians(as_circular_like(at, props), "the quarter turns"),
       labels = labels, compass = if (is_geographic(props)) c("N", "E", "S", "W"))
}

# The x axis of a linear picture of angles: the quarter turns and the full
# turn, labelled (with the compass point under each, for a compass).
angle_axis <- function(props) {
  q <- quarter_turns(props)
  at <- c(q$at, full_turn(props))
  labels <- c(q$labels, if (is.expression(q$labels)) expression(2 * pi) else q$labels[1])
  if (!is.null(q$compass)) labels <- paste0(labels, "\n", c(q$compass, q$compass[1]))
  graphics::axis(1, at = at, labels = labels, padj = if (!is.null(q$compass)) 0.5 else 0)
}

# The frame of a polar picture of a curve at radius 1 + value / top (the
# radius `r` at the angles `radians`): the circle of value 0, dotted
# circles at round values with their labels (the scale), along the
# diagonal where the curve comes closest to the circle, and the quarter
# turns labelled outside. `what` names the value.
polar_frame <- function(props, top, what, radians, r) {
  # curves added with lines(polar = TRUE) take this picture's scale
  picture_state$polar <- list(device = grDevices::dev.cur(), usr = graphics::par("usr"),
                              top = top)
  turn <- seq(0, 2 * pi, length.out = 361)
  graphics::lines(cos(turn), sin(turn), col = "grey40")
  ticks <- pretty(c(0, top), n = 4)
  ticks <- ticks[ticks > 0 & ticks <= top]
  diagonals <- c(1, 3, 5, 7) * pi / 4
  reach <- vapply(diagonals, function(a) {
    max(r[abs(((radians - a + pi) %% (2 * pi)) - pi) < pi / 12])
  }, 0)
  scale_at <- diagonals[which.min(reach)]
  for (t in ticks) {
    rt <- 1 + t / top
    graphics::lines(rt * cos(turn), rt * sin(turn), col = "grey75", lty = 3)
    graphics::text(rt * cos(scale_at), rt * sin(scale_at), format(t), cex = 0.7, col = "grey35")
  }
  q <- quarter_turns(props)
  graphics::segments(0.94 * cos(q$radians), 0.94 * sin(q$radians), cos(q$radians),
                     sin(q$radians), col = "grey40")
  graphics::text(2.2 * cos(q$radians), 2.2 * sin(q$radians),
                 if (!is.null(q$compass)) q$compass else q$labels)
  graphics::mtext(paste0(what, ": distance from the inner circle"), side = 1, line = 0.5, cex = 0.8)
}

# The value at the outer radius 2 of the polar picture on the current
# device, so that every curve added to it is on one scale; `own` (the
# curve's own largest value) where no polar picture of the package is the
# current plot.
polar_scale <- function(own) {
  polar <- picture_state$polar
  if (!is.null(polar) && polar$device == grDevices::dev.cur() &&
      isTRUE(all.equal(polar$usr, graphics::par("usr")))) {
    return(polar$top)
  }
  own
}

# A curve over one turn, against the angle in the units of `props`: in
# increasing angle, and closed, the first value repeated a full turn on,
# so that the curve meets itself at the ends of the axis.
closed_curve <- function(angles, values, props) {
  order <- order(angles)
  list(x = c(angles[order], angles[order[1]] + full_turn(props)),
       y = c(values[order], values[order[1]]))
}

# ---------------------------------------------------------------------------
# Maps of S^2 in longitude and latitude (degrees). A map's longitudes run
# over an interval of at most one turn, which may leave -180..180 (a map
# centred on 180 runs from 0 to 360), so that data straddling the
# antimeridian stay together.

# The longitude, in degrees, of the data's mean direction in the equatorial
# plane (0 when that is undefined, as for data around a pole). The columns
# of x are unit vectors; with `weights` (frequencies or normalised), the
# weighted mean direction, that of the repeated data for frequencies.
central_longitude <- function(x, weights = NULL) {
  if (is.null(weights)) {
    s <- rowSums(x[1:2, , drop = FALSE])
    total <- ncol(x)
  } else {
    s <- as.vector(x[1:2, , drop = FALSE] %*% weights$values)
    total <- weights$total
  }
  if (sqrt(sum(s^2)) < 1e-9 * total) return(0)
  atan2(s[2], s[1]) * 180 / pi
}

# Longitudes moved by whole turns into [from, from + 360).
unwrap_longitude <- function(lon, from) from + (lon - from) %% 360

# The map's longitudes and latitudes: `region` is "data" (the data, with a
# margin of three bandwidths or a tenth of their extent, whichever is
# larger, centred on them), "sphere" (the whole sphere, centred on the
# data), or c(west, east, south, north) in degrees. `h` is the bandwidth.
map_region <- function(x, region, h, weights = NULL) {
  centre <- central_longitude(x, weights)
  # observations of weight 0 are not in the data
  if (!is.null(weights)) x <- x[, weights$values > 0, drop = FALSE]
  if (is.numeric(region)) return(list(lon = region[1:2], lat = region[3:4]))
  if (identical(region, "sphere")) return(list(lon = centre + c(-180, 180), lat = c(-90, 90)))
  ll <- columns_to_lonlat(normalised_columns(x))
  lon <- range(unwrap_longitude(ll$lon, centre - 180))
  lat <- range(ll$lat)
  margin <- function(extent) max(3 * h * 180 / pi, extent / 10, 1)
  lon <- lon + c(-1, 1) * margin(diff(lon))
  if (diff(lon) >= 360) lon <- centre + c(-180, 180)
  lat <- pmin(pmax(lat + c(-1, 1) * margin(diff(lat)), -90), 90)
  list(lon = lon, lat = lat)
}

# The numbers of longitudes and latitudes of a map over `box`: `n` when
# given, else cells of equal extent in degrees, 181 points along the longer
# side (181 x 91 for the whole sphere) and at least 20 along the other.
map_counts <- function(box, n) {
  if (!is.null(n)) return(n)
  extent <- c(diff(box$lon), diff(box$lat))
  pmax(as.integer(round(180 * extent / max(extent))) + 1L, 20L)
}

# Longitudes and latitudes as a map labels them: 170 degrees E, 180, 170 W; 20 S.
lon_labels <- function(lon) {
  lon <- round(((lon + 180) %% 360) - 180, 6)
  ifelse(lon == -180 | lon == 0, paste0(abs(lon), "\u00b0"),
         paste0(abs(lon), "\u00b0", ifelse(lon > 0, "E", "W")))
}

lat_labels <- function(lat) {
  ifelse(lat == 0, "0\u00b0", paste0(abs(lat), "\u00b0", ifelse(lat > 0, "N", "S")))
}

map_axes <- function(lon, lat) {
  at <- pretty(lon, n = 6)
  at <- at[at >= min(lon) & at <= max(lon)]
  graphics::axis(1, at = at, labels = lon_labels(at))
  at <- pretty(lat)
  at <- at[at >= -90 & at <= 90]
  graphics::axis(2, at = at, labels = lat_labels(at), las = 1)
  graphics::box()
}

# Points given as unit vectors (the columns of u) on a map of the view.
map_points <- function(u, view, ...) {
  ll <- columns_to_lonlat(normalised_columns(u))
  xy <- view_coordinates(view, ll$lon, ll$lat)
  graphics::points(xy$x, xy$y, ...)
}

# Draws z, a matrix over the view's grid (NA outside an azimuthal view's
# disc), as the map's image with its axes (or the azimuthal view's frame):
# `args` are image()'s, `user` the caller's graphical arguments, which win.
draw_map_image <- function(view, grid, z, args, user) {
  azimuthal <- view$kind == "azimuthal"
  args <- utils::modifyList(
    c(list(x = grid$gx, y = grid$gy, z = z, axes = FALSE, useRaster = TRUE,
           xlab = if (azimuthal) "" else "longitude", ylab = if (azimuthal) "" else "latitude"),
      if (azimuthal) list(asp = 1), args),
    user)
  do.call(graphics::image, args)
  if (is.null(user$axes)) {
    if (azimuthal) azimuthal_frame(view) else map_axes(grid$gx, grid$gy)
  }
}

# A colour key in a narrow panel: the colours between `breaks`, with a
# title; `log10` labels the axis in powers of ten.
colour_key <- function(breaks, colours, title, log10 = FALSE) {
  graphics::par(mar = c(5, 1, 4, 4.5))
  graphics::image(1, breaks[-1], matrix(breaks[-1], 1), col = colours, axes = FALSE,
                  xlab = "", ylab = "")
  if (log10) {
    at <- seq(ceiling(min(breaks)), floor(max(breaks)))
    graphics::axis(4, at = at, labels = parse(text = paste0("10^", at)), las = 1)
  } else {
    graphics::axis(4, las = 1)
  }
  graphics::mtext(title, side = 4, line = 3.2, cex = 0.8)
  graphics::box()
}

# ---------------------------------------------------------------------------
# Views of S^2. A map is either "lonlat" (longitude and latitude as they
# are, over the map's box) or "azimuthal": Lambert's azimuthal equal-area
# projection centred on the data, whose plane keeps areas (a density per
# steradian is one per unit area of the picture) and shows a polar cap
# without the equirectangular grid's blocks crowding at the pole. A point
# at angle t from the centre lies at distance 2 sin(t / 2) from the
# picture's origin, in the direction of its bearing: east along x, north
# (towards the pole nearest the centre's meridian) along y.

# Data drawn in the azimuthal view by default: those whose mean direction
# lies within this many degrees of a pole, all in that pole's hemisphere,
# where a longitude-latitude map would stretch them over every longitude.
polar_cap_degrees <- 30

in_polar_cap <- function(x) {
  s <- rowSums(x)
  size <- sqrt(sum(s^2))
  if (size < 1e-9 * ncol(x)) return(FALSE)
  mean_lat <- asin(max(min(s[3] / size, 1), -1)) * 180 / pi
  abs(mean_lat) >= 90 - polar_cap_degrees && all(sign(x[3, ]) == sign(mean_lat))
}

# The view of a map of the columns of x: the projection (NULL: azimuthal
# for data in a polar cap and region "data", else lonlat), the region and
# the bandwidth that sets the margin, as for map_region().
map_view <- function(x, region, h, projection) {
  projection <- if (is.null(projection)) {
    if (identical(region, "data") && in_polar_cap(x)) "azimuthal" else "lonlat"
  } else {
    match_choice(projection, "projection", c("lonlat", "azimuthal"))
  }
  if (projection == "lonlat") return(c(list(kind = "lonlat"), map_region(x, region, h)))
  if (is.numeric(region)) {
    abort("`region` must be \"data\" or \"sphere\" for the azimuthal view, which is centred ",
          "on the data; a box of longitudes and latitudes is a region of the \"lonlat\" view.")
  }
  azimuthal_view(x, region, h)
}

# The azimuthal view centred on the data's mean direction (the nearest pole
# for data whose mean is nearly zero), reaching past the farthest point by
# the margin of map_region(), or over the whole sphere.
azimuthal_view <- function(x, region, h) {
  s <- rowSums(x)
  centre <- if (sqrt(sum(s^2)) < 1e-9 * ncol(x)) c(0, 0, 1) else s / sqrt(sum(s^2))
  lon0 <- atan2(centre[2], centre[1])
  lat0 <- asin(max(min(centre[3], 1), -1))
  if (abs(lat0) > pi / 2 - 1e-9) lon0 <- central_longitude(x) * pi / 180
  east <- c(-sin(lon0), cos(lon0), 0)
  north <- c(-sin(lat0) * cos(lon0), -sin(lat0) * sin(lon0), cos(lat0))
  centre <- c(cos(lat0) * cos(lon0), cos(lat0) * sin(lon0), sin(lat0))
  far <- max(acos(pmin(pmax(colSums(x * centre), -1), 1))) * 180 / pi
  margin <- max(3 * h * 180 / pi, far / 10, 1)
  reach <- if (identical(region, "sphere")) 180 else min(180, far + margin)
  list(kind = "azimuthal", centre = centre, east = east, north = north,
       radius = 2 * sin(reach * pi / 360))
}

# Unit vectors (columns) to the azimuthal view's plane: x and y.
azimuthal_forward <- function(view, u) {
  cos_t <- pmin(pmax(colSums(u * view$centre), -1), 1)
  k <- sqrt(2 / pmax(1 + cos_t, 1e-300))
  list(x = k * colSums(u * view$east), y = k * colSums(u * view$north))
}

# Points of the plane (within the disc of radius 2) back to unit vectors.
azimuthal_inverse <- function(view, px, py) {
  rho <- sqrt(px^2 + py^2)
  cos_t <- 1 - rho^2 / 2
  along <- ifelse(rho > 0, sqrt(pmax(1 - rho^2 / 4, 0)), 1)
  u <- outer(view$centre, cos_t) + outer(view$east, along * px) + outer(view$north, along * py)
  u / rep(sqrt(colSums(u^2)), each = 3)
}

# The grid of a longitude-latitude map over the region `box` (its `lon` and
# `lat` ranges in degrees) at the counts `n` (NULL: as map_counts() chooses):
# its longitudes and latitudes, and the unit vectors of its points as the
# columns of `unit`, longitude varying fastest (the order of a longitude x latitude
# matrix's elements).
lonlat_grid <- function(box, n) {
  n <- map_counts(box, n)
  lon <- seq(box$lon[1], box$lon[2], length.out = n[1])
  lat <- seq(box$lat[1], box$lat[2], length.out = n[2])
  points <- lonlat_grid_points(lon, lat)
  list(lon = lon, lat = lat, unit = t(lonlat_rows(points$lon, points$lat)))
}

# The points of a map's grid, a data frame of `lon` and `lat`.
lonlat_grid_points <- function(lon, lat) expand.grid(lon = lon, lat = lat)

# The places a view shows, at the counts `n` (NULL: as for map_counts();
# the azimuthal view's pixels are square): the picture's coordinates `gx`
# and `gy`, the unit vectors of the grid's points in their expand.grid()
# order (3 x m) and which of them are inside the view.
view_grid <- function(view, n) {
  if (view$kind == "lonlat") {
    grid <- lonlat_grid(view, n)
    u <- grid$unit
    return(list(gx = grid$lon, gy = grid$lat, u = u, inside = rep(TRUE, ncol(u))))
  }
  n <- if (is.null(n)) c(181L, 181L) else n
  gx <- seq(-view$radius, view$radius, length.out = n[1])
  gy <- seq(-view$radius, view$radius, length.out = n[2])
  grid <- expand.grid(x = gx, y = gy)
  inside <- grid$x^2 + grid$y^2 <= view$radius^2 * (1 + 1e-12)
  u <- matrix(NA_real_, 3, nrow(grid))
  u[, inside] <- azimuthal_inverse(view, grid$x[inside], grid$y[inside])
  list(gx = gx, gy = gy, u = u, inside = inside)
}

# Longitudes and latitudes (degrees) to the coordinates of a view.
view_coordinates <- function(view, lon, lat) {
  if (view$kind == "lonlat") return(list(x = unwrap_longitude(lon, view$lon[1]), y = lat))
  u <- t(lonlat_rows(lon, lat))
  xy <- azimuthal_forward(view, u)
  # the far side of the view's disc is not drawn
  far <- xy$x^2 + xy$y^2 > view$radius^2 * (1 + 1e-9)
  xy$x[far] <- NA
  xy$y[far] <- NA
  xy
}

# The azimuthal view's frame: its disc, parallels and meridians every 30
# degrees (every 10 within a view of less than 60 degrees), the parallels
# labelled along the centre's meridian.
azimuthal_frame <- function(view) {
  turn <- seq(0, 2 * pi, length.out = 361)
  reach <- 2 * asin(min(view$radius / 2, 1)) * 180 / pi
  step <- if (reach < 30) 5 else if (reach < 60) 10 else 30
  for (lat in seq(-90 + step, 90 - step, by = step)) {
    xy <- view_coordinates(view, seq(-180, 180, by = 1), rep(lat, 361))
    graphics::lines(xy$x, xy$y, col = "grey55", lty = 3)
  }
  for (lon in seq(-180, 180 - step, by = step)) {
    xy <- view_coordinates(view, rep(lon, 181), seq(-90, 90, by = 1))
    graphics::lines(xy$x, xy$y, col = "grey55", lty = 3)
  }
  graphics::lines(view$radius * cos(turn), view$radius * sin(turn), col = "grey30")
  centre <- columns_to_lonlat(normalised_columns(matrix(view$centre)))
  lats <- seq(-90 + step, 90 - step, by = step)
  at <- view_coordinates(view, rep(centre$lon, length(lats)), lats)
  shown <- !is.na(at$x)
  graphics::text(at$x[shown], at$y[shown], lat_labels(lats[shown]), cex = 0.65, col = "grey30",
                 pos = 4, offset = 0.2)
}

# ---------------------------------------------------------------------------
# The coordinates a picture leaves behind. A map is drawn beside its colour
# key in the figure it takes; afterwards the device is put back
# in the map's plot region and coordinates, so that lines(), points(),
# text() and abline() add to the map, as they do to any plot, in longitude
# and latitude (of the map's longitudes, which may run past 180; for the
# azimuthal view, in the coordinates lonlat_to_map() gives). The plot
# region then stays where the map was until the next plot on the device
# starts: a hook on plot.new() gives the margins back to the settings of
# before, unless something has moved the plot region since.

# A map picture takes the figure the next plot would take (the next panel
# of par(mfrow = ...), or a new page), as any plot does, and splits it
# between the map (`map`, on the left) and its key (`key`), as figure
# regions for par(fig = , new = TRUE). `old` holds the settings of before
# (those of before any earlier map's plot region was left on the device),
# `mfg` the panel taken. The key takes 1.3 parts of 6.3 of the width, and
# at least the lines its margins and bar need, in a narrow panel.
key_share <- 1.3 / 6.3
key_lines <- 7

begin_map_picture <- function() {
  restore_margins()
  old <- graphics::par(no.readonly = TRUE)
  graphics::plot.new()
  fig <- graphics::par("fig")
  width <- diff(fig[1:2]) * graphics::par("din")[1]
  key <- max(key_share, key_lines * graphics::par("csi") / width)
  split <- fig[2] - key * diff(fig[1:2])
  list(old = old, mfg = graphics::par("mfg"), fig = fig, map = c(fig[1], split, fig[3:4]),
       key = c(split, fig[2], fig[3:4]))
}

keep_map_coordinates <- function(picture, view) {
  old <- picture$old
  fig <- graphics::par("fig")
  plt <- graphics::par("plt")
  usr <- graphics::par("usr")
  region <- c(fig[1] + plt[1:2] * diff(fig[1:2]), fig[3] + plt[3:4] * diff(fig[3:4]))
  graphics::par(old)
  # back in the panel the map took, so that the next plot takes the one after
  # (setting mfg alone would have the next plot draw over this panel)
  graphics::par(mfg = picture$mfg)
  graphics::par(new = FALSE)
  panel <- picture$fig
  graphics::par(plt = c((region[1:2] - panel[1]) / diff(panel[1:2]),
                        (region[3:4] - panel[3]) / diff(panel[3:4])), usr = usr)
  device <- grDevices::dev.cur()
  # one entry a device: a map left on another device keeps its own
  picture_state$pending[[as.character(device)]] <- list(plt = graphics::par("plt"),
                                                        mar = old$mar)
  picture_state$views[[as.character(device)]] <- view
  if (!any(vapply(getHook("before.plot.new"), identical, TRUE, restore_margins))) {
    setHook("before.plot.new", restore_margins)
  }
  invisible()
}

restore_margins <- function() {
  device <- as.character(grDevices::dev.cur())
  pending <- picture_state$pending[[device]]
  if (is.null(pending)) return(invisible())
  picture_state$pending[[device]] <- NULL
  picture_state$views[[device]] <- NULL
  if (isTRUE(all.equal(graphics::par("plt"), pending$plt))) graphics::par(mar = pending$mar)
  invisible()
}

picture_state <- new.env(parent = emptyenv())

#' Coordinates on the last map drawn
#'
#' After `plot()` of a density, a mixture or a classifier on
#' \eqn{S^2}{S^2}, the device is in the map's coordinates until the next
#' plot starts, so that [graphics::points()], [graphics::lines()],
#' [graphics::text()] and [graphics::abline()] add to it.
#' On a longitude–latitude map these are longitude and latitude in degrees,
#' the longitudes in the map's own interval (a map centred on the
#' antimeridian runs from about 160 to 200, so a site at 178 W is at 182);
#' on the azimuthal view they are the projection's plane. `lonlat_to_map()`
#' turns longitudes and latitudes into the coordinates of the map last drawn
#' on the current device, for either view (points on the far side of an
#' azimuthal view come back as `NA`).
#'
#' @param lon,lat Longitudes and latitudes in degrees.
#' @return A list with the picture's coordinates `x` and `y`.
#' @examples
#' x <- lonlat_to_unit(quakes$long, quakes$lat)
#' plot(vmf_density(x, h = 0.03, n = 60))
#' points(182, -20, pch = 4, cex = 2)      # longitudes as the map runs
#' site <- lonlat_to_map(-178, -20)        # the same place, any view
#' points(site$x, site$y, pch = 1, cex = 3)
#' @export
lonlat_to_map <- function(lon, lat) {
  check_lonlat(lon, lat)
  view <- picture_state$views[[as.character(grDevices::dev.cur())]]
  if (is.null(view)) {
    abort("No map of Velmora's is drawn on the current device; plot() a density, a mixture ",
          "or a classifier on S^2 first.", class = "velmora_error_unsupported")
  }
  view_coordinates(view, lon, lat)
}
