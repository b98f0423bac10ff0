# Leave-one-out sums within a relative error rtol: every point's sum against
# a plain-R log-sum-exp of all its pairs, across dimensions, bandwidths and
# data; the tree they use; the R functions that take rtol.

# log S_i, S_i = sum over j != i of exp(kappa (min(<x_i, x_j>, 1) - 1)), and
# the kernel-weighted means of a = min(<x_i, x_j>, 1) - 1 and a^2, summed in
# log-sum-exp form over every pair (columns of x are the points).
certified_reference <- function(x, kappa) {
  gaps <- pmin(crossprod(x), 1) - 1
  t(vapply(seq_len(ncol(x)), function(i) {
    a <- gaps[i, -i]
    top <- max(kappa * a)
    k <- exp(kappa * a - top)
    c(top + log(sum(k)), sum(a * k) / sum(k), sum(a * a * k) / sum(k))
  }, numeric(3)))
}

# The certified routine itself, the all-pairs fallback off.
certified <- function(x, kappa, rtol, moments = FALSE, threads = 1L) {
  Velmora:::certified_loo_cpp(x, kappa, rtol, moments, FALSE, threads)
}

# Small samples of every shape that matters: a mixture (clusters of very
# different spread), one with many exact repeats, and spread-out data.
certified_samples <- function(d, n = 300) {
  set.seed(d)
  mu <- function(k) replace(numeric(d), k, 1)
  mixture <- rbind(rvmf(n / 2, mu(1), 40), rvmf(n / 3, mu(2), 5), rvmf(n / 6, mu(d), 400))
  repeated <- mixture[c(seq_len(n / 2), rep(seq_len(n / 10), 5)), ]
  list(mixture = t(mixture), repeated = t(repeated), spread = t(rvmf(n, mu(1), 0.1)))
}

# A sum is certified to rtol of the exact one (S - S^ <= rtol S^); its
# roundings add a few units in the last place to the comparison.
rounding <- 1e-13

test_that("every point's sum lies within rtol of the exact one", {
  for (d in c(2, 3, 6)) {
    for (name in c("mixture", "repeated", "spread")) {
      x <- certified_samples(d)[[name]]
      for (kappa in c(0.05, 3, 60, 2000, 1e5, 1e9)) {
        exact <- certified_reference(x, kappa)
        for (rtol in c(1e-3, 1e-10)) {
          got <- certified(x, kappa, rtol, moments = TRUE)
          label <- sprintf("d = %d, %s, kappa = %g, rtol = %g", d, name, kappa, rtol)
          # the sum left out is at most rtol S^, so S / S^ - 1 lies in [0, rtol]
          excess <- expm1(exact[, 1] - got[, 1])
          expect_lte(max(excess), rtol + rounding, label = label)
          expect_gte(min(excess), -rounding, label = label)
          # the moments' sums each lose at most rtol of their own value
          for (m in 2:3) {
            s_exact <- exact[, m] * exp(exact[, 1] - got[, 1])
            expect_true(all(abs(got[, m] - s_exact) <= (2 * rtol + 1e-11) * abs(s_exact)),
                        label = label)
          }
          expect_false(anyNA(got), label = label)
        }
      }
    }
  }
})

test_that("a loose rtol leaves terms out, and the same data give the same bits on any team", {
  x <- certified_samples(3, 600)$mixture
  tight <- certified(x, 400, 1e-12)
  loose <- certified(x, 400, 1e-2)
  # the work shrinks with the tolerance, and the whole pass has n (n - 1) terms
  expect_lt(attr(loose, "terms"), attr(tight, "terms"))
  expect_lt(attr(tight, "terms"), ncol(x) * (ncol(x) - 1))
  # rtol = 0 leaves out only terms whose bound is 0 to the last bit: none
  # with a wide kernel
  expect_equal(attr(certified(x, 1, 0), "terms"), ncol(x) * (ncol(x) - 1))
  for (circle in c(FALSE, TRUE)) {
    y <- if (circle) certified_samples(2, 600)$mixture else x
    expect_identical(certified(y, 400, 1e-8, TRUE, threads = 1L),
                     certified(y, 400, 1e-8, TRUE, threads = 3L))
  }
})

