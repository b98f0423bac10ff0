# The methods R users reach for: tables, counts, summaries, and predict()
# with `newdata` (or without it, the fitted values).

# Two caps on S^2 and one point of class "a" among the points of "b": left
# out of its class, it belongs to "b"; counted in its class, its own
# kernel makes it an "a".
kda_fixture <- function() {
  set.seed(150)
  x <- rbind(rvmf(15, c(0, 0, 1), 30), rvmf(15, c(1, 0, 0), 30), c(cos(0.4), sin(0.4), 0))
  list(x = x, labels = c(rep("a", 15), rep("b", 15), "a"))
}

# log C_3(kappa), the von Mises-Fisher constant on S^2, in closed form.
log_c3 <- function(kappa) log(kappa) - log(4 * pi) - log(sinh(kappa))

test_that("predict() without newdata scores each training point left out of its class", {
  fx <- kda_fixture()
  fit <- vmf_kda(fx$x, fx$labels, h = 0.05, prior = c(a = 0.4, b = 0.6), threads = 1)
  loo <- predict(fit, type = "score", threads = 1)
  new <- predict(fit, newdata = fx$x, type = "score", threads = 1)
  own <- cbind(seq_len(31), match(fx$labels, c("a", "b")))
  # against the other class, a training point is scored as a new point, exactly
  expect_identical(loo[cbind(seq_len(31), 3 - own[, 2])], new[cbind(seq_len(31), 3 - own[, 2])])
  # against its own class, from the formula with its kernel left out
  kappa <- 1 / 0.05^2
  ref <- vapply(seq_len(31), function(i) {
    same <- setdiff(which(fx$labels == fx$labels[i]), i)
    prior <- if (fx$labels[i] == "a") 0.4 else 0.6
    kernels <- exp(kappa * fx$x[same, ] %*% fx$x[i, ])
    log(prior) + log_c3(kappa) - log(length(same)) + log(sum(kernels))
  }, 0)
  expect_equal(loo[own], ref, tolerance = 1e-12)
  # the isolated "a" is a "b" when left out, an "a" as a new point
  expect_identical(as.character(predict(fit, threads = 1)[31]), "b")
  expect_identical(as.character(predict(fit, fx$x, threads = 1)[31]), "a")
  expect_equal(rowSums(predict(fit, type = "posterior", threads = 1)), rep(1, 31))
  expect_identical(predict(fit, NULL, threads = 1), predict(fit, threads = 1))
  # a class of one point has no density without it
  single <- vmf_kda(fx$x[c(1:30, 31), ], c(fx$labels[1:30], "c"), h = 0.05, threads = 1)
  expect_identical(unname(predict(single, type = "score", threads = 1)[31, "c"]), -Inf)
  # on the circle, the same: an angle among the other class's angles
  theta <- c(seq(0.2, 0.8, length.out = 10), seq(3, 3.6, length.out = 10), 3.3)
  circ <- vm_kda(theta, c(rep("x", 10), rep("y", 10), "x"), kappa = 5000, threads = 1)
  expect_identical(as.character(predict(circ, threads = 1)[21]), "y")
  expect_identical(as.character(predict(circ, theta, threads = 1)[21]), "x")
})

test_that("summary() of a classifier gives its leave-one-out accuracy and confusion", {
  fx <- kda_fixture()
  fit <- vmf_kda(fx$x, fx$labels, h = 0.05, threads = 1)
  s <- summary(fit, threads = 1)
  fitted <- predict(fit, threads = 1)
  expect_identical(s$accuracy, mean(as.character(fitted) == fx$labels))
  expect_identical(unname(as.vector(s$confusion)),
                   as.vector(table(factor(fx$labels), fitted)))
  expect_identical(s$classes$n, c(16L, 15L))
  right <- as.character(fitted) == fx$labels
  expect_identical(s$classes$accuracy, as.vector(tapply(right, fx$labels, mean)))
  expect_false(right[31])
  expect_identical(s$classes$h, c(0.05, 0.05))
  expect_output(print(s), paste("Leave-one-out accuracy:", format(mean(right), digits = 4)))
  circ <- summary(vm_kda(c(1, 1.1, 1.2, 4, 4.1, 4.2), rep(1:2, each = 3), kappa = 5, threads = 1),
                  threads = 1)
  expect_identical(names(circ$classes), c("n", "kappa", "prior", "accuracy"))
})

