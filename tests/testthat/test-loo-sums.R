test_that("worked examples give their closed forms", {
  e1 <- exp(-1)
  e2 <- exp(-2)
  three <- cbind(c(1, 0), c(0, 1), c(-1, 0))
  cases <- list(
    list(vm_call(three, 1, 1), c(e1 + e2, 2 * e1, e1 + e2)),
    list(vmf_call(three, 1, 1), c(e1 + e2, 2 * e1, e1 + e2)),
    # d = 0: every pair value is exp(-c).
    list(vm_call(matrix(0, 0, 3), 1, 1), rep(2 * e1, 3)),
    # sums of exactly 3 times the reciprocal of the divisor, not 3 / 10
    list(vm_call(matrix(1, 1, 4), 2, 10), rep(3 * (1 / 10), 4)),
    # the concentration for h = 0.1 is 1 / (0.1 * 0.1) = 99.99999999999999
    list(vmf_call(matrix(0, 0, 2), 0.1, 1), rep(exp(-99.99999999999999), 2)),
    list(vm_call(matrix(0, 2, 0), 1, 1), numeric(0)),
    list(vm_call(matrix(0.5, 2, 1), 1, 3), 0),
    # n = 1 with divisor 0: 0 * Inf
    list(vm_call(matrix(0.5, 2, 1), 1, 0), NaN),
    # divisor 0: positive sums become Inf, sums that underflowed to 0 NaN
    list(vm_call(cbind(c(1, 0), c(1, 0), c(-1, 0)), 1000, 0), c(Inf, Inf, NaN))
  )
  for (case in cases) expect_identical(case[[1]], case[[2]])
  expect_identical(vm_call(three, 1, 1)[2], 2 * e1)
  expect_false(identical(vmf_call(matrix(0, 0, 2), 0.1, 1)[1], exp(-100)))
  # n = 1: the zero takes the sign of the factor
  expect_identical(1 / vmf_call(matrix(0.5, 2, 1), 1, -2), -Inf)
})

test_that("one thread equals the plain-R reference bit for bit", {
  set.seed(20261220)
  # d = 5 and 64 take the lane-wise inner products, four columns at a time
  shapes <- expand.grid(d = c(1, 2, 3, 5, 64), n = c(2, 17, 40))
  for (s in seq_len(nrow(shapes))) {
    d <- shapes$d[s]
    n <- shapes$n[s]
    unit <- random_units(d, n)
    raw <- matrix(rnorm(d * n, sd = 2), d, n)   # not unit vectors: no checks
    expect_identical(vm_call(unit, 3.7, 2.9), ref_vm(unit, 3.7, 2.9))
    expect_identical(vmf_call(unit, 0.35, 1.3), ref_vmf(unit, 0.35, 1.3))
    expect_identical(vm_call(raw, -0.8, 7), ref_vm(raw, -0.8, 7))
    expect_identical(vmf_call(raw, 1.9, 0.25), ref_vmf(raw, 1.9, 0.25))
    # concentrations at which distant pairs' exp arguments fall below -745.2,
    # where the kernels give exp's exact zero directly
    expect_identical(vm_call(unit, 900, 2.9), ref_vm(unit, 900, 2.9))
    expect_identical(vmf_call(unit, 0.02, 1.3), ref_vmf(unit, 0.02, 1.3))
  }
})

test_that("a kernel term is exactly zero only where its exact value rounds to zero", {
  # exp(a) is below half the smallest subnormal, 2^-1075, and rounds to
  # zero, exactly when a < -1075 log 2 (about -745.133); above that it
  # rounds to the multiple of 2^-1074 nearest 2^-1074 exp(a + 1074 log 2),
  # an exp in the normal range. Two points of one coordinate, 1 and
  # 1 + a / 512, at concentration 512 (where the kernels may cut a term
  # short to zero) and a a multiple of 2^-20: each sum is the single term
  # exp(a), its argument exact; in the leave-one-out sums and in a tile.
  edge <- -1075 * log(2)
  step <- 2^-20
  below <- round(c(edge - 10^seq(-5, 2.4, length.out = 60)) / step) * step
  above <- round(c(edge + 10^seq(-5, log10(20), length.out = 60)) / step) * step
  term <- function(a) {
    x <- matrix(c(1, 1 + a / 512), 1)
    got <- vm_call(x, 512, 1)
    expect_identical(got[1], got[2])
    expect_identical(cross_call(x[, 1, drop = FALSE], x[, 2, drop = FALSE], 512)$rows, got[1])
    got[1]
  }
  expect_identical(vapply(below, term, 0), numeric(length(below)))
  got <- vapply(above, term, 0)
  expect_true(all(got > 0))
  expect_lte(max(abs(got / 2^-1074 - exp(above + 1074 * log(2)))), 0.5 + 1e-3)
  # a pair whose only term is subnormal (exp(-720)) keeps it exactly
  pair <- cbind(c(1, 0), c(cos(2), sin(2)))
  kappa <- 720 / (1 - cos(2))
  expect_identical(vm_call(pair, kappa, 1), ref_vm(pair, kappa, 1))
  expect_gt(vm_call(pair, kappa, 1)[1], 0)
  # kernel sums whose every term is such a zero, or a NaN that stays NaN
  x <- cbind(c(1, 0), c(-1, 0), c(NaN, 0))
  expect_identical(vm_call(x[, 1:2], 400, 1), c(0, 0))
  expect_true(all(is.nan(vm_call(x, 400, 1))))
})

