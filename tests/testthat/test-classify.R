three_groups <- function(n = 60, kappa = 30) {
  mus <- rbind(c(1, 0, 0), c(0, 1, 0), c(0, 0, 1))
  x <- do.call(rbind, lapply(1:3, function(g) rvmf(n, mus[g, ], kappa)))
  list(x = x, labels = rep(c("c1", "c2", "c3"), each = n))
}

test_that("the classifier recovers well-separated groups", {
  set.seed(17)
  train <- three_groups()
  test <- three_groups(40)
  fit <- vmf_kda(train$x, train$labels, threads = 2)
  expect_s3_class(fit, "velmora_kda")
  pred <- predict(fit, test$x, threads = 2)
  expect_s3_class(pred, "factor")
  expect_identical(levels(pred), c("c1", "c2", "c3"))
  expect_gt(mean(pred == test$labels), 0.97)
  post <- predict(fit, test$x, type = "posterior", threads = 2)
  expect_equal(unname(rowSums(post)), rep(1, nrow(test$x)), tolerance = 1e-12)
  expect_identical(colnames(post), c("c1", "c2", "c3"))
  expect_identical(as.character(pred), colnames(post)[max.col(post)])
})

test_that("scores are log densities plus log priors", {
  set.seed(18)
  d <- three_groups(20, 5)
  prior <- c(c1 = 0.2, c2 = 0.3, c3 = 0.5)
  fit <- vmf_kda(d$x, d$labels, h = c(0.3, 0.5, 0.7), prior = prior, threads = 1)
  y <- rvmf(4, c(0.6, 0.8, 0), 2)
  score <- predict(fit, y, type = "score", threads = 1)
  for (g in 1:3) {
    rows <- d$labels == paste0("c", g)
    f <- vmf_kde(d$x[rows, ], c(0.3, 0.5, 0.7)[g], at = y, threads = 1)
    expect_equal(unname(score[, g]), log(f) + log(prior[[g]]), tolerance = 1e-12)
  }
  # prior given in another order by name
  again <- vmf_kda(d$x, d$labels, h = c(0.3, 0.5, 0.7), prior = rev(prior), threads = 1)
  expect_equal(again$prior, fit$prior)
  equal <- vmf_kda(d$x, d$labels, h = 0.4, prior = "equal", threads = 1)
  expect_equal(unname(equal$prior), rep(1 / 3, 3))
})

test_that("labels as factor, character and integer give the same fit", {
  set.seed(19)
  d <- three_groups(15, 10)
  codes <- rep(c(2L, 7L, 9L), each = 15)
  fits <- list(
    vmf_kda(d$x, factor(codes, levels = c(2, 5, 7, 9)), h = 0.4, threads = 1),  # 5 unused
    vmf_kda(d$x, as.character(codes), h = 0.4, threads = 1),
    vmf_kda(d$x, codes, h = 0.4, threads = 1)
  )
  y <- rvmf(10, c(0, 0.6, 0.8), 1)
  scores <- lapply(fits, predict, newdata = y, type = "score", threads = 1)
  expect_identical(scores[[2]], scores[[1]])
  expect_identical(scores[[3]], scores[[1]])
  expect_identical(fits[[1]]$levels, c("2", "7", "9"))
  expect_true(all(is.finite(scores[[1]])))
})

test_that("cross-validation picks a sensible bandwidth reproducibly", {
  set.seed(20)
  d <- three_groups(30, 6)
  set.seed(1)
  cv <- vmf_kda_cv(d$x, d$labels, h = c(0.05, 0.3, 3), folds = 5, threads = 2)
  set.seed(1)
  again <- vmf_kda_cv(d$x, d$labels, h = c(0.05, 0.3, 3), folds = 5, threads = 1)
  expect_identical(cv$accuracy, again$accuracy)
  expect_s3_class(cv, "velmora_kda_cv")
  expect_identical(cv$best, cv$h[which.max(cv$accuracy)])
  expect_gt(max(cv$accuracy), 0.9)
  expect_identical(sum(cv$confusion), 90L)
  expect_output(print(cv), "best h")
})

test_that("leave-one-out through cross-validation matches predictions by hand", {
  set.seed(21)
  d <- three_groups(6, 4)
  n <- nrow(d$x)
  cv <- vmf_kda_cv(d$x, d$labels, h = 0.5, folds = n, threads = 1)
  by_hand <- vapply(seq_len(n), function(i) {
    fit <- vmf_kda(d$x[-i, ], d$labels[-i], h = 0.5, threads = 1)
    as.character(predict(fit, d$x[i, ], threads = 1))
  }, "")
  expect_equal(cv$accuracy, mean(by_hand == d$labels))
})
