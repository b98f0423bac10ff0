# Density objects: their grids and values, the circle's units, and the
# pictures.

test_that("vm_density evaluates the estimate on a grid and integrates to one", {
  set.seed(76)
  theta <- c(stats::rnorm(80, 1, 0.3), stats::rnorm(40, 4, 0.5))
  dens <- vm_density(theta, 15, n = 360, threads = 1)
  expect_s3_class(dens, "velmora_density")
  expect_identical(dens$x, seq(0, 2 * pi, length.out = 361)[1:360])
  expect_identical(dens$y, vm_kde(theta, 15, at = dens$x, threads = 1))
  expect_equal(sum(dens$y) * 2 * pi / 360, 1, tolerance = 1e-10)
  expect_identical(predict(dens, c(1, 2), threads = 1), vm_kde(theta, 15, at = c(1, 2), threads = 1))
  expect_output(print(dens), "Von Mises kernel density of 120 angles, concentration 15")
})

test_that("a circular object's grid comes back in its units", {
  skip_if_not_installed("circular")
  set.seed(77)
  obj <- circular::circular(round(stats::rnorm(60, 120, 20)), units = "degrees")
  dens <- vm_density(obj, 10, n = 72, threads = 1)
  # a circular object, in the data's units, that circular reads as they are
  expect_s3_class(dens$x, "circular")
  expect_identical(attr(dens$x, "circularp"), attr(obj, "circularp"))
  expect_equal(as.numeric(dens$x), seq(0, 360, length.out = 73)[1:72], tolerance = 1e-12)
  peer <- circular::density.circular(obj, bw = 10, z = dens$x)
  expect_equal(dens$y, as.numeric(peer$y), tolerance = 1e-10)
})

test_that("vmf_density maps S^2 and predicts in any dimension", {
  set.seed(78)
  x <- rvmf(50, c(1, 0, 0), 5)
  map <- vmf_density(x, 0.5, n = c(73, 37), region = "sphere", threads = 2)
  expect_identical(dim(map$y), c(73L, 37L))
  g <- expand.grid(lon = map$lon, lat = map$lat)
  expect_identical(as.vector(map$y), vmf_kde(x, 0.5, at = lonlat_to_unit(g$lon, g$lat), threads = 2))
  # the area element cos(latitude) over the grid cells
  cell <- (2 * pi / 72) * (pi / 36)
  inner <- map$y[-73, ] * cospi(rep(map$lat, each = 72) / 180)
  expect_equal(sum(inner) * cell, 1, tolerance = 1e-3)
  x5 <- rvmf(40, c(1, numeric(4)), 5)
  d5 <- vmf_density(x5, 0.5, threads = 1)
  expect_null(d5$y)
  expect_identical(predict(d5, x5[1:2, ], threads = 1), vmf_kde(x5, 0.5, at = x5[1:2, ], threads = 1))
  expect_match(conditionMessage(caught(plot(d5))), "no map to plot")
})

test_that("predict() of a density gives the log density with log = TRUE", {
  set.seed(79)
  theta <- stats::rnorm(60, 1, 0.4)
  x <- rvmf(40, c(0, 0, 1), 30)
  # points near the data and far from it, where the density itself
  # underflows to 0 and only the log-space sums keep its logarithm
  cases <- list(
    list(dens = vm_density(theta, 12, n = 36, threads = 1), at = c(1, 1.3, 1 + pi),
         ref = ref_kde_log(cbind(cos(theta), sin(theta)), 12,
                           cbind(cos(c(1, 1.3, 1 + pi)), sin(c(1, 1.3, 1 + pi)))),
         kde = function(at, log) vm_kde(theta, 12, at = at, log = log, threads = 1)),
    list(dens = vmf_density(x, 0.02, n = c(5, 5), threads = 1), at = rbind(x[1, ], c(0, 0, -1)),
         ref = ref_kde_log(x, 1 / 0.02^2, rbind(x[1, ], c(0, 0, -1))),
         kde = function(at, log) vmf_kde(x, 0.02, at = at, log = log, threads = 1))
  )
  for (case in cases) {
    got <- predict(case$dens, case$at, threads = 1, log = TRUE)
    expect_identical(got, case$kde(case$at, TRUE))
    expect_true(all(is.finite(got)))
    expect_equal(got, case$ref, tolerance = 1e-12)
    expect_identical(predict(case$dens, case$at, threads = 1), case$kde(case$at, FALSE))
    expect_identical(predict(case$dens, case$at, threads = 1, log = FALSE), case$kde(case$at, FALSE))
  }
  expect_match(conditionMessage(caught(predict(cases[[1]]$dens, 1, log = NA))), "`log`")
})

test_that("the pictures draw, with the user's arguments over the defaults", {
  set.seed(79)
  path <- tempfile(fileext = ".png")
  grDevices::png(path)
  on.exit(grDevices::dev.off(), add = TRUE)
  dens <- vm_density(stats::rnorm(50, 1, 0.4), 8, threads = 1)
  expect_silent(plot(dens, main = "mine", points = TRUE))
  expect_silent(lines(dens, col = "red"))
  expect_silent(plot(dens, polar = TRUE, points = TRUE))
  expect_silent(lines(dens, polar = TRUE, lty = 2))
  map <- vmf_density(rvmf(30, c(0, 0, 1), 4), 0.6, n = 30, threads = 1)
  expect_silent(plot(map, points = TRUE, main = "a map"))
  expect_silent(lines(map, col = "blue"))
})
