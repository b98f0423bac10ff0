# Axial data: x and -x one observation, the kernel the average of the von
# Mises(-Fisher) kernel at y and -y. References are written from the
# formula, in plain R, on rows of unit vectors.

# C_d(kappa), the von Mises-Fisher constant, from base besselI (scaled, so
# that it holds for large kappa as a logarithm).
ref_log_const <- function(kappa, d) {
  (d / 2 - 1) * log(kappa) - (d / 2) * log(2 * pi) - log(besselI(kappa, d / 2 - 1, TRUE)) - kappa
}

# The axial kernel density of the rows of x at the rows of at, as a log:
# log mean_j C_d (exp(k <y, x_j>) + exp(-k <y, x_j>)) / 2, each term's
# exponent taken out of the sum so that large kappa neither overflows nor
# underflows. `leave_out` leaves row i of x out at row i of at.
ref_axial_log <- function(x, kappa, at = x, leave_out = FALSE) {
  g <- tcrossprod(at, x)
  vapply(seq_len(nrow(at)), function(i) {
    e <- c(kappa * g[i, ], -kappa * g[i, ])
    if (leave_out) e <- e[-c(i, i + nrow(x))]
    top <- max(e)
    top + log(sum(exp(e - top))) - log(length(e))
  }, numeric(1)) + ref_log_const(kappa, ncol(x))
}

angles_rows <- function(theta) cbind(cos(theta), sin(theta))

# Axial samples: clusters along an axis, each observation given with a
# random sign.
axial_circle <- function(n, seed) {
  set.seed(seed)
  theta <- c(rnorm(n %/% 2, 1, 0.3), rnorm(n - n %/% 2, 2.4, 0.2))
  (theta + pi * rbinom(n, 1, 0.5)) %% (2 * pi)
}
axial_sphere <- function(n, seed, kappa = 6) {
  set.seed(seed)
  x <- rvmf(n, c(0, 0.6, 0.8), kappa)
  x * ifelse(runif(n) < 0.5, -1, 1)
}

test_that("the axial kernel integrates to one over the circle and over S^2", {
  for (kappa in c(0.05, 2, 40)) {
    one <- integrate(function(t) vm_kde(1.2, kappa, at = t, axial = TRUE, threads = 1),
                     0, 2 * pi, subdivisions = 1000L, rel.tol = 1e-10)$value
    expect_equal(one, 1, tolerance = 1e-8, label = paste("circle, kappa", kappa))
  }
  # on S^2 in longitude and latitude, each latitude band integrated
  # numerically in longitude, the bands in latitude
  mu <- c(0.3, -0.4, sqrt(1 - 0.25))
  for (h in c(2, 0.4)) {
    band <- function(lat) {
      vapply(lat, function(b) {
        integrate(function(lon) {
          vmf_kde(rbind(mu), h, at = cbind(cos(b) * cos(lon), cos(b) * sin(lon), sin(b)),
                  axial = TRUE, threads = 1)
        }, -pi, pi, rel.tol = 1e-10)$value * cos(b)
      }, numeric(1))
    }
    one <- integrate(band, -pi / 2, pi / 2, rel.tol = 1e-9)$value
    expect_equal(one, 1, tolerance = 1e-7, label = paste("S^2, h", h))
  }
})

test_that("axial densities and leave-one-out densities follow the formula", {
  theta <- axial_circle(37, 1)
  x <- axial_sphere(41, 2)
  x5 <- matrix(rnorm(5 * 23), 23)
  x5 <- x5 / sqrt(rowSums(x5^2))
  cases <- list(
    list("circle", theta, angles_rows(theta), c(1e-6, 0.5, 8, 3000)),
    list("S^2", x, x, c(1e3, 1, 0.3, 0.01)),
    list("S^4", x5, x5, c(5, 0.5)))
  for (case in cases) {
    rows <- case[[3]]
    for (v in case[[4]]) {
      label <- paste(case[[1]], v)
      kappa <- if (case[[1]] == "circle") v else 1 / v^2
      at <- rows[c(3, 1, 5), ]
      if (case[[1]] == "circle") {
        kde <- vm_kde(case[[2]], v, at = case[[2]][c(3, 1, 5)], axial = TRUE, threads = 1)
        loo <- vm_loo(case[[2]], v, axial = TRUE, threads = 1)
        log_loo <- vm_loo(case[[2]], v, log = TRUE, axial = TRUE, threads = 1)
      } else {
        kde <- vmf_kde(case[[2]], v, at = at, axial = TRUE, threads = 1)
        loo <- vmf_loo(case[[2]], v, axial = TRUE, threads = 1)
        log_loo <- vmf_loo(case[[2]], v, log = TRUE, axial = TRUE, threads = 1)
      }
      expect_equal(log(kde), ref_axial_log(rows, kappa, at), tolerance = 1e-12, label = label)
      ref_loo <- ref_axial_log(rows, kappa, leave_out = TRUE)
      expect_equal(log_loo, ref_loo, tolerance = 1e-12, label = label)
      # where the densities are doubles, the same densities
      expect_equal(loo, exp(ref_loo), tolerance = 1e-12, label = label)
    }
  }
})

