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

# ---------------------------------------------------------------------------
# Maps of S^2 in longitude and latitude (degrees). A map's longitudes run
# over an interval of at most one turn, which may leave -180..180 (a map
# centred on 180 runs from 0 to 360), so that data straddling the
# antimeridian stay together.

# The longitude, in degrees, of the data's mean direction in the equatorial
# plane (0 when that is undefined, as for data around a pole). The columns
# of x are unit vectors.
central_longitude <- function(x) {
  s <- rowSums(x[1:2, , drop = FALSE])
  if (sqrt(sum(s^2)) < 1e-9 * ncol(x)) return(0)
  atan2(s[2], s[1]) * 180 / pi
}

# Longitudes moved by whole turns into [from, from + 360).
unwrap_longitude <- function(lon, from) from + (lon - from) %% 360

# The map's longitudes and latitudes: `region` is "data" (the data, with a
# margin of three bandwidths or a tenth of their extent, whichever is
# larger, centred on them), "sphere" (the whole sphere, centred on the
# data), or c(west, east, south, north) in degrees. `h` is the bandwidth.
map_region <- function(x, region, h) {
  centre <- central_longitude(x)
  if (is.numeric(region)) return(list(lon = region[1:2], lat = region[3:4]))
  if (identical(region, "sphere")) return(list(lon = centre + c(-180, 180), lat = c(-90, 90)))
  ll <- unit_to_lonlat(t(x))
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

# Points given as unit vectors (the rows of y) on a map whose longitudes
# start at `from`.
map_points <- function(y, from, ...) {
  ll <- unit_to_lonlat(y)
  graphics::points(unwrap_longitude(ll$lon, from), ll$lat, ...)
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
