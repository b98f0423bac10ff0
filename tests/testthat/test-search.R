# The bandwidth search: its selection against the maximiser of the
# criterion written out in plain R (helper-criteria.R), on the whole sample
# and through a subsample, and the passes it makes.

# The maximiser over [lower, upper] of crit(v), searched on log v: a grid of
# 60 points (more for a huge interval), then optimize() between the best
# one's neighbours (or the end itself, when the criterion is highest there).
plain_best <- function(crit, lower, upper, step = 0.25, least = 60) {
  # a huge interval gets a grid no coarser than `step` in log v
  count <- max(least, ceiling((log(upper) - log(lower)) / step))
  lv <- seq(log(lower), log(upper), length.out = count)
  values <- vapply(exp(lv), crit, 0)
  b <- which.max(values)
  bracket <- lv[c(max(b - 1, 1), min(b + 1, count))]
  opt <- stats::optimize(function(l) crit(exp(l)), bracket, maximum = TRUE, tol = 1e-11)
  if (values[b] >= opt$objective) return(exp(lv[b]))
  exp(opt$maximum)
}

with_subsample <- function(least, expr) {
  old <- options(Velmora.subsample_size = least)
  on.exit(options(old))
  expr
}

# Two points close together for every one of 30 angles: the criterion has
# a maximum near kappa = 13 and a higher one near 3e5, where each point's
# twin is its kernel's only neighbour; a subsample keeps few twins.
twin_angles <- function() {
  set.seed(4)
  centres <- rvmf(30, c(1, 0), 3)
  rep(atan2(centres[, 2], centres[, 1]), each = 2) + stats::rnorm(60, 0, 1e-3)
}

# Runs a selector (vm_* for two columns, vmf_* otherwise) on each case,
# whole and from a subsample, and compares its selection with the optimum
# of `plain(x, kappa)` (maximised, or with sign = -1 minimised), its
# criterion `field` with the plain criterion there, and its flags; a case
# may give the search's `grid`. A selection at an end warns as one.
expect_plain_optimum <- function(cases, selectors, plain, field, sign) {
  for (case in cases) {
    sphere <- ncol(case$x) > 2
    to_kappa <- if (sphere) function(h) 1 / h^2 else identity
    crit <- function(v) sign * plain(case$x, to_kappa(v))
    best <- plain_best(crit, case$lower, case$upper)
    select <- if (sphere) selectors$sphere else selectors$circle
    grid <- if (is.null(case$grid)) 10 else case$grid
    for (least in c(Inf, 15)) {
      label <- paste(case$label, if (is.finite(least)) "(subsample)" else "(whole)")
      kinds <- warnings_caught(
        sel <- with_subsample(least, select(case$x, lower = case$lower, upper = case$upper,
                                            grid = grid, threads = 2))
      )$kinds
      expect_equal(sel$bw, best, tolerance = 1e-6, label = label)
      expect_equal(sign * sel[[field]], crit(sel$bw), tolerance = 1e-10, label = label)
      expect_true(all(sign * sel$curve[[field]] <= sign * sel[[field]] + 1e-12), label = label)
      expect_identical(sel$at_boundary, isTRUE(case$edge), label = label)
      expect_identical(any(kinds %in% c("velmora_warning_boundary",
                                        "velmora_warning_repeated_points")),
                       isTRUE(case$edge), label = label)
      expect_identical(is.null(sel$subsample), !is.finite(least), label = label)
    }
  }
}

circle_points <- function(a) cbind(cos(a), sin(a))

