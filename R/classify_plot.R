#' Pictures of the class regions of a kernel discriminant classifier
#'
#' Draws where each class wins, with its training points: for a fit on
#' \eqn{S^2}{S^2} ([vmf_kda()] with three coordinates) a longitude–latitude
#' map, centred on the training points as [vmf_density()]'s maps are; for a
#' fit on the circle ([vm_kda()]) a polar picture (or, with `polar = FALSE`,
#' one against the angle).
#'
#' Each place takes the colour of the class with the largest score
#' \eqn{\log \pi_g + \log \hat f_g}{log pi_g + log f_g}, pale where its
#' posterior probability is below 0.6, full where it is above 0.9, and a
#' shade between. Far from every training point the scores still rank the
#' classes, by how fast each class's kernels fall off, but no data speak
#' there: places where the density of all the training data,
#' \eqn{\sum_g \pi_g \hat f_g}{sum_g pi_g f_g}, is below what it is at all
#' but a share `1 - coverage` of the training points (each left out of its
#' class, as in [predict.velmora_kda()]) are grey. On the circle, the curves
#' give each class's \eqn{\pi_g \hat f_g}{pi_g f_g} (per radian) as a
#' distance from the circle, and the ring inside it the regions.
#'
#' @param x A fit from [vmf_kda()] on \eqn{S^2}{S^2} or from [vm_kda()].
#' @param region On the sphere: the map's region, as for [vmf_density()]
#'   ("data", "sphere" or `c(west, east, south, north)` in degrees).
#' @param n The number of places where the classes are scored: longitudes and
#'   latitudes of the map (one number for both; `NULL`, the default, as for
#'   [vmf_density()]), or angles on the circle (`NULL`: 360).
#' @param coverage The share of the training points whose density marks the
#'   level below which the picture is grey.
#' @param points Draw the training points, with a symbol per class.
#' @param polar On the circle: a polar picture (`TRUE`, the default) or one
#'   against the angle.
#' @param threads Number of threads; see [velmora_threads()].
#' @param projection On the sphere: the map's view, "lonlat" or "azimuthal"
#'   (Lambert's equal-area view centred on the training points), or `NULL`
#'   for the azimuthal view where they sit in a polar cap (their mean
#'   direction within 30 degrees of a pole, all of them in its hemisphere)
#'   on a map of their region, as for [plot.velmora_density()]. After the
#'   picture the device is in the map's coordinates (see [lonlat_to_map()]).
#' @param ... Graphical arguments for the picture (`main`, `xlab` and so on),
#'   which take precedence over the defaults.
#' @return `x`, invisibly.
#' @seealso [predict.velmora_kda()] for the scores and classes drawn.
#' @examples
#' # deep and shallow Fiji earthquakes, from their epicentres
#' x <- lonlat_to_unit(quakes$long, quakes$lat)
#' deep <- ifelse(quakes$depth >= 300, "deep", "shallow")
#' fit <- vmf_kda(x, deep, h = 0.03, threads = 2)
#' plot(fit, n = 100, threads = 2)
#' # two groups of headings
#' set.seed(4)
#' theta <- c(rnorm(60, 0.5, 0.4), rnorm(60, 3, 0.6))
#' plot(vm_kda(theta, rep(c("morning", "evening"), each = 60), kappa = 8, threads = 2))
#' @export
plot.velmora_kda <- function(x, region = c("data", "sphere"), n = NULL, coverage = 0.99,
                             points = TRUE, polar = TRUE, threads = velmora_threads(),
                             projection = NULL, ...) {
  check_dots_graphical("plot() of a classifier", ...)
  if (!inherits(x, "velmora_kda")) abort("`x` must be a fit from vmf_kda() or vm_kda().")
  check_kda_fields(x, "x", c("circle", "units", "x", "levels", "ina", "sizes", "prior", "kappa",
                             "cons", if (!isTRUE(x$circle)) "h"))
  circle <- isTRUE(x$circle)
  if (!circle && nrow(x$x) != 3L) {
    abort("A classifier on S^", nrow(x$x) - 1, " has no map to plot; only fits on S^2 and ",
          "the circle have pictures.", class = "velmora_error_unsupported")
  }
  coverage <- check_share(coverage, "coverage")
  points <- check_flag(points, "points")
  threads <- check_threads(threads)
  level <- kda_density_level(x, coverage, threads)
  if (circle) {
    n <- check_count(if (is.null(n)) 360 else n, "n")
    polar <- check_flag(polar, "polar")
    plot_kda_circle(x, n, level, coverage, points, polar, threads, ...)
  } else {
    plot_kda_map(x, match_region(region), if (!is.null(n)) as_map_size(n), level, coverage,
                 points, threads, projection, ...)
  }
  invisible(x)
}

