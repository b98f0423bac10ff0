# Modes by directional mean shift, the clustering by the modes, and
# highest-density regions, against plain-R references: the step's
# streaming sums, the fixed-point iteration, grids with optimize() and
# numerical derivatives, closed forms and numerical integration.

# The step's sums in the order the pass adds them: per point, the columns
# in increasing j, with the running maximum M of the exp arguments and the
# sums S and T scaled by exp(-M).
ref_shift_sums <- function(a, b, c) {
  d <- nrow(a)
  out <- matrix(0, ncol(a), d + 1)
  for (i in seq_len(ncol(a))) {
    g <- numeric(ncol(b))
    for (r in seq_len(d)) g <- g + a[r, i] * b[r, ]
    big_m <- -Inf
    s <- 0
    t_sum <- numeric(d)
    for (j in seq_len(ncol(b))) {
      v <- min(g[j] - 1, 0) * c
      if (v == -Inf) next
      e <- exp(-abs(v - big_m))
      if (v > big_m) {
        s <- s * e + 1
        t_sum <- t_sum * e + b[, j]
        big_m <- v
      } else {
        s <- s + e
        t_sum <- t_sum + e * b[, j]
      }
    }
    out[i, ] <- c(log(s) + big_m, t_sum / s)
  }
  out
}

# The plain fixed-point iteration y <- normalise(sum_j exp(kappa (y'x_j - 1)) x_j)
# (weights relative to the largest, which changes no direction), until a
# step is below 1e-15 or 20000 steps.
ref_mean_shift <- function(x, kappa, y) {
  for (step in 1:20000) {
    a <- kappa * (drop(crossprod(x, y)) - 1)
    s <- drop(x %*% exp(a - max(a)))
    new <- s / sqrt(sum(s^2))
    if (sqrt(sum((new - y)^2)) < 1e-15) return(new)
    y <- new
  }
  y
}

unit_columns_of <- function(x) t(x)

# Plain-R kernel density on the circle at angles t.
ref_vm_density <- function(theta, kappa, t) {
  vapply(t, function(u) sum(exp(kappa * (cos(u - theta) - 1))), 0) /
    (length(theta) * 2 * pi * besselI(kappa, 0, expon.scaled = TRUE))
}

test_that("a mean-shift step's sums equal the streaming plain-R sums bit for bit", {
  set.seed(11)
  cases <- expand.grid(d = c(2, 3, 5), kappa = c(2, 300, 1e5))
  for (k in seq_len(nrow(cases))) {
    d <- cases$d[k]
    kappa <- cases$kappa[k]
    x <- t(rvmf(203, c(1, numeric(d - 1)), 3))
    y <- t(rvmf(37, c(1, numeric(d - 1)), 3))
    one <- shift_sums_cpp(y, x, kappa, 1L)
    expect_identical(one, ref_shift_sums(y, x, kappa), label = paste("d", d, "kappa", kappa))
    # every point is summed alone: any team, the same bits
    expect_identical(shift_sums_cpp(y, x, kappa, 3L), one)
    with_pieces(500, expect_identical(shift_step(y, x, kappa, 2L), one))
  }
})

test_that("a step far from every observation keeps its sum and its direction", {
  # at kappa = 1e5 every kernel value at these points is exp(-1e4) or less: 0 in doubles
  x <- t(rbind(c(1, 0, 0), c(0.8, 0.6, 0), c(0.6, 0.8, 0)))
  y <- matrix(c(-1, 0, 0), 3)
  kappa <- 1e5
  expect_identical(sum(exp(kappa * (drop(crossprod(x, y)) - 1))), 0)
  got <- shift_sums_cpp(y, x, kappa, 1L)
  a <- kappa * (drop(crossprod(x, y)) - 1)
  w <- exp(a - max(a))
  expect_equal(got[1, 1], max(a) + log(sum(w)), tolerance = 1e-14)
  expect_equal(got[1, -1], drop(x %*% w) / sum(w), tolerance = 1e-14)
  expect_true(all(is.finite(got)))
})