test_that("the selection is the plain criterion's maximiser, whole and from a subsample", {
  set.seed(110)
  theta <- c(stats::rnorm(150, 1, 0.4), stats::rnorm(100, 3.5, 0.8)) %% (2 * pi)
  cases <- list(
    list(label = "circle", x = circle_points(theta), lower = 0.1, upper = 1000),
    list(label = "S^2", x = rbind(rvmf(150, c(0, 0, 1), 30), rvmf(100, c(1, 0, 0), 4)),
         lower = 0.01, upper = 2),
    list(label = "S^9", x = rvmf(200, c(1, numeric(9)), 40), lower = 0.01, upper = 2),
    list(label = "two maxima", x = circle_points(twin_angles()), lower = 0.1, upper = 1e7),
    list(label = "at the wide end", x = circle_points(stats::runif(200, 0, 2 * pi)), lower = 5,
         upper = 50, edge = TRUE),
    list(label = "at the narrow end", x = rvmf(250, c(0, 1, 0), 400), lower = 0.07, upper = 1,
         edge = TRUE)
  )
  expect_plain_optimum(cases, list(circle = vm_bw_lcv, sphere = vmf_bw_lcv), plain_lcv, "lcv", 1)
})

test_that("the least-squares selection is the plain criterion's minimiser", {
  set.seed(111)
  theta <- c(stats::rnorm(120, 1, 0.4), stats::rnorm(80, 3.5, 0.8)) %% (2 * pi)
  cases <- list(
    list(label = "circle", x = circle_points(theta), lower = 0.1, upper = 1000),
    list(label = "S^2", x = rbind(rvmf(120, c(0, 0, 1), 30), rvmf(80, c(1, 0, 0), 4)),
         lower = 0.01, upper = 2),
    list(label = "S^9", x = rvmf(150, c(1, numeric(9)), 40), lower = 0.03, upper = 2),
    list(label = "at an end", x = rvmf(150, c(0, 1, 0), 10), lower = 0.5, upper = 1, edge = TRUE)
  )
  expect_plain_optimum(cases, list(circle = vm_bw_lscv, sphere = vmf_bw_lscv), plain_lscv,
                       "lscv", -1)
})

# The likelihood criterion where the kernel is flat to rounding (a
# concentration below 1e-12, from bandwidths up to 1e300): the uniform
# density's, to within about the concentration.
plain_lcv_wide <- function(x, kappa) {
  d <- ncol(x)
  if (kappa < 1e-12) return(lgamma(d / 2) - log(2) - (d / 2) * log(pi))
  plain_lcv(x, kappa)
}

test_that("the likelihood search holds on huge intervals and in many dimensions", {
  set.seed(116)
  theta <- c(stats::rnorm(150, 1, 0.4), stats::rnorm(100, 3.5, 0.8)) %% (2 * pi)
  s2 <- rbind(rvmf(100, c(0, 0, 1), 30), rvmf(50, c(1, 0, 0), 4))
  two <- function(d, n, kappa) {
    rbind(rvmf(n / 2, c(1, numeric(d - 1)), kappa), rvmf(n / 2, c(numeric(d - 1), 1), kappa))
  }
  cases <- list(
    # a grid of three over [1e-50, 1e6] has only flat stretches and the far end
    list(label = "circle, a flat stretch", x = circle_points(theta), lower = 1e-50,
         upper = 1e6, grid = 3),
    list(label = "circle, up to 1e308", x = circle_points(theta), lower = 0.1, upper = 1e308,
         grid = 3),
    list(label = "S^2, up to h = 1e200", x = s2, lower = 0.01, upper = 1e200),
    list(label = "S^2, up to h = 1e300", x = s2, lower = 0.01, upper = 1e300, grid = 3),
    list(label = "S^19", x = two(20, 150, 60), lower = 0.01, upper = 2),
    list(label = "S^49", x = two(50, 200, 150), lower = 0.01, upper = 2)
  )
  expect_plain_optimum(cases, list(circle = vm_bw_lcv, sphere = vmf_bw_lcv), plain_lcv_wide,
                       "lcv", 1)
})

