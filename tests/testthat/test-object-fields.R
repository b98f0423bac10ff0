# Objects edited by hand: each method checks the fields it uses and names
# the wrong one, in one sentence, instead of NaN, a silent wrong answer or
# an error of R's own.

test_that("every method names the field that was edited", {
  set.seed(90)
  x <- rbind(rvmf(20, c(1, 0, 0), 10), rvmf(20, c(0, 1, 0), 10))
  labels <- rep(c("a", "b"), each = 20)
  theta <- c(stats::rnorm(20, 1, 0.3), stats::rnorm(20, 4, 0.3))
  objects <- list(
    fit = vmf_kda(x, labels, h = 0.4, threads = 1),
    cfit = vm_kda(theta, labels, kappa = 6, threads = 1),
    dens = vm_density(theta, 6, n = 64, threads = 1),
    map = vmf_density(x, 0.4, n = 20, threads = 1),
    sel = vm_bw_lcv(theta, threads = 1),
    ls = vm_bw_lscv(theta, threads = 1),
    # searched from a subsample, with the grid's estimate
    big = local({
      old <- options(Velmora.subsample_size = 10)
      on.exit(options(old))
      vm_bw_lcv(theta, threads = 1)
    }),
    cv = vmf_kda_cv(x, labels, h = c(0.2, 0.5), folds = 4, threads = 1),
    mix = vmf_mix(x, k = 2),
    cmix = vm_mix(theta, k = 2)
  )
  objects$ami <- vmf_bw_ami(x, objects$mix)
  objects$emi <- vmf_bw_emi(x, objects$mix)
  y <- rvmf(3, c(1, 0, 0), 5)
  # object, edit, call (of `obj`), the field named, the start of what it must be
  cases <- list(
    list("fit", quote(obj$kappa[1] <- NA), quote(predict(obj, y)), "object$kappa", "hold"),
    list("fit", quote(obj$kappa <- Inf), quote(predict(obj, y)), "object$kappa", "hold"),
    list("fit", quote(obj$cons <- Inf), quote(predict(obj, y)), "object$cons", "hold"),
    list("fit", quote(obj$levels <- NULL), quote(predict(obj, y)), "object$levels", "hold"),
    list("fit", quote(obj$levels <- NULL), quote(print(obj)), "x$levels", "hold"),
    list("fit", quote(obj$levels <- c("a", "a")), quote(predict(obj, y)), "object$levels", "hold"),
    list("fit", quote(obj$ina <- obj$ina[-1]), quote(predict(obj, y)), "object$ina", "hold"),
    list("fit", quote(obj$x <- obj$x * 2), quote(predict(obj, y)), "object$x", "be a matrix"),
    list("fit", quote(obj$prior <- c(0.9, 0.9)), quote(print(obj)), "x$prior", "hold"),
    list("fit", quote(obj$h <- -1), quote(print(obj)), "x$h", "hold"),
    list("fit", quote(obj$circle <- "no"), quote(predict(obj, y)), "object$circle", "be TRUE"),
    # a valid concentration that the constants were not made for
    list("fit", quote(obj$kappa <- obj$kappa * 2), quote(predict(obj, y)), "object$cons", "hold"),
    list("cfit", quote(obj$units <- list(units = "gradians")), quote(predict(obj, 1)),
         "object$units", "be NULL or"),
    list("cfit", quote(obj$kappa <- c(a = 0, b = 6)), quote(predict(obj, 1)), "object$kappa",
         "hold positive"),
    list("dens", quote(obj$bw <- -1), quote(predict(obj, 1)), "object$bw", "be a single positive"),
    list("dens", quote(obj$bw <- 0), quote(predict(obj, 1)), "object$bw", "be a single positive"),
    list("map", quote(obj$bw <- 1e-200), quote(predict(obj, y)), "object$bw",
         "be a single bandwidth of at least 1e-154"),
    list("map", quote(obj$bw <- 0), quote(predict(obj, y)), "object$bw", "be a single bandwidth"),
    list("dens", quote(obj$data <- NULL), quote(predict(obj, 1)), "object$data", "be a matrix"),
    list("dens", quote(obj$units <- "degrees"), quote(predict(obj, 1)), "object$units", "be NULL"),
    list("dens", quote(obj$y <- obj$y[-1]), quote(plot(obj)), "x$y", "hold"),
    list("dens", quote(obj$y <- -obj$y), quote(print(obj)), "x$y", "hold"),
    list("dens", quote(obj$x <- NULL), quote(lines(obj)), "x$x", "hold"),
    list("dens", quote(obj$radians <- NULL), quote(plot(obj, polar = TRUE)), "x$radians", "hold"),
    list("dens", quote(obj$sphere <- NA), quote(print(obj)), "x$sphere", "be TRUE"),
    list("map", quote(obj$lat <- rev(obj$lat)), quote(plot(obj)), "x$lat", "hold"),
    list("map", quote(obj$y <- obj$y[, -1]), quote(lines(obj)), "x$y", "be NULL or"),
    list("sel", quote(obj$method <- "magic"), quote(print(obj)), "x$method", "be one of"),
    list("sel", quote(obj$bw <- NA), quote(print(obj)), "x$bw", "be a single"),
    list("sel", quote(obj$lcv <- "high"), quote(print(obj)), "x$lcv", "be a single number"),
    list("sel", quote(obj$repeated <- -1), quote(print(obj)), "x$repeated", "be the number"),
    list("sel", quote(obj$curve <- NULL), quote(plot(obj)), "x$curve", "be a data frame"),
    list("ls", quote(obj$curve$lscv <- NULL), quote(plot(obj)), "x$curve", "be a data frame"),
    list("big", quote(obj$estimate$curve$bw <- rev(obj$estimate$curve$bw)), quote(plot(obj)),
         "x$estimate", "be NULL or a list"),
    list("big", quote(obj$estimate$n <- 0), quote(plot(obj)), "x$estimate", "be NULL or a list"),
    list("ls", quote(obj$type <- "width"), quote(print(obj)), "x$type", "be \"concentration\""),
    # %in% alone matches inside a list
    list("ls", quote(obj$type <- list("bandwidth")), quote(print(obj)), "x$type",
         "be \"concentration\""),
    list("cmix", quote(obj$criterion <- list("BIC")), quote(print(obj)), "x$criterion", "be NA"),
    list("dens", quote(obj$units <- list(units = list("degrees"), zero = 0, rotation = "counter")),
         quote(predict(obj, 1)), "object$units", "be NULL"),
    list("cv", quote(obj$accuracy <- obj$accuracy[-1]), quote(print(obj)), "x$accuracy", "hold"),
    list("cv", quote(obj$best <- 99), quote(plot(obj)), "x$best", "be the value"),
    list("cv", quote(obj$h <- NULL), quote(print(obj)), "x$h", "hold"),
    list("cv", quote(obj$folds <- 1), quote(print(obj)), "x$folds", "be a whole number"),
    list("mix", quote(obj$kappa[1] <- NA), quote(predict(obj, y)), "object$kappa", "hold"),
    list("mix", quote(obj$weights <- c(0.5, 0.6)), quote(predict(obj, y)), "object$weights", "hold"),
    list("mix", quote(obj$mu <- obj$mu * 2), quote(predict(obj, y)), "object$mu", "be a matrix"),
    list("mix", quote(obj$data <- NULL), quote(predict(obj)), "object$data", "be a matrix"),
    list("mix", quote(obj$df <- 3), quote(logLik(obj)), "object$df", "be the number"),
    list("mix", quote(obj$loglik <- NA), quote(print(obj)), "x$loglik", "be a single"),
    list("mix", quote(obj$d <- 4), quote(vmf_bw_ami(x, obj)), "fit$mu", "be a matrix"),
    list("cmix", quote(obj$radians <- NULL), quote(predict(obj, 1)), "object$radians", "hold"),
    list("cmix", quote(obj$units <- "degrees"), quote(simulate(obj)), "object$units", "be NULL"),
    list("cmix", quote(obj$circle <- "yes"), quote(plot(obj)), "x$circle", "be TRUE"),
    list("ami", quote(obj$amise <- "low"), quote(print(obj)), "x$amise", "be a single number"),
    list("emi", quote(obj$curve$mise <- NULL), quote(plot(obj)), "x$curve", "be a data frame")
  )
  pdf(NULL)
  on.exit(grDevices::dev.off())
  for (case in cases) {
    obj <- objects[[case[[1]]]]
    eval(case[[2]])
    label <- paste(case[[1]], deparse(case[[2]]), deparse(case[[3]]))
    err <- caught(utils::capture.output(eval(case[[3]])))
    if (is.null(err)) {
      fail(paste("no error:", label))
      next
    }
    msg <- conditionMessage(err)
    expect_true(startsWith(msg, paste0("`", case[[4]], "` must ", case[[5]])), label = msg)
    expect_match(msg, "; it was edited or the object is not (a|one) ", label = label)
    expect_true(one_sentence(msg), label = label)
    expect_true(package_call(conditionCall(err)), label = label)
  }
  # not a list at all
  err <- caught(predict(structure(1, class = "velmora_kda"), y))
  expect_match(conditionMessage(err), "^`object` must be a fit from vmf_kda\\(\\); it is not a list\\.$")
  err <- caught(summary(structure(1, class = "velmora_kda")))
  expect_match(conditionMessage(err),
               "^`object` must be a fit from vmf_kda\\(\\); it is not a list\\.$")
  # the unedited objects still work, a rule of thumb still has no curve to plot
  for (name in names(objects)) {
    expect_no_error(utils::capture.output(print(objects[[name]])), message = name)
  }
  # two modes 3 radians apart balance: the rule of thumb warns that its premise fails
  expect_warning(rot <- vm_bw_rot(theta), "have modes that balance")
  expect_match(conditionMessage(caught(plot(rot))), "rule of thumb has no criterion curve")
  expect_output(print(rot), "fitted concentration")
  expect_identical(predict(objects$fit, y, threads = 1),
                   predict(unclass(objects$fit) |> structure(class = "velmora_kda"), y, threads = 1))
})

test_that("maps that are constant or 0 everywhere still draw, with a key", {
  set.seed(91)
  x <- rvmf(30, c(0, 0, 1), 5)
  map <- vmf_density(x, 0.5, n = c(12, 8), region = "sphere", threads = 1)
  mix <- vmf_mix(x, k = 2)
  # a density 0 everywhere (underflowed) or constant; mixtures of uniform
  # components (vm_mix() and vmf_mix() fit kappa = 0 to uniform data) or of
  # point masses, whose map is 0 everywhere
  cases <- list(
    list(map, quote(obj$y[] <- 0)),
    list(map, quote(obj$y[] <- 1e300)),
    list(map, quote(obj$y[] <- 1 / (4 * pi))),
    list(mix, quote(obj$kappa[] <- 0)),
    list(mix, quote(obj$kappa[] <- 1e300))
  )
  pdf(NULL)
  on.exit(grDevices::dev.off())
  for (case in cases) {
    obj <- case[[1]]
    eval(case[[2]])
    expect_silent(plot(obj))
    expect_silent(plot(obj, scale = "linear"))
  }
})