test_that("mean shift reaches the plain-R fixed points from the same starts", {
  set.seed(12)
  sphere <- rbind(rvmf(120, c(1, 0, 0), 30), rvmf(80, c(0, 1, 0), 30), rvmf(60, c(0, 0, 1), 20))
  angles <- c(rnorm(90, 1, 0.3), rnorm(60, 3.5, 0.4))
  circle <- cbind(cos(angles), sin(angles))
  cases <- list(list(x = t(sphere), kappa = 1 / 0.15^2), list(x = t(circle), kappa = 12))
  for (case in cases) {
    starts <- case$x[, c(1, 50, 100, 130, 150), drop = FALSE]
    run <- shift_run(case$x, case$kappa, starts, 2L, tol = 1e-13, max_iter = 10000)
    expect_true(all(run$converged))
    ref <- vapply(seq_len(ncol(starts)), function(i) {
      ref_mean_shift(case$x, case$kappa, starts[, i])
    }, numeric(nrow(starts)))
    expect_lt(max(abs(run$points - ref)), 1e-10)
    # and each step is the plain step itself, not merely a climb to the same place
    one <- shift_run(case$x, case$kappa, starts, 1L, tol = 1e-13, max_iter = 1)
    plain <- apply(starts, 2, function(y) {
      s <- drop(case$x %*% exp(case$kappa * (drop(crossprod(case$x, y)) - 1)))
      s / sqrt(sum(s^2))
    })
    expect_equal(one$points, plain, tolerance = 1e-14)
    expect_identical(one$iterations, rep(1L, ncol(starts)))
  }
})

test_that("every mean-shift step raises the density", {
  set.seed(13)
  x <- t(rbind(rvmf(100, c(1, 0, 0), 15), rvmf(100, c(-0.6, 0.8, 0), 15)))
  kappa <- 1 / 0.25^2
  # starts anywhere on the sphere, most far from the data
  starts <- t(rvmf(20, c(0, 0, 1), 0))
  run <- shift_run(x, kappa, starts, 2L, tol = 1e-10, max_iter = 200, path = TRUE)
  heights <- vapply(run$path, function(y) {
    colSums(exp(kappa * (crossprod(x, y) - 1)))
  }, numeric(ncol(starts)))
  rises <- heights[, -1] - heights[, -ncol(heights)]
  expect_true(all(rises >= -1e-12 * heights[, -1]))
  expect_true(all(heights[, ncol(heights)] > heights[, 1]))
})

test_that("the modes of a mixture are its means, moved by the bias of the plain-R density", {
  # each component symmetric about its mean: only the other component
  # moves the density's peak, by the bias a plain-R optimize() finds
  offsets <- stats::qnorm(stats::ppoints(101), sd = 0.25)
  means <- c(1, 2.3)
  theta <- c(means[1] + offsets, means[2] + offsets)
  kappa <- 20
  modes <- vm_modes(theta, kappa, tol = 1e-12, threads = 2L)
  expect_identical(nrow(modes), 2L)
  for (k in 1:2) {
    peak <- stats::optimize(function(t) ref_vm_density(theta, kappa, t), means[k] + c(-0.4, 0.4),
                            maximum = TRUE, tol = 1e-10)$maximum
    bias <- peak - means[k]
    expect_gt(abs(bias), 1e-4)
    expect_equal(modes$angle[k], means[k] + bias, tolerance = 1e-6)
    expect_equal(modes$density[k], ref_vm_density(theta, kappa, peak), tolerance = 1e-10)
    expect_identical(modes$count[k], 101L)
  }
  # a well-separated vMF mixture on S^2: three modes at the means, within
  # the sampling error of 150 points of concentration 40
  set.seed(14)
  mu <- diag(3)
  x <- do.call(rbind, lapply(1:3, function(k) rvmf(150, mu[k, ], 40)))
  found <- vmf_modes(x, h = 0.12, threads = 2L)
  expect_identical(nrow(found), 3L)
  at <- as.matrix(found[c("x1", "x2", "x3")])
  nearest <- apply(abs(at %*% t(mu)), 1, which.max)
  expect_setequal(nearest, 1:3)
  expect_lt(max(acos(pmin(rowSums(at * mu[nearest, ]), 1))), 0.05)
  expect_true(all(found$is_mode))
  expect_identical(sort(found$count), c(150L, 150L, 150L))
})