test_that("the least-squares search brackets its minimum and reports the ends", {
  set.seed(2)
  # on S^19 the criterion falls by orders of magnitude between grid points
  # (from 1e6 to -8e3 around a minimum of -2.8e4), which no cubic through
  # the raw values follows
  s19 <- rvmf(150, c(1, rep(0, 19)), 40)
  set.seed(117)
  s49 <- rbind(rvmf(100, c(1, numeric(49)), 200), rvmf(100, c(numeric(49), 1), 120))
  set.seed(1)
  # a tight cluster and a wide one on the circle: the minimum lies near
  # kappa = 33600, above the default upper end
  theta <- c(stats::rnorm(50, 1, 0.01), stats::rnorm(50, 4, 0.5)) %% (2 * pi)
  cluster <- rvmf(100, c(0, 0, 1), 3000)
  cases <- list(
    list(label = "S^19", x = s19, lower = 0.01, upper = 2),
    list(label = "S^49", x = s49, lower = 0.01, upper = 2),
    list(label = "circle, the upper end", x = circle_points(theta), lower = 0.1, upper = 1000,
         edge = TRUE),
    list(label = "circle, a wider interval", x = circle_points(theta), lower = 0.1,
         upper = 4e4),
    list(label = "S^2, the lower end", x = cluster, lower = 0.05, upper = 2, edge = TRUE)
  )
  expect_plain_optimum(cases, list(circle = vm_bw_lscv, sphere = vmf_bw_lscv), plain_lscv,
                       "lscv", -1)
})

# The passes over all n points that `expr` makes, counted by the size of the
# leave-one-out sums asked for: c(kernel, moments, square).
passes_over <- function(n, expr) {
  counts <- c(kernel = 0, moments = 0, square = 0)
  ns <- asNamespace("Velmora")
  suppressMessages(trace("loo_sums", where = ns, print = FALSE, tracer = function() {
    frame <- parent.frame()
    if (ncol(frame$x) == n) counts[frame$kind] <<- counts[frame$kind] + 1
  }))
  on.exit(suppressMessages(untrace("loo_sums", where = ns)))
  force(expr)
  counts
}

test_that("a large sample is searched in a handful of passes", {
  set.seed(112)
  n <- 3000
  x <- rbind(rvmf(n / 2, c(0, 0, 1), 20), rvmf(n / 2, c(1, 0, 0), 5))
  theta <- c(stats::rnorm(n / 2, 1, 0.4), stats::rnorm(n / 2, 3.5, 0.8)) %% (2 * pi)
  for (call in list(quote(vmf_bw_lcv(x, threads = 2)), quote(vm_bw_lcv(theta, threads = 2)))) {
    counts <- with_subsample(150, passes_over(n, sel <- eval(call)))
    label <- deparse(call)
    # a pass of the moments for each Newton step, and at most one of the
    # value alone at the end
    expect_lte(counts[["moments"]], 3, label = label)
    expect_lte(counts[["kernel"]], 1, label = label)
    expect_identical(nrow(sel$curve), as.integer(sum(counts)), label = label)
    # the whole search, as a check, ends at the same maximum
    whole <- eval(call)
    expect_equal(sel$bw, whole$bw, tolerance = 1e-6, label = label)
    expect_gt(length(whole$curve$bw), 10)
  }
  counts <- with_subsample(150, passes_over(n, sel <- vmf_bw_lscv(x, threads = 2)))
  expect_lte(counts[["square"]], 9)
  expect_identical(counts[["square"]], counts[["kernel"]])
})

test_that("the subsample leaves the session's random numbers alone", {
  x <- rvmf(400, c(0, 0, 1), 10)
  seed <- .Random.seed
  with_subsample(50, vmf_bw_lcv(x, threads = 1))
  expect_identical(.Random.seed, seed)
})

