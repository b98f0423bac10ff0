# The weighted likelihood criterion and its search, against the criterion
# written out in plain R and maximised by optimize().

# sum_i w_i log f_(-i)(x_i) / W from the weighted leave-one-out densities of
# the formulas (rows of unit vectors, kappa the concentration).
plain_weighted_lcv <- function(x, kappa, w, frequencies) {
  d <- ncol(x)
  const <- kappa^(d / 2 - 1) / ((2 * pi)^(d / 2) * besselI(kappa, d / 2 - 1, TRUE))
  k <- exp(kappa * (tcrossprod(x) - 1))
  diag(k) <- 0
  v <- if (frequencies) w else w / sum(w)
  left_out <- if (frequencies) pmin(v, 1) else v
  f <- const * (as.vector(k %*% v) + (v - left_out)) / (sum(v) - left_out)
  sum(v * log(f)) / sum(v)
}
plain_best <- function(x, w, frequencies, interval, to_kappa = identity) {
  crit <- function(u) plain_weighted_lcv(x, to_kappa(exp(u)), w, frequencies)
  us <- seq(log(interval[1]), log(interval[2]), length.out = 60)
  best <- which.max(vapply(us, crit, 0))
  exp(stats::optimize(crit, us[c(max(best - 1, 1), min(best + 1, 60))], maximum = TRUE,
                      tol = 1e-10)$maximum)
}

test_that("the weighted selection maximises the plain weighted criterion", {
  set.seed(61)
  theta <- c(stats::rnorm(50, 1, 0.4), stats::rnorm(30, 4, 0.8)) %% (2 * pi)
  rows <- cbind(cos(theta), sin(theta))
  x <- rvmf(70, c(0, 0, 1), 6)
  cases <- list(
    list(w = stats::runif(80, 0, 2), frequencies = FALSE),
    list(w = rep(c(1, 3, 2, 0), 20), frequencies = TRUE))
  for (case in cases) {
    sel <- vm_bw_lcv(theta, weights = case$w, threads = 1)
    want <- plain_best(rows, case$w, case$frequencies, c(0.1, 1000))
    expect_equal(sel$bw, want, tolerance = 1e-6)
    expect_equal(sel$lcv, plain_weighted_lcv(rows, sel$bw, case$w, case$frequencies),
                 tolerance = 1e-12)
    expect_identical(sel$weights$frequencies, case$frequencies)
  }
  v <- stats::runif(70)
  sel <- vmf_bw_lcv(x, weights = v, threads = 1)
  expect_equal(sel$bw, plain_best(x, v, FALSE, c(0.01, 2), function(h) 1 / h^2),
               tolerance = 1e-6)
  expect_match(paste(capture.output(print(sel)), collapse = "\n"),
               "\\(n = 70, weighted: normalised weights\\)")
})

test_that("frequencies select as the repeated data do, and name their copies as repeats", {
  set.seed(62)
  theta <- rvm(40, 2, 3)
  counts <- rep(c(1, 2, 1, 1), 10)
  sel <- vm_bw_lcv(theta, weights = counts, threads = 1)
  repeated <- vm_bw_lcv(rep(theta, counts), threads = 1)
  expect_equal(sel$bw, repeated$bw, tolerance = 1e-6)
  expect_equal(sel$lcv, repeated$lcv, tolerance = 1e-10)
  expect_equal(c(sel$n, sel$repeated), c(repeated$n, repeated$repeated))
  # the same warnings, of the same kinds and words, as the repeated data's:
  # here many copies, which make the kernel narrower than the points' spacing
  x <- rvmf(30, c(1, 0, 0), 4)
  f <- rep(c(2, 1, 3), 10)
  weighted <- warnings_caught(h <- vmf_bw_lcv(x, weights = f, threads = 1)$bw)
  plain <- warnings_caught(want <- vmf_bw_lcv(x[rep(1:30, f), ], threads = 1)$bw)
  expect_equal(h, want, tolerance = 1e-6)
  expect_identical(weighted$kinds, "velmora_warning_repeated_points")
  expect_identical(weighted$kinds, plain$kinds)
  without_value <- function(m) sub("h = [0-9.]+", "", m)
  expect_identical(without_value(weighted$messages), without_value(plain$messages))
  # unit weights are no weights: the unweighted selection, bit for bit
  expect_identical(vm_bw_lcv(theta, weights = rep(1, 40), threads = 1)[c("bw", "lcv", "curve")],
                   vm_bw_lcv(theta, threads = 1)[c("bw", "lcv", "curve")])
  # a bandwidth named "lcv" with weights is the weighted selection's
  expect_identical(as.vector(vm_kde(theta, "lcv", at = 1, threads = 1, weights = counts)),
                   vm_kde(theta, sel$bw, at = 1, threads = 1, weights = counts))
})

test_that("one point of frequency above 1 warns as the same point repeated", {
  expect_warning(sel <- vm_bw_lcv(c(1, 2), weights = c(5, 0), threads = 1),
                 class = "velmora_warning_repeated_points")
  expect_identical(sel$n, 5)
  expect_plain_errors(list(
    list(quote(vm_bw_lcv(c(1, 2, 3), weights = c(1, 0, 0))), "total at least 2", "data"),
    list(quote(vmf_bw_lcv(rvmf(3, c(0, 0, 1), 1), weights = c(1, 2))),
         "one weight per observation \\(3\\)", "argument")))
})

test_that("the weighted rules of thumb fit the weighted mean resultant length", {
  set.seed(63)
  theta <- rvm(50, 1, 4)
  counts <- rep(c(1, 3, 2, 0, 1), 10)
  # frequencies: the repeated data's rule, its fit and its counts
  sel <- vm_bw_rot(theta, weights = counts)
  plain <- vm_bw_rot(rep(theta, counts))
  expect_equal(sel$bw, plain$bw, tolerance = 1e-12)
  expect_equal(sel$kappa_ml, plain$kappa_ml, tolerance = 1e-12)
  expect_equal(c(sel$n, sel$repeated), c(plain$n, plain$repeated))
  x <- rvmf(40, c(0, 0, 1), 5)
  f <- rep(c(2, 1, 1, 4), 10)
  expect_equal(vmf_bw_rot(x, weights = f)$bw, vmf_bw_rot(x[rep(1:40, f), ])$bw,
               tolerance = 1e-12)
  # other weights: the rule at the weighted fit with Kish's effective size,
  # written out on S^2 from its closed form
  v <- stats::runif(40)
  got <- vmf_bw_rot(x, weights = v)
  resultant <- sqrt(sum(colSums(x * v)^2)) / sum(v)
  kappa <- stats::uniroot(function(k) 1 / tanh(k) - 1 / k - resultant, c(0.01, 100),
                          tol = 1e-14)$root
  n <- sum(v)^2 / sum(v^2)
  bracket <- (1 + 4 * kappa^2) * sinh(2 * kappa) - 2 * kappa * cosh(2 * kappa)
  rule <- (8 * sinh(kappa)^2 / (kappa * n * bracket))^(1 / 6)
  expect_equal(got$kappa_ml, kappa, tolerance = 1e-10)
  expect_equal(got$n_effective, n)
  expect_equal(got$bw, rule, tolerance = 1e-10)
  # unit weights are no weights; a bandwidth named "rot" takes the weights
  expect_identical(vm_bw_rot(theta, weights = rep(1, 50))$bw, vm_bw_rot(theta)$bw)
  expect_identical(as.vector(vm_kde(theta, "rot", at = 2, weights = counts)),
                   vm_kde(theta, sel$bw, at = 2, weights = counts))
})