test_that("the Hessian's eigenvalues are the density's curvature, telling modes from minima", {
  theta <- c(rbind(seq(0.6, 1.4, by = 0.1), -seq(0.6, 1.4, by = 0.1)))
  kappa <- 30
  modes <- vm_modes(theta, kappa, tol = 1e-12, threads = 1L)
  eps <- 1e-4
  for (k in seq_len(nrow(modes))) {
    t <- modes$angle[k]
    second <- (ref_vm_density(theta, kappa, t + eps) - 2 * ref_vm_density(theta, kappa, t) +
                 ref_vm_density(theta, kappa, t - eps)) / eps^2
    expect_equal(drop(modes$hessian[k, ]), second, tolerance = 1e-4)
  }
  expect_true(all(modes$is_mode))
  # at 0 the pairs +t, -t balance exactly: the start stays, at a minimum
  low <- vm_modes(theta, kappa, starts = 0, threads = 1L)
  expect_equal(low$angle, 0)
  expect_gt(drop(low$hessian), 0)
  expect_false(low$is_mode)
  # on S^2, against second differences along the tangent plane
  set.seed(15)
  x <- rvmf(200, c(0, 0, 1), 10)
  h <- 0.3
  top <- vmf_modes(x, h, subsample = 20, tol = 1e-12, threads = 1L)[1, ]
  y <- c(top$x1, top$x2, top$x3)
  basis <- qr.Q(qr(cbind(y, diag(3))))[, 2:3]
  f <- function(u) {
    p <- cos(sqrt(sum(u^2))) * y + if (any(u != 0)) sin(sqrt(sum(u^2))) *
      drop(basis %*% u) / sqrt(sum(u^2)) else 0
    vmf_kde(x, h, at = p, threads = 1L)
  }
  e <- 1e-3
  hess <- matrix(0, 2, 2)
  for (i in 1:2) for (j in 1:2) {
    ei <- e * (1:2 == i)
    ej <- e * (1:2 == j)
    hess[i, j] <- (f(ei + ej) - f(ei - ej) - f(ej - ei) + f(-ei - ej)) / (4 * e^2)
  }
  expect_equal(sort(drop(top$hessian)), sort(eigen(hess)$values), tolerance = 1e-3)
})

test_that("starts that stop apart but climb to one mode count for that mode", {
  # a loose stop, or a merge radius below the spread of the stopped starts,
  # leaves several founders per mode that the polished climb joins
  theta <- c(1 + stats::qnorm(stats::ppoints(101), sd = 0.25),
             4 + stats::qnorm(stats::ppoints(61), sd = 0.25))
  kappa <- 20
  peaks <- vapply(c(1, 4), function(m) {
    stats::optimize(function(t) ref_vm_density(theta, kappa, t), m + c(-0.4, 0.4),
                    maximum = TRUE, tol = 1e-10)$maximum
  }, 0)
  cases <- list(list(tol = 0.5, merge = 0.5), list(tol = 1e-4, merge = 1e-6))
  for (case in cases) {
    label <- paste("tol", case$tol, "merge", case$merge)
    modes <- vm_modes(theta, kappa, tol = case$tol, merge = case$merge, threads = 1L)
    expect_identical(nrow(modes), 2L, label = label)
    expect_identical(modes$count, c(101L, 61L), label = label)
    expect_equal(modes$angle, peaks, tolerance = 1e-6, label = label)
    # and the observations, climbing again as new points, reach their clusters
    fit <- vm_meanshift(theta, kappa, tol = case$tol, merge = case$merge, threads = 1L)
    expect_identical(fit$cluster, rep(1:2, c(101, 61)), label = label)
    expect_identical(predict(fit, theta, threads = 1L), fit$cluster, label = label)
  }
})