test_that("the observations a subsample takes are spread over the sample, the same for the same n", {
  # m of n, for the sizes a search takes (the subsample, the 256 whose terms
  # estimate the criterion): distinct rows, each tenth of the sample's order
  # holding a tenth of them give or take two, no gap between neighbours (or
  # an end) wider than twice the even spacing n / m, whatever the data and
  # the session's random numbers
  for (case in list(c(600, 100), c(600, 256), c(1000, 256), c(12345, 2500), c(50000, 2500),
                    c(257, 256), c(256, 256))) {
    n <- case[1]
    m <- case[2]
    label <- paste(m, "of", n)
    seed <- .Random.seed
    rows <- subsample_columns(n, m)
    expect_identical(.Random.seed, seed)
    expect_length(rows, m)
    expect_true(all(diff(rows) > 0) && rows[1] >= 1 && rows[m] <= n, label = label)
    expect_lte(max(abs(tabulate(ceiling(rows / n * 10), 10) - m / 10)), 2, label = label)
    expect_lte(max(diff(c(0, rows, n + 1))), 2 * n / m, label = label)
    expect_identical(subsample_columns(n, m), rows, label = label)
  }
})

test_that("a search through a subsample records it and the grid's estimate", {
  set.seed(114)
  x <- rbind(rvmf(300, c(0, 0, 1), 20), rvmf(300, c(1, 0, 0), 5))
  # a twentieth of the sample, but at least the least size, from four times
  # the least on; the sizes the selections record
  theta <- stats::rnorm(3000, 1, 0.5)
  sizes <- list(c(n = 399, m = NA), c(n = 400, m = 100), c(n = 600, m = 100), c(n = 3000, m = 150))
  for (size in sizes) {
    got <- with_subsample(100, vm_bw_lcv(theta[seq_len(size[["n"]])], grid = 4, threads = 2))
    expect_identical(got$subsample$n, if (!is.na(size[["m"]])) as.integer(size[["m"]]),
                     label = paste("n =", size[["n"]]))
  }
  sel <- with_subsample(100, vmf_bw_lcv(x, grid = 8, threads = 2))
  # the subsample's own search, its values moved by (600 / 100)^(1 / 6),
  # each the criterion of those 100 observations alone
  expect_identical(sel$subsample$n, 100L)
  expect_equal(sel$subsample$factor, (100 / 600)^(1 / 6), tolerance = 1e-14)
  expect_gte(nrow(sel$subsample$curve), 8)
  sub <- x[subsample_columns(600, 100), ]
  at <- sel$subsample$curve$bw[3]
  expect_equal(sel$subsample$curve$lcv[3], plain_lcv(sub, 1 / at^2), tolerance = 1e-12)
  # the estimate on the grid from 256 points' terms, each from all 600
  expect_identical(sel$estimate$n, 256L)
  grid <- exp(seq(log(0.01), log(2), length.out = 8))
  expect_equal(sel$estimate$curve$bw, c(0.01, grid[2:7], 2), tolerance = 1e-15)
  rows <- subsample_columns(600, 256)
  h <- sel$estimate$curve$bw[4]
  terms <- ref_loo_log(x, 1 / h^2)[rows]
  expect_equal(sel$estimate$curve$lcv[4], mean(terms), tolerance = 1e-12)
  pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_silent(plot(sel))
  # the least-squares estimate is the mean of the chosen points' terms
  ls <- with_subsample(100, vmf_bw_lscv(x, grid = 8, threads = 2))
  kappa <- 1 / ls$estimate$curve$bw[5]^2
  expect_equal(ls$estimate$curve$lscv[5], mean(plain_lscv_terms(x, kappa, rows)),
               tolerance = 1e-10)
  expect_silent(plot(ls))
})

