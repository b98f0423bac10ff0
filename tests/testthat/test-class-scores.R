# The class scores that predict(), summary() and cross-validation use: every
# class scored in one compiled pass, with the winner picked there.

# log of the clamped kernel sum of point y over the class's columns, added
# left to right, plus the class's constant; in log-sum-exp form where the
# sum is below 2^-960; -Inf for a class without columns.
ref_class_score <- function(y, x, kappa, cons) {
  if (!ncol(x)) return(-Inf)
  a <- pmin(apply(x, 2, ref_dot, b = y), 1) - 1
  s <- seq_sum(exp(a * kappa))
  if (s >= 2^-960) log(s) + cons else ref_log_sum_exp(kappa * a) + cons
}

# The first class of the largest score; NaN never wins; class 1 when none
# exceeds -Inf.
ref_winner <- function(scores) {
  best <- -Inf
  winner <- 1L
  for (g in seq_along(scores)) {
    if (!is.na(scores[g]) && scores[g] > best) {
      best <- scores[g]
      winner <- g
    }
  }
  winner
}

ref_class_scores <- function(ynew, x, ina, kappa, cons) {
  score <- matrix(0, ncol(ynew), length(kappa))
  for (g in seq_along(kappa)) {
    own <- x[, ina == g, drop = FALSE]
    for (i in seq_len(ncol(ynew))) score[i, g] <- ref_class_score(ynew[, i], own, kappa[g], cons[g])
  }
  list(class = apply(score, 1, ref_winner), score = score)
}

test_that("class scores equal a plain-R reference on one thread and a team", {
  # the circle, S^2 and a general dimension; point counts that are not
  # whole lane groups; a class without training points (3); a
  # concentration whose sums underflow (the log-sum-exp form)
  for (d in c(2, 3, 5)) {
    set.seed(40 + d)
    x <- random_units(d, 70)
    ina <- rep_len(c(1L, 2L, 4L), 70)
    ynew <- cbind(random_units(d, 21), x[, 1:3])
    kappa <- c(2, 30, 5, 3e5)
    cons <- c(0.5, -1, -Inf, 2)
    want <- ref_class_scores(ynew, x, ina, kappa, cons)
    got <- class_scores_cpp(ynew, x, ina, kappa, cons, 1L)
    label <- paste("d =", d)
    underflowed <- vapply(seq_len(ncol(ynew)), function(i) {
      a <- pmin(apply(x[, ina == 4L], 2, ref_dot, b = ynew[, i]), 1) - 1
      seq_sum(exp(a * 3e5)) < 2^-960
    }, TRUE)
    expect_true(any(underflowed), label = label)
    # the kernel sums exactly; the log-sum-exp form to its own rounding
    expect_identical(got$score[!underflowed, ], want$score[!underflowed, ], label = label)
    expect_equal(got$score, want$score, tolerance = 1e-14, label = label)
    expect_identical(got$class, want$class, label = label)
    expect_identical(got$score[, 3], rep(-Inf, ncol(ynew)))
    expect_identical(class_scores_cpp(ynew, x, ina, kappa, cons, 3L), got, label = label)
  }
})

test_that("equal scores go to the lower class and a NaN never wins", {
  set.seed(7)
  x <- random_units(3, 30)
  # classes 1 and 2 hold the same points with the same concentration and
  # constant, so their scores are equal: class 1 wins, and class 2 once its
  # constant is higher
  both <- cbind(x, x)
  ina <- rep(1:2, each = 30)
  ynew <- random_units(3, 5)
  tied <- class_scores_cpp(ynew, both, ina, c(8, 8), c(0, 0), 1L)
  expect_identical(tied$score[, 1], tied$score[, 2])
  expect_identical(tied$class, rep(1L, 5))
  ahead <- class_scores_cpp(ynew, both, ina, c(8, 8), c(0, 1e-9), 1L)
  expect_identical(ahead$class, rep(2L, 5))
  # scores formed elsewhere, by the same rule
  cases <- rbind(c(1, 1, 0), c(NaN, -Inf, 2), c(-Inf, -Inf, -Inf), c(NaN, NaN, NaN),
                 c(0, NA, 3), c(-1, 5, 5))
  expect_identical(class_winners_cpp(cases), apply(cases, 1, ref_winner))
  expect_identical(class_winners_cpp(cases), c(1L, 3L, 1L, 1L, 3L, 2L))
  many <- matrix(stats::rnorm(37 * 4), 37)
  many[5, ] <- many[5, 1]
  expect_identical(class_winners_cpp(many), apply(many, 1, ref_winner))
})

test_that("predict() takes its classes and scores from the pass", {
  set.seed(12)
  x <- rbind(rvmf(25, c(1, 0, 0), 8), rvmf(25, c(0, 1, 0), 8))
  labels <- rep(c("a", "b"), each = 25)
  fit <- vmf_kda(x, labels, h = c(0.3, 0.4))
  # rows whose norms are exactly 1, which predict() takes as they are
  base <- rbind(c(0.6, 0.8, 0), c(0.28, 0.96, 0), c(0.36, 0.48, 0.8), c(1, 0, 0), c(0, 0, 1))
  newx <- rbind(base, -base, base[, c(2, 3, 1)], base[, c(3, 1, 2)] * c(1, -1, 1, -1, 1))
  direct <- class_scores_cpp(t(newx), fit$x, fit$ina, unname(fit$kappa), fit$cons, 1L)
  expect_identical(unname(predict(fit, newx, type = "score", threads = 1)), direct$score)
  expect_identical(as.integer(predict(fit, newx, type = "class", threads = 2)), direct$class)
  # the fitted classes, each point left out of its own class, follow the
  # winner's rule on the fitted scores
  fitted <- predict(fit, type = "score", threads = 1)
  expect_identical(as.integer(predict(fit, type = "class", threads = 1)),
                   apply(fitted, 1, ref_winner))
})
