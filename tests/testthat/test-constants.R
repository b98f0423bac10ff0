test_that("log C_d matches its closed forms on the circle and S^2", {
  kappa <- c(1e-3, 0.5, 1, 7.5, 40, 300)
  # d = 3: C_3 = kappa / (4 pi sinh kappa)
  expect_equal(log_vmf_const(kappa, 3), log(kappa / (4 * pi * sinh(kappa))), tolerance = 1e-12)
  # d = 2: C_2 = 1 / (2 pi I_0)
  expect_equal(log_vmf_const(kappa, 2), -log(2 * pi * besselI(kappa, 0)), tolerance = 1e-12)
})

test_that("log C_d + kappa stays finite where e^kappa overflows", {
  kappa <- c(1e3, 1e5, 3e5, 1e8)
  # log(kappa / (4 pi sinh kappa)) + kappa = log(kappa / (2 pi (1 - exp(-2 kappa))))
  expect_equal(log_vmf_const_scaled(kappa, 3),
               log(kappa / (2 * pi)) - log1p(-exp(-2 * kappa)), tolerance = 1e-12)
  # on the circle, against the first terms of the large-argument series
  kappa <- c(2e4, 1e5, 3e5, 1e8)
  series <- 1 + 1 / (8 * kappa) + 9 / (128 * kappa^2) + 225 / (3072 * kappa^3)
  expect_equal(log_vmf_const_scaled(kappa, 2), 0.5 * log(kappa / (2 * pi)) - log(series),
               tolerance = 1e-12)
})

test_that("many dimensions with a small kappa fall back to the expansion", {
  # where besselI works, the expansion agrees with it
  for (nu in c(30, 120)) {
    for (kappa in c(0.5, 5, 60)) {
      direct <- log(besselI(kappa, nu, expon.scaled = TRUE))
      expect_equal(log_bessel_i_debye(kappa, nu), direct, tolerance = 1e-7)
    }
  }
  # d = 768 and kappa = 10: I_383(10) underflows, the constant does not
  expect_identical(suppressWarnings(besselI(10, 383)), 0)
  value <- log_vmf_const(10, 768)
  expect_true(is.finite(value))
  # log C_d(kappa) against the small-kappa series of I_nu:
  # I_nu(k) = (k/2)^nu / Gamma(nu + 1) * sum_j (k^2/4)^j / (j! (nu+1)_j)
  nu <- 383
  j <- 0:40
  series <- sum(exp(j * log(25) - lgamma(j + 1) - (lgamma(nu + 1 + j) - lgamma(nu + 1))))
  log_i <- nu * log(5) - lgamma(nu + 1) + log(series)
  expect_equal(value, nu * log(10) - 384 * log(2 * pi) - log_i, tolerance = 1e-10)
})
