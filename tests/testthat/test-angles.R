# Angles as users hold them: circular objects with their units, zero and
# rotation, degrees passed as plain numbers, one-column tables.

test_that("circular objects are read in their own units, zero and rotation", {
  skip_if_not_installed("circular")
  set.seed(40)
  deg <- round(stats::rnorm(80, 200, 25)) %% 360
  cases <- list(
    list(units = "degrees", zero = 0, rotation = "counter", to_rad = function(a) a * pi / 180),
    list(units = "degrees", zero = pi / 2, rotation = "clock",
         to_rad = function(a) pi / 2 - a * pi / 180),
    list(units = "hours", zero = 0, rotation = "counter", to_rad = function(a) a * pi / 12)
  )
  for (case in cases) {
    values <- if (case$units == "hours") deg / 15 else deg
    obj <- circular::circular(values, units = case$units, zero = case$zero,
                              rotation = case$rotation)
    grid_values <- if (case$units == "hours") c(0, 6, 13) else c(0, 90, 200)
    at <- circular::circular(grid_values, units = case$units, zero = case$zero,
                             rotation = case$rotation)
    radians <- case$to_rad(values)
    label <- paste(case$units, case$rotation)
    expect_equal(vm_kde(obj, 20, at = at, threads = 1),
                 vm_kde(radians, 20, at = case$to_rad(grid_values), threads = 1),
                 tolerance = 1e-13, label = label)
    # the same densities, per radian, as circular's own estimate
    expect_equal(vm_kde(obj, 20, at = at, threads = 1),
                 as.numeric(circular::density.circular(obj, bw = 20, z = at)$y),
                 tolerance = 1e-10, label = label)
    expect_equal(vm_loo(obj, 20, threads = 1), vm_loo(radians, 20, threads = 1),
                 tolerance = 1e-13, label = label)
  }
  # the concentration of degrees data, per radian
  obj <- circular::circular(deg, units = "degrees")
  expect_silent(sel <- vm_bw_lcv(obj, threads = 2))
  expect_equal(sel$bw, vm_bw_lcv(deg * pi / 180, threads = 2)$bw)
  expect_gt(sel$bw, 20)
})

test_that("a circular object without the circular package is a clear error", {
  skip_on_cran()
  skip_if_not_installed("callr")
  # a library that holds Velmora and what it imports, but not circular
  lib <- tempfile("lib")
  dir.create(lib)
  on.exit(unlink(lib, recursive = TRUE), add = TRUE)
  for (pkg in c("Velmora", "Rcpp", "cli")) {
    file.symlink(system.file(package = pkg), file.path(lib, pkg))
  }
  msg <- callr::r(function(lib) {
    # only this library and R's own: .libPaths() would keep the site libraries
    assign(".lib.loc", c(lib, .Library), envir = environment(.libPaths))
    library(Velmora)
    props <- list(type = "angles", units = "degrees", template = "none", modulo = "asis",
                  zero = 0, rotation = "counter")
    theta <- structure(c(10, 20, 30), circularp = props, class = c("circular", "numeric"))
    c(requireNamespace("circular", quietly = TRUE),
      tryCatch(vm_loo(theta, 2, threads = 1), error = conditionMessage))
  }, list(lib = lib))
  expect_identical(msg[1], "FALSE")
  msg <- msg[2]
  expect_match(msg, "`theta` is a `circular` object.*install")
})

test_that("plain numbers beyond 2 pi warn that they look like degrees, before anything else", {
  deg <- c(10, 200, 355, 90, 180)
  w <- warnings_of(vm_loo(deg, 2, threads = 1))
  expect_length(w, 1)
  expect_match(w, "`theta` has values beyond 2 pi.*degrees.*theta \\* pi / 180")
  # a selection at the end of its interval: the degrees warning comes first
  w <- warnings_of(vm_bw_lcv(rep(deg, 3), threads = 1))
  expect_match(w[1], "looks like degrees")
  expect_match(w[2], "end of the interval")
  expect_match(warnings_of(vm_kde(c(1, 2), 2, at = 400, threads = 1)), "`at` has values beyond")
  # angles within one turn, negative ones included, are quiet
  expect_length(warnings_of(vm_loo(c(-3, 0.5, 6.2), 2, threads = 1)), 0)
})

test_that("one-column tables of angles and single points on the sphere are accepted", {
  theta <- c(0.1, 0.5, 2, 4)
  expected <- vm_loo(theta, 3, threads = 1)
  expect_identical(vm_loo(matrix(theta), 3, threads = 1), expected)
  expect_identical(vm_loo(data.frame(angle = theta), 3, threads = 1), expected)
  expect_identical(vm_kde(theta, 3, at = data.frame(a = 1), threads = 1),
                   vm_kde(theta, 3, at = 1, threads = 1))
  set.seed(41)
  x <- rvmf(30, c(0, 0, 1), 4)
  expect_identical(vmf_kde(x, 0.5, at = c(0, 0.6, 0.8), threads = 1),
                   vmf_kde(x, 0.5, at = rbind(c(0, 0.6, 0.8)), threads = 1))
})

