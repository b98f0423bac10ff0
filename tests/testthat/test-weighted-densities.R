# Weighted densities: frequencies against the repeated data, other weights
# against the weighted formulas written out in plain R.

# The weighted estimates from their formulas, with base R's Bessel function:
# C_d(kappa) sum_j w_j exp(kappa y'x_j) / W at the rows of `at`, and the
# leave-one-out densities of the documented rule, for rows of unit vectors.
plain_vmf_const <- function(kappa, d) {
  kappa^(d / 2 - 1) / ((2 * pi)^(d / 2) * besselI(kappa, d / 2 - 1))
}
plain_weighted_kde <- function(x, kappa, w, at) {
  plain_vmf_const(kappa, ncol(x)) * as.vector(exp(kappa * tcrossprod(at, x)) %*% w) / sum(w)
}
plain_weighted_loo <- function(x, kappa, w, frequencies) {
  k <- exp(kappa * tcrossprod(x))
  diag(k) <- 0
  left_out <- if (frequencies) pmin(w, 1) else w / sum(w)
  w <- if (frequencies) w else w / sum(w)
  plain_vmf_const(kappa, ncol(x)) * (as.vector(k %*% w) + (w - left_out) * exp(kappa)) /
    (sum(w) - left_out)
}
angle_rows <- function(theta) cbind(cos(theta), sin(theta))

test_that("frequencies give the repeated data's densities", {
  set.seed(51)
  theta <- c(stats::rnorm(25, 1, 0.4), stats::rnorm(15, 4, 0.7)) %% (2 * pi)
  x <- rvmf(30, c(0, 0, 1), 6)
  counts <- list(circle = rep(c(0, 1, 2, 5), length.out = 40), sphere = rep(c(3, 1, 0), 10))
  at_circle <- seq(0, 6, by = 0.5)
  at_sphere <- rvmf(7, c(0, 1, 0), 1)
  cases <- list(
    list("vm_loo", function(w, log) vm_loo(theta, 6, log = log, weights = w),
         function(log) vm_loo(rep(theta, counts$circle), 6, log = log), counts$circle),
    list("vmf_loo", function(w, log) vmf_loo(x, 0.35, log = log, weights = w),
         function(log) vmf_loo(x[rep(1:30, counts$sphere), ], 0.35, log = log), counts$sphere),
    list("vm_kde", function(w, log) vm_kde(theta, 6, at_circle, log = log, weights = w),
         function(log) vm_kde(rep(theta, counts$circle), 6, at_circle, log = log), NULL),
    list("vmf_kde", function(w, log) vmf_kde(x, 0.35, at_sphere, log = log, weights = w),
         function(log) vmf_kde(x[rep(1:30, counts$sphere), ], 0.35, at_sphere, log = log), NULL))
  for (case in cases) {
    w <- if (case[[1]] %in% c("vm_loo", "vm_kde")) counts$circle else counts$sphere
    for (log in c(FALSE, TRUE)) {
      got <- case[[2]](w, log)
      # a leave-one-out density for each copy of the repeated data
      if (!is.null(case[[4]])) got <- got[rep(seq_along(w), w)]
      expect_equal(got, case[[3]](log), tolerance = 1e-12, label = paste(case[[1]], log))
    }
  }
  dens <- vm_density(theta, 6, n = 64, weights = counts$circle)
  expect_equal(dens$y, vm_density(rep(theta, counts$circle), 6, n = 64)$y, tolerance = 1e-12)
  expect_equal(predict(dens, at_circle), vm_kde(rep(theta, counts$circle), 6, at_circle),
               tolerance = 1e-12)
  map <- vmf_density(x, 0.35, n = 20, weights = counts$sphere)
  expect_equal(map$y, vmf_density(x[rep(1:30, counts$sphere), ], 0.35, n = 20)$y,
               tolerance = 1e-12)
})

