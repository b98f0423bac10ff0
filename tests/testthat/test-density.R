test_that("vm_loo equals the leave-one-out sum written out in plain R", {
  set.seed(8)
  theta <- runif(60, 0, 2 * pi)
  kappa <- 6
  n <- length(theta)
  direct <- vapply(seq_len(n), function(i) {
    sum(exp(kappa * cos(theta[i] - theta[-i]))) / ((n - 1) * 2 * pi * besselI(kappa, 0))
  }, numeric(1))
  expect_equal(vm_loo(theta, kappa, threads = 2), direct, tolerance = 1e-12)
  # unit vectors in the rows of a matrix give the same
  expect_equal(vm_loo(cbind(cos(theta), sin(theta)), kappa, threads = 1), direct,
               tolerance = 1e-12)
})

test_that("vmf_loo equals the leave-one-out sum written out in plain R", {
  set.seed(9)
  x <- rvmf(50, c(0, 0.6, 0.8), 4)
  h <- 0.45
  kappa <- 1 / h^2
  const <- kappa / (4 * pi * sinh(kappa))
  inner <- tcrossprod(x)
  direct <- vapply(seq_len(50), function(i) const * sum(exp(kappa * inner[i, -i])) / 49, 0)
  expect_equal(vmf_loo(x, h, threads = 2), direct, tolerance = 1e-12)
})

test_that("the circular density integrates to one", {
  set.seed(10)
  theta <- c(rnorm(40, 0.5, 0.4), runif(20, 0, 2 * pi))
  for (kappa in c(0.5, 10, 200)) {
    total <- stats::integrate(function(t) vm_kde(theta, kappa, at = t, threads = 1),
                              0, 2 * pi, subdivisions = 2000, rel.tol = 1e-9)$value
    expect_equal(total, 1, tolerance = 1e-6)
  }
})

test_that("the spherical density integrates to one over S^2", {
  set.seed(11)
  x <- rvmf(30, c(1, 0, 0), 5)
  # midpoint rule in longitude and latitude, weight cos(latitude)
  lon <- seq(-180, 180, length.out = 401)
  lat <- seq(-90, 90, length.out = 201)
  mid_lon <- (head(lon, -1) + tail(lon, -1)) / 2
  mid_lat <- (head(lat, -1) + tail(lat, -1)) / 2
  g <- expand.grid(lon = mid_lon, lat = mid_lat)
  f <- vmf_kde(x, h = 0.6, at = lonlat_to_unit(g$lon, g$lat), threads = 2)
  cell <- (pi / 200) * (pi / 200)
  expect_equal(sum(f * cospi(g$lat / 180)) * cell, 1, tolerance = 1e-4)
})

test_that("the density at the data and the leave-one-out density agree", {
  set.seed(12)
  for (d in c(2, 3, 5)) {
    mu <- c(1, numeric(d - 1))
    x <- rvmf(80, mu, 3)
    h <- 0.5
    kappa <- 1 / h^2
    n <- nrow(x)
    self <- exp(log_vmf_const(kappa, d) + kappa)   # the kernel of a point with itself
    expect_equal(vmf_kde(x, h, threads = 2),
                 ((n - 1) * vmf_loo(x, h, threads = 2) + self) / n, tolerance = 1e-12)
  }
})

test_that("huge concentrations neither overflow nor lose the density", {
  theta <- c(0, 1e-4, 3)
  f <- vm_kde(theta, kappa = 1e7, at = 0, threads = 1)
  # two points within 1e-4 of 0: about 2 normal densities of sd 1/sqrt(kappa)
  expect_equal(f, (1 + exp(-1e7 * (1 - cos(1e-4)))) * sqrt(1e7 / (2 * pi)) / 3,
               tolerance = 1e-6)
})