test_that("the point itself is left out and its repeats are kept, in log space", {
  # two copies of one point and a third far away: each copy's sum is the
  # other copy's kernel, 1, plus the far point's, which underflows
  for (d in 2:3) {
    p <- replace(numeric(d), 1, 1)
    q <- replace(numeric(d), 2, 1)
    x <- cbind(p, p, q)
    kappa <- 1e6
    got <- certified(x, kappa, 1e-10)[, 1]
    expect_identical(got[1:2], c(0, 0))
    # the far point's sum is two kernels exp(-kappa), its log -kappa + log 2
    expect_equal(got[3], -kappa + log(2), tolerance = 1e-15)
  }
})

test_that("the tree's caps hold their points and bound their inner products", {
  for (d in c(3, 6)) {
    x <- certified_samples(d, 600)$repeated
    tree <- Velmora:::cap_tree_cpp(x, 8L)
    n <- ncol(x)
    expect_setequal(tree$column, seq_len(n))
    expect_identical(tree$begin[1], 1L)
    expect_identical(tree$end[1], n)
    inner <- tree$left > 0
    # children split their parent's run in two
    expect_identical(tree$begin[tree$left[inner]], tree$begin[inner])
    expect_identical(tree$end[tree$right[inner]], tree$end[inner])
    expect_identical(tree$end[tree$left[inner]] + 1L, tree$begin[tree$right[inner]])
    # leaves of at most 8 points, but for runs of a single repeated point
    leaf <- which(!inner)
    sizes <- tree$end[leaf] - tree$begin[leaf] + 1L
    same <- vapply(leaf, function(v) {
      cols <- tree$column[tree$begin[v]:tree$end[v]]
      all(x[, cols] == x[, cols[1]])
    }, TRUE)
    expect_true(all(sizes <= 8L | same))
    set.seed(9)
    queries <- t(rvmf(50, replace(numeric(d), 1, 1), 1))
    for (v in seq_along(tree$radius)) {
      cols <- tree$column[tree$begin[v]:tree$end[v]]
      centre <- tree$centre[, v]
      expect_equal(sum(centre^2), 1, tolerance = 1e-14)
      # every point within the cap's radius of its centre
      angles <- acos(pmin(1, pmax(-1, crossprod(centre, x[, cols]))))
      expect_true(all(angles <= tree$radius[v] + 1e-7), label = paste("node", v))
      # from any point, no inner product with the cap's points beats the
      # cosine of its least possible angle
      phi <- acos(pmin(1, pmax(-1, crossprod(queries, centre))))
      bound <- cos(pmax(0, phi - tree$radius[v]))
      largest <- apply(crossprod(queries, x[, cols, drop = FALSE]), 1, max)
      expect_true(all(largest <= bound + 1e-12), label = paste("node", v))
    }
  }
})

test_that("the routine says plainly what is wrong with its arguments", {
  x <- certified_samples(3, 30)$mixture
  cases <- list(
    list(args = list(x[1, , drop = FALSE], 1, 1e-8), message = "`x` must have at least 2 rows"),
    list(args = list(x[, 1, drop = FALSE], 1, 1e-8), message = "at least 2 columns"),
    list(args = list(x, 0, 1e-8), message = "`kappa` must be a positive finite number"),
    list(args = list(x, Inf, 1e-8), message = "`kappa` must be a positive finite number"),
    list(args = list(x, 1, -1), message = "`rtol` must be a finite number of at least 0"),
    list(args = list(x, 1, NaN), message = "`rtol` must be a finite number of at least 0"),
    list(args = list(2 * x, 1, 1e-8), message = "`x` must hold unit vectors; column 1"),
    list(args = list(replace(x, 5, NA), 1, 1e-8), message = "`x` must hold unit vectors; column 2")
  )
  for (case in cases) {
    err <- caught(do.call(certified, case$args))
    expect_s3_class(err, "C++Error")
    expect_match(conditionMessage(err), case$message, fixed = TRUE)
  }
  # a valid call still works after the errors
  expect_length(certified(x, 1, 1e-8), ncol(x))
})