test_that("other weights give the weighted formulas, normalised to sum to one", {
  set.seed(52)
  theta <- stats::runif(30, 0, 2 * pi)
  w <- stats::runif(30, 0, 2)
  w[4] <- 0
  at <- c(0.3, 2, 5)
  expect_equal(vm_kde(theta, 3, at, weights = w),
               plain_weighted_kde(angle_rows(theta), 3, w, angle_rows(at)), tolerance = 1e-13)
  expect_equal(vm_loo(theta, 3, weights = w),
               plain_weighted_loo(angle_rows(theta), 3, w, FALSE), tolerance = 1e-13)
  # a weight 0 point is no part of the estimate: its density leaves nothing out
  expect_equal(vm_loo(theta, 3, weights = w)[4], vm_kde(theta, 3, theta[4], weights = w),
               tolerance = 1e-14)
  # the same weights in other units are the same weights
  expect_equal(vm_loo(theta, 3, weights = w * 1000), vm_loo(theta, 3, weights = w),
               tolerance = 1e-14)
  for (d in c(3, 5)) {
    x <- rvmf(25, c(1, rep(0, d - 1)), 4)
    at <- rvmf(4, c(1, rep(0, d - 1)), 1)
    v <- stats::runif(25)
    expect_equal(vmf_kde(x, 0.5, at, weights = v), plain_weighted_kde(x, 4, v, at),
                 tolerance = 1e-13, label = paste("d =", d))
    expect_equal(vmf_loo(x, 0.5, weights = v), plain_weighted_loo(x, 4, v, FALSE),
                 tolerance = 1e-13, label = paste("d =", d))
    # frequencies keep a left-out point's other copies
    f <- rep(c(1, 4, 2, 0, 1), 5)
    expect_equal(vmf_loo(x, 0.5, weights = f), plain_weighted_loo(x, 4, f, TRUE),
                 tolerance = 1e-13, label = paste("d =", d))
  }
})

test_that("unit weights give the unweighted results bit for bit, in one call or in pieces", {
  set.seed(53)
  theta <- stats::runif(60, 0, 2 * pi)
  x <- rvmf(60, c(0, 0, 1), 3)
  ones <- rep(1, 60)
  expect_identical(vm_loo(theta, 4, threads = 1, weights = ones), vm_loo(theta, 4, threads = 1))
  expect_identical(vmf_loo(x, 0.4, log = TRUE, threads = 1, weights = ones),
                   vmf_loo(x, 0.4, log = TRUE, threads = 1))
  expect_identical(vm_kde(theta, 4, threads = 1, weights = ones), vm_kde(theta, 4, threads = 1))
  expect_identical(vmf_density(x, 0.4, n = 15, threads = 1, weights = ones)$y,
                   vmf_density(x, 0.4, n = 15, threads = 1)$y)
  # weighted sums in tiles and pieces of new points are the single call's
  w <- stats::runif(60)
  whole <- vmf_loo(x, 0.4, threads = 1, weights = w)
  kde <- vmf_kde(x, 0.4, threads = 1, weights = w)
  with_pieces(200, {
    expect_identical(vmf_loo(x, 0.4, threads = 1, weights = w), whole)
    expect_identical(vmf_kde(x, 0.4, threads = 1, weights = w), kde)
  })
})

test_that("weighted densities whose sums underflow are found in log space", {
  # an isolated point under a narrow kernel: its sum over the others
  # underflows, and its log density comes from log-sum-exp
  theta <- c(0, 0.01, 0.02, 3)
  w <- c(0.5, 2.5, 1, 1)
  kappa <- 1e5
  got <- vm_loo(theta, kappa, log = TRUE, weights = w)
  expect_true(all(is.finite(got)))
  v <- w / sum(w)
  e <- kappa * (cos(outer(theta, theta, "-")) - 1) + matrix(log(v), 4, 4, byrow = TRUE)
  diag(e) <- -Inf
  log_const <- -log(2 * pi) - log(besselI(kappa, 0, expon.scaled = TRUE))
  plain <- apply(e, 1, ref_log_sum_exp) + log_const - log(1 - v)
  expect_equal(got, plain, tolerance = 1e-12)
  expect_equal(vm_kde(theta, kappa, at = 1.5, log = TRUE, weights = w),
               ref_log_sum_exp(kappa * (cos(1.5 - theta) - 1) + log(v)) + log_const,
               tolerance = 1e-12)
})