test_that("a maximum inside the interval that repeated points make is warned of", {
  set.seed(11)
  # times of day rounded to quarter hours, and directions whose latitude
  # and longitude are rounded to 0.06 radians: the criterion's highest
  # maximum is a kernel narrower than the spacing of the distinct values
  hours <- c(stats::rnorm(500, 8, 0.7), stats::rnorm(500, 18, 1.4)) %% 24
  theta <- 2 * pi * round(hours * 4) / 4 / 24
  set.seed(12)
  x <- rvmf(1000, c(1, 0, 0), 200)
  lat <- round(asin(x[, 3]) / 0.06) * 0.06
  lon <- round(atan2(x[, 2], x[, 1]) / 0.06) * 0.06
  heaped <- cbind(cos(lat) * cos(lon), cos(lat) * sin(lon), sin(lat))
  cases <- list(
    list(label = "quarter hours", x = circle_points(theta), lower = 0.1, upper = 1e5,
         distinct = length(unique(theta))),
    list(label = "rounded directions", x = heaped, lower = 1e-4, upper = 2,
         distinct = nrow(unique(round(heaped, 12))))
  )
  for (case in cases) {
    sphere <- ncol(case$x) > 2
    crit <- function(v) plain_lcv(case$x, if (sphere) 1 / v^2 else v)
    best <- plain_best(crit, case$lower, case$upper)
    select <- if (sphere) vmf_bw_lcv else vm_bw_lcv
    seen <- warnings_caught(sel <- select(case$x, lower = case$lower, upper = case$upper,
                                          threads = 2))
    kinds <- seen$kinds
    w <- seen$messages
    expect_equal(sel$bw, best, tolerance = 1e-6, label = case$label)
    expect_false(sel$at_boundary, label = case$label)
    expect_identical(kinds, "velmora_warning_repeated_points", label = case$label)
    expect_match(w, paste0("narrower than the typical spacing .* of the data's ", case$distinct,
                           " distinct values, because ", 1000 - case$distinct, " of the 1000"),
                 label = case$label)
    expect_match(w, "jitter the repeated points", label = case$label)
  }
  # a few exact repeats in continuous data leave the selection alone, unwarned
  set.seed(13)
  theta <- stats::rnorm(500, 1, 0.5)
  theta[1:5] <- theta[6:10]
  expect_silent(sel <- vm_bw_lcv(theta, threads = 2))
  expect_identical(sel$repeated, 5L)
  # nor does one repeat in five or more dimensions, where continuous data
  # select kernels narrower than their nearest neighbours' distances
  set.seed(14)
  x <- rvmf(400, c(1, rep(0, 5)), 50)
  x[2, ] <- x[1, ]
  for (select in list(vmf_bw_lcv, vmf_bw_lscv)) {
    expect_silent(sel <- select(x, threads = 2))
    expect_identical(sel$repeated, 1L)
  }
  # nor in many dimensions, where every distinct point's nearest neighbour
  # lies beyond the kernel's width at the selection of the data without
  # their repeats as well (each case one point repeated), whole and from a
  # subsample
  for (d in c(5, 10, 20)) {
    set.seed(d)
    x <- rvmf(200, c(1, rep(0, d - 1)), 10)
    for (least in c(Inf, 40)) {
      expect_silent(sel <- with_subsample(least, vmf_bw_lcv(rbind(x, x[1, ]), threads = 2)))
      expect_identical(sel$repeated, 1L)
      expect_identical(is.null(sel$subsample), !is.finite(least))
    }
  }
  # while the heaped directions above still warn from a subsample
  expect_warning(with_subsample(100, vmf_bw_lcv(heaped, lower = 1e-4, threads = 2)),
                 class = "velmora_warning_repeated_points")
  # and one observation in ten repeated in ten dimensions, where the
  # distinct values alone choose a kernel narrower than their spacing too
  set.seed(10)
  x <- rvmf(200, c(1, rep(0, 9)), 10)
  x <- rbind(x, x[1:20, ])
  for (least in c(Inf, 40)) {
    expect_silent(sel <- with_subsample(least, vmf_bw_lcv(x, threads = 2)))
    expect_identical(sel$repeated, 20L)
  }
})

