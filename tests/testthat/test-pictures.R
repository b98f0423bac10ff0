# Pictures that orient the reader: maps centred on the data, angles named
# in their units, class regions that turn grey where no data are.

test_that("a map is centred on data that straddle the antimeridian", {
  x <- lonlat_to_unit(quakes$long, quakes$lat)   # 165 E to 172 W
  map <- vmf_density(x, 0.03, n = c(60, 40), threads = 2)
  # one piece around 180, not two strips at the edges of -180..180
  expect_true(min(map$lon) < 180 && max(map$lon) > 180)
  expect_lt(diff(range(map$lon)), 60)
  lon <- unit_to_lonlat(x)$lon
  inside <- (lon - min(map$lon)) %% 360
  expect_true(all(inside <= diff(range(map$lon))))
  expect_true(all(quakes$lat > min(map$lat) & quakes$lat < max(map$lat)))
  # the grid's values are the density there
  g <- expand.grid(lon = map$lon, lat = map$lat)
  at <- lonlat_to_unit(g$lon, g$lat)
  expect_identical(as.vector(map$y), vmf_kde(x, 0.03, at = at, threads = 2))
  # the whole sphere, centred on the data's mean longitude
  whole <- vmf_density(x, 0.03, n = c(37, 19), region = "sphere", threads = 2)
  centre <- atan2(sum(x[, 2]), sum(x[, 1])) * 180 / pi
  expect_equal(range(whole$lon), centre + c(-180, 180))
  expect_identical(range(whole$lat), c(-90, 90))
  # a region given in degrees, past 180
  box <- vmf_density(x, 0.03, n = 11, region = c(170, 190, -30, -10), threads = 2)
  expect_identical(range(box$lon), c(170, 190))
  expect_identical(range(box$lat), c(-30, -10))
  err <- caught(vmf_density(x, 0.03, region = c(190, 170, -30, -10)))
  expect_match(conditionMessage(err), "^`region` must be \"data\", \"sphere\" or c\\(west")
  expect_match(conditionMessage(caught(vmf_density(x, 0.03, region = "world"))),
               "^`region` must be one of \"data\", \"sphere\"")
})

test_that("angles are named in their units, and the compass turns as a compass", {
  title <- Velmora:::angle_title
  expect_identical(title(NULL), "angle (radians)")
  skip_if_not_installed("circular")
  props <- function(...) attr(circular::circular(0, ...), "circularp")
  expect_identical(title(props(units = "degrees")), "angle (degrees)")
  expect_identical(title(props(units = "hours", template = "clock24")), "time of day (hours)")
  expect_identical(title(props(units = "degrees", rotation = "clock")),
                   "angle (degrees, clockwise)")
  geo <- props(units = "degrees", template = "geographics")
  expect_identical(title(geo), "bearing (degrees clockwise from north)")
  q <- Velmora:::quarter_turns(geo)
  expect_identical(q$compass, c("N", "E", "S", "W"))
  # north at the top, east to the right: counter-clockwise from the x axis,
  # 0, 90, 180 and 270 degrees on a compass lie at pi/2, 0, -pi/2 and pi
  expect_equal(cos(q$radians), c(0, 1, 0, -1), tolerance = 1e-12)
  expect_equal(sin(q$radians), c(1, 0, -1, 0), tolerance = 1e-12)
  expect_identical(Velmora:::quarter_turns(props(units = "degrees"))$labels,
                   paste0(c(0, 90, 180, 270), "\u00b0"))
  expect_identical(Velmora:::lon_labels(c(170, 180, 190, -10, 0, 360)),
                   paste0(c(170, 180, 170, 10, 0, 0), "\u00b0", c("E", "", "W", "W", "", "")))
})

