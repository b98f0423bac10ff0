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

test_that("per-class values match by name, and unknown names are an error", {
  set.seed(42)
  d <- three_groups(20, 8)
  y <- rvmf(6, c(0.6, 0.8, 0), 2)
  in_order <- vmf_kda(d$x, d$labels, h = c(0.2, 0.4, 0.8), prior = c(0.5, 0.3, 0.2),
                      threads = 1)
  by_name <- vmf_kda(d$x, d$labels, h = c(c3 = 0.8, c1 = 0.2, c2 = 0.4),
                     prior = c(c2 = 0.3, c3 = 0.2, c1 = 0.5), threads = 1)
  expect_identical(by_name$h, in_order$h)
  expect_identical(predict(by_name, y, type = "score", threads = 1),
                   predict(in_order, y, type = "score", threads = 1))
  # the scores are those of each class's own bandwidth, from plain R
  score <- predict(by_name, y, type = "score", threads = 1)
  for (g in 1:3) {
    rows <- d$labels == paste0("c", g)
    expect_equal(unname(score[, g]),
                 ref_kde_log(d$x[rows, ], 1 / c(0.2, 0.4, 0.8)[g]^2, y) + log(c(0.5, 0.3, 0.2)[g]),
                 tolerance = 1e-12)
  }
  bad <- list(
    list(quote(vmf_kda(d$x, d$labels, h = c(c1 = 0.2, c2 = 0.4, c9 = 0.8))), "\"c9\" is not one of them"),
    list(quote(vmf_kda(d$x, d$labels, h = c(c1 = 0.2, c2 = 0.4))), "\"c3\" is missing"),
    list(quote(vmf_kda(d$x, d$labels, h = 0.3, prior = c(c1 = 1, c1 = 1, c3 = 1))), "\"c1\" is named twice")
  )
  expect_plain_errors(bad, kind = "argument")
})

test_that("unused factor levels are set aside alike for h and prior", {
  set.seed(43)
  d <- three_groups(15, 8)
  labels <- factor(d$labels, levels = c("c1", "c2", "unused", "c3"))
  named <- vmf_kda(d$x, labels, h = c(c1 = 0.3, c2 = 0.4, unused = 9, c3 = 0.5),
                   prior = c(c1 = 1, unused = 5, c2 = 1, c3 = 2), threads = 1)
  expect_identical(named$levels, c("c1", "c2", "c3"))
  expect_identical(unname(named$h), c(0.3, 0.4, 0.5))
  expect_equal(unname(named$prior), c(0.25, 0.25, 0.5))
  # unnamed values are one per class that occurs, for both arguments
  for (call in list(quote(vmf_kda(d$x, labels, h = c(0.3, 0.4, 9, 0.5))),
                    quote(vmf_kda(d$x, labels, h = 0.3, prior = c(1, 1, 1, 1))))) {
    expect_match(conditionMessage(caught(eval(call))), "one value per class \\(3\\)")
  }
})

test_that("selection inside the classifier takes the interval and names the class", {
  set.seed(44)
  d <- three_groups(25, 20)
  w <- warnings_of(fit <- vmf_kda(d$x, d$labels, lower = 0.6, upper = 1.5, grid = 4,
                                  threads = 2))
  expect_true(all(fit$h >= 0.6 & fit$h <= 1.5))
  expect_length(w, 3)
  expect_match(w, "^Class \"c[123]\": The cross-validation criterion is largest at the lower end")
  expect_identical(sub("^Class \"(c[123])\".*", "\\1", w), c("c1", "c2", "c3"))
  # each class's bandwidth is what vmf_bw_lcv gives for its rows alone
  expect_identical(unname(fit$h[2]),
                   suppressWarnings(vmf_bw_lcv(d$x[d$labels == "c2", ], lower = 0.6, upper = 1.5,
                                               grid = 4, threads = 2))$bw)
})

