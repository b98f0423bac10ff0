# Work in pieces: the R functions' passes cut into tiles that agree with a
# single call, the memory they keep, scoring in pieces, interrupts between
# pieces.

test_that("tiled leave-one-out sums equal a single call's: bit for bit on one thread", {
  set.seed(61)
  x <- rvmf(700, c(0, 0, 1), 3)
  theta <- stats::runif(500, 0, 2 * pi)
  cases <- list(
    list(quote(vmf_loo(x, 0.3, threads = 1)), 1e4),
    list(quote(vmf_loo(x, 0.3, log = TRUE, threads = 1)), 2e4),
    list(quote(vm_loo(theta, 4, threads = 1)), 5e3),
    list(quote(loo_sums(t(x), 16, 1L, square = TRUE)), 2e4),
    list(quote(loo_sums(t(x), 30, 1L, kind = "moments")), 2e4),
    # several threads add each tile's column sums in another order
    list(quote(vmf_loo(x, 0.3, threads = 2)), 1e4),
    list(quote(vm_loo(theta, 4, threads = 2)), 5e3),
    list(quote(loo_sums(t(x), 16, 2L, square = TRUE)), 2e4),
    list(quote(loo_sums(t(x), 30, 2L, kind = "moments")), 2e4)
  )
  for (case in cases) {
    label <- deparse(case[[1]])
    single <- with_pieces(Inf, eval(case[[1]]))
    tiled <- with_pieces(case[[2]], eval(case[[1]]))
    if (grepl("threads = 1|1L", label)) {
      expect_identical(tiled, single, label = label)
    } else {
      expect_equal(tiled, single, tolerance = 1e-14, label = label)
    }
  }
  # the plain formula's order at any tiling, block edges in odd places:
  # for observation i the pairs (k, i), k < i, in increasing k, then the
  # running sum of the pairs (i, j), j > i, in increasing j
  for (d in c(2, 3, 5)) {
    small <- random_units(d, 61)
    for (pairs in c(50, 200, 1000)) {
      expect_identical(with_pieces(pairs, loo_sums(small, 4, 1L)), ref_pairwise(small, 4, 1),
                       label = paste("d =", d, "pairs =", pairs))
    }
  }
  small <- t(random_units(3, 61))
  tiled <- with_pieces(50, vmf_loo(small, 0.5, threads = 1))
  expect_equal(tiled, exp(ref_loo_log(small, 1 / 0.25)), tolerance = 1e-13)
  sel <- vmf_bw_lcv(x, threads = 2)
  expect_equal(with_pieces(3e4, vmf_bw_lcv(x, threads = 2))$bw, sel$bw, tolerance = 1e-10)
  sel <- vm_bw_lscv(theta, threads = 1)
  expect_identical(with_pieces(5e3, vm_bw_lscv(theta, threads = 1))$bw, sel$bw)
})

# The live memory (Vcells after a full collection) every `every` pieces of
# the passes that `expr` makes.
live_during <- function(expr, every) {
  calls <- 0L
  live <- numeric(0)
  ns <- asNamespace("Velmora")
  suppressMessages(trace("progress_update", tracer = function() {
    calls <<- calls + 1L
    if (calls %% every == 0L) live <<- c(live, gc()["Vcells", "used"])
  }, where = ns, print = FALSE))
  on.exit(suppressMessages(untrace("progress_update", where = ns)))
  force(expr)
  live
}

test_that("a tiled pass keeps nothing of the tiles it has added", {
  set.seed(64)
  n <- 3000
  x <- rvmf(n, c(0, 0, 1), 2)
  # blocks of 50 columns, 1830 tiles: were their sums kept, two blocks'
  # worth for each tile, they would add up to 60 n doubles by the end
  for (square in c(FALSE, TRUE)) {
    live <- with_pieces(2500, live_during(loo_sums(t(x), 3, 1L, square = square), 150L))
    expect_gte(length(live), 10L)
    expect_lt(max(live - live[1]), n / 2, label = paste("square =", square))
  }
})

test_that("scoring in pieces gives exactly the single call's values", {
  set.seed(62)
  x <- rvmf(300, c(1, 0, 0), 4)
  labels <- rep(c("a", "b", "c"), 100)
  fit <- vmf_kda(x, labels, h = 0.4, threads = 1)
  y <- rvmf(900, c(0, 1, 0), 1)
  for (type in c("score", "class")) {
    single <- predict(fit, y, type = type, threads = 2)
    expect_identical(with_pieces(3e4, predict(fit, y, type = type, threads = 2)), single)
  }
  expect_identical(with_pieces(1e4, vmf_kde(x, 0.3, at = y, threads = 2)),
                   vmf_kde(x, 0.3, at = y, threads = 2))
  set.seed(1)
  cv <- vmf_kda_cv(x, labels, h = c(0.2, 0.5), folds = 3, threads = 2)
  set.seed(1)
  expect_identical(with_pieces(2e3, vmf_kda_cv(x, labels, h = c(0.2, 0.5), folds = 3, threads = 2)), cv)
})

test_that("Ctrl-C stops a long leave-one-out pass within a second or two", {
  skip_on_cran()
  skip_on_os("windows")
  skip_if_not_installed("callr")
  got <- interrupt_in_child(function() {
    set.seed(1)
    x <- rvmf(3e5, c(0, 0, 1), 2)   # minutes of work on two threads
    function() vmf_loo(x, 0.2, threads = 2)
  }, after = 1.5)
  session <- got$session
  on.exit(session$close(), add = TRUE)
  expect_identical(got$result, "interrupted")
  expect_lt(got$latency, 2.5)
  # the session lives on, and its next call is right
  again <- session$run(function() vmf_loo(rbind(c(1, 0, 0), c(0, 1, 0), c(-1, 0, 0)), 1, threads = 2))
  expect_equal(again, c(exp(-1) + exp(-2), 2 * exp(-1), exp(-1) + exp(-2)) / (4 * pi * sinh(1)) * exp(1) / 2,
               tolerance = 1e-14)
})
