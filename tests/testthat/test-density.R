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

test_that("rows a little off unit length are normalised before use", {
  set.seed(49)
  x <- rvmf(400, c(0, 0, 1), 2e4)
  # single-precision embeddings have norm errors of this size
  scaled <- x * (1 + 1e-7)
  # at h = 2e-3 a norm of 1 + 1e-7 would scale each kernel value by about
  # exp(0.05); rounding in the inner products moves them by about 1e-10
  h <- 2e-3
  ref <- exp(ref_loo_log(x / sqrt(rowSums(x^2)), 1 / h^2))
  expect_equal(vmf_loo(scaled, h, threads = 2), ref, tolerance = 1e-8)
  expect_equal(vmf_kde(scaled, h, at = scaled[1:3, ], threads = 2),
               vmf_kde(x, h, at = x[1:3, ], threads = 2), tolerance = 1e-8)
})

test_that("a huge bandwidth gives the uniform density, not NaN", {
  set.seed(50)
  for (d in c(2, 3, 6)) {
    x <- rvmf(20, c(1, numeric(d - 1)), 3)
    # 1 / area of S^(d-1) = Gamma(d/2) / (2 pi^(d/2))
    uniform <- gamma(d / 2) / (2 * pi^(d / 2))
    expect_equal(vmf_loo(x, 1e300, threads = 1), rep(uniform, 20), tolerance = 1e-14)
    expect_equal(vmf_kde(x, 1e300, at = x[1:2, ], threads = 1), rep(uniform, 2),
                 tolerance = 1e-14)
  }
  expect_match(conditionMessage(caught(vmf_loo(x, 1e-160))), "`h` must be at least 1e-154")
  expect_match(conditionMessage(caught(vmf_bw_lcv(x, lower = 1e-170))), "`lower` must be at least 1e-154")
})

test_that("an empty data set names what is asked of it", {
  expect_match(conditionMessage(caught(vm_kde(numeric(0), 1))),
               "`theta` must have at least 1 angle for a density estimate; it has 0.", fixed = TRUE)
  expect_match(conditionMessage(caught(vmf_kde(matrix(0, 0, 3), 1))),
               "`x` must have at least 1 row for a density estimate", fixed = TRUE)
})