test_that("vm_loo() and vmf_loo() with rtol stay within rtol of the exact densities", {
  old <- options(Velmora.certified_fallback = FALSE)
  on.exit(options(old))
  set.seed(4)
  theta <- c(rnorm(200, 1, 0.2), rnorm(100, 4, 1)) %% (2 * pi)
  x <- t(certified_samples(3)$mixture)
  for (log in c(TRUE, FALSE)) {
    exact <- vm_loo(theta, 50, log = log, threads = 1)
    got <- vm_loo(theta, 50, log = log, threads = 1, rtol = 1e-9)
    expect_lte(max(if (log) abs(got - exact) else abs(got / exact - 1)), 1e-9 + rounding)
    exact <- vmf_loo(x, 0.1, log = log, threads = 1)
    got <- vmf_loo(x, 0.1, log = log, threads = 1, rtol = 1e-9)
    expect_lte(max(if (log) abs(got - exact) else abs(got / exact - 1)), 1e-9 + rounding)
  }
  # rtol = 0 or NULL is the exact path, bit for bit
  expect_identical(vm_loo(theta, 50, threads = 1, rtol = NULL), vm_loo(theta, 50, threads = 1))
  expect_identical(vmf_loo(x, 0.1, threads = 1, rtol = 0), vmf_loo(x, 0.1, threads = 1))
  for (bad in list(-1, 1, NA, "a", c(1e-3, 1e-4), Inf)) {
    err <- caught(vmf_loo(x, 0.1, rtol = bad))
    expect_s3_class(err, "velmora_error_argument")
    expect_match(conditionMessage(err), "`rtol`", fixed = TRUE)
    expect_true(one_sentence(conditionMessage(err)))
  }
})

test_that("where the exact pass is cheaper it runs, with its own values", {
  old <- options(Velmora.certified_fallback = NULL)
  on.exit(options(old))
  x <- t(certified_samples(3)$spread)
  # a kernel as wide as the data leaves nothing out: the exact pass's bits
  expect_null(Velmora:::certified_loo_cpp(t(x), 1, 1e-10, FALSE, TRUE, 1L))
  expect_identical(vmf_loo(x, 1, threads = 1, rtol = 1e-10), vmf_loo(x, 1, threads = 1))
  # a kernel far narrower than the clusters needs a few neighbours a point:
  # the certified sums run
  for (d in 2:3) {
    y <- certified_samples(d, 6000)$mixture
    got <- Velmora:::certified_loo_cpp(y, 1e5, 1e-10, FALSE, TRUE, 1L)
    expect_false(is.null(got), label = paste("d =", d))
    expect_lt(attr(got, "terms"), ncol(y) * (ncol(y) - 1) / 8)
  }
})

test_that("searches with rtol select the exact search's bandwidth", {
  old <- options(Velmora.certified_fallback = FALSE)
  on.exit(options(old))
  set.seed(5)
  theta <- c(rnorm(300, 1, 0.3), rnorm(200, 4, 0.6)) %% (2 * pi)
  x <- t(certified_samples(3, 600)$mixture)
  exact <- list(vm_bw_lcv(theta, threads = 1), vmf_bw_lcv(x, threads = 1))
  # a tolerance far below the search's own selects its value; a loose one
  # moves the criterion's slope, and the value, by about its square root
  for (case in list(c(rtol = 1e-10, agree = 1e-6), c(rtol = 1e-6, agree = 1e-4))) {
    got <- list(vm_bw_lcv(theta, threads = 1, rtol = case[["rtol"]]),
                vmf_bw_lcv(x, threads = 1, rtol = case[["rtol"]]))
    for (k in 1:2) {
      expect_equal(got[[k]]$bw, exact[[k]]$bw, tolerance = case[["agree"]])
      expect_equal(got[[k]]$lcv, exact[[k]]$lcv, tolerance = 10 * case[["rtol"]])
    }
  }
  expect_s3_class(caught(vm_bw_lcv(theta, rtol = -1)), "velmora_error_argument")
})