test_that("repeated observations at a tiny bandwidth are one mode each", {
  # below 1e-8 radians the cosine of the merge radius rounds to 1, which
  # the dot product of a unit vector with itself may miss by a bit
  set.seed(22)
  x <- rvmf(50, c(0, 0, 1), 1)
  theta <- stats::runif(50, 0, 2 * pi)
  cases <- list(
    list(fit = function() vmf_meanshift(rbind(x, x), h = 1e-9, threads = 1L), new = rbind(x, x)),
    list(fit = function() vm_meanshift(c(theta, theta), kappa = 1e18, threads = 1L),
         new = c(theta, theta))
  )
  for (case in cases) {
    fit <- case$fit()
    expect_identical(nrow(fit$modes), 50L)
    expect_identical(fit$modes$count, rep(2L, 50))
    expect_identical(fit$cluster[1:50], fit$cluster[51:100])
    expect_identical(predict(fit, case$new, threads = 1L), fit$cluster)
  }
})

test_that("the Hessian at a single observation is -kappa times the density at any kappa", {
  # f(y) = C exp(kappa (y'x - 1)): along every tangent direction at x the
  # second derivative is -kappa f(x), however large kappa is
  cases <- expand.grid(kappa = c(30, 1e8, 1e12, 1e18), sphere = c(FALSE, TRUE))
  for (k in seq_len(nrow(cases))) {
    kappa <- cases$kappa[k]
    modes <- if (cases$sphere[k]) {
      vmf_modes(lonlat_to_unit(40, 25), h = 1 / sqrt(kappa), threads = 1L)
    } else {
      vm_modes(1, kappa, threads = 1L)
    }
    label <- paste("kappa", kappa, if (cases$sphere[k]) "on S^2" else "on the circle")
    expect_equal(drop(modes$hessian), rep(-kappa * modes$density, 1 + cases$sphere[k]),
                 tolerance = 1e-8, label = label)
    expect_true(modes$is_mode, label = label)
  }
})

test_that("the clustering of a well-separated mixture recovers its labels", {
  set.seed(16)
  mu <- rbind(c(1, 0, 0), c(0, 1, 0), c(0, 0, -1))
  labels <- rep(1:3, c(120, 90, 60))
  x <- do.call(rbind, lapply(1:3, function(k) rvmf(sum(labels == k), mu[k, ], 40)))
  fit <- vmf_meanshift(x, h = 0.12, threads = 2L)
  expect_s3_class(fit, "velmora_meanshift")
  crossed <- table(fit$cluster, labels)
  expect_identical(dim(crossed), c(3L, 3L))
  expect_identical(sum(apply(crossed, 1, max)), length(labels))
  expect_identical(nobs(fit), 270L)
  expect_identical(predict(fit), fit$cluster)
  # new points near each mean climb to their component's cluster
  near <- rbind(c(0.99, 0.1, 0), c(0.1, 0.99, 0), c(0, 0.1, -0.99))
  near <- near / sqrt(rowSums(near^2))
  expected <- vapply(1:3, function(k) as.integer(names(which.max(crossed[, k]))), 0L)
  expect_identical(predict(fit, near, threads = 1L), expected)
  frame <- as.data.frame(fit)
  expect_identical(nrow(frame), 270L)
  expect_identical(frame$cluster, fit$cluster)
  expect_equal(unit_to_lonlat(x), frame[c("lon", "lat")])
  expect_output(print(fit), "3 clusters")
  expect_output(print(summary(fit)), "Steps per point")
})

