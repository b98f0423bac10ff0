# The likelihood cross-validation criterion with its slope and curvature in
# the concentration, from one pass.

# The criterion in plain R, from the formula, at concentration kappa.
ref_lcv <- function(x, kappa) mean(ref_loo_log(x, kappa))

test_that("the criterion is exact and its derivatives follow it", {
  set.seed(80)
  cases <- list(list(d = 2, kappa = 6), list(d = 3, kappa = 25), list(d = 3, kappa = 3000),
                list(d = 10, kappa = 150))
  for (case in cases) {
    x <- rvmf(120, c(1, numeric(case$d - 1)), 5)
    if (case$d == 3) x[7, ] <- x[3, ]   # a repeated point
    got <- lcv_with_slopes(t(x), case$kappa, 1L)
    label <- paste("d =", case$d, "kappa =", case$kappa)
    # the value is the plain criterion's, bit for bit on the sphere's path
    xt <- t(x)
    plain <- vmf_loo_from_sums(xt, case$kappa, loo_sums(xt, case$kappa, 1L), 1L, log = TRUE)
    expect_identical(got$value, mean(plain), label = label)
    expect_equal(got$value, ref_lcv(x, case$kappa), tolerance = 1e-12, label = label)
    # central differences of the plain criterion, on the log scale
    step <- 1e-4
    up <- ref_lcv(x, case$kappa * exp(step))
    down <- ref_lcv(x, case$kappa * exp(-step))
    mid <- ref_lcv(x, case$kappa)
    slope_log <- (up - down) / (2 * step)
    curve_log <- (up - 2 * mid + down) / step^2
    expect_equal(case$kappa * got$slope, slope_log, tolerance = 1e-6, label = label)
    expect_equal(case$kappa * got$slope + case$kappa^2 * got$curvature, curve_log,
                 tolerance = 1e-4, label = label)
  }
})

test_that("the derivatives in log kappa keep their digits at large concentrations", {
  set.seed(81)
  # slopes and curvatures in log kappa against central differences of the
  # plain criterion; at kappa = 1e6 and 1e8 the constant's part, about
  # (d - 1) / 2 in both, is what a subtraction 1 - A_d would lose
  cases <- list(list(d = 2, kappa = 40, spread = 5), list(d = 3, kappa = 200, spread = 30),
                list(d = 3, kappa = 1e6, spread = 3e5), list(d = 3, kappa = 1e8, spread = 3e7),
                list(d = 10, kappa = 300, spread = 60))
  for (case in cases) {
    x <- rvmf(80, c(1, numeric(case$d - 1)), case$spread)
    got <- lcv_with_slopes(t(x), case$kappa, 1L)
    label <- paste("d =", case$d, "kappa =", case$kappa)
    plain <- function(lk) {
      kappa <- exp(lk)
      e <- kappa * (tcrossprod(x) - 1)
      diag(e) <- -Inf
      mean(apply(e, 1, ref_log_sum_exp)) + ref_log_const_scaled(kappa, case$d) - log(79)
    }
    step <- 1e-3
    lk <- log(case$kappa)
    up <- plain(lk + step)
    down <- plain(lk - step)
    mid <- plain(lk)
    expect_equal(got$log_slope, (up - down) / (2 * step), tolerance = 1e-6, label = label)
    expect_equal(got$log_curvature, (up - 2 * mid + down) / step^2, tolerance = 1e-4,
                 label = label)
  }
})

test_that("1 - A_d follows its closed forms on S^2 and S^4 at every concentration", {
  # A_3 = coth(k) - 1 / k; A_5 = I_(5/2) / I_(3/2), both from sinh and cosh,
  # written without the cancellation of 1 - A
  closed <- function(k, d) {
    e <- exp(-2 * k)
    if (d == 3) return(1 / k - 2 * e / -expm1(-2 * k))
    (2 * e + (2 + 4 * e) / k + 3 * expm1(-2 * k) / k^2) / ((1 + e) + expm1(-2 * k) / k)
  }
  for (d in c(3, 5)) {
    for (k in c(0.3, 7, 900, 1e4, 1.5e4, 1e6, 1e12, 1e300)) {
      expect_equal(bessel_ratio_complement(k, d), closed(k, d), tolerance = 1e-13,
                   label = paste("d =", d, "kappa =", k))
    }
  }
  # in ten dimensions, Hankel's expansion meets R's Bessel function
  for (k in c(2e4, 1e5)) {
    ratio <- besselI(k, 5, TRUE) / besselI(k, 4, TRUE)
    expect_equal(bessel_ratio_complement(k, 10), 1 - ratio, tolerance = 1e-8)
  }
})
