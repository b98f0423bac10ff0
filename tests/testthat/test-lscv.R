# Least-squares cross-validation: the pair weights of the integral of the
# squared density, the routine's sums of them, and the selectors.

# Two unit vectors in d dimensions with inner product g.
pair_with_inner_product <- function(d, g) {
  cbind(c(1, numeric(d - 1)), c(g, sqrt(1 - g^2), numeric(d - 2)))
}

pair_weight <- function(d, kappa, g) {
  square_call(pair_with_inner_product(d, g), NULL, kappa, 1L)[1]
}

test_that("pair weights equal the Bessel-function ratio in every regime", {
  # d = 2 and 4: series and Hankel's expansion; d = 31: the longest series;
  # d = 40 and 64: Debye's expansion
  cases <- expand.grid(d = c(2, 4, 10, 31, 40, 64), kappa = c(0.3, 8, 40, 150),
                       g = c(-1, -0.4, 0.7, 0.995))
  got <- mapply(pair_weight, cases$d, cases$kappa, cases$g)
  want <- mapply(ref_pair_weight, cases$d, cases$kappa, cases$g)
  keep <- want > 1e-280
  expect_equal(got[keep], want[keep], tolerance = 1e-11)
  expect_true(all(got[!keep] < 1e-270))
})

test_that("on S^2 pair weights follow the closed form out to huge concentrations", {
  # I_(1/2)(r) = sqrt(2 / (pi r)) sinh(r): w = (2 / t) sinh(k t) / sinh(2 k)
  closed <- function(kappa, g) {
    t <- sqrt(2 + 2 * g)
    if (t == 0) return(4 * kappa * exp(-2 * kappa) / -expm1(-4 * kappa))
    (2 / t) * exp(2 * kappa * (g - 1) / (t + 2)) * -expm1(-2 * kappa * t) / -expm1(-4 * kappa)
  }
  cases <- expand.grid(kappa = c(1e-3, 0.5, 19, 300, 5000, 1e5),
                       g = c(-1, -0.5, 0.5, 0.99, 0.99999, 1))
  got <- mapply(pair_weight, 3, cases$kappa, cases$g)
  want <- mapply(closed, cases$kappa, cases$g)
  keep <- want > 1e-280
  expect_equal(got[keep], want[keep], tolerance = 1e-13)
  expect_identical(pair_weight(3, 50, 1), 1)
})

test_that("the weights integrate a product of two kernels on the circle", {
  # int vm(a; m1) vm(a; m2) da = C(k)^2 / C(k |x1 + x2|), by quadrature
  kappa <- 6
  vm <- function(a, m) exp(kappa * cos(a - m)) / (2 * pi * besselI(kappa, 0))
  own <- integrate(function(a) vm(a, 0)^2, 0, 2 * pi, rel.tol = 1e-12)$value
  for (m in c(0.4, 2, pi)) {
    cross <- integrate(function(a) vm(a, 0) * vm(a, m), 0, 2 * pi, rel.tol = 1e-12)$value
    expect_equal(pair_weight(2, kappa, cos(m)), cross / own, tolerance = 1e-10)
  }
})

test_that("the routine's sums are the plain sums of the weights", {
  set.seed(41)
  for (d in c(2, 3, 7, 40)) {
    x <- t(rvmf(23, c(1, numeric(d - 1)), 3))
    y <- t(rvmf(9, c(1, numeric(d - 1)), 3))
    kappa <- 12
    g <- crossprod(x)
    w <- matrix(mapply(ref_pair_weight, d, kappa, pmin(pmax(g, -1), 1)), nrow(g))
    diag(w) <- 0
    expect_equal(square_call(x, NULL, kappa, 1L), rowSums(w), tolerance = 1e-11)
    gxy <- pmin(pmax(crossprod(x, y), -1), 1)
    wxy <- matrix(mapply(ref_pair_weight, d, kappa, gxy), nrow(gxy))
    cross <- square_call(x, y, kappa, 1L)
    expect_equal(cross$rows, rowSums(wxy), tolerance = 1e-11)
    expect_equal(cross$cols, colSums(wxy), tolerance = 1e-11)
    # a team gives the same sums up to the order of additions
    expect_equal(square_call(x, NULL, kappa, 4L), rowSums(w), tolerance = 1e-13)
  }
  holey <- t(rvmf(5, c(0, 0, 1), 3))
  holey[2, 3] <- NaN
  expect_true(all(is.nan(square_call(holey, NULL, 4, 1L))))
})