test_that("threads below 1 run as one thread, larger teams agree to 1e-13", {
  set.seed(7)
  # enough pairs that the team is not cut down to the work
  x <- random_units(3, 3000)
  one <- vmf_call(x, 0.3, 1, 1L)
  for (t in list(0L, -5L, NA_integer_, NA, -.Machine$integer.max)) {
    expect_identical(vmf_call(x, 0.3, 1, t), one)
  }
  # A huge request is capped at the processors: no crash, same values.
  for (t in list(2L, 7L, 1e6, .Machine$integer.max)) {
    expect_equal(vmf_call(x, 0.3, 1, t), one, tolerance = 1e-13)
    expect_equal(vm_call(x, 5, 3, t), vm_call(x, 5, 3, 1L), tolerance = 1e-13)
  }
})

test_that("a NaN anywhere makes every sum NaN", {
  x <- random_units(3, 6)
  x[2, 4] <- NaN
  expect_true(all(is.nan(vm_call(x, 2, 1))))
  expect_true(all(is.nan(vmf_call(x, 0.5, 1, 3L))))
})

test_that("large concentrations never overflow on unit vectors", {
  set.seed(3)
  x <- random_units(3, 50)
  s <- vmf_call(x, 1e-4, 1)
  expect_true(all(is.finite(s)) && all(s >= 0))
})

test_that("every vector version of the inner products gives the same bits", {
  skip_on_cran()
  skip_if_not_installed("callr")
  lib <- dirname(system.file(package = "Velmora"))
  set.seed(77)
  x <- random_units(37, 45)
  y <- random_units(37, 21)
  ina <- rep(1:3, 15)
  run <- function(version) {
    callr::r(function(lib, x, y, ina) {
      library(Velmora, lib.loc = lib)
      ns <- asNamespace("Velmora")
      list(loo = ns$vm_kernel_cpp(x, 2.5, 1, 1L),
           cross = ns$tile_sums_cpp(x, y, "kernel", 2.5, NULL, NULL, 1L),
           square = ns$tile_sums_cpp(x, y, "square", 6, NULL, NULL, 1L),
           da = ns$kernel_da_cpp(y, x, ina, c(3, 5, 9), c(0, 1, 2), 1L))
    }, list(lib = lib, x = x, y = y, ina = ina), env = c(callr::rcmd_safe_env(), VELMORA_VECTOR = version))
  }
  widest <- run("")
  expect_identical(widest$loo, ref_vm(x, 2.5, 1))
  expect_identical(list(rows = as.vector(widest$cross$rows), cols = as.vector(widest$cross$cols)),
                   ref_cross(x, y, 2.5))
  expect_identical(widest$da, ref_kernel_da(y, x, ina, c(3, 5, 9), c(0, 1, 2)))
  for (version in c("avx2", "none")) expect_identical(run(version), widest, label = version)
})

test_that("the vector exp replicas give the C library's exp bit for bit", {
  # every replica this processor can run, on the load-time set (every
  # table entry at the centre and edges of its interval, every special
  # path and its boundaries) and on 1e8 pseudo-random arguments over
  # [-1000, 600], with and without the exact-zero cut
  count <- as.numeric(Sys.getenv("VELMORA_EXP_CHECK_COUNT", "1e8"))
  check <- exp_check_cpp(count, 20261221)
  expect_true(check$active %in% c("avx512", "avx2", "scalar"))
  expect_true(all(check$checks$compared >= count))
  expect_identical(check$checks$mismatches, numeric(length(check$checks$version)))
  # the version in use passed its own check, or none was usable
  expect_true(check$active == "scalar" || check$active %in% check$checks$version)
  expect_error(exp_check_cpp(NaN, 1), "count must lie in 0..1e12")
})

