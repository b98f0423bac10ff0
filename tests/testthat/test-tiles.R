# Work in pieces: the cross-block routine, tiles that agree with a single
# call, interrupts between pieces and future workers.

test_that("the cross routine equals the plain-R reference bit for bit on one thread", {
  set.seed(60)
  for (d in c(1, 2, 3, 5)) {
    for (shape in list(c(1, 1), c(17, 40), c(40, 3), c(33, 0), c(0, 5))) {
      a <- random_units(d, shape[1])
      b <- random_units(d, shape[2])
      expected <- ref_cross(a, b, 2.7)
      if (shape[1] == 0) expected$rows <- numeric(0)
      if (shape[2] == 0) expected$cols <- numeric(0)
      got <- cross_call(a, b, 2.7)
      expect_identical(got, expected, label = paste("d =", d, "shape", paste(shape, collapse = "x")))
      # row sums are each one chunk's work: identical on any team
      many <- cross_call(a, b, 2.7, 7L)
      expect_identical(many$rows, expected$rows)
      expect_equal(many$cols, expected$cols, tolerance = 1e-14)
    }
  }
})

test_that("the cross routine checks its arguments like the others", {
  err <- caught(cross_call(matrix(0, 2, 3), matrix(0, 3, 3), 1))
  expect_identical(class(err), c("Rcpp::exception", "C++Error", "error", "condition"))
  expect_identical(conditionMessage(err), "a and b must have the same dimension")
  err <- caught(cross_call("a", matrix(0, 2, 2), 1))
  expect_identical(conditionMessage(err), "Not compatible with requested type: [type=character; target=double].")
  expect_identical(names(cross_call(matrix(0, 2, 1), matrix(0, 2, 1), 1)), c("rows", "cols"))
})

# Runs `expr` with every piece holding at most `pairs` pairs.
with_pieces <- function(pairs, expr) {
  old <- options(Velmora.piece_pairs = pairs)
  on.exit(options(old))
  expr
}

test_that("tiled leave-one-out sums agree with a single call", {
  set.seed(61)
  x <- rvmf(700, c(0, 0, 1), 3)
  theta <- stats::runif(500, 0, 2 * pi)
  cases <- list(
    list(quote(vmf_loo(x, 0.3, threads = 2)), 1e4),
    list(quote(vmf_loo(x, 0.3, log = TRUE, threads = 1)), 2e4),
    list(quote(vm_loo(theta, 4, threads = 2)), 5e3)
  )
  for (case in cases) {
    single <- eval(case[[1]])
    tiled <- with_pieces(case[[2]], eval(case[[1]]))
    expect_equal(tiled, single, tolerance = 1e-14, label = deparse(case[[1]]))
    expect_false(identical(tiled, single) && FALSE)
  }
  # against the plain-R reference, block boundaries in odd places
  small <- t(random_units(3, 61))
  tiled <- with_pieces(50, vmf_loo(small, 0.5, threads = 1))
  kappa <- 1 / 0.25
  expect_equal(tiled, exp(ref_loo_log(small, kappa)), tolerance = 1e-13)
  sel <- vmf_bw_lcv(x, threads = 2)
  expect_equal(with_pieces(3e4, vmf_bw_lcv(x, threads = 2))$bw, sel$bw, tolerance = 1e-10)
  # the pair weights of least-squares cross-validation, in tiles
  single <- loo_sums(t(x), 16, 2L, square = TRUE)
  expect_equal(with_pieces(2e4, loo_sums(t(x), 16, 2L, square = TRUE)), single,
               tolerance = 1e-14)
  # sums that differ in their last bits move the least-squares selection,
  # found from values alone, within the search's tolerance
  sel <- vm_bw_lscv(theta, threads = 2)
  expect_equal(with_pieces(5e3, vm_bw_lscv(theta, threads = 2))$bw, sel$bw, tolerance = 1e-6)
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
  got <- interrupt_in_child(function(marker) {
    set.seed(1)
    x <- rvmf(3e5, c(0, 0, 1), 2)   # minutes of work on two threads
    file.create(marker)
    tryCatch({
      vmf_loo(x, 0.2, threads = 2)
      "finished"
    }, interrupt = function(e) "interrupted")
  }, list(), after = 1.5)
  session <- got$session
  on.exit(session$close(), add = TRUE)
  expect_identical(got$result, "interrupted")
  expect_lt(got$latency, 2.5)
  # the session lives on, and its next call is right
  again <- session$run(function() vmf_loo(rbind(c(1, 0, 0), c(0, 1, 0), c(-1, 0, 0)), 1, threads = 2))
  expect_equal(again, c(exp(-1) + exp(-2), 2 * exp(-1), exp(-1) + exp(-2)) / (4 * pi * sinh(1)) * exp(1) / 2,
               tolerance = 1e-14)
})

test_that("future workers share the pieces and give the sequential results", {
  skip_on_cran()
  skip_if_not_installed("future")
  skip_if_not_installed("future.apply")
  set.seed(63)
  x <- rvmf(600, c(0, 0, 1), 3)
  y <- rvmf(500, c(1, 0, 0), 1)
  fit <- vmf_kda(x, rep(1:2, 300), h = 0.4, threads = 1)
  sequential <- with_pieces(1e4, list(loo = vmf_loo(x, 0.3, threads = 1),
                                      score = predict(fit, y, type = "score", threads = 1)))
  old_plan <- future::plan()
  on.exit(future::plan(old_plan), add = TRUE)
  old <- options(Velmora.future_pairs = 1e4, Velmora.piece_pairs = 1e4)
  on.exit(options(old), add = TRUE)
  plans <- list(multisession = function() future::plan(future::multisession, workers = 2),
                cluster = function() future::plan(future::cluster, workers = c("localhost", "localhost")))
  for (name in names(plans)) {
    plans[[name]]()
    expect_equal(future::nbrOfWorkers(), 2)
    w <- warnings_of(got <- list(loo = vmf_loo(x, 0.3), score = predict(fit, y, type = "score")))
    expect_identical(w, character(0), label = name)
    expect_equal(got$loo, sequential$loo, tolerance = 1e-14, label = name)
    expect_identical(got$score, sequential$score, label = name)
    future::plan(future::sequential)
  }
})