# The log density of all the training data below which a picture is grey:
# the (1 - coverage) quantile of its value at the training points, each
# left out of its class.
kda_density_level <- function(x, coverage, threads) {
  at_training <- row_log_sum_exp(kda_loo_scores(x, threads)$score)
  unname(stats::quantile(at_training, 1 - coverage, type = 1, na.rm = TRUE))
}

row_log_sum_exp <- function(score) {
  top <- score[cbind(seq_len(nrow(score)), max.col(score, "first"))]
  ifelse(is.finite(top), top + log(rowSums(exp(score - top))), top)
}

# The region code of each row of scores: 0 where the log density of all the
# data is below `level`, else 3 (g - 1) + b for winning class g and
# posterior band b (1: below 0.6, 2: from 0.6 to 0.9, 3: above 0.9).
region_codes <- function(score, level) {
  total <- row_log_sum_exp(score)
  best <- max.col(score, "first")
  posterior <- exp(score[cbind(seq_len(nrow(score)), best)] - total)
  code <- 3L * (best - 1L) + findInterval(posterior, c(0.6, 0.9)) + 1L
  code[!(total >= level)] <- 0L
  code
}

posterior_bands <- c("below 0.6", "0.6 to 0.9", "above 0.9")

# One colour a class, and for each the three shades of the posterior bands
# (blended with white), after the grey of little data: the colours of the
# region codes 0, 1, 2, ...
class_colours <- function(k) {
  if (k > 7) return(grDevices::hcl.colors(k, "Dark 3"))
  grDevices::palette.colors(k + 1, "Okabe-Ito")[-1]
}

region_colours <- function(colours) {
  shade <- function(col, w) {
    rgb <- grDevices::col2rgb(col) / 255
    grDevices::rgb(1 - w + w * rgb[1], 1 - w + w * rgb[2], 1 - w + w * rgb[3])
  }
  c("grey85", unlist(lapply(colours, function(col) vapply(c(0.25, 0.55, 1), shade, "", col = col))))
}

class_symbols <- function(k) rep_len(c(1, 2, 0, 5, 6, 3, 4, 8), k)

plot_kda_map <- function(x, region, n, level, coverage, points, threads, projection, ...) {
  view <- map_view(x$x, region, max(x$h), projection)
  grid <- view_grid(view, n)
  codes <- rep(NA_integer_, length(grid$inside))
  score <- kda_scores(grid$u[, grid$inside, drop = FALSE], x$x, x$ina, unname(x$kappa), x$cons,
                      threads)$score
  codes[grid$inside] <- region_codes(score, level)
  code <- matrix(codes, length(grid$gx), length(grid$gy))
  k <- length(x$levels)
  colours <- class_colours(k)
  picture <- begin_map_picture()
  # the key first, so that the map is the picture left to add to
  graphics::par(fig = picture$key, new = TRUE, mar = c(5, 0, 4, 0))
  graphics::plot.new()
  kda_key(x$levels, colours, points, coverage, "topleft")
  graphics::par(fig = picture$map, new = TRUE, mar = picture$old$mar)
  draw_map_image(view, grid, code,
                 list(col = region_colours(colours), breaks = seq(-0.5, 3 * k + 0.5),
                      main = "Kernel discriminant analysis"), list(...))
  if (points) {
    map_points(x$x, view, pch = class_symbols(k)[x$ina], cex = 0.5,
               col = grDevices::adjustcolor(colours[x$ina], red.f = 0.5, green.f = 0.5,
                                            blue.f = 0.5))
  }
  keep_map_coordinates(picture, view)
}

