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
  # where I_nu itself underflows (I_383(10) is about 1e-557, I_999(500)
  # e^-500 about 1e-360) and the expansion takes over, log C_d(kappa)
  # against I_nu's power series summed in log space, to 1e-10 in the
  # logarithm: the expansion's own error at these orders is below 1e-11
  cases <- list(c(kappa = 10, d = 768), c(kappa = 1, d = 500), c(kappa = 0.5, d = 2000),
                c(kappa = 60, d = 1000), c(kappa = 500, d = 2000))
  for (case in cases) {
    value <- log_vmf_const(case[["kappa"]], case[["d"]])
    expect_true(is.finite(value))
    expect_lt(abs(value - ref_log_vmf_const(case[["kappa"]], case[["d"]])), 1e-10,
              label = paste("kappa =", case[["kappa"]], "d =", case[["d"]]))
  }
})