test_that("class regions are grey where the data are thin, and shaded by certainty", {
  set.seed(160)
  x <- rbind(rvmf(40, c(0, 0, 1), 20), rvmf(40, c(1, 0, 0), 20))
  fit <- vmf_kda(x, rep(c("a", "b"), each = 40), h = 0.2, threads = 1)
  level <- Velmora:::kda_density_level(fit, 0.9, threads = 1)
  # the level leaves at most a tenth of the training points below it
  loo <- predict(fit, type = "score", threads = 1)
  total <- log(rowSums(exp(loo)))
  expect_lte(sum(total < level), 8)
  expect_gte(sum(total <= level), 8)
  # at each cap its class, sure; between the caps and opposite them, grey
  y <- rbind(c(0, 0, 1), c(1, 0, 0), c(1, 0, 1) / sqrt(2), c(0, 0, -1))
  score <- predict(fit, y, type = "score", threads = 1)
  expect_identical(Velmora:::region_codes(score, level), c(3L, 6L, 0L, 0L))
  # where two classes overlap and the data are dense: unsure, not grey
  overlap <- vmf_kda(rbind(rvmf(40, c(0, 0.2, 1) / sqrt(1.04), 20),
                           rvmf(40, c(0, -0.2, 1) / sqrt(1.04), 20)),
                     rep(c("a", "b"), each = 40), h = 0.2, threads = 1)
  middle <- predict(overlap, c(0, 0, 1), type = "score", threads = 1)
  code <- Velmora:::region_codes(middle, Velmora:::kda_density_level(overlap, 0.9, threads = 1))
  expect_true(code %in% c(1L, 4L))
  path <- tempfile(fileext = ".png")
  grDevices::png(path, width = 600, height = 450)
  on.exit(grDevices::dev.off(), add = TRUE)
  expect_silent(plot(fit, n = 30, threads = 1, main = "two caps"))
  expect_silent(plot(fit, n = 30, region = "sphere", points = FALSE, threads = 1))
  theta <- c(stats::rnorm(30, 1, 0.3), stats::rnorm(30, 4, 0.3))
  circle <- vm_kda(theta, rep(1:2, each = 30), kappa = 10, threads = 1)
  expect_silent(plot(circle, threads = 1))
  expect_silent(plot(circle, polar = FALSE, n = 90, threads = 1))
  four <- vmf_kda(rvmf(20, c(1, 0, 0, 0), 5), rep(1:2, 10), h = 0.5, threads = 1)
  expect_s3_class(caught(plot(four)), "velmora_error_unsupported")
  expect_match(conditionMessage(caught(plot(fit, coverage = 0))), "^`coverage` must be")
})

test_that("the density pictures draw with their scales", {
  set.seed(161)
  path <- tempfile(fileext = ".png")
  grDevices::png(path)
  on.exit(grDevices::dev.off(), add = TRUE)
  map <- vmf_density(rvmf(30, c(0, 0, 1), 4), 0.6, n = 30, threads = 1)
  expect_silent(plot(map, scale = "log"))
  expect_match(conditionMessage(caught(plot(map, scale = "cubic"))), "^`scale` must be one of")
  skip_if_not_installed("circular")
  wind <- circular::circular(c(350, 10, 20, 80, 95), units = "degrees", template = "geographics")
  dens <- vm_density(wind, 10, n = 90, threads = 1)
  expect_silent(plot(dens, polar = TRUE, points = TRUE))
  expect_silent(plot(dens, points = TRUE))
})

# The calls a plot made on the current device, in order: the name of each
# graphics routine and its arguments (from the display list).
drawn <- function() {
  lapply(grDevices::recordPlot()[[1]], function(entry) {
    args <- as.list(entry[[2]])
    list(name = args[[1]]$name, args = args[-1])
  })
}

# The x and y of every line and point set drawn (plot(), lines(), points()).
drawn_xy <- function() {
  calls <- Filter(function(e) identical(e$name, "C_plotXY"), drawn())
  lapply(calls, function(e) e$args[[1]][c("x", "y")])
}

with_device <- function(code, width = 700, height = 500) {
  file <- tempfile(fileext = ".png")
  grDevices::png(file, width, height)
  grDevices::dev.control("enable")
  on.exit({
    grDevices::dev.off()
    unlink(file)
  })
  force(code)
}

