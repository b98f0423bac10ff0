# The circle's wrapped normal and cardioid kernels, against references
# written from their formulas here.

# The wrapped normal of standard deviation sigma = 1 / sqrt(kappa) at d, as
# the sum of 201 wraps of the normal density (far more than any kappa here
# needs) and as 200 terms of its Fourier series.
wrapped_normal_wraps_ref <- function(d, kappa) {
  sigma <- 1 / sqrt(kappa)
  rowSums(sapply(-100:100, function(k) stats::dnorm(d + 2 * pi * k, sd = sigma)))
}
wrapped_normal_fourier_ref <- function(d, kappa) {
  rho <- exp(-1 / (2 * kappa))
  (1 + 2 * rowSums(sapply(1:200, function(p) rho^(p^2) * cos(p * d)))) / (2 * pi)
}
cardioid_ref <- function(d, rho) (1 + 2 * rho * cos(d)) / (2 * pi)

# sum_j w_j K(at - theta_j) / sum(w)
kde_ref <- function(kernel, theta, at, w = rep(1, length(theta))) {
  vapply(at, function(a) sum(w * kernel(a - theta)) / sum(w), numeric(1))
}

kernel_theta <- c(0.2, 0.25, 1.4, 3.0, 3.1, 5.9)
kernel_at <- c(0, 0.2, 1, pi, 4.5, 6.2)

test_that("each kernel integrates to one over the circle", {
  cases <- list(list("wrappednormal", 0.05), list("wrappednormal", 0.36),
                list("wrappednormal", 2), list("wrappednormal", 400),
                list("cardioid", 0.1), list("cardioid", 0.5))
  for (case in cases) {
    f <- function(t) vm_kde(1, case[[2]], at = t, kernel = case[[1]])
    total <- stats::integrate(f, 1 - pi, 1 + pi, rel.tol = 1e-12, subdivisions = 1000L)$value
    expect_equal(total, 1, tolerance = 1e-10, info = paste(case, collapse = " "))
  }
})

test_that("the wrapped normal density is the sum of its wraps and of its series", {
  # kappa on both sides of the switch between series and wraps, and narrow
  for (kappa in c(0.02, 0.2, 0.36, 0.37, 1, 30)) {
    wraps <- kde_ref(function(d) wrapped_normal_wraps_ref(d, kappa), kernel_theta, kernel_at)
    series <- kde_ref(function(d) wrapped_normal_fourier_ref(d, kappa), kernel_theta, kernel_at)
    expect_equal(wraps, series, tolerance = 1e-13)
    expect_equal(vm_kde(kernel_theta, kappa, at = kernel_at, kernel = "wrappednormal"), wraps,
                 tolerance = 1e-13, info = paste("kappa", kappa))
  }
  kappa <- 5000
  wraps <- kde_ref(function(d) wrapped_normal_wraps_ref(d, kappa), kernel_theta, kernel_at)
  expect_equal(vm_kde(kernel_theta, kappa, at = kernel_at, kernel = "wrappednormal"), wraps,
               tolerance = 1e-13)
})

test_that("the cardioid density and weighted densities follow their formulas", {
  expect_equal(vm_kde(kernel_theta, 0.3, at = kernel_at, kernel = "cardioid"),
               kde_ref(function(d) cardioid_ref(d, 0.3), kernel_theta, kernel_at),
               tolerance = 1e-14)
  # more pairs than one block holds: the mean cosine and sine give the
  # estimate in closed form
  theta <- seq(0, 2 * pi, length.out = 3001)[-1]^1.5 %% (2 * pi)
  at <- seq(-3, 6, length.out = 400)
  closed <- (1 + 2 * 0.3 * (cos(at) * mean(cos(theta)) + sin(at) * mean(sin(theta)))) / (2 * pi)
  expect_equal(vm_kde(theta, 0.3, at = at, kernel = "cardioid"), closed, tolerance = 1e-13)
  # frequencies are the data repeated; other weights are normalised
  counts <- c(3, 0, 1, 2, 5, 1)
  repeated <- rep(kernel_theta, counts)
  for (kernel in c("wrappednormal", "cardioid")) {
    expect_equal(vm_kde(kernel_theta, 0.45, at = kernel_at, weights = counts, kernel = kernel),
                 vm_kde(repeated, 0.45, at = kernel_at, kernel = kernel), tolerance = 1e-14)
  }
  # axes: the density of the data with their antipodes, as for the von Mises kernel
  for (kernel in c("wrappednormal", "cardioid")) {
    expect_equal(vm_kde(kernel_theta, 0.45, at = kernel_at, axial = TRUE, kernel = kernel),
                 vm_kde(c(kernel_theta, (kernel_theta + pi) %% (2 * pi)), 0.45, at = kernel_at,
                        kernel = kernel),
                 tolerance = 1e-14)
  }
  w <- counts / 7.3
  expect_equal(vm_kde(kernel_theta, 0.45, at = kernel_at, weights = w, kernel = "cardioid"),
               kde_ref(function(d) cardioid_ref(d, 0.45), kernel_theta, kernel_at, w),
               tolerance = 1e-14)
})