test_that("an observation's own antipode is left out of its leave-one-out density", {
  # two observations that are one axis: each one's density from the other
  # is K_ax(1) = C (e^k + e^-k) / 2, with no term of its own antipode; at a
  # small concentration every term is about 1, and a sum that kept the
  # antipode or subtracted it badly would be off by a third
  x <- rbind(c(0, 0.6, 0.8), c(0, -0.6, -0.8), c(1, 0, 0))
  for (h in c(1e3, 1, 0.05)) {
    kappa <- 1 / h^2
    expect_equal(vmf_loo(x, h, log = TRUE, axial = TRUE, threads = 1),
                 ref_axial_log(x, kappa, leave_out = TRUE), tolerance = 1e-13, label = h)
  }
  # the terms of sampled observations that start the search of a large
  # sample are log-space sums, which leave out the antipode too
  y <- axial_sphere(30, 11)
  rows <- c(4, 9, 30)
  for (h in c(3, 0.5)) {
    criterion <- lcv_criterion(as_axes(t(y)), 1L, geometry("sphere", axial = TRUE))
    expect_equal(criterion$rows(h, rows)$terms,
                 ref_axial_log(y, 1 / h^2, leave_out = TRUE)[rows], tolerance = 1e-13, label = h)
  }
  theta <- c(0.5, 0.5 + pi)
  expect_equal(vm_loo(theta, 1e-8, axial = TRUE, threads = 1),
               rep(exp(ref_log_const(1e-8, 2)) * cosh(1e-8), 2), tolerance = 1e-14)
})

test_that("x and -x give the same results everywhere", {
  x <- axial_sphere(60, 3)
  flipped <- x
  some <- c(2, 5, 11:20, 33, 50)
  flipped[some, ] <- -flipped[some, ]
  at <- rbind(c(1, 0, 0), c(0, 0.6, -0.8))
  same <- list(
    loo = function(y) vmf_loo(y, 0.4, axial = TRUE, threads = 1),
    kde = function(y) vmf_kde(y, 0.4, at = at, axial = TRUE, threads = 1),
    density = function(y) vmf_density(y, 0.4, n = 20, axial = TRUE, threads = 1)$y,
    lcv = function(y) vmf_bw_lcv(y, axial = TRUE, threads = 1)[c("bw", "lcv", "curve")],
    lscv = function(y) vmf_bw_lscv(y, axial = TRUE, threads = 1)[c("bw", "lscv", "curve")])
  # negation is exact, and the data are read as axes: the same bits
  for (name in names(same)) {
    expect_identical(same[[name]](flipped), same[[name]](x), label = name)
  }
  # on the circle theta + pi is the same axis, to the rounding of cos and sin
  theta <- axial_circle(50, 4)
  turned <- theta
  turned[some] <- (turned[some] + pi) %% (2 * pi)
  close <- list(
    loo = function(t) vm_loo(t, 6, axial = TRUE, threads = 1),
    kde = function(t) vm_kde(t, 6, at = c(0.2, 4), axial = TRUE, threads = 1),
    density = function(t) vm_density(t, 6, n = 64, axial = TRUE, threads = 1)$y,
    lcv = function(t) vm_bw_lcv(t, axial = TRUE, threads = 1)$bw,
    lscv = function(t) vm_bw_lscv(t, axial = TRUE, threads = 1)$bw)
  for (name in names(close)) {
    expect_equal(close[[name]](turned), close[[name]](theta), tolerance = 1e-7, label = name)
  }
  # and an axis given as x and as -x is a repeated point
  twice <- rbind(x, -x[7, ])
  expect_identical(vmf_bw_lcv(twice, axial = TRUE, threads = 1)$repeated, 1L)
})

