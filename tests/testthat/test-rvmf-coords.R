test_that("rvmf draws unit vectors with the right mean resultant length", {
  set.seed(22)
  cases <- list(list(d = 2, kappa = 3), list(d = 3, kappa = 10), list(d = 5, kappa = 0.7),
                list(d = 3, kappa = 0))
  for (case in cases) {
    mu <- rep(1, case$d) / sqrt(case$d)
    x <- rvmf(20000, mu, case$kappa)
    expect_equal(dim(x), c(20000L, case$d))
    expect_equal(sqrt(rowSums(x^2)), rep(1, 20000), tolerance = 1e-12)
    # E[mu'x] = I_(d/2)(kappa) / I_(d/2-1)(kappa)
    expected <- if (case$kappa == 0) 0 else
      besselI(case$kappa, case$d / 2) / besselI(case$kappa, case$d / 2 - 1)
    # within five standard errors
    expect_lt(abs(mean(x %*% mu) - expected), 5 * stats::sd(x %*% mu) / sqrt(20000))
  }
  # on S^2 the component along mu has density kappa e^(kappa t) / (2 sinh kappa)
  w <- rvmf(20000, c(0, 0, 1), 2)[, 3]
  cdf <- function(t) (exp(2 * t) - exp(-2)) / (exp(2) - exp(-2))
  expect_gt(stats::ks.test(w, cdf)$p.value, 1e-3)
})

test_that("longitude and latitude round-trip through unit vectors", {
  lon <- c(-179.5, -90, 0, 45, 178.25)
  lat <- c(-89, -17.8, 0, 60.5, 89.9)
  u <- lonlat_to_unit(lon, lat)
  expect_equal(unname(u[3, ]), c(1, 0, 0))
  expect_equal(unname(lonlat_to_unit(90, 0)[1, ]), c(0, 1, 0))
  back <- unit_to_lonlat(u)
  expect_equal(back$lon, lon, tolerance = 1e-12)
  expect_equal(back$lat, lat, tolerance = 1e-12)
  expect_equal(unit_to_lonlat(lonlat_to_unit(181.62, -20.42))$lon, 181.62 - 360)
})

test_that("rvmf gives unit rows off the mean for huge concentrations", {
  set.seed(51)
  for (kappa in c(1e17, 1e100, 1e300)) {
    x <- rvmf(4000, c(0, 0, 1), kappa)
    expect_false(anyNA(x))
    expect_equal(sqrt(rowSums(x^2)), rep(1, 4000), tolerance = 1e-15)
    # on S^2, kappa (1 - w) is exponential with mean 1 in the limit:
    # 1 - w = (x1^2 + x2^2) / (1 + w)
    t <- kappa * (x[, 1]^2 + x[, 2]^2) / 2
    expect_gt(stats::ks.test(t, "pexp")$p.value, 1e-3)
  }
})