test_that("the wrapped normal's log density stays finite far from the data", {
  # one observation, kappa = 1e6: at distance 3 the density underflows, and
  # the nearest wrap alone is the log density to far below rounding
  kappa <- 1e6
  got <- vm_kde(0, kappa, at = c(0.001, 3), kernel = "wrappednormal", log = TRUE)
  expect_equal(got, stats::dnorm(c(0.001, 3), sd = 1 / sqrt(kappa), log = TRUE), tolerance = 1e-14)
  expect_identical(vm_kde(0, kappa, at = 3, kernel = "wrappednormal"), 0)
  # no points, no densities (as for the von Mises kernel)
  expect_identical(vm_kde(0, 0.2, at = numeric(0), kernel = "cardioid"), numeric(0))
  # the cardioid of rho 1/2 is zero opposite the observation
  expect_identical(vm_kde(0, 0.5, at = pi, kernel = "cardioid", log = TRUE), -Inf)
})

test_that("densities on a grid carry their kernel, and predict() uses it", {
  theta <- kernel_theta
  for (kernel in c("wrappednormal", "cardioid")) {
    dens <- vm_density(theta, 0.4, n = 64, kernel = kernel)
    expect_identical(dens$kernel, kernel)
    expect_equal(dens$y, vm_kde(theta, 0.4, at = dens$x, kernel = kernel), tolerance = 1e-15)
    expect_identical(predict(dens, kernel_at), vm_kde(theta, 0.4, at = kernel_at, kernel = kernel))
    expect_equal(summary(dens)$integral, 1, tolerance = 1e-12)
  }
  expect_output(print(vm_density(theta, 0.4, kernel = "cardioid")), "Cardioid kernel density")
  bad <- vm_density(theta, 0.4, n = 16, kernel = "cardioid")
  bad$kernel <- "epanechnikov"
  expect_s3_class(caught(predict(bad, 1)), "velmora_error")
})

test_that("the von Mises kernel is the default, bit for bit", {
  theta <- kernel_theta
  expect_identical(vm_kde(theta, 3, at = kernel_at, kernel = "vonmises"),
                   vm_kde(theta, 3, at = kernel_at))
  expect_identical(vm_kde(theta, 3, log = TRUE, weights = 1:6, kernel = "vonmises"),
                   vm_kde(theta, 3, log = TRUE, weights = 1:6))
  plain <- vm_density(theta, 3, n = 32)
  named <- vm_density(theta, 3, n = 32, kernel = "vonmises")
  plain$call <- named$call <- NULL
  expect_identical(named, plain)
  expect_identical(predict(plain, kernel_at), vm_kde(theta, 3, at = kernel_at))
})

test_that("an unknown kernel or a concentration outside its range is refused in one sentence", {
  theta <- kernel_theta
  cases <- list(
    list(kernel = "epanechnikov", kappa = 1, class = "velmora_error_argument"),
    list(kernel = "wrapped", kappa = 1, class = "velmora_error_argument"),
    list(kernel = NA_character_, kappa = 1, class = "velmora_error_argument"),
    list(kernel = c("cardioid", "vonmises"), kappa = 0.2, class = "velmora_error_argument"),
    list(kernel = 1, kappa = 1, class = "velmora_error_argument"),
    list(kernel = "cardioid", kappa = 0.6, class = "velmora_error_argument"),
    list(kernel = "cardioid", kappa = 0, class = "velmora_error_argument"),
    list(kernel = "wrappednormal", kappa = Inf, class = "velmora_error_argument"),
    list(kernel = "wrappednormal", kappa = "lcv", class = "velmora_error_unsupported"),
    list(kernel = "cardioid", kappa = vm_bw_rot(c(0.1, 0.2, 0.3, 0.25, 0.15)),
         class = "velmora_error_unsupported"))
  for (case in cases) {
    for (f in list(function() vm_kde(theta, case$kappa, kernel = case$kernel),
                   function() vm_density(theta, case$kappa, kernel = case$kernel))) {
      e <- caught(f())
      expect_s3_class(e, case$class)
      expect_true(one_sentence(conditionMessage(e)), info = conditionMessage(e))
      expect_match(conditionMessage(e), "`(kernel|kappa)`")
    }
  }
})

test_that("the kernels agree with circular's densities", {
  skip_if_not_installed("circular")
  kappa <- 4
  wn <- vapply(kernel_at, function(a) {
    mean(circular::dwrappednormal(circular::circular(a - kernel_theta), circular::circular(0),
                                  rho = exp(-1 / (2 * kappa))))
  }, numeric(1))
  # circular truncates its series at a coarser tolerance
  expect_equal(vm_kde(kernel_theta, kappa, at = kernel_at, kernel = "wrappednormal"), wn,
               tolerance = 1e-6)
  cd <- vapply(kernel_at, function(a) {
    mean(circular::dcardioid(circular::circular(a - kernel_theta), circular::circular(0),
                             rho = 0.35))
  }, numeric(1))
  expect_equal(vm_kde(kernel_theta, 0.35, at = kernel_at, kernel = "cardioid"), cd,
               tolerance = 1e-13)
})
