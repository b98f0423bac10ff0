#' Highest-density regions of a kernel density
#'
#' `hdr()` gives, for each probability p, the density level
#' \eqn{f_p}{f_p} whose superlevel set \eqn{\{y : \hat f(y) \ge f_p\}}{{y :
#' f(y) >= f_p}} holds the probability p: the smallest region that does.
#' Following Hyndman (1996), \eqn{f_p}{f_p} is the 1 - p sample quantile
#' (R's default, type 7) of the density estimate at the observations,
#' \eqn{\hat f(x_1), \dots, \hat f(x_n)}{f(x_1), ..., f(x_n)}: about a
#' share p of the observations lie where the density is at least
#' \eqn{f_p}{f_p}. With `loo = TRUE` the density at each observation leaves
#' that observation out ([vm_loo()], [vmf_loo()]); its own kernel otherwise
#' lifts the density at isolated observations, which then seem to lie in
#' denser places than they do.
#'
#' `plot()` draws the density with its regions: on the circle the arcs of
#' each region beneath the curve (or inside the circle of a polar
#' picture), on \eqn{S^2}{S^2} the regions' contours on the map; the
#' legend gives each region's probability.
#'
#' @param object A density from [vm_density()] or [vmf_density()]; for the
#'   methods, a `velmora_hdr` object.
#' @param prob The probabilities, numbers above 0 and below 1.
#' @param loo If `TRUE`, the density at each observation leaves it out.
#' @inheritParams vm_loo
#' @return An object of class `velmora_hdr`: a list with the probabilities
#'   `prob`, the levels `level` (densities per radian on the circle, per
#'   steradian on the sphere), the probability the estimate gives each
#'   region on its grid (`mass`; on the sphere that of the part of the
#'   region inside the map), `loo`, the density object (`density`) and,
#'   on the circle, the regions' arcs (`arcs`, a data frame of the
#'   probability and the arcs' ends `from` and `to`, counter-clockwise in
#'   the data's units, with `to` below `from` for an arc across 0).
#' @references Hyndman, R. J. (1996). Computing and graphing highest
#'   density regions. *The American Statistician*, 50, 120–126.
#'   \doi{10.1080/00031305.1996.10474359}
#' @examples
#' set.seed(5)
#' theta <- c(rnorm(100, 1, 0.3), rnorm(60, 4, 0.5))
#' regions <- hdr(vm_density(theta, kappa = 15), prob = c(0.5, 0.9))
#' regions
#' plot(regions)
#' x <- lonlat_to_unit(quakes$long, quakes$lat)
#' plot(hdr(vmf_density(x, h = 0.03, n = 90)))
#' @export
hdr <- function(object, prob = c(0.5, 0.9), loo = FALSE, threads = velmora_threads()) {
  if (!inherits(object, "velmora_density")) {
    abort("`object` must be a density from vm_density() or vmf_density().")
  }
  check_density_fields(object, "object", c("data", "bw", "n", "axial", density_picture(object)))
  if (object$sphere && is.null(object$y)) no_map(object)
  if (!is.null(object$weights)) {
    abort("`object` is a weighted density, whose regions would need the weighted quantiles of ",
          "the density at the observations; hdr() takes unweighted densities.",
          class = "velmora_error_unsupported")
  }
  if (!is.numeric(prob) || !length(prob) || !all(is.finite(prob)) || any(prob <= 0) ||
      any(prob >= 1)) {
    abort("`prob` must hold probabilities above 0 and below 1.")
  }
  loo <- check_flag(loo, "loo")
  if (loo && object$n < 2) abort("`loo` needs at least 2 observations; the density has 1.")
  threads <- check_threads(threads)
  at_data <- density_at_data(object, loo, threads)
  level <- stats::quantile(at_data, 1 - prob, names = FALSE)
  out <- list(prob = as.numeric(prob), level = level,
              mass = vapply(level, function(l) grid_mass(object, l), 0), loo = loo,
              density = object)
  if (!object$sphere) out$arcs <- hdr_arcs(object, prob, level)
  structure(out, class = "velmora_hdr")
}

density_at_data <- function(object, loo, threads) {
  x <- object$data
  axial <- isTRUE(object$axial)
  kappa <- if (object$sphere) bandwidth_to_concentration(object$bw) else object$bw
  if (!loo) return(kde_unchecked(x, kappa, x, threads, axial = axial))
  if (object$sphere) vmf_loo_unchecked(x, object$bw, threads, axial = axial) else
    vm_loo_unchecked(x, kappa, threads, axial = axial)
}

# The estimate's probability of {y >= level} on its grid: on the circle a
# sum over grid angles 2 pi / n apart (the rectangle rule, exact for a
# periodic trigonometric polynomial of low degree, close for a smooth
# density); on the map the cells' areas cos(lat) dlon dlat.
grid_mass <- function(object, level) {
  y <- object$y
  if (!object$sphere) return(sum(y[y >= level]) * 2 * pi / length(y))
  step <- c(diff(object$lon[1:2]), diff(object$lat[1:2])) * pi / 180
  area <- outer(rep(step[1], length(object$lon)), cospi(object$lat / 180) * step[2])
  # the map's edge cells are half cells (the trapezoid rule)
  edge <- function(n) c(0.5, rep(1, n - 2), 0.5)
  area <- area * outer(edge(length(object$lon)), edge(length(object$lat)))
  sum((y * area)[y >= level])
}