test_that("after a map, points and lines land in its longitudes and latitudes", {
  x <- lonlat_to_unit(quakes$long, quakes$lat)
  set.seed(170)
  fit <- vmf_kda(x, ifelse(quakes$depth >= 300, "deep", "shallow"), h = 0.05, threads = 1)
  mix <- vmf_mix(x, k = 2)
  pictures <- list(
    density = function() plot(vmf_density(x, 0.03, n = c(40, 30), threads = 1), points = TRUE),
    mixture = function() plot(mix, n = c(40, 30)),
    classifier = function() plot(fit, n = c(40, 30), threads = 1)
  )
  for (name in names(pictures)) {
    with_device({
      default_mar <- graphics::par("mar")
      pictures[[name]]()
      usr <- graphics::par("usr")
      # the map's own interval: the Fiji epicentres run past 180
      expect_true(usr[1] < 182 && usr[2] > 182, label = name)
      expect_true(usr[3] < -20 && usr[4] > -20, label = name)
      # 182 E and 20 S lie in the map's panel, left of the colour key, on
      # the device: the point drawn now is where the map shows that place
      at <- c(graphics::grconvertX(182, "user", "ndc"), graphics::grconvertY(-20, "user", "ndc"))
      expect_true(at[1] > 0.05 && at[1] < 0.75 && at[2] > 0.1 && at[2] < 0.9, label = name)
      graphics::points(182, -20, pch = 4)
      graphics::abline(h = -20)
      # the next plot is a page of its own with the margins of before
      graphics::plot(1:10)
      expect_identical(graphics::par("fig"), c(0, 1, 0, 1), label = name)
      expect_equal(graphics::par("mar"), default_mar, label = name)
      expect_equal(graphics::par("usr")[1:2], c(1, 10) + c(-0.36, 0.36), label = name)
    })
  }
})

test_that("a map's key shows the palette the map is drawn in", {
  set.seed(162)
  x <- rvmf(40, c(1, 0, 0), 20)
  map <- vmf_density(x, 0.3, n = 25, threads = 1)
  mix <- vmf_mix(x, k = 1)
  palette <- grDevices::gray.colors(7)
  pictures <- list(density = function(...) plot(map, ...),
                   mixture = function(...) plot(mix, n = 25, ...))
  for (name in names(pictures)) {
    for (col in list(NULL, palette)) {
      with_device({
        if (is.null(col)) pictures[[name]]() else pictures[[name]](col = col)
        calls <- drawn()
        # the key is an image, the map a raster of the colours of its cells
        key <- Filter(function(e) identical(e$name, "C_image"), calls)[[1]]$args[[4]]
        cells <- Filter(function(e) identical(e$name, "C_raster"), calls)[[1]]$args[[1]]
        expect_true(all(unique(as.vector(cells)) %in% key), label = name)
        if (!is.null(col)) expect_identical(key, palette, label = name)
      })
    }
  }
})

test_that("under par(mfrow = ), a map takes one panel and the next plot the next", {
  x <- lonlat_to_unit(quakes$long, quakes$lat)
  set.seed(172)
  fit <- vmf_kda(x, ifelse(quakes$depth >= 300, "deep", "shallow"), h = 0.05, threads = 1)
  pictures <- list(
    density = function() plot(vmf_density(x, 0.03, n = c(40, 30), threads = 1)),
    mixture = function() plot(vmf_mix(x, k = 2), n = c(40, 30)),
    classifier = function() plot(fit, n = c(40, 30), threads = 1)
  )
  for (name in names(pictures)) {
    with_device({
      graphics::par(mfrow = c(1, 2))
      default_mar <- graphics::par("mar")
      graphics::plot(1:10)
      plain <- graphics::par("plt")
      # the map in the right-hand panel, 182 E 20 S inside it, left of its key
      pictures[[name]]()
      at <- c(graphics::grconvertX(182, "user", "ndc"), graphics::grconvertY(-20, "user", "ndc"))
      expect_true(at[1] > 0.5 && at[1] < 0.9 && at[2] > 0.1 && at[2] < 0.9, label = name)
      graphics::points(182, -20, pch = 4)
      # the next plot starts the next page, in the left-hand panel
      graphics::plot(1:10)
      expect_identical(graphics::par("mfg"), c(1L, 1L, 1L, 2L), label = name)
      expect_identical(graphics::par("fig"), c(0, 0.5, 0, 1), label = name)
      expect_equal(graphics::par("mar"), default_mar, label = name)
      expect_equal(graphics::par("plt"), plain, label = name)
    })
    with_device({
      graphics::par(mfrow = c(1, 2))
      default_mar <- graphics::par("mar")
      # a map in the first panel leaves the second to the next plot
      pictures[[name]]()
      at <- graphics::grconvertX(182, "user", "ndc")
      expect_true(at > 0 && at < 0.4, label = name)
      graphics::plot(1:10)
      expect_identical(graphics::par("mfg"), c(1L, 2L, 1L, 2L), label = name)
      expect_identical(graphics::par("fig"), c(0.5, 1, 0, 1), label = name)
      expect_equal(graphics::par("mar"), default_mar, label = name)
      expect_equal(graphics::par("usr")[1:2], c(1, 10) + c(-0.36, 0.36), label = name)
    })
  }
})