test_that("as.data.frame() gives a row per value evaluated, with the criterion", {
  set.seed(151)
  theta <- c(stats::rnorm(40, 1, 0.4), stats::rnorm(40, 4, 0.5))
  x <- rvmf(60, c(0, 0, 1), 6)
  selections <- list(lcv = vm_bw_lcv(theta, threads = 1), lscv = vmf_bw_lscv(x, threads = 1))
  symbols <- c(lcv = "kappa", lscv = "h")
  for (criterion in names(selections)) {
    sel <- selections[[criterion]]
    df <- as.data.frame(sel)
    expect_identical(names(df), c(symbols[[criterion]], criterion, "selected"))
    expect_identical(nrow(df), nrow(sel$curve))
    expect_identical(df[[1]], sel$curve$bw)
    expect_identical(df[[criterion]], sel$curve[[criterion]])
    expect_identical(df[[1]][df$selected], sel$bw)
    expect_identical(df[[criterion]][df$selected], sel[[criterion]])
  }
  # a column the curve has beside those comes along, named
  sel <- selections$lcv
  sel$curve$subsample <- seq_len(nrow(sel$curve)) %% 2 == 0
  expect_identical(as.data.frame(sel)$subsample, sel$curve$subsample)
  # a rule of thumb evaluated one value and no criterion; the asymptotic
  # plug-in rule one value and its criterion
  expect_identical(as.data.frame(vmf_bw_rot(x)),
                   data.frame(h = vmf_bw_rot(x)$bw, selected = TRUE))
  ami <- suppressWarnings(vmf_bw_ami(x))
  expect_identical(as.data.frame(ami), data.frame(h = ami$bw, amise = ami$amise, selected = TRUE))
  expect_null(summary(ami)$interval)
  expect_identical(summary(ami)$criterion, ami$amise)
  # a cross-validation's table is what it prints
  cv <- vmf_kda_cv(x, rep(1:2, 30), h = c(0.8, 0.2, 0.4), folds = 3, threads = 1)
  expect_identical(as.data.frame(cv),
                   data.frame(h = c(0.2, 0.4, 0.8), accuracy = cv$accuracy,
                              selected = c(0.2, 0.4, 0.8) == cv$best))
  expect_identical(rownames(as.data.frame(cv, row.names = c("x", "y", "z"))), c("x", "y", "z"))
})

test_that("summary() of a bandwidth selection gives the same kernel both ways and the search", {
  set.seed(152)
  theta <- stats::rnorm(50, 1, 0.5)
  sel <- vm_bw_lcv(theta, lower = 0.5, upper = 200, grid = 6, threads = 1)
  s <- summary(sel)
  expect_identical(s$kappa, sel$bw)
  expect_identical(s$h, 1 / sqrt(sel$bw))
  expect_identical(s$interval, c(0.5, 200))
  expect_identical(s$evaluations, nrow(sel$curve))
  expect_output(print(s), "h = 1 / sqrt\\(kappa\\) = ")
  rot <- summary(vmf_bw_rot(rvmf(50, c(0, 0, 1), 4)))
  expect_identical(rot$kappa, 1 / rot$h^2)
  expect_null(rot$interval)
  expect_output(print(rot), "fitted concentration")
})

