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

# Two equal points and a third: at a concentration so large that the
# kernel between distinct points underflows, the log densities have closed
# forms, exact to within 1 / (8 kappa). On S^(d-1), log C_d(kappa) + kappa
# is then ((d - 1) / 2) log(kappa / (2 pi)).
two_equal_and_one <- function(d, third) rbind(c(1, numeric(d - 1)), c(1, numeric(d - 1)), third)

test_that("log densities stay finite and right up to the largest concentration", {
  # on the circle: angles 0, 0 and 1
  theta <- c(0, 0, 1)
  for (kappa in c(1e300, 3e307, 1e308, .Machine$double.xmax)) {
    label <- paste("kappa =", kappa)
    peak <- 0.5 * log(kappa / (2 * pi))
    expect_equal(vm_loo(theta, kappa, log = TRUE, threads = 1),
                 c(peak - log(2), peak - log(2), kappa * (cos(1) - 1) + peak),
                 tolerance = 1e-14, label = label)
    expect_equal(vm_loo(theta, kappa, threads = 1), c(exp(peak) / 2, exp(peak) / 2, 0),
                 tolerance = 1e-13, label = label)
    # away from the data: the nearest point is 1 radian off
    far <- vm_kde(theta, kappa, at = c(2, 3), log = TRUE, threads = 1)
    expect_equal(far, c(kappa * (cos(1) - 1), kappa * (cos(2) - 1)) + peak - log(3),
                 tolerance = 1e-14, label = label)
    expect_true(is.finite(vm_kde(theta, kappa, at = 0, log = TRUE, threads = 1)), label = label)
    expect_true(all(is.finite(vm_kda(theta, c("a", "a", "b"), kappa = kappa)$cons)), label = label)
  }
  # on the sphere: a third point orthogonal to the pair, down to the smallest bandwidth
  for (d in c(3, 10)) {
    x <- two_equal_and_one(d, c(0, 1, numeric(d - 2)))
    for (h in c(1e-150, 1e-154)) {
      kappa <- 1 / (h * h)
      peak <- (d - 1) / 2 * log(kappa / (2 * pi))
      label <- paste("d =", d, "h =", h)
      expect_equal(vmf_loo(x, h, log = TRUE, threads = 1),
                   c(peak - log(2), peak - log(2), peak - kappa), tolerance = 1e-14, label = label)
      expect_true(all(is.finite(vmf_kda(x, c("a", "a", "b"), h = h)$cons)), label = label)
    }
  }
  # the case of the report: about 706.7
  expect_equal(vmf_loo(two_equal_and_one(3, c(0, 0, 1)), 1e-154, log = TRUE, threads = 1)[1],
               log(1e308 / (2 * pi)) - log(2), tolerance = 1e-14)
})

test_that("the selectors' criteria stay finite up to the largest concentration", {
  # least squares at huge kappa, from the closed forms of the circle:
  # C(k)^2 / C(2 k) = sqrt(k / (4 pi)) for each of the 5 pairs of equal
  # points, C(k) e^k = sqrt(k / (2 pi)); every other pair underflows
  top <- .Machine$double.xmax
  w <- warnings_of(sel <- vm_bw_lscv(c(0, 0, 1), lower = 1e10, upper = top, threads = 1))
  expect_identical(sel$bw, top)
  expect_equal(sel$lscv, sqrt(top) * (5 / (18 * sqrt(pi)) - 2 / (3 * sqrt(2 * pi))),
               tolerance = 1e-12)
  expect_true(all(is.finite(sel$curve$lscv)))
  expect_match(w, "smallest at the upper end")
  # on S^2, C(k)^2 / C(2 k) = k coth(k) / (4 pi) and C(k) e^k = k / (2 pi)
  x <- two_equal_and_one(3, c(0, 0, 1))
  w <- warnings_of(sel <- vmf_bw_lscv(x, lower = 1e-154, upper = 1, threads = 1))
  expect_identical(sel$bw, 1e-154)
  kappa <- 1 / (1e-154 * 1e-154)
  expect_equal(sel$lscv, -(7 / (36 * pi)) * kappa, tolerance = 1e-12)
  expect_true(all(is.finite(sel$curve$lscv)))
  # in many dimensions the criterion passes the range of doubles, and the
  # search compares it on one scale: from h = 1e-154 in 64 dimensions every
  # value tried is a number, and in 10 dimensions the widest kernels are
  # still told apart, so the minimum is the one a narrow interval finds
  x64 <- two_equal_and_one(64, c(0, 1, numeric(62)))
  sel <- suppressWarnings(vmf_bw_lscv(x64, lower = 1e-154, upper = 1, threads = 1))
  expect_false(anyNA(sel$curve$searched))
  expect_identical(sel$bw, 1e-154)
  set.seed(34)
  x10 <- rvmf(60, c(1, numeric(9)), 30)
  wide <- suppressWarnings(vmf_bw_lscv(x10, lower = 1e-154, upper = 1, threads = 1))
  narrow <- vmf_bw_lscv(x10, lower = 0.05, upper = 1, threads = 1)
  expect_equal(wide$bw, narrow$bw, tolerance = 1e-4)
  expect_equal(wide$lscv, narrow$lscv, tolerance = 1e-8)
  # likelihood: the mean log density, finite at every concentration tried
  sel <- suppressWarnings(vm_bw_lcv(c(0, 0, 1), lower = 1, upper = top, threads = 1))
  expect_true(all(is.finite(sel$curve$lcv)))
  peak <- 0.5 * log(top / (2 * pi))
  expect_equal(sel$curve$lcv[sel$curve$bw == top],
               mean(c(peak - log(2), peak - log(2), top * (cos(1) - 1) + peak)), tolerance = 1e-14)
})

test_that("the smallest bandwidth is the one its message states", {
  x <- two_equal_and_one(3, c(0, 0, 1))
  expect_true(all(is.finite(vmf_kde(x, 1e-154, log = TRUE, threads = 1))))
  # the call, the argument and the value its message states
  cases <- list(
    list(quote(vmf_loo(x, 9.99e-155)), "`h`", "9.99e-155"),
    list(quote(vmf_kde(x, 7.5e-155)), "`h`", "7.5e-155"),
    list(quote(vmf_density(x, 1e-160)), "`h`", "1e-160"),
    list(quote(vmf_bw_lscv(x, lower = 9e-155)), "`lower`", "9e-155"),
    list(quote(vmf_kda(x, 1:3, h = c(1, 1, 9e-155))), "`h`", "9e-155"),
    list(quote(vmf_kda_cv(x, c(1, 1, 2), h = c(0.1, 5e-155), folds = 2)), "`h`", "5e-155")
  )
  expect_plain_errors(lapply(cases, function(case) {
    list(case[[1]], paste0(case[[2]], " must be at least 1e-154, .*; it is ", case[[3]], "\\.$"))
  }))
})