test_that("a map on each of two devices leaves each its own margins back", {
  x <- lonlat_to_unit(quakes$long, quakes$lat)
  dens <- vmf_density(x, 0.03, n = c(40, 30), threads = 1)
  files <- c(tempfile(fileext = ".png"), tempfile(fileext = ".png"))
  devices <- integer(0)
  on.exit({
    for (d in devices) grDevices::dev.off(d)
    unlink(files)
  })
  for (file in files) {
    grDevices::png(file, 700, 500)
    devices <- c(devices, grDevices::dev.cur())
    plain <- graphics::par("plt")
    plot(dens)
  }
  # the plot region of a plot of one's own, on the first device and then the second
  for (d in devices) {
    grDevices::dev.set(d)
    graphics::plot(1:10)
    expect_equal(graphics::par("plt"), plain)
    expect_error(lonlat_to_map(182, -20), class = "velmora_error_unsupported")
  }
})

test_that("curves drawn over a polar density share its radial scale", {
  set.seed(171)
  theta <- c(stats::rnorm(150, 1, 0.3), stats::rnorm(100, 4, 0.5))
  wide <- vm_density(theta, 10, n = 90, threads = 1)
  narrow <- vm_density(theta[1:150], 10, n = 90, threads = 1)
  with_device({
    plot(wide, polar = TRUE)
    lines(narrow, polar = TRUE)
    xy <- drawn_xy()
    first <- xy[[1]]
    last <- xy[[length(xy)]]
    # radius 1 + density / the largest density of the picture drawn first
    top <- max(wide$y)
    ends <- c(1:90, 1)
    expect_equal(sqrt(first$x^2 + first$y^2), 1 + wide$y[ends] / top, tolerance = 1e-12)
    expect_equal(sqrt(last$x^2 + last$y^2), 1 + narrow$y[ends] / top, tolerance = 1e-12)
    # the narrow density peaks higher: on one scale it reaches beyond 2
    expect_gt(max(sqrt(last$x^2 + last$y^2)), 2)
  })
  # on a plot of its own, a curve takes its own largest value
  with_device({
    graphics::plot(0, 0, xlim = c(-2, 2), ylim = c(-2, 2), asp = 1)
    lines(narrow, polar = TRUE)
    xy <- drawn_xy()
    last <- xy[[length(xy)]]
    expect_equal(max(sqrt(last$x^2 + last$y^2)), 2, tolerance = 1e-12)
  })
})

test_that("curves against the angle close the circle at a full turn", {
  skip_if_not_installed("circular")
  set.seed(172)
  deg <- circular::circular(stats::rnorm(80, 30, 40) %% 360, units = "degrees")
  dens <- vm_density(deg, 5, n = 512, threads = 1)
  fit <- vm_mix(deg, k = 1)
  kda <- vm_kda(deg, rep(c("a", "b"), 40), kappa = 5, threads = 1)
  pictures <- list(density = function() plot(dens), mixture = function() plot(fit, n = 512),
                   classifier = function() plot(kda, polar = FALSE, n = 360, threads = 1))
  for (name in names(pictures)) {
    with_device({
      pictures[[name]]()
      curves <- Filter(function(c) length(c$x) > 300, drawn_xy())
      expect_gt(length(curves), 0L)
      for (curve in curves) {
        # from 0 to 360 degrees, the value at 360 that at 0
        expect_identical(range(curve$x), c(0, 360), label = name)
        expect_identical(curve$y[length(curve$y)], curve$y[1], label = name)
      }
    })
  }
})