test_that("plain numbers given with a circular object's data are read in its units", {
  skip_if_not_installed("circular")
  set.seed(42)
  deg <- round(stats::rnorm(60, 120, 40)) %% 360
  labels <- rep(c("a", "b"), 30)
  cases <- list(
    list(name = "degrees", units = "degrees", zero = 0, rotation = "counter", turn = 360,
         to_rad = function(a) a * pi / 180),
    list(name = "hours", units = "hours", zero = 0, rotation = "counter", turn = 24,
         to_rad = function(a) a * pi / 12),
    list(name = "compass", units = "degrees", zero = pi / 2, rotation = "clock", turn = 360,
         to_rad = function(a) pi / 2 - a * pi / 180)
  )
  for (case in cases) {
    values <- deg * case$turn / 360
    obj <- circular::circular(values, units = case$units, zero = case$zero,
                              rotation = case$rotation)
    rad <- case$to_rad(values)
    plain <- c(0, 0.1, 0.35, 0.8) * case$turn
    label <- case$name
    expect_equal(vm_kde(obj, 8, at = plain, threads = 1),
                 vm_kde(rad, 8, at = case$to_rad(plain), threads = 1), tolerance = 1e-13,
                 label = label)
    # the grid runs upwards over one turn of the units, as a circular object
    # like the data; predict() reads it back, and plain numbers the same
    dens <- vm_density(obj, 8, n = 36, threads = 1)
    expect_s3_class(dens$x, "circular")
    expect_identical(attr(dens$x, "circularp"), attr(obj, "circularp"), label = label)
    expect_equal(as.numeric(dens$x), seq(0, case$turn, length.out = 37)[1:36], tolerance = 1e-14,
                 label = label)
    expect_identical(predict(dens, dens$x, threads = 1), dens$y, label = label)
    expect_identical(predict(dens, as.numeric(dens$x), threads = 1), dens$y, label = label)
    expect_equal(dens$y, vm_kde(rad, 8, at = case$to_rad(as.numeric(dens$x)), threads = 1),
                 tolerance = 1e-13, label = label)
    expect_equal(predict(dens, plain, threads = 1),
                 vm_kde(rad, 8, at = case$to_rad(plain), threads = 1), tolerance = 1e-13,
                 label = label)
    # a classifier trained on the object
    fit <- vm_kda(obj, labels, kappa = c(4, 9), threads = 1)
    by_rad <- vm_kda(rad, labels, kappa = c(4, 9), threads = 1)
    expect_equal(predict(fit, plain, type = "score", threads = 1),
                 predict(by_rad, case$to_rad(plain), type = "score", threads = 1),
                 tolerance = 1e-13, label = label)
    # numbers in the data's units are not mistaken for degrees given as radians
    expect_length(warnings_of(predict(dens, plain, threads = 1)), 0)
    # a circular `at` or `newdata` is read in its own units
    hours <- circular::circular(c(1, 7, 20), units = "hours")
    expect_equal(vm_kde(obj, 8, at = hours, threads = 1),
                 vm_kde(rad, 8, at = c(1, 7, 20) * pi / 12, threads = 1), tolerance = 1e-13,
                 label = label)
    expect_equal(predict(dens, hours, threads = 1), vm_kde(obj, 8, at = hours, threads = 1),
                 tolerance = 1e-15, label = label)
    expect_equal(predict(fit, hours, type = "score", threads = 1),
                 predict(by_rad, c(1, 7, 20) * pi / 12, type = "score", threads = 1),
                 tolerance = 1e-13, label = label)
  }
  # the swallows' headings on a compass: 5 degrees is near north
  data("swallows", package = "circular", envir = environment())
  sw <- circular::circular(swallows$heading, units = "degrees", template = "geographics")
  dens <- vm_density(sw, 5, threads = 1)
  ref <- vm_kde(pi / 2 - swallows$heading * pi / 180, 5, at = pi / 2 - 5 * pi / 180, threads = 1)
  expect_equal(predict(dens, 5, threads = 1), ref, tolerance = 1e-13)
  expect_equal(vm_kde(sw, 5, at = 5, threads = 1), ref, tolerance = 1e-13)
  expect_false(is.unsorted(dens$x))
})

test_that("a selection goes to circular as its concentration", {
  skip_if_not_installed("circular")
  set.seed(200)
  deg <- circular::circular(stats::rnorm(120, 200, 30) %% 360, units = "degrees")
  sel <- vm_bw_lcv(deg, threads = 1)
  # circular's own kernel density at the selected concentration
  expect_identical(circular::density.circular(deg, bw = sel)$y,
                   circular::density.circular(deg, bw = sel$bw)$y)
  # a selection is its value in arithmetic
  cases <- list(list(2 * sel, 2 * sel$bw), list(sel / 2, sel$bw / 2), list(-sel, -sel$bw),
                list(sel > 1, sel$bw > 1), list(as.numeric(sel), sel$bw),
                list(sqrt(as.double(sel)), sqrt(sel$bw)))
  for (case in cases) expect_identical(case[[1]], case[[2]])
})

test_that("rvm() and dvm() work in a circular object's units", {
  skip_if_not_installed("circular")
  mu <- circular::circular(90, units = "degrees", template = "geographics")
  set.seed(201)
  draws <- rvm(2000, mu, 8)
  expect_s3_class(draws, "circular")
  expect_identical(attr(draws, "circularp"), attr(mu, "circularp"))
  # the mean direction: east on a compass, 90 degrees
  m <- atan2(mean(sin(as.numeric(draws) * pi / 180)), mean(cos(as.numeric(draws) * pi / 180)))
  expect_lt(abs(m * 180 / pi - 90), 2)
  # the density of a compass bearing, read in its units, is circular's
  at <- circular::circular(c(0, 45, 90, 300), units = "degrees", template = "geographics")
  expect_equal(dvm(at, mu, 8), as.numeric(circular::dvonmises(at, mu, 8)), tolerance = 1e-12)
})
