# The criterion written out in plain R, maximised by a fine search.
plain_lcv_circle <- function(theta, kappa) {
  n <- length(theta)
  d <- outer(theta, theta, "-")
  k <- exp(kappa * cos(d))
  diag(k) <- 0
  mean(log(rowSums(k) / ((n - 1) * 2 * pi * besselI(kappa, 0))))
}

test_that("vm_bw_lcv finds the maximum of the plain-R criterion", {
  set.seed(13)
  theta <- c(rnorm(70, 1, 0.5), rnorm(50, 3.5, 0.3)) %% (2 * pi)
  sel <- vm_bw_lcv(theta, threads = 2)
  expect_s3_class(sel, "velmora_bw")
  ref <- stats::optimize(function(lk) plain_lcv_circle(theta, exp(lk)),
                         log(c(0.1, 1000)), maximum = TRUE, tol = 1e-9)
  expect_equal(sel$bw, exp(ref$maximum), tolerance = 1e-4)
  expect_equal(sel$lcv, plain_lcv_circle(theta, sel$bw), tolerance = 1e-10)
  expect_true(all(sel$curve$lcv <= sel$lcv + 1e-12))
  expect_false(is.unsorted(sel$curve$bw))
  expect_false(sel$at_boundary)
})

test_that("vmf_bw_lcv finds the maximum of the plain-R criterion", {
  set.seed(14)
  x <- rvmf(150, c(0, 0, 1), 12)
  sel <- vmf_bw_lcv(x, threads = 2)
  inner <- tcrossprod(x)
  plain <- function(h) {
    kappa <- 1 / h^2
    k <- exp(kappa * (inner - 1))
    diag(k) <- 0
    mean(log(rowSums(k) * kappa / (2 * pi * (1 - exp(-2 * kappa))) / 149))
  }
  ref <- stats::optimize(function(lh) plain(exp(lh)), log(c(0.01, 2)), maximum = TRUE,
                         tol = 1e-9)
  expect_equal(sel$bw, exp(ref$maximum), tolerance = 1e-4)
  expect_equal(sel$lcv, plain(sel$bw), tolerance = 1e-10)
})

test_that("repeated points are counted and a maximum at the end warns why", {
  set.seed(15)
  # directions rounded to whole degrees, each reading taken twice
  theta <- rep(round(stats::rnorm(300, 200, 20)), each = 2) * pi / 180
  expect_warning(sel <- vm_bw_lcv(theta, upper = 1e5, threads = 2), "repeat others exactly")
  expect_gte(sel$repeated, 300)
  expect_true(sel$at_boundary)
  expect_equal(sel$bw, 1e5)
  # no repeated points, an interval too narrow: a different reason
  x <- rvmf(100, c(1, 0, 0), 50)
  expect_warning(vmf_bw_lcv(x, lower = 0.5, upper = 1, threads = 2), "widen the interval")
  expect_silent(sel <- vmf_bw_lcv(x, threads = 2))
  expect_identical(sel$repeated, 0L)
})

test_that("print and plot show the selection", {
  set.seed(16)
  sel <- vm_bw_lcv(stats::rnorm(50), threads = 1)
  expect_output(print(sel), "selected concentration")
  path <- tempfile(fileext = ".png")
  grDevices::png(path)
  plot(sel)
  grDevices::dev.off()
  expect_gt(file.size(path), 0)
})