test_that("the axial likelihood and least-squares criteria are maximised where plain R finds", {
  theta <- axial_circle(60, 5)
  x <- axial_sphere(50, 6, kappa = 4)
  rows <- angles_rows(theta)
  lcv_ref <- function(rows, kappa) mean(ref_axial_log(rows, kappa, leave_out = TRUE))
  # the integral of the squared axial density on the circle numerically;
  # on S^2 from the closed form of the product of two kernels,
  # C_d(k)^2 / C_d(k |y + z|), over every pair of the doubled data
  lscv_circle <- function(kappa) {
    square <- integrate(function(t) vm_kde(theta, kappa, at = t, axial = TRUE, threads = 1)^2,
                        0, 2 * pi, subdivisions = 2000L, rel.tol = 1e-12)$value
    square - 2 * mean(exp(ref_axial_log(rows, kappa, leave_out = TRUE)))
  }
  lscv_sphere <- function(kappa) {
    y <- rbind(x, -x)
    r <- kappa * sqrt(pmax(2 + 2 * tcrossprod(y), 0))
    const_r <- ifelse(r == 0, 1 / (4 * pi), r / (4 * pi * sinh(r)))
    square <- mean(exp(2 * ref_log_const(kappa, 3)) / const_r)
    square - 2 * mean(exp(ref_axial_log(x, kappa, leave_out = TRUE)))
  }
  fit <- vm_bw_lcv(theta, axial = TRUE, threads = 1)
  best <- optimize(function(u) lcv_ref(rows, exp(u)), log(c(0.1, 1000)), maximum = TRUE,
                   tol = 1e-10)
  expect_equal(fit$bw, exp(best$maximum), tolerance = 1e-6)
  expect_equal(fit$lcv, best$objective, tolerance = 1e-12)
  expect_true(fit$axial)
  fit <- vmf_bw_lcv(x, axial = TRUE, threads = 1)
  best <- optimize(function(u) lcv_ref(x, exp(-2 * u)), log(c(0.01, 2)), maximum = TRUE,
                   tol = 1e-10)
  expect_equal(fit$bw, exp(best$maximum), tolerance = 1e-6)
  expect_equal(fit$lcv, best$objective, tolerance = 1e-12)
  fit <- vm_bw_lscv(theta, axial = TRUE, threads = 1)
  best <- optimize(function(u) lscv_circle(exp(u)), log(c(1, 200)), tol = 1e-10)
  expect_equal(fit$bw, exp(best$minimum), tolerance = 1e-5)
  expect_equal(fit$lscv, best$objective, tolerance = 1e-9)
  fit <- vmf_bw_lscv(x, axial = TRUE, threads = 1)
  best <- optimize(function(u) lscv_sphere(exp(-2 * u)), log(c(0.05, 2)), tol = 1e-10)
  expect_equal(fit$bw, exp(best$minimum), tolerance = 1e-5)
  expect_equal(fit$lscv, best$objective, tolerance = 1e-10)
  # the criteria on a grid, where the search evaluated them
  curve <- vm_bw_lscv(theta, axial = TRUE, threads = 1)$curve
  expect_equal(curve$lscv, vapply(curve$bw, lscv_circle, numeric(1)), tolerance = 1e-9)
  curve <- vmf_bw_lcv(x, axial = TRUE, threads = 1)$curve
  expect_equal(curve$lcv, vapply(curve$bw^-2, function(k) lcv_ref(x, k), numeric(1)),
               tolerance = 1e-12)
})

test_that("a large axial sample is searched from a subsample with the axial criteria", {
  set.seed(7)
  theta <- c(rnorm(6000, 1, 0.5), rnorm(6000, 1 + pi, 0.5), runif(3000, 0, 2 * pi))
  fit <- vm_bw_lcv(theta, axial = TRUE, threads = 2)
  expect_false(is.null(fit$subsample))
  # the value returned was evaluated on all the data: the axial criterion
  expect_equal(fit$lcv, mean(vm_loo(theta, fit$bw, log = TRUE, axial = TRUE, threads = 2)),
               tolerance = 1e-12)
  # every axis is an angle in [0, pi): the selection of the angles modulo pi
  expect_equal(vm_bw_lcv(theta %% pi, axial = TRUE, threads = 2)$bw, fit$bw, tolerance = 1e-6)
})

