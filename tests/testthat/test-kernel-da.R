test_that("validation raises only the first failure, in step order", {
  y <- matrix(0, 2, 4)
  ok_ynew <- matrix(0, 2, 3)
  bad_ynew <- matrix(0, 3, 3)
  msg_dim <- "ynew and y must have the same dimension"
  msg_ina <- "ina must have one label per training observation"
  msg_cons <- "kappa and cons must have the same length"
  msg_lab <- "labels in ina must lie in 1..k"
  cases <- list(
    list(bad_ynew, c(1L, 2L, 1L), c(1, 1), 0, msg_dim),
    list(ok_ynew, c(1L, 2L, 1L), c(1, 1), 0, msg_ina),
    list(ok_ynew, c(1L, 2L, 1L, 2L), c(1, 1), 0, msg_cons),
    list(ok_ynew, c(0L, 9L, 1L, 1L), c(1, 1), c(0, 0), msg_lab),
    list(ok_ynew, c(1L, 2L, 1L, 0L), c(1, 1), c(0, 0), msg_lab),
    list(ok_ynew, c(1L, 3L, 1L, 2L), c(1, 1), c(0, 0), msg_lab),
    list(ok_ynew, c(1L, NA, 1L, 2L), c(1, 1), c(0, 0), msg_lab),
    list(ok_ynew, c(1.5, 2, 1, 2), c(1, 1), c(0, 0), NULL),  # coerced to 1L
    # k = 0 with training observations: every label is out of range
    list(ok_ynew, c(1L, 1L, 1L, 1L), numeric(0), numeric(0), msg_lab)
  )
  for (case in cases) {
    err <- caught(da_call(case[[1]], y, case[[2]], case[[3]], case[[4]]))
    if (is.null(case[[5]])) {
      expect_null(err)
    } else {
      expect_identical(conditionMessage(err), case[[5]])
      expect_identical(class(err), c("Rcpp::exception", "C++Error", "error", "condition"))
    }
  }
})

test_that("scores equal the plain-R reference bit for bit on any team", {
  set.seed(42)
  shapes <- list(
    list(d = 1, n = 9, m = 5, k = 2),
    list(d = 2, n = 30, m = 12, k = 3),
    list(d = 3, n = 41, m = 20, k = 4),
    list(d = 4, n = 25, m = 7, k = 5),
    # enough work for a full team
    list(d = 3, n = 1500, m = 300, k = 3),
    list(d = 6, n = 900, m = 200, k = 2)
  )
  for (s in shapes) {
    y <- random_units(s$d, s$n)
    ynew <- random_units(s$d, s$m)
    # unsorted labels, uneven group sizes
    ina <- sample(rep_len(seq_len(s$k), s$n) , s$n)
    ina[1:3] <- 1L
    # concentrations up to 2000 reach exp's exact zeros
    kappa <- c(runif(s$k - 1, 0.5, 20), 2000)
    cons <- rnorm(s$k)
    expected <- ref_kernel_da(ynew, y, ina, kappa, cons)
    for (threads in c(0L, 1L, 2L, 7L)) {
      got <- da_call(ynew, y, ina, kappa, cons, threads)
      expect_identical(got, expected)
    }
  }
})

test_that("the result is a list named class and score with nothing else", {
  got <- da_call(matrix(c(1, 0), 2), cbind(c(1, 0), c(0, 1)), 1:2, c(1, 1), c(0, 0))
  expect_identical(names(attributes(got)), "names")
  expect_identical(names(got), c("class", "score"))
  expect_identical(attributes(got$score), list(dim = c(1L, 2L)))
  expect_null(attributes(got$class))
  expect_type(got$class, "integer")
})

test_that("edge cases of shape: m = 0, n = 0, k = 0, d = 0", {
  # m = 0
  got <- da_call(matrix(0, 2, 0), matrix(1, 2, 3), c(1L, 2L, 2L), c(1, 1), c(0, 0))
  expect_identical(got, list(class = integer(0), score = matrix(0, 0, 2)))
  # n = 0 with k >= 1: every group is empty
  got <- da_call(matrix(1, 2, 3), matrix(0, 2, 0), integer(0), c(1, 2), c(0, 5))
  expect_identical(got, list(class = rep(1L, 3), score = matrix(-Inf, 3, 2)))
  # k = 0 passes only with n = 0
  got <- da_call(matrix(1, 2, 3), matrix(0, 2, 0), integer(0), numeric(0), numeric(0))
  expect_identical(got, list(class = rep(1L, 3), score = matrix(0, 3, 0)))
  # d = 0: a group of n_g observations scores log(n_g) + cons[g]
  ina <- c(2L, 1L, 2L, 2L, 3L)
  cons <- c(0.5, -1, 2)
  got <- da_call(matrix(0, 0, 2), matrix(0, 0, 5), ina, c(3, 1, 7), cons)
  expect_identical(got$score, matrix(rep(log(c(1, 3, 1)) + cons, each = 2), 2))
  expect_identical(got$class, c(3L, 3L))
})