test_that("edge values of bandwidths, priors and labels", {
  set.seed(45)
  d <- three_groups(10, 8)
  # a huge prior weight normalises instead of overflowing
  fit <- vmf_kda(d$x, d$labels, h = 0.3, prior = c(1e308, 1e308, 1e308), threads = 1)
  expect_equal(unname(fit$prior), rep(1 / 3, 3))
  # a huge bandwidth: flat kernels, every class density 1 / (4 pi), the prior decides
  flat <- vmf_kda(d$x, d$labels, h = 1e300, prior = c(0.2, 0.5, 0.3), threads = 1)
  expect_equal(unname(predict(flat, d$x[1:3, ], type = "score", threads = 1)[1, ]),
               -log(4 * pi) + log(c(0.2, 0.5, 0.3)), tolerance = 1e-14)
  expect_identical(as.character(predict(flat, d$x[1:3, ], threads = 1)), rep("c2", 3))
  # a bandwidth whose concentration overflows is an error
  expect_match(conditionMessage(caught(vmf_kda(d$x, d$labels, h = 1e-160))),
               "`h` must be at least 1e-154")
  # an explicit NA level is a missing label, and logical labels are classes
  labels <- factor(c(NA, d$labels[-1]), exclude = NULL)
  expect_match(conditionMessage(caught(vmf_kda(d$x, labels, h = 0.3))),
               "`labels` has a missing value at position 1")
  lgl <- vmf_kda(d$x, d$labels == "c1", h = 0.3, threads = 1)
  expect_identical(lgl$levels, c("FALSE", "TRUE"))
  expect_output(print(vmf_kda(d$x, rep("one", 30), h = 0.3)), " with 1 class and 30 training points")
})

test_that("plot methods take the user's arguments over their defaults", {
  set.seed(46)
  d <- three_groups(10, 8)
  cv <- vmf_kda_cv(d$x, d$labels, h = c(0.2, 0.5), folds = 3, threads = 1)
  path <- tempfile(fileext = ".png")
  grDevices::png(path)
  on.exit(grDevices::dev.off(), add = TRUE)
  expect_silent(plot(cv, xlab = "h (radians)", main = "mine"))
  sel <- vmf_bw_lcv(d$x, threads = 1)
  expect_silent(plot(sel, main = "mine", ylab = "LCV", col = "blue"))
})

test_that("vm_kda classifies angles with von Mises kernels", {
  set.seed(74)
  theta <- c(stats::rnorm(40, 0.5, 0.3), stats::rnorm(30, 3, 0.4))
  labels <- rep(c("east", "west"), c(40, 30))
  fit <- vm_kda(theta, labels, kappa = c(west = 6, east = 12), threads = 1)
  expect_identical(unname(fit$kappa), c(12, 6))
  at <- c(0.2, 2.9, 4.5)
  score <- predict(fit, at, type = "score", threads = 1)
  expect_identical(dim(score), c(3L, 2L))
  prior <- c(40, 30) / 70
  for (g in 1:2) {
    members <- theta[labels == c("east", "west")[g]]
    k <- c(12, 6)[g]
    ref <- vapply(at, function(a) ref_log_sum_exp(k * cos(a - members)), 0) -
      log(2 * pi) - ref_log_bessel_i(k, 0) - log(length(members)) + log(prior[g])
    expect_equal(unname(score[, g]), ref, tolerance = 1e-12)
  }
  expect_identical(as.character(predict(fit, at, threads = 1)), c("east", "west", "west"))
  # unit vectors and angles give the same predictions
  # (rows of a matrix are divided by their norm, which rounds)
  expect_equal(predict(fit, cbind(cos(at), sin(at)), type = "score", threads = 1), score,
               tolerance = 1e-14)
  expect_output(print(fit), "Von Mises kernel discriminant analysis on the circle with 2 classes")
  # concentrations selected per class
  w <- warnings_of(auto <- vm_kda(theta, labels, threads = 1))
  expect_equal(unname(auto$kappa[1]), vm_bw_lcv(theta[1:40], threads = 1)$bw, tolerance = 1e-8)
})

test_that("vm_kda_cv matches leave-one-out predictions by hand", {
  set.seed(75)
  theta <- c(stats::rnorm(8, 0, 0.5), stats::rnorm(8, 2, 0.5))
  labels <- rep(c("a", "b"), each = 8)
  cv <- vm_kda_cv(theta, labels, kappa = c(1, 5), folds = 16, threads = 1)
  by_hand <- vapply(seq_along(theta), function(i) {
    fit <- vm_kda(theta[-i], labels[-i], kappa = cv$best, threads = 1)
    as.character(predict(fit, theta[i], threads = 1))
  }, "")
  expect_equal(max(cv$accuracy), mean(by_hand == labels))
  expect_output(print(cv), "best kappa")
})
