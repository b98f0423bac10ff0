# Densities and criteria where double precision runs out: the scale
# C_d(kappa) e^kappa overflows in many dimensions, and the kernel sum of an
# isolated point underflows.

embeddings <- function(n, d, kappa, seed) {
  set.seed(seed)
  rvmf(n, c(1, numeric(d - 1)), kappa)
}

test_that("log densities are finite and right in hundreds of dimensions", {
  for (case in list(list(d = 384, kappa_data = 300, h = 0.05),
                    list(d = 768, kappa_data = 600, h = 0.04))) {
    x <- embeddings(150, case$d, case$kappa_data, case$d)
    kappa <- 1 / case$h^2
    ref <- ref_loo_log(x, kappa)
    got <- vmf_loo(x, case$h, log = TRUE, threads = 2)
    expect_equal(got, ref, tolerance = 1e-12, label = paste("d =", case$d))
    # the densities themselves, where they are doubles
    dens <- vmf_loo(x, case$h, threads = 2)
    expect_false(anyNA(dens))
    fits <- ref < log(.Machine$double.xmax)
    expect_equal(dens[fits], exp(ref[fits]), tolerance = 1e-12)
    expect_true(all(dens[!fits] == Inf))
    at <- x[1:5, ] * 0.8 + x[6:10, ] * 0.6
    at <- at / sqrt(rowSums(at^2))
    expect_equal(vmf_kde(x, case$h, at = at, log = TRUE, threads = 2),
                 ref_kde_log(x, kappa, at), tolerance = 1e-12)
  }
})

test_that("the bandwidth search in 384 dimensions finds the true maximum", {
  x <- embeddings(150, 384, 300, 1)
  kappa_of <- function(h) 1 / h^2
  ref <- stats::optimize(function(lh) mean(ref_loo_log(x, kappa_of(exp(lh)))),
                         log(c(0.01, 2)), maximum = TRUE, tol = 1e-10)
  sel <- vmf_bw_lcv(x, threads = 2)
  expect_true(all(is.finite(sel$curve$lcv)))
  expect_equal(sel$bw, exp(ref$maximum), tolerance = 1e-4)
  expect_equal(sel$lcv, ref$objective, tolerance = 1e-10)
})

test_that("an isolated point has a finite log density and does not steer the search", {
  # 1500 concentrated points and one at the antipode, whose kernel sum
  # underflows to 0 for every h below 0.052
  set.seed(31)
  x <- rbind(rvmf(1500, c(0, 0, 1), 2000), c(0, 0, -1))
  kappa <- 1 / 0.03^2
  got <- vmf_loo(x, 0.03, log = TRUE, threads = 2)
  ref <- ref_loo_log(x, kappa)
  expect_true(all(is.finite(got)))
  expect_equal(got[1501], ref[1501], tolerance = 1e-12)
  expect_lt(got[1501], -2000)
  expect_equal(got, ref, tolerance = 1e-12)
  # the plain density underflows there, as it must
  expect_identical(vmf_loo(x, 0.03, threads = 2)[1501], 0)

  plain <- function(h) mean(ref_loo_log(x, 1 / h^2))
  best <- stats::optimize(function(lh) plain(exp(lh)), log(c(0.01, 2)), maximum = TRUE,
                          tol = 1e-10)
  sel <- vmf_bw_lcv(x, threads = 2)
  expect_lt(exp(best$maximum), 0.052)   # the maximum lies where the point underflows
  expect_equal(sel$bw, exp(best$maximum), tolerance = 1e-4)
  expect_equal(sel$lcv, plain(sel$bw), tolerance = 1e-10)
})

test_that("on the circle an isolated angle has a finite log density", {
  theta <- c(seq(-0.05, 0.05, length.out = 40), pi)
  kappa <- 2000
  got <- vm_loo(theta, kappa, log = TRUE, threads = 1)
  # von Mises: log f = log sum exp(kappa cos(t_i - t_j)) - log((n-1) 2 pi I_0(kappa))
  ref <- vapply(seq_along(theta), function(i) {
    ref_log_sum_exp(kappa * cos(theta[i] - theta[-i]))
  }, 0) - log(40) - log(2 * pi) - ref_log_bessel_i(kappa, 0)
  expect_equal(got, ref, tolerance = 1e-12)
  expect_identical(vm_loo(theta, kappa, threads = 1)[41], 0)
  # and where nothing underflows, log = TRUE is the log of the density
  plain <- vm_loo(theta, 3, threads = 1)
  expect_equal(vm_loo(theta, 3, log = TRUE, threads = 1), log(plain), tolerance = 1e-14)
})

test_that("a point far from every observation has a finite log density", {
  set.seed(32)
  x <- rvmf(200, c(0, 0, 1), 500)
  far <- rbind(c(0, 0, -1), c(1, 0, 0))
  h <- 0.02
  got <- vmf_kde(x, h, at = far, log = TRUE, threads = 2)
  expect_equal(got, ref_kde_log(x, 1 / h^2, far), tolerance = 1e-12)
  expect_identical(vmf_kde(x, h, at = far, threads = 2), c(0, 0))
  # on the circle
  theta <- stats::rnorm(100, 0, 0.01)
  got <- vm_kde(theta, 5000, at = pi, log = TRUE, threads = 1)
  expect_equal(got, ref_log_sum_exp(5000 * cos(pi - theta)) - log(100) - log(2 * pi) -
                 ref_log_bessel_i(5000, 0), tolerance = 1e-12)
})

test_that("classification works in up to 1024 dimensions", {
  d <- 1024
  set.seed(33)
  mu1 <- c(1, numeric(d - 1))
  mu2 <- c(0, 1, numeric(d - 2))
  x <- rbind(rvmf(60, mu1, 800), rvmf(60, mu2, 800))
  labels <- rep(c("a", "b"), each = 60)
  fit <- vmf_kda(x, labels, h = 0.05, threads = 2)
  expect_true(all(is.finite(fit$cons)))
  y <- rbind(rvmf(5, mu1, 800), rvmf(5, mu2, 800))
  score <- predict(fit, y, type = "score", threads = 2)
  prior_log <- log(0.5)
  expect_equal(unname(score[, "a"]), ref_kde_log(x[1:60, ], 400, y) + prior_log,
               tolerance = 1e-12)
  expect_equal(unname(score[, "b"]), ref_kde_log(x[61:120, ], 400, y) + prior_log,
               tolerance = 1e-12)
  expect_identical(as.character(predict(fit, y, threads = 2)), rep(c("a", "b"), each = 5))
  post <- predict(fit, y, type = "posterior", threads = 2)
  expect_false(anyNA(post))
})