test_that("a higher maximum that close pairs make is found from a subsample", {
  # 10,000 angles, of which 80 % (and in the milder case 60 %) are pairs
  # measured twice with an error of 1e-9: each twin is its kernel's only
  # neighbour where the kernel is narrow, which makes the highest maximum
  # there, while the subsample (a twentieth) keeps few whole pairs; the
  # reference is the fine grid and optimize() of the mean log leave-one-out
  # density
  twins <- function(share, seed) {
    set.seed(seed)
    m <- round(10000 * share / 2)
    base <- stats::runif(10000 - m, 0, 2 * pi)
    c(base, base[1:m] + stats::rnorm(m, 0, 1e-9)) %% (2 * pi)
  }
  for (case in list(c(0.8, 1), c(0.6, 1))) {
    theta <- twins(case[1], case[2])
    crit <- function(k) mean(vm_loo(theta, k, log = TRUE, threads = 2))
    best <- plain_best(crit, 0.1, 1e8, step = 0.5, least = 0)
    sel <- vm_bw_lcv(theta, lower = 0.1, upper = 1e8, threads = 2)
    label <- paste(100 * case[1], "% pairs")
    expect_false(is.null(sel$subsample), label = label)
    expect_equal(sel$bw, best, tolerance = 1e-6, label = label)
    expect_gt(sel$bw, 1e5)
  }
})

test_that("in a large sample the repeats' part in an end is told in a pass or two", {
  # every reading taken twice: the criterion grows without bound as the
  # kernel narrows, and without the repeats has its maximum inside; whether
  # it leaves the end is asked of the 300 distinct points at the end alone
  set.seed(118)
  theta <- rep(stats::rnorm(300, 2, 0.5), each = 2) %% (2 * pi)
  x <- rvmf(300, c(0, 0, 1), 20)[rep(1:300, each = 2), ]
  calls <- list(quote(vm_bw_lcv(theta, upper = 1e6, threads = 2)),
                quote(vmf_bw_lcv(x, lower = 1e-3, threads = 2)),
                quote(vm_bw_lscv(theta, upper = 1e6, threads = 2)))
  for (call in calls) {
    label <- deparse(call)
    w <- warnings_of(counts <- with_subsample(50, passes_over(300, sel <- eval(call))))
    expect_true(sel$at_boundary, label = label)
    expect_length(w, 1)
    expect_match(w, "because 300 of the 600 observations repeat others exactly.*without them",
                 label = label)
    # one pass of the slopes, or the values at the end and just inside it
    expect_lte(sum(counts), if (grepl("lscv", label)) 4 else 1, label = label)
  }
})

test_that("the default interval's narrow end moves with the sample size", {
  # at n = 20,000 the optimal concentration of these angles is near 1190,
  # above 1000, and inside the default's upper end 1000 * 2^(2/5); on one
  # thread, since the search stops within 1e-6 of the maximum and the last
  # bits of a team's sums could move it past
  set.seed(21)
  theta <- stats::rnorm(20000, 1, 0.17) %% (2 * pi)
  crit <- function(lk) mean(vm_loo(theta, exp(lk), log = TRUE, threads = 1))
  best <- exp(stats::optimize(crit, log(c(300, 1000 * 2^0.4)), maximum = TRUE,
                              tol = 1e-10)$maximum)
  expect_length(warnings_of(sel <- vm_bw_lcv(theta, threads = 1)), 0)
  expect_gt(best, 1000)
  expect_equal(sel$bw, best, tolerance = 1e-6)
  expect_false(sel$at_boundary)
})

test_that("repeated points a subsample misses still decide the warning", {
  set.seed(115)
  # directions rounded to whole degrees, each reading taken twice
  theta <- rep(round(stats::rnorm(300, 200, 20)), each = 2) * pi / 180
  w <- warnings_of(sel <- with_subsample(100, vm_bw_lcv(theta, upper = 1e5, threads = 2)))
  expect_length(w, 1)
  expect_match(w, paste("largest at the upper end .*because", sum(duplicated(theta)),
                        "of the 600 observations repeat"))
  expect_identical(sel$bw, 1e5)
  expect_true(sel$at_boundary)
  # the same without the repeats: a maximum inside, no warning
  expect_silent(with_subsample(100, vm_bw_lcv(unique(theta), upper = 1e5, threads = 2)))
})