# The key: the classes (with their symbols), then the posterior bands (as
# the shades of the first class's colour) and the grey of little data.
kda_key <- function(levels, colours, points, coverage, where, cex = 0.8) {
  k <- length(levels)
  classes <- graphics::legend(where, legend = levels, fill = colours, border = NA,
                              pch = if (points) class_symbols(k), title = "class", bty = "n",
                              cex = cex, xpd = NA, title.adj = 0)
  below <- graphics::legend(classes$rect$left, classes$rect$top - classes$rect$h,
                            legend = posterior_bands, fill = region_colours(colours[1])[2:4],
                            border = NA, title = "posterior", bty = "n", cex = cex, xpd = NA,
                            title.adj = 0)
  graphics::legend(below$rect$left, below$rect$top - below$rect$h,
                   legend = paste0("density below\nthat of ", format(100 * coverage), "% of\n",
                                   "the training\npoints"),
                   fill = "grey85", border = NA, bty = "n", cex = cex, xpd = NA)
}

plot_kda_circle <- function(x, n, level, coverage, points, polar, threads, ...) {
  radians <- seq(0, 2 * pi, length.out = n + 1)[seq_len(n)]
  at <- rbind(cos(radians), sin(radians))
  score <- kda_scores(at, x$x, x$ina, unname(x$kappa), x$cons, threads)$score
  code <- region_codes(score, level)
  weighted <- exp(score)
  top <- max(weighted)
  k <- length(x$levels)
  colours <- class_colours(k)
  fills <- region_colours(colours)[code + 1L]
  training <- atan2(x$x[2, ], x$x[1, ]) %% (2 * pi)
  if (polar) {
    args <- utils::modifyList(
      list(x = 0, y = 0, type = "n", asp = 1, axes = FALSE, xlab = "", ylab = "",
           xlim = c(-2.3, 2.3), ylim = c(-2.3, 2.3), main = "Kernel discriminant analysis"),
      list(...))
    do.call(graphics::plot, args)
    # the ring of regions, a cell a scored angle
    half <- pi / n
    for (i in seq_len(n)) {
      a <- seq(radians[i] - half, radians[i] + half, length.out = 4)
      graphics::polygon(c(0.82 * cos(a), 0.97 * cos(rev(a))), c(0.82 * sin(a), 0.97 * sin(rev(a))),
                        col = fills[i], border = NA)
    }
    ends <- c(seq_len(n), 1L)
    for (g in seq_len(k)) {
      r <- 1 + weighted[ends, g] / top
      graphics::lines(r * cos(radians[ends]), r * sin(radians[ends]), col = colours[g], lwd = 2)
    }
    polar_frame(x$units, top, "prior x class density per radian", radians,
                1 + apply(weighted, 1, max) / top)
    if (points) {
      graphics::points(0.72 * cos(training), 0.72 * sin(training), pch = class_symbols(k)[x$ina],
                       col = colours[x$ina], cex = 0.6)
    }
    kda_key(x$levels, colours, points, coverage, "topleft", cex = 0.75)
  } else {
    grid <- from_radians(radians, x$units)
    args <- utils::modifyList(
      list(x = c(0, full_turn(x$units)), y = c(-0.12, 1.05) * top, type = "n",
           xlab = angle_title(x$units),
           ylab = "prior x class density per radian", main = "Kernel discriminant analysis",
           xaxt = "n"),
      list(...))
    do.call(graphics::plot, args)
    if (is.null(list(...)$xaxt)) angle_axis(x$units)
    step <- full_turn(x$units) / n
    graphics::rect(grid - step / 2, -0.1 * top, grid + step / 2, -0.03 * top, col = fills,
                   border = NA)
    for (g in seq_len(k)) {
      curve <- closed_curve(grid, weighted[, g], x$units)
      graphics::lines(curve$x, curve$y, col = colours[g], lwd = 2)
    }
    if (points) {
      graphics::points(from_radians(training, x$units), rep(-0.115 * top, ncol(x$x)),
                       pch = class_symbols(k)[x$ina], col = colours[x$ina], cex = 0.6)
    }
    kda_key(x$levels, colours, points, coverage, "topright", cex = 0.75)
  }
}