test_that("a mixture's map has a log scale, and data in a polar cap an equal-area view", {
  set.seed(173)
  mu <- rbind(c(0, 0, 1), c(1, 0, 0), c(0, 1, 0))
  x <- rvmf_mix(600, mu, kappa = c(400, 300, 4), weights = c(0.3, 0.3, 0.4))
  fit <- vmf_mix(x, k = 3)
  key_labels <- function() {
    axes <- Filter(function(e) identical(e$name, "C_axis"), drawn())
    unlist(lapply(axes, function(e) as.character(e$args[[3]])))
  }
  # the key is labelled in powers of ten, six decades below the largest
  with_device({
    plot(fit, n = c(40, 30), scale = "log")
    expect_true(any(grepl("^10\\^", key_labels())))
  })
  expect_error(plot(fit, scale = "cubic"), "`scale` must be one of \"linear\", \"log\"")

  # points within 30 degrees of the north pole
  cap <- rvmf(300, c(0.3, 0, 1) / sqrt(1.09), 40)
  dens <- vmf_density(cap, 0.1, threads = 1)
  view <- Velmora:::map_view(t(cap), "data", 0.1, NULL)
  expect_identical(view$kind, "azimuthal")
  expect_identical(Velmora:::map_view(t(x), "data", 0.1, NULL)$kind, "lonlat")
  # Lambert's projection from its formulas: a point at angle t from the
  # centre lies 2 sin(t / 2) from the origin, and the inverse takes it back
  u <- t(cap[1:20, ])
  xy <- Velmora:::azimuthal_forward(view, u)
  angle <- acos(pmin(colSums(u * view$centre), 1))
  expect_equal(sqrt(xy$x^2 + xy$y^2), 2 * sin(angle / 2), tolerance = 1e-12)
  expect_equal(Velmora:::azimuthal_inverse(view, xy$x, xy$y), u, tolerance = 1e-12)
  # equal area: the share of the disc of radius 2 sin(t / 2) is the cap's
  # share of the sphere, (1 - cos t) / 2
  expect_equal(pi * (2 * sin(0.3))^2 / (4 * pi), (1 - cos(0.6)) / 2, tolerance = 1e-14)
  with_device({
    plot(dens, points = TRUE)
    usr <- graphics::par("usr")
    # the plane's coordinates, centred on the data, with one unit a radius
    expect_true(all(abs(usr) < 2.2))
    expect_equal(usr[1] + usr[2], 0, tolerance = 1e-9)
    pole <- lonlat_to_map(0, 90)
    expect_equal(pole$x^2 + pole$y^2, (2 * sin(acos(view$centre[3]) / 2))^2, tolerance = 1e-9)
  })
  with_device({
    plot(dens, projection = "lonlat")
    expect_identical(graphics::par("usr")[4] > 80, TRUE)
    expect_equal(lonlat_to_map(-10, 70), list(x = -10, y = 70))
  })
  expect_error(plot(dens, projection = "azimuthal", region = 1), "not a graphical parameter")
  expect_error(plot(dens, projection = "mercator"), "`projection` must be one of")
})

test_that("a selection's plot draws the criterion, its estimate as a curve, and the choice", {
  set.seed(174)
  theta <- c(stats::rnorm(300, 1, 0.4), stats::rnorm(300, 4, 0.6)) %% (2 * pi)
  old <- options(Velmora.subsample_size = 100)
  on.exit(options(old))
  sel <- vm_bw_lcv(theta, threads = 1)
  expect_false(is.null(sel$estimate))
  with_device({
    plot(sel)
    xy <- drawn_xy()
    # the estimate on its grid, as one curve through every grid point
    est <- sel$estimate$curve
    curve <- Filter(function(c) length(c$x) == nrow(est) && isTRUE(all.equal(c$x, est$bw)), xy)
    expect_length(curve, 1L)
    types <- Filter(function(e) identical(e$name, "C_plotXY"), drawn())
    kinds <- vapply(types, function(e) e$args[[2]], "")
    expect_identical(kinds[[which(vapply(xy, function(c) length(c$x) == nrow(est) &&
                                                isTRUE(all.equal(c$x, est$bw)), TRUE))]], "l")
    # the evaluated values as points, not joined through the climb
    expect_identical(kinds[[1]], "p")
    legend <- Filter(function(e) identical(e$name, "C_text"), drawn())
    words <- unlist(lapply(legend, function(e) as.character(e$args[[2]])))
    expect_true(any(grepl("^selected: kappa = ", words)))
    expect_true(any(grepl("estimate on a grid from [0-9]+ observations' terms", words)))
  })
})