test_that("empty groups, ties and NaN scores never win", {
  y <- cbind(c(1, 0), c(0, 1))
  # group 2 is empty: -Inf, and group 3 wins
  got <- da_call(matrix(c(1, 0), 2), y, c(1L, 3L), c(1, 1, 1), c(0, 0, 5))
  expect_identical(got$score[1, 2], -Inf)
  expect_identical(got$class, 3L)
  # the same training point in two groups: a tie goes to the lower label
  got <- da_call(matrix(c(0.6, 0.8), 2), cbind(c(1, 0), c(1, 0)), c(2L, 1L), c(4, 4), c(0, 0))
  expect_identical(got$score[1, 1], got$score[1, 2])
  expect_identical(got$class, 1L)
  # NaN everywhere: class 1
  got <- da_call(matrix(NaN, 2, 2), y, 1:2, c(1, 1), c(0, 0))
  expect_true(all(is.nan(got$score)))
  expect_identical(got$class, c(1L, 1L))
  # a NaN group never beats a finite one, whichever label it has
  got <- da_call(matrix(c(1, 0), 2), y, 1:2, c(NaN, 1), c(0, 0))
  expect_identical(got$class, 2L)
  # infinite kappa: a first product of -Inf makes the group NaN
  got <- da_call(matrix(c(-1, 0), 2), y, 1:2, c(Inf, 1), c(0, 0))
  expect_true(is.nan(got$score[1, 1]))
  expect_identical(got$class, 2L)
})

test_that("4097 new observations are scored in two blocks like one alone", {
  set.seed(5)
  y <- random_units(3, 40)
  ina <- rep(1:2, 20)
  ynew <- random_units(3, 4097)
  all_of_them <- da_call(ynew, y, ina, c(3, 6), c(0.1, -0.2), 3L)
  last <- da_call(ynew[, 4097, drop = FALSE], y, ina, c(3, 6), c(0.1, -0.2), 1L)
  expect_identical(all_of_them$score[4097, , drop = FALSE], last$score)
  expect_identical(all_of_them$class[4097], last$class)
  first <- da_call(ynew[, 1:5], y, ina, c(3, 6), c(0.1, -0.2), 1L)
  expect_identical(all_of_them$score[1:5, ], first$score)
})

test_that("a user interrupt ends a long call and the session lives on", {
  skip_on_cran()
  skip_on_os("windows")
  skip_if_not_installed("callr")
  got <- interrupt_in_child(function() {
    set.seed(1)
    unit <- function(n) {
      x <- matrix(rnorm(3 * n), 3)
      sweep(x, 2, sqrt(colSums(x^2)), "/")
    }
    y <- unit(20000)
    ynew <- unit(400000)      # about a minute of work on two cores
    function() Velmora:::kernel_da_cpp(ynew, y, rep(1:4, 5000), rep(10, 4), rep(0, 4), 2L)
  }, after = 1)
  session <- got$session
  on.exit(session$close(), add = TRUE)
  expect_identical(got$result, "interrupted")
  # the process lives on and its next call is right
  again <- session$run(function() {
    Velmora:::kernel_da_cpp(matrix(0, 0, 1), matrix(0, 0, 3), c(1L, 2L, 2L), c(1, 1), c(0, 0), 2L)
  })
  expect_identical(again$score, matrix(c(0, log(2)), 1))
})

test_that("columns near the largest count R allows are scored in full", {
  # Needs about 50 GB for the score matrix; run it by asking for it.
  skip_if(Sys.getenv("VELMORA_TEST_HUGE") != "true", "set VELMORA_TEST_HUGE=true to run")
  m <- .Machine$integer.max
  got <- da_call(matrix(0, 0, m), matrix(0, 0, 2), c(1L, 1L), 1, 0, 2L)
  expect_identical(got$class[m], 1L)
  expect_identical(got$score[m, 1], log(2))
})