test_that("circular angles are clustered in their units", {
  skip_if_not_installed("circular")
  set.seed(17)
  radians <- c(rnorm(60, 0.5, 0.2), rnorm(40, 3, 0.3)) %% (2 * pi)
  compass <- circular::circular((90 - radians * 180 / pi) %% 360, units = "degrees",
                                template = "geographics")
  plain <- vm_meanshift(radians, kappa = 25, threads = 1L)
  fit <- vm_meanshift(compass, kappa = 25, threads = 1L)
  expect_identical(fit$cluster, plain$cluster)
  expect_equal(fit$modes$angle, (90 - plain$modes$angle * 180 / pi) %% 360, tolerance = 1e-9)
  # plain numbers are read as compass bearings, like the data
  expect_identical(predict(fit, fit$modes$angle), seq_len(nrow(fit$modes)))
  expect_equal(as.data.frame(fit)$angle, as.numeric(compass) %% 360, tolerance = 1e-9)
})

test_that("Ctrl-C stops a long clustering and leaves the session working", {
  skip_on_cran()
  skip_on_os("windows")
  skip_if_not_installed("callr")
  got <- interrupt_in_child(function() {
    set.seed(2)
    x <- rvmf(1e5, c(0, 0, 1), 2)   # each step is minutes of work on two threads
    function() vmf_meanshift(x, h = 0.05, threads = 2)
  }, after = 1.5)
  session <- got$session
  on.exit(session$close(), add = TRUE)
  expect_identical(got$result, "interrupted")
  again <- session$run(function() {
    Velmora::vm_meanshift(c(0.1, 0.2, 3, 3.1), kappa = 20, threads = 2)$cluster
  })
  expect_identical(again, c(1L, 1L, 2L, 2L))
})

# The level of the true density whose region holds p: a von Mises density
# (kappa0, mean 0) at the arc end a whose arc (-a, a) holds p, by integrate().
vm_true_level <- function(kappa0, p) {
  f <- function(t) exp(kappa0 * cos(t)) / (2 * pi * besselI(kappa0, 0))
  a <- stats::uniroot(function(a) stats::integrate(f, -a, a)$value - p, c(1e-6, pi),
                      tol = 1e-12)$root
  f(a)
}

test_that("a highest-density region holds its probability", {
  set.seed(18)
  kappa0 <- 2
  draws <- rvmf(4000, c(1, 0), kappa0)
  theta <- atan2(draws[, 2], draws[, 1])
  dens <- vm_density(theta, kappa = 60, n = 2048, threads = 2L)
  regions <- hdr(dens, prob = c(0.5, 0.9), threads = 2L)
  density_of <- function(t) ref_vm_density(theta, 60, t)
  f0 <- function(t) exp(kappa0 * cos(t)) / (2 * pi * besselI(kappa0, 0))
  for (k in 1:2) {
    p <- regions$prob[k]
    level <- regions$level[k]
    # the estimate's mass of its region, by numerical integration
    mass <- stats::integrate(function(t) {
      v <- density_of(t)
      v * (v >= level)
    }, -pi, pi, subdivisions = 2000, rel.tol = 1e-8)$value
    expect_equal(regions$mass[k], mass, tolerance = 2e-3)
    expect_equal(mass, p, tolerance = 0.03)
    # and the true density's mass of the region where it is above the level
    a <- acos(min(log(level * 2 * pi * besselI(kappa0, 0)) / kappa0, 1))
    expect_equal(stats::integrate(f0, -a, a)$value, p, tolerance = 0.03)
    # the level itself moves more in the flat tails
    expect_equal(level, vm_true_level(kappa0, p), tolerance = 0.1)
  }
  # the region is one arc about the mean
  expect_identical(nrow(regions$arcs), 2L)
  # on S^2 the true density's region is a cap of known probability
  set.seed(19)
  kappa0 <- 5
  x <- rvmf(3000, c(0, 0, 1), kappa0)
  map <- vmf_density(x, h = 0.12, n = c(181, 91), region = "sphere", threads = 2L)
  caps <- hdr(map, prob = c(0.5, 0.9), loo = TRUE, threads = 2L)
  log_c3 <- log(kappa0 / (4 * pi * sinh(kappa0)))
  for (k in 1:2) {
    t <- (log(caps$level[k]) - log_c3) / kappa0
    cap <- (1 - exp(-kappa0 * (1 - t))) / (1 - exp(-2 * kappa0))
    expect_equal(cap, caps$prob[k], tolerance = 0.03)
    # the estimate, smoother than the data, gives its region a little less
    expect_equal(caps$mass[k], caps$prob[k], tolerance = 0.06)
  }
})