test_that("vm_bw_lscv finds the minimum of the plain-R criterion", {
  set.seed(3)
  theta <- c(stats::rnorm(150, 0, 0.4), stats::rnorm(150, 2.5, 0.6)) %% (2 * pi)
  x <- cbind(cos(theta), sin(theta))
  sel <- vm_bw_lscv(theta, threads = 2)
  expect_s3_class(sel, "velmora_bw")
  ref <- stats::optimize(function(lk) plain_lscv(x, exp(lk)), log(c(5, 200)), tol = 1e-9)
  expect_equal(sel$bw, exp(ref$minimum), tolerance = 1e-4)
  expect_equal(sel$lscv, plain_lscv(x, sel$bw), tolerance = 1e-10)
  expect_true(all(sel$curve$lscv >= sel$lscv - 1e-12))
  expect_equal(sel$curve$lscv[3], plain_lscv(x, sel$curve$bw[3]), tolerance = 1e-10)
  expect_false(sel$at_boundary)
  expect_identical(sel$method, "least-squares cross-validation")
})

test_that("vm_bw_lscv agrees with circular's least-squares selector", {
  skip_if_not_installed("circular")
  set.seed(8)
  theta <- c(stats::rnorm(80, 1, 0.3), stats::runif(40, 0, 2 * pi)) %% (2 * pi)
  peer <- suppressWarnings(circular::bw.cv.mse.circular(circular::circular(theta),
                                                        lower = 0.5, upper = 200))
  expect_equal(vm_bw_lscv(theta, lower = 0.5, upper = 200, threads = 2)$bw, peer,
               tolerance = 1e-4)
  # angles in degrees, as a circular object: the same selection
  deg <- circular::circular(theta * 180 / pi, units = "degrees")
  expect_equal(vm_bw_lscv(deg, lower = 0.5, upper = 200, threads = 2)$bw,
               vm_bw_lscv(theta, lower = 0.5, upper = 200, threads = 2)$bw)
})

test_that("vmf_bw_lscv finds the minimum of the plain-R criterion on S^2 and S^9", {
  set.seed(12)
  for (d in c(3, 10)) {
    x <- rbind(rvmf(70, c(1, numeric(d - 1)), 4 * d), rvmf(50, c(numeric(d - 1), 1), 2 * d))
    sel <- vmf_bw_lscv(x, threads = 2)
    plain <- function(h) plain_lscv(x, 1 / (h * h))
    ref <- stats::optimize(function(lh) plain(exp(lh)), log(c(0.03, 1)), tol = 1e-9)
    expect_equal(sel$bw, exp(ref$minimum), tolerance = 1e-4)
    expect_equal(sel$lscv, plain(sel$bw), tolerance = 1e-10)
  }
})

test_that("in hundreds of dimensions the search still orders the criterion", {
  set.seed(30)
  d <- 384
  x <- rvmf(40, c(1, numeric(d - 1)), 2000)
  sel <- vmf_bw_lscv(x, threads = 2)
  expect_true(is.finite(sel$bw) && is.finite(sel$searched))
  expect_equal(sel$searched, max(sel$curve$searched))
  # the criterion's sign and size at the selection, from the plain
  # formula in units of C_d(k) e^k, the scale that overflows
  kappa <- 1 / sel$bw^2
  nu <- d / 2 - 1
  g <- pmin(pmax(crossprod(t(x)), -1), 1)
  log_i <- function(k) log(besselI(k, nu, expon.scaled = TRUE)) + k
  log_c <- function(k) nu * log(k) - (d / 2) * log(2 * pi) - log_i(k)
  t <- sqrt(2 + 2 * g)
  w <- exp(log_i(kappa * t) - nu * log(t) - log_i(2 * kappa) + nu * log(2))
  own <- exp(log_c(kappa) - log_c(2 * kappa) - kappa)
  k <- exp(kappa * (g - 1))
  diag(k) <- 0
  n <- nrow(x)
  units <- own * sum(w) / n^2 - 2 * sum(k) / (n * (n - 1))
  expect_lt(units, 0)
  expect_identical(sel$lscv, -Inf)
  expect_output(print(sel), "beyond the range of doubles")
  pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_silent(plot(sel))
})

test_that("a minimum at an end of the interval warns and names its cause", {
  set.seed(2)
  theta <- stats::runif(100, 0, 2 * pi)
  repeated <- c(theta, theta)
  w <- warnings_of(sel <- vm_bw_lscv(repeated, upper = 1e5, threads = 2))
  expect_length(w, 1)
  expect_match(w, "smallest at the upper end.*repeat others exactly.*fall without bound.*the minimum lies inside")
  expect_true(sel$at_boundary)
  w <- warnings_of(vmf_bw_lscv(rvmf(60, c(0, 0, 1), 5), lower = 0.5, upper = 1, threads = 2))
  expect_match(w, "smallest at the lower end.*widen the interval by lowering `lower`")
})

test_that("printing and plotting name the least-squares criterion", {
  set.seed(4)
  sel <- vm_bw_lscv(stats::rnorm(60, 0, 0.5), threads = 1)
  expect_output(print(sel), "Least-squares cross-validation for the concentration \\(n = 60\\)")
  pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_silent(plot(sel))
})
