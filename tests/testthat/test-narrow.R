# Right answers at every bandwidth the package accepts: densities and class
# scores at narrow bandwidths, where the normalising constant grows like
# kappa and the kernel like exp(-kappa), and inner products of unit vectors
# that round above 1.

# Points near the first at angular distances that keep kappa (z - 1)
# moderate: the sum has a few terms that matter. Rows are divided by their
# norms as the package divides rows that are not exactly of unit length, so
# that the reference sees the package's coordinates (at kappa = 1e16 a
# last-bit change of a coordinate moves kappa (z - 1) by about 1).
near_points <- function(d, kappa, seed) {
  set.seed(seed)
  mu <- c(1, numeric(d - 1))
  theta <- sqrt(2 * c(0.3, 1, 4, 40) / kappa)   # kappa (1 - cos theta) ~ 0.3 ... 40
  dirs <- random_units(d - 1, length(theta))
  x <- rbind(mu, t(vapply(seq_along(theta), function(i) {
    c(cos(theta[i]), sin(theta[i]) * dirs[, i])
  }, numeric(d))))
  norms <- sqrt(rowSums(x * x))
  x / norms
}

test_that("log densities keep their constant at every concentration, in every dimension", {
  kappas <- c(1, 1e3, 1e8, 1e12, 1e16, 1e20, 1e100, 1e300)
  for (d in c(3, 4, 5, 10)) {
    for (kappa in kappas) {
      x <- near_points(d, kappa, d)
      y <- x[1, ]
      got <- vmf_kde(x, 1 / sqrt(kappa), at = y, log = TRUE, threads = 1)
      # the bandwidth is rounded, so the reference takes its concentration
      kappa_h <- 1 / (1 / sqrt(kappa))^2
      want <- ref_log_kernel_sum(x, kappa_h, y) + ref_log_const_scaled(kappa_h, d) - log(nrow(x))
      expect_equal(got, want, tolerance = 1e-12, label = paste("d =", d, "kappa =", kappa))
      # and the leave-one-out density of the first point
      loo <- vmf_loo(x, 1 / sqrt(kappa), log = TRUE, threads = 1)[1]
      want_loo <- ref_log_kernel_sum(x, kappa_h, y, skip = 1) + ref_log_const_scaled(kappa_h, d) -
        log(nrow(x) - 1)
      expect_equal(loo, want_loo, tolerance = 1e-12, label = paste("loo d =", d, "kappa =", kappa))
    }
  }
})

test_that("the reported cases: the circle, S^2 and a classifier at narrow bandwidths", {
  # von Mises: log f = 0.5 log(kappa / (2 pi)) - log 2 to within 1 / (8 kappa)
  for (kappa in c(1e12, 1e14, 1e16, 1e20, 1e300)) {
    expect_equal(vm_kde(c(0, 1), kappa, at = 0, log = TRUE, threads = 1),
                 0.5 * log(kappa / (2 * pi)) - log(2), tolerance = 1e-13,
                 label = paste("kappa", kappa))
  }
  expect_equal(vmf_kde(rbind(c(0, 0, 1), c(1, 0, 0)), 1e-8, at = c(0, 0, 1), log = TRUE, threads = 1),
               log(1e16 / (2 * pi)) - log(2), tolerance = 1e-13)
  p <- c(1, 0, 0)
  q <- c(cos(1e-3), sin(1e-3), 0)
  fit <- vmf_kda(rbind(p, q), c("a", "b"), h = c(a = 1e-9, b = 1e-3), threads = 1)
  expect_identical(as.character(predict(fit, p, threads = 1)), "a")
  score <- predict(fit, p, type = "score", threads = 1)
  # each class has one point; log f_a(p) = log C_3(1e18) + 1e18 + log(1/2)
  expect_equal(unname(score[1, "a"]), ref_log_const_scaled(1 / (1e-9 * 1e-9), 3) + log(0.5),
               tolerance = 1e-13)
  kappa_b <- 1 / (1e-3 * 1e-3)
  expect_equal(unname(score[1, "b"]), kappa_b * (ref_dot(p, q) - 1) + ref_log_const_scaled(kappa_b, 3) +
                 log(0.5), tolerance = 1e-12)
  # the same on the circle
  fit <- vm_kda(c(0, 1e-3), c("a", "b"), kappa = c(a = 1e18, b = 1e6), threads = 1)
  expect_identical(as.character(predict(fit, 0, threads = 1)), "a")
})

test_that("densities that are normal doubles keep their values", {
  set.seed(41)
  x <- rvmf(300, c(0, 0, 1), 5)
  at <- rvmf(40, c(0, 1, 0), 2)
  kappa <- 1 / 0.3^2
  want <- exp(apply(at, 1, function(y) ref_log_kernel_sum(x, kappa, y)) +
                ref_log_const_scaled(kappa, 3) - log(300))
  expect_equal(vmf_kde(x, 0.3, at = at, threads = 2), want, tolerance = 1e-13)
  theta <- stats::runif(200, 0, 2 * pi)
  grid <- seq(0, 2 * pi, length.out = 50)
  want <- vapply(grid, function(g) {
    mean(exp(4 * cos(g - theta))) / (2 * pi * besselI(4, 0))
  }, 0)
  expect_equal(vm_kde(theta, 4, at = grid, threads = 2), want, tolerance = 1e-13)
})

test_that("an inner product that rounds above 1 is taken as 1", {
  # a duplicated random unit row: its inner product with itself may round
  # to 1 + 2^-52, which gave kernel values above 1
  set.seed(42)
  repeat {
    u <- random_units(3, 1)[, 1]
    if (ref_dot(u, u) > 1) break
  }
  x <- rbind(u, u, random_units(3, 8) |> t())
  for (h in c(1e-7, 1e-9, 1e-10, 1e-150)) {
    kappa <- 1 / (h * h)
    got <- vmf_loo(x, h, log = TRUE, threads = 1)[1:2]
    # the duplicate's kernel value is exactly 1; the rest underflow
    want <- ref_log_kernel_sum(x, kappa, u, skip = 1) + ref_log_const_scaled(kappa, 3) - log(9)
    expect_equal(got, rep(want, 2), tolerance = 1e-13, label = paste("h =", h))
  }
  # on the circle: an angle whose cos^2 + sin^2 rounds up
  theta <- seq(0.001, 6, length.out = 20000)
  above <- theta[cos(theta) * cos(theta) + sin(theta) * sin(theta) > 1][1]
  for (kappa in c(1e15, 1e20)) {
    got <- vm_loo(c(above, above, 3), kappa, log = TRUE, threads = 1)[1]
    expect_equal(got, ref_log_const_scaled(kappa, 2) - log(2), tolerance = 1e-13,
                 label = paste("kappa", kappa))
  }
  # the C interface keeps its arithmetic: its columns need not be unit vectors
  kappa <- 1e15
  col <- c(cos(above), sin(above))
  g <- col[1] * col[1] + col[2] * col[2]
  expect_identical(vm_call(cbind(col, col), kappa, 1), rep(exp((g - 1) * kappa), 2))
  # a NaN still spreads
  holey <- x
  holey[3, 2] <- NaN
  expect_true(all(is.nan(loo_call(t(holey), 4))))
})