test_that("density objects record axial data and picture them", {
  theta <- axial_circle(40, 8)
  dens <- vm_density(theta, 5, n = 256, axial = TRUE, threads = 1)
  expect_true(dens$axial)
  expect_false(vm_density(theta, 5, n = 16, threads = 1)$axial)
  expect_equal(dens$y, vm_kde(theta, 5, at = dens$x, axial = TRUE, threads = 1), tolerance = 1e-15)
  expect_identical(predict(dens, c(0.3, 2)), vm_kde(theta, 5, at = c(0.3, 2), axial = TRUE,
                                                    threads = 1))
  # symmetric: the density at an angle and at the angle half a turn on
  expect_equal(dens$y[1:128], dens$y[129:256], tolerance = 1e-14)
  expect_equal(summary(dens)$integral, 1, tolerance = 1e-12)
  expect_match(paste(capture.output(print(dens)), collapse = "\n"),
               "40 axes \\(angles modulo pi\\)")
  expect_match(paste(capture.output(print(summary(dens))), collapse = "\n"), "axial")
  x <- axial_sphere(30, 9)
  map <- vmf_density(x, 0.4, n = c(24, 12), region = "sphere", axial = TRUE, threads = 1)
  expect_true(map$axial)
  expect_identical(predict(map, x[1:2, ]), vmf_kde(x, 0.4, at = x[1:2, ], axial = TRUE,
                                                   threads = 1))
  # the map of the symmetric density: its value at a point is the density
  # at the antipode
  cells <- expand.grid(i = c(1, 7, 20), j = c(2, 6, 11))
  antipodes <- lonlat_to_unit(map$lon[cells$i] + 180, -map$lat[cells$j])
  expect_equal(map$y[cbind(cells$i, cells$j)],
               vmf_kde(x, 0.4, at = antipodes, axial = TRUE, threads = 1), tolerance = 1e-12)
  expect_match(paste(capture.output(print(map)), collapse = "\n"), "30 axes")
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_silent(plot(dens))
  expect_silent(plot(dens, polar = TRUE, points = TRUE))
  expect_silent(plot(map, points = TRUE))
  # its highest-density regions are those of the axial density at the data
  for (loo in c(FALSE, TRUE)) {
    at_data <- if (loo) vm_loo(theta, 5, axial = TRUE, threads = 1) else
      vm_kde(theta, 5, axial = TRUE, threads = 1)
    expect_equal(hdr(dens, prob = 0.6, loo = loo, threads = 1)$level,
                 quantile(at_data, 0.4, names = FALSE), tolerance = 1e-14, label = loo)
  }
  # an object made before axial data (no field `axial`) is a plain density
  old <- vm_density(theta, 5, n = 16, threads = 1)
  old$axial <- NULL
  expect_identical(predict(old, 1), vm_kde(theta, 5, at = 1, threads = 1))
  old$axial <- NA
  expect_error(predict(old, 1), "`object\\$axial` must be TRUE or FALSE")
})

test_that("axial arguments are checked and a selector without an axial form is refused", {
  theta <- axial_circle(20, 10)
  expect_plain_errors(list(
    list(quote(vm_loo(theta, 2, axial = NA)), "`axial` must be TRUE or FALSE"),
    list(quote(vmf_kde(rvmf(5, c(0, 0, 1), 1), 0.5, axial = "yes")),
         "`axial` must be TRUE or FALSE"),
    list(quote(vm_bw_lscv(theta, axial = c(TRUE, FALSE))), "`axial` must be TRUE or FALSE"),
    list(quote(vm_density(theta, 2, axial = 1)), "`axial` must be TRUE or FALSE")),
    kind = "argument")
  expect_plain_errors(list(
    list(quote(vm_kde(theta, "rot", axial = TRUE)), "`kappa` names vm_bw_rot\\(\\), which has no"),
    list(quote(vmf_density(rvmf(9, c(0, 0, 1), 1), "emi", axial = TRUE)),
         "`h` names vmf_bw_emi\\(\\), which has no form for axial data"),
    list(quote(vm_loo(theta, 2, rtol = 1e-8, axial = TRUE)), "`rtol` must be 0 for axial data"),
    list(quote(vmf_bw_lcv(rvmf(9, c(0, 0, 1), 1), rtol = 1e-8, axial = TRUE)),
         "`rtol` must be 0 for axial data")),
    kind = "unsupported")
  # a selector named for axial data runs on axes
  sel <- attr(vm_loo(theta, "lcv", axial = TRUE, threads = 1), "selection")
  expect_identical(sel$bw, vm_bw_lcv(theta, axial = TRUE, threads = 1)$bw)
  expect_identical(deparse(sel$call), "vm_bw_lcv(theta, axial = TRUE)")
})

test_that("weighted axes are refused in plain words, not summed without their weights", {
  set.seed(8)
  theta <- stats::rnorm(20, 1, 0.3)
  x <- rvmf(20, c(0, 0, 1), 5)
  counts <- rep(1:2, 10)
  cases <- list(
    list(quote(vm_loo(theta, 2, weights = counts, axial = TRUE, threads = 1)), "^`weights` must be NULL"),
    list(quote(vmf_kde(x, 0.3, weights = counts, axial = TRUE, threads = 1)), "^`weights` must be NULL"),
    list(quote(vm_density(theta, 2, weights = counts, axial = TRUE, threads = 1)),
         "^`weights` must be NULL"),
    list(quote(vmf_bw_lcv(x, weights = counts, axial = TRUE, threads = 1)), "^`weights` must be NULL"))
  expect_plain_errors(cases, kind = "unsupported")
})