test_that("weights are checked, and the estimates that need more weight say so", {
  theta <- c(0.1, 0.2, 0.3)
  big_total <- paste0("^`weights` must total at most the largest double .*; ",
                      "divide them by a common factor\\.$")
  x <- rvmf(3, c(0, 0, 1), 2)
  expect_plain_errors(list(
    list(quote(vm_loo(theta, 2, weights = c(1, 2))),
         "^`weights` must hold one weight per observation \\(3\\); it has 2\\.$"),
    list(quote(vm_kde(theta, 2, weights = c(1, NA, 2))),
         "^`weights` has a missing or infinite value at position 2\\.$"),
    list(quote(vmf_loo(x, 0.5, weights = c(1, -0.5, 2))),
         "^`weights` must be non-negative; the weight at position 2 is -0\\.5\\.$"),
    list(quote(vmf_density(x, 0.5, weights = c(0, 0, 0))), "^`weights` must not all be zero\\.$"),
    list(quote(vm_density(theta, 2, weights = "a")),
         "^`weights` must be a numeric vector with one weight per observation\\.$"),
    list(quote(vm_kde(theta, 2, weights = matrix(1, 3, 2))),
         "^`weights` must be a numeric vector with one weight per observation\\.$"),
    # a total beyond the largest double would make every normalised weight 0
    # and every frequency's density 0 or NaN
    list(quote(vm_kde(theta, 2, weights = c(1.5e308, 1.5e308, 0.5))), big_total),
    list(quote(vm_loo(theta, 2, weights = c(1e308, 1e308, 1))), big_total),
    list(quote(vmf_bw_lcv(x, weights = c(1e308, 1e308, 1))), big_total)
  ), kind = "argument")
  expect_plain_errors(list(
    list(quote(vm_loo(theta, 2, weights = c(0, 1, 0))),
         "^Leave-one-out densities need frequencies .* that total at least 2; these total 1\\.$"),
    list(quote(vmf_loo(x, 0.5, weights = c(0, 0.3, 0))),
         "need at least 2 observations of positive weight; `weights` has 1\\.$")
  ), kind = "data")
  # one observation seen twice has a leave-one-out density: its other copy's
  expect_equal(vm_loo(1, 2, weights = 2), vm_loo(c(1, 1), 2)[1])
  expect_plain_errors(list(
    list(quote(vm_kde(theta, "lscv", weights = c(1, 2, 3))),
         "can name only \"lcv\" or \"rot\" with `weights`")
  ))
  expect_s3_class(caught(vm_kde(theta, "lscv", weights = c(1, 2, 3))), "velmora_error_unsupported")
})

test_that("a weighted density object keeps its weights and says so", {
  theta <- c(0.5, 1, 1.5, 4)
  dens <- vm_density(theta, 5, n = 32, weights = c(2, 1, 3, 1))
  expect_identical(dens$weights, list(values = c(2, 1, 3, 1), frequencies = TRUE, total = 7))
  expect_match(paste(capture.output(print(dens)), collapse = "\n"),
               "of 4 angles \\(weighted: frequencies totalling 7\\)")
  expect_match(paste(capture.output(print(summary(dens))), collapse = "\n"),
               "weighted: +frequencies totalling 7")
  normalised <- vmf_density(rvmf(5, c(0, 0, 1), 3), 0.5, n = 10, weights = c(0.1, 1, 1, 2, 3))
  expect_match(paste(capture.output(print(normalised)), collapse = "\n"),
               "\\(weighted: normalised weights\\)")
  expect_null(vm_density(theta, 5, n = 32)$weights)
  broken <- dens
  broken$weights$values <- c(1, 2)
  expect_plain_errors(list(list(quote(predict(broken, 1)), "^`object\\$weights` must be NULL")))
  expect_plain_errors(list(list(quote(hdr(dens)), "is a weighted density")), kind = "unsupported")
})