test_that("nobs() counts the observations of every fit", {
  set.seed(153)
  theta <- stats::rnorm(25, 1, 0.5)
  x <- rvmf(26, c(0, 0, 1), 4)
  fits <- list(
    list(vm_density(theta, 4, n = 16, threads = 1), 25),
    list(vmf_density(x, 0.5, n = 8, threads = 1), 26),
    list(vm_bw_lcv(theta, threads = 1), 25),
    list(vmf_bw_rot(x), 26),
    list(vmf_kda(x, rep(1:2, 13), h = 0.5, threads = 1), 26),
    list(vm_kda(theta, rep(1:5, 5), kappa = 2, threads = 1), 25),
    list(vmf_kda_cv(x, rep(1:2, 13), h = 0.5, folds = 2, threads = 1), 26)
  )
  for (fit in fits) expect_identical(as.numeric(stats::nobs(fit[[1]])), fit[[2]],
                                     label = class(fit[[1]]))
})

test_that("predict() of a density takes newdata, and `at` with a message once", {
  set.seed(154)
  theta <- stats::rnorm(30, 2, 0.5)
  dens <- vm_density(theta, 6, n = 32, threads = 1)
  want <- vm_kde(theta, 6, at = c(1, 2), threads = 1)
  expect_identical(predict(dens, newdata = c(1, 2), threads = 1), want)
  expect_identical(predict(dens, c(1, 2), threads = 1), want)
  # without newdata: the density at the observations
  expect_identical(predict(dens, threads = 1), vm_kde(theta, 6, threads = 1))
  rm(list = ls(Velmora:::told_once), envir = Velmora:::told_once)
  expect_message(got <- predict(dens, at = c(1, 2), threads = 1), "`at` .* is now called `newdata`")
  expect_identical(got, want)
  expect_silent(predict(dens, at = c(1, 2), threads = 1))
  expect_match(conditionMessage(caught(predict(dens, newdata = 1, at = 1))), "`newdata` alone")
  x <- rvmf(20, c(0, 0, 1), 4)
  map <- vmf_density(x, 0.5, n = 8, threads = 1)
  expect_identical(predict(map, threads = 1), vmf_kde(x, 0.5, threads = 1))
})

test_that("summaries, coefficients and fitted values of mixtures, densities and classifiers", {
  set.seed(190)
  mu <- rbind(c(0, 0, 1), c(1, 0, 0))
  x <- rvmf_mix(300, mu, kappa = c(20, 10), weights = c(0.6, 0.4))
  fit <- vmf_mix(x, k = 2)
  # coef(): the fitted parameters, a row a component
  co <- coef(fit)
  expect_identical(colnames(co), c("weight", "kappa", "mu1", "mu2", "mu3"))
  expect_identical(unname(co[, "weight"]), fit$weights)
  expect_identical(unname(co[, "kappa"]), fit$kappa)
  expect_identical(unname(co[, 3:5]), unname(fit$mu))
  # fitted(): each point's most probable component, from its posterior
  post <- predict(fit, x, type = "posterior")
  expect_identical(fitted(fit), unname(max.col(post, "first")))
  s <- summary(fit)
  expect_s3_class(s, "summary.velmora_mix")
  expect_equal(unname(s$coefficients[, "points"]), tabulate(fitted(fit), 2))
  expect_output(print(s),
                "Components \\(mean direction, and the points each takes most probably\\)")
  expect_output(print(s), "EM converged")
  circle <- vm_mix(c(stats::rnorm(100, 1, 0.3), stats::rnorm(80, 4, 0.4)), k = 2)
  expect_identical(colnames(coef(circle)), c("weight", "kappa", "mu"))

  # a density's summary: its integral over the grid is 1, its mode the grid's
  theta <- c(stats::rnorm(100, 1, 0.3), stats::rnorm(60, 4, 0.5))
  dens <- vm_density(theta, 15, n = 720, threads = 1)
  ds <- summary(dens)
  expect_equal(ds$integral, 1, tolerance = 1e-8)
  expect_identical(ds$mode, dens$x[which.max(dens$y)])
  expect_equal(ds$h, 1 / sqrt(15))
  expect_output(print(ds), "concentration kappa = 1 / h\\^2 = 15")
  map <- vmf_density(x, 0.2, n = c(30, 20), threads = 1)
  expect_output(print(summary(map)), "30 x 20 longitudes and latitudes")

  # a classifier's fitted classes are its leave-one-out classes
  labels <- rep(c("a", "b"), c(180, 120))
  kda <- vmf_kda(x, labels, h = 0.3, threads = 1)
  expect_identical(fitted(kda, threads = 1), predict(kda, threads = 1))
  # and that is not the training points scored with themselves in
  inside <- predict(kda, x, threads = 1)
  expect_identical(length(fitted(kda, threads = 1)), length(inside))

  # a cross-validation's summary: per class, the share right at the best
  set.seed(191)
  cv <- vmf_kda_cv(x, labels, h = c(0.2, 0.5), folds = 3, threads = 1)
  cs <- summary(cv)
  expect_identical(cs$classes$n, c(180, 120))
  expect_equal(cs$classes$accuracy, unname(diag(cv$confusion) / rowSums(cv$confusion)))
  expect_equal(sum(cs$classes$accuracy * cs$classes$n) / 300, max(cv$accuracy))
  expect_output(print(cs), "At the best h \\(")
})

