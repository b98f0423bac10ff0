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