# Runs of grid angles where the density is at least the level, joined
# across the end of the grid, as arcs from the first to the last grid
# angle of each run.
hdr_arcs <- function(object, prob, level) {
  n <- length(object$y)
  # plain numbers in the data's units: the ends of arcs are drawn and
  # compared, which a `circular` grid would convert on every operation
  x <- as.vector(object$x)
  do.call(rbind, lapply(seq_along(level), function(k) {
    inside <- object$y >= level[k]
    if (all(inside)) return(data.frame(prob = prob[k], from = x[1], to = x[n]))
    # start the walk just after a point outside, so that no run is cut in two
    first <- which(!inside)[1]
    walk <- c(seq.int(first, n), seq_len(first - 1L))
    runs <- rle(inside[walk])
    ends <- cumsum(runs$lengths)
    starts <- ends - runs$lengths + 1L
    keep <- runs$values
    data.frame(prob = rep(prob[k], sum(keep)), from = x[walk[starts[keep]]],
               to = x[walk[ends[keep]]])
  }))
}

#' @rdname hdr
#' @param x A `velmora_hdr` object.
#' @param ... Graphical arguments for `plot()`, passed to the density's
#'   picture; unused by `print()`.
#' @export
print.velmora_hdr <- function(x, ...) {
  check_dots_empty("print() of highest-density regions", ..., ignore = "digits")
  d <- x$density
  cat("Highest-density regions of a ", if (d$sphere) "von Mises-Fisher" else "von Mises",
      " kernel density of ", count_text(d$n, "point"), "\n", sep = "")
  cat("  levels from the density at the observations",
      if (x$loo) ", each left out" else "", "\n", sep = "")
  per <- if (d$sphere) "per steradian" else "per radian"
  table <- data.frame(prob = x$prob, level = signif(x$level, 4), mass = signif(x$mass, 3))
  names(table)[2] <- paste("level", per)
  names(table)[3] <- if (d$sphere) "mass on the map" else "mass"
  print(table, row.names = FALSE)
  if (!d$sphere) {
    cat("Arcs (", if (is.null(d$units)) "radians" else d$units$units, "):\n", sep = "")
    print(transform(x$arcs, from = signif(x$arcs$from, 4), to = signif(x$arcs$to, 4)),
          row.names = FALSE)
  }
  invisible(x)
}

#' @rdname hdr
#' @param polar On the circle: the polar picture of the density.
#' @param points Draw the observations too.
#' @export
plot.velmora_hdr <- function(x, polar = FALSE, points = FALSE, ...) {
  check_dots_graphical("plot() of highest-density regions", ...)
  if (!inherits(x$density, "velmora_density") || !is.numeric(x$level) ||
      length(x$level) != length(x$prob)) {
    abort("`x` must be highest-density regions from hdr(); its fields have been changed.")
  }
  colours <- hdr_colours(length(x$prob))[rank(x$prob, ties.method = "first")]
  legend <- paste0(format(100 * x$prob), "% region")
  if (x$density$sphere) {
    plot_hdr_map(x, colours, legend, points, ...)
    return(invisible(x))
  }
  graphics::plot(x$density, polar = polar, points = points, ...)
  arcs <- x$arcs
  turn <- full_turn(x$density$units)
  order <- match(arcs$prob, x$prob)
  for (i in seq_len(nrow(arcs))) {
    k <- order[i]
    to <- if (arcs$to[i] < arcs$from[i]) arcs$to[i] + turn else arcs$to[i]
    along <- seq(arcs$from[i], to, length.out = 100)
    if (polar) {
      radians <- angles_to_radians(along %% turn, "arcs", x$density$units)
      r <- 0.92 - 0.07 * (k - 1)
      graphics::lines(r * cos(radians), r * sin(radians), col = colours[k], lwd = 4, lend = 1)
    } else {
      # a linear picture shows an arc across 0 as its two pieces
      y <- graphics::par("usr")[3] + 0.02 * (1 + k) * diff(graphics::par("usr")[3:4])
      for (p in split(along, along >= turn)) {
        graphics::lines(p %% turn, rep(y, length(p)), col = colours[k], lwd = 4, lend = 1)
      }
    }
  }
  if (!polar) graphics::abline(h = x$level, col = colours, lty = 2)
  graphics::legend(if (polar) "bottomleft" else "topright", legend = legend, col = colours,
                   lwd = 4, bty = "n", cex = 0.8)
  invisible(x)
}

# From the darkest (the smallest region) to the lightest.
hdr_colours <- function(k) grDevices::hcl.colors(k + 2, "Blues 3")[seq_len(k)]

# The map with the density in colour and each region's contour: the
# density's own longitude-latitude map, which leaves the device in its
# coordinates, with the contours drawn over it.
plot_hdr_map <- function(x, colours, legend, points, ...) {
  d <- x$density
  plot_sphere_density(d, points, scale = "linear", projection = "lonlat",
                      title = "Highest-density regions", ...)
  graphics::contour(d$lon, d$lat, d$y, levels = x$level, add = TRUE, drawlabels = FALSE,
                    col = colours, lwd = 2.5)
  graphics::legend("topright", legend = legend, col = colours, lwd = 2.5, bty = "n", cex = 0.8,
                   bg = "white")
}
