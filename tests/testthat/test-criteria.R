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