test_that("leave-one-out levels come from the leave-one-out densities", {
  set.seed(20)
  theta <- c(rnorm(40, 1, 0.2), 4)
  dens <- vm_density(theta, kappa = 30, n = 256, threads = 1L)
  loo <- hdr(dens, prob = 0.9, loo = TRUE, threads = 1L)
  plain <- hdr(dens, prob = 0.9, threads = 1L)
  expect_equal(loo$level, stats::quantile(vm_loo(theta, 30, threads = 1L), 0.1, names = FALSE))
  expect_equal(plain$level, stats::quantile(ref_vm_density(theta, 30, theta), 0.1,
                                            names = FALSE), tolerance = 1e-12)
  expect_lt(loo$level, plain$level)
})

test_that("modes, clusterings and regions say what is wrong with their arguments", {
  set.seed(21)
  x <- rvmf(30, c(0, 0, 1), 5)
  theta <- stats::runif(30, 0, 2 * pi)
  fit <- vm_meanshift(theta, kappa = 5, threads = 1L)
  dens <- vm_density(theta, kappa = 5, n = 64)
  changed <- fit
  changed$cluster <- "a"
  cases <- list(
    list(quote(predict(changed)), "`cluster`"),
    list(quote(vmf_modes(x, h = -1)), "`h`"),
    list(quote(vmf_modes(x, h = 0.3, tol = 0)), "`tol`"),
    list(quote(vmf_modes(x, h = 0.3, merge = "a")), "`merge`"),
    list(quote(vmf_modes(x, h = 0.3, max_iter = 0)), "`max_iter`"),
    list(quote(vmf_modes(x, h = 0.3, subsample = 31)), "`subsample`"),
    list(quote(vmf_modes(x, h = 0.3, subsample = 3, starts = x)), "`subsample`"),
    list(quote(vmf_modes(x, h = 0.3, starts = c(1, 0))), "`starts`"),
    list(quote(vm_modes(theta, kappa = 5, starts = "north")), "`starts`"),
    list(quote(vm_meanshift(theta, kappa = NA)), "`kappa`"),
    list(quote(vmf_meanshift(theta, h = 0.2)), "`x`"),
    list(quote(predict(fit, newdata = list(1))), "`newdata`"),
    list(quote(print(fit, digts = 3)), "`digts`"),
    list(quote(hdr(fit)), "`object`"),
    list(quote(hdr(dens, prob = c(0.5, 1))), "`prob`"),
    list(quote(hdr(dens, loo = NA)), "`loo`")
  )
  for (case in cases) {
    e <- caught(eval(case[[1]]))
    expect_s3_class(e, "velmora_error_argument")
    expect_match(conditionMessage(e), case[[2]], fixed = TRUE, label = deparse(case[[1]]))
  }
  on_s3 <- vmf_meanshift(rvmf(20, c(0, 0, 0, 1), 5), h = 0.5, threads = 1L)
  expect_s3_class(caught(plot(on_s3)), "velmora_error_unsupported")
})