test_that("update() re-runs a selection, a classifier and a cross-validation with one change", {
  set.seed(192)
  theta <- c(stats::rnorm(80, 1, 0.4), stats::rnorm(60, 4, 0.5)) %% (2 * pi)
  x <- rvmf(100, c(0, 0, 1), 5)
  labels <- rep(c("a", "b"), 50)
  cases <- list(
    list(vm_bw_lcv(theta, upper = 100, threads = 1), list(upper = 50),
         quote(vm_bw_lcv(theta = theta, upper = 50, threads = 1))),
    list(vmf_bw_rot(x), list(), quote(vmf_bw_rot(x = x))),
    list(vmf_kda(x, labels, h = 0.3, threads = 1), list(h = 0.4),
         quote(vmf_kda(x = x, labels = labels, h = 0.4, threads = 1))),
    list(vmf_kda_cv(x, labels, h = c(0.2, 0.4), folds = 4, threads = 1), list(folds = 5),
         quote(vmf_kda_cv(x = x, labels = labels, h = c(0.2, 0.4), folds = 5, threads = 1)))
  )
  for (case in cases) {
    again <- do.call(stats::update, c(list(case[[1]]), case[[2]]))
    expect_identical(class(again), class(case[[1]]))
    expect_identical(again$call, case[[3]], label = deparse(case[[3]]))
    # the same as calling it afresh
    set.seed(193)
    fresh <- eval(case[[3]])
    set.seed(193)
    again <- do.call(stats::update, c(list(case[[1]]), case[[2]]))
    expect_identical(again, fresh, label = deparse(case[[3]]))
  }
})

test_that("a density is a data frame for other graphics", {
  set.seed(194)
  theta <- stats::rnorm(50, 2, 0.5)
  dens <- vm_density(theta, 10, n = 64, threads = 1)
  df <- as.data.frame(dens)
  expect_identical(names(df), c("angle", "radians", "density"))
  expect_identical(df$density, dens$y)
  expect_identical(df$angle, dens$x)
  x <- rvmf(50, c(0, 0, 1), 5)
  map <- vmf_density(x, 0.3, n = c(12, 8), threads = 1)
  df <- as.data.frame(map)
  expect_identical(dim(df), c(96L, 3L))
  # longitude varies fastest, as the map's matrix is stored; each row's
  # density is the estimate at that place
  expect_identical(df$lon[1:12], map$lon)
  expect_identical(df$density, vmf_kde(x, 0.3, at = lonlat_to_unit(df$lon, df$lat), threads = 1))
  expect_error(as.data.frame(vmf_density(rvmf(10, c(0, 0, 0, 1), 3), 0.3)), "has no map")
})