test_that("Ctrl-C stops a long check of the vector exp within a second or two", {
  skip_on_cran()
  skip_on_os("windows")
  skip_if_not_installed("callr")
  skip_if(length(exp_check_cpp(0, 1)$checks$version) == 0, "no vector exp to check here")
  got <- interrupt_in_child(function() {
    function() Velmora:::exp_check_cpp(1e12, 1)   # days of work
  }, after = 1)
  session <- got$session
  on.exit(session$close(), add = TRUE)
  expect_identical(got$result, "interrupted")
  expect_lt(got$latency, 2.5)
  # the session lives on, and its next check is right
  again <- session$run(function() Velmora:::exp_check_cpp(1e5, 1))
  expect_identical(again$checks$mismatches, numeric(length(again$checks$version)))
})

test_that("every vector exp gives the C library's subnormal results and the zeros below", {
  skip_on_cran()
  skip_if_not_installed("callr")
  lib <- dirname(system.file(package = "Velmora"))
  # Points a of one coordinate against the point 1 at concentration 1: each
  # row sum is the single value exp(a - 1), and a - 1 is exact here. The
  # subnormal results every 2^-16, the low path and the zeros every 2^-8,
  # and the edges of the subnormal range (the smallest normal result, the
  # smallest subnormal, the last argument that does not round to zero) in
  # steps of one ulp.
  sweep_in_child <- function(lib, version) {
    callr::r(function(lib) {
      library(Velmora, lib.loc = lib)
      ns <- asNamespace("Velmora")
      edge <- c(-1022, -1074, -1075) * log(2)
      ulp <- 2^-43
      arg <- c(seq(-746, -708, by = 2^-16), seq(-1030, -500, by = 2^-8),
               outer(-300:300 * ulp, edge, `+`), -Inf)
      a <- matrix(1 + arg, 1)
      got <- as.vector(ns$tile_sums_cpp(a, matrix(1, 1, 1), "kernel", 1, NULL, NULL, 1L)$rows)
      want <- exp((a[1, ] * 1 - 1) * 1)
      list(active = ns$exp_check_cpp(0, 1), args = length(arg), subnormal = sum(want > 0 & want < 2^-1022),
           mismatches = sum(got != want | is.na(got)), first = arg[which(got != want)[1]])
    }, list(lib = lib), env = c(callr::rcmd_safe_env(), VELMORA_VECTOR = version))
  }
  for (version in c("", "avx2", "none")) {
    got <- sweep_in_child(lib, version)
    # the replica meant for the setting is the one that ran
    runs <- got$active$checks$version
    runs <- switch(version, avx2 = intersect(runs, "avx2"), none = character(0), runs)
    expect_identical(got$active$active, c(runs, "scalar")[1], label = paste("version", version))
    expect_gt(got$subnormal, 2e6)
    expect_identical(got$mismatches, 0L, label = paste("mismatches of", got$active$active))
  }
})

test_that("kernels on the vector exp equal the plain-R reference across exp's paths", {
  # concentrations whose arguments reach exp's special paths (below -512
  # and below -745.2) and tiny arguments (near-identical points)
  set.seed(91)
  x <- random_units(3, 37)
  x[, 2] <- x[, 1]
  x[, 3] <- x[, 1] + c(1e-9, 0, 0)
  for (kappa in c(1e-20, 0.5, 30, 300, 600)) {
    expect_identical(vm_call(x, kappa, 1), ref_vm(x, kappa, 1), label = paste("kappa", kappa))
  }
  y <- random_units(3, 19)
  ina <- rep(1:2, length.out = 37)
  expect_identical(da_call(y, x, ina, c(300, 0.5), c(0, 0)),
                   ref_kernel_da(y, x, ina, c(300, 0.5), c(0, 0)))
})

test_that("one pass for many concentrations gives each one's own sums", {
  set.seed(5)
  for (d in c(1, 5, 64)) {
    x <- random_units(d, 37)
    cs <- c(0.5, 4, 30, 900)
    many <- loo_call(x, cs, 1L)
    expect_identical(dim(many), c(37L, 4L))
    for (k in seq_along(cs)) {
      expect_identical(many[, k], ref_vm(x, cs[k], 1), label = paste("d", d, "c", cs[k]))
    }
    expect_equal(loo_call(x, cs, 3L), many, tolerance = 1e-14)
  }
  for (cs in list(numeric(0), rep(1, 1025))) {
    expect_error(loo_call(random_units(4, 6), cs), "1 to 1024 concentrations")
  }
})

test_that("the bandwidth search's grid from one pass equals one call per bandwidth", {
  set.seed(6)
  x <- rvmf(150, c(1, numeric(9)), 40)
  sel <- vmf_bw_lcv(x, grid = 6, threads = 1)
  # the search's grid, which starts and ends at the interval's ends
  grid <- c(0.01, exp(seq(log(0.01), log(2), length.out = 6))[2:5], 2)
  on_grid <- sel$curve[match(grid, sel$curve$bw), "lcv"]
  one_by_one <- vapply(grid, function(h) mean(vmf_loo(x, h, log = TRUE, threads = 1)), 0)
  expect_identical(on_grid, one_by_one)
})
