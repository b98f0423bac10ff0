# Bandwidths by name: every density function that takes `kappa` or `h`
# takes a selector's name, and gives what calling the selector and passing
# its value gives, with the selection kept.

test_that("a selector's name gives the density of the value that selector picks", {
  set.seed(71)
  theta <- c(stats::rnorm(80, 1, 0.3), stats::rnorm(50, 4, 0.5)) %% (2 * pi)
  x <- rvmf(120, c(0, 0, 1), 12)
  circle <- list(lcv = vm_bw_lcv, lscv = vm_bw_lscv, rot = vm_bw_rot, pi = vm_bw_pi)
  sphere <- list(lcv = vmf_bw_lcv, lscv = vmf_bw_lscv, rot = vmf_bw_rot, ami = vmf_bw_ami,
                 emi = vmf_bw_emi)
  at <- c(0.5, 1, 2, 4)
  for (name in names(circle)) {
    selection <- circle[[name]](theta)
    value <- selection$bw
    by_name <- vm_density(theta, name, n = 64)
    expect_identical(by_name$y, vm_density(theta, value, n = 64)$y, label = name)
    expect_identical(by_name$bw, value)
    expect_identical(by_name$selection$method, selection$method)
    expect_match(paste(capture.output(print(by_name)), collapse = "\n"),
                 paste0("chosen by ", selection$method), fixed = TRUE)
    expect_match(paste(capture.output(summary(by_name)), collapse = "\n"),
                 paste0("chosen by:  ", selection$method, ", vm_bw_", name, "(theta)"),
                 fixed = TRUE)
    kde <- vm_kde(theta, name, at = at)
    expect_identical(as.numeric(kde), vm_kde(theta, value, at = at), label = name)
    expect_identical(attr(kde, "selection")$bw, value)
    expect_identical(as.numeric(vm_loo(theta, name)), vm_loo(theta, value), label = name)
  }
  for (name in names(sphere)) {
    value <- sphere[[name]](x)$bw
    expect_identical(as.numeric(vmf_kde(x, h = name, at = x[1:5, ])),
                     vmf_kde(x, value, at = x[1:5, ]), label = name)
    expect_identical(as.numeric(vmf_loo(x, name)), vmf_loo(x, value), label = name)
    expect_identical(vmf_density(x, name, n = 30)$y, vmf_density(x, value, n = 30)$y,
                     label = name)
  }
  # the modes and the mean-shift clusters of the density take names too
  value <- vm_bw_rot(theta)$bw
  expect_identical(`attr<-`(vm_modes(theta, "rot"), "selection", NULL), vm_modes(theta, value))
  expect_identical(vm_meanshift(theta, "rot")$cluster, vm_meanshift(theta, value)$cluster)
  expect_identical(vmf_meanshift(x, "rot")$selection$bw, vmf_bw_rot(x)$bw)
  expect_identical(attr(vmf_modes(x, "lcv", subsample = 10), "selection")$method,
                   "likelihood cross-validation")
  # the selection's call reads as the call one would make by hand
  expect_identical(vmf_density(x, "rot", n = 30)$selection$call, quote(vmf_bw_rot(x)))
  # a number gives no selection, and a plain vector as before
  expect_null(vm_density(theta, 5, n = 16)$selection)
  expect_null(attributes(vm_kde(theta, 5, at = at)))
})

test_that("names read angles in a circular object's own units", {
  skip_if_not_installed("circular")
  set.seed(72)
  deg <- circular::circular(c(stats::rnorm(60, 40, 10), stats::rnorm(40, 200, 20)) %% 360,
                            units = "degrees", template = "geographics")
  dens <- vm_density(deg, "lcv", n = 90)
  expect_identical(dens$y, vm_density(deg, vm_bw_lcv(deg)$bw, n = 90)$y)
})

test_that("a wrong name is one classed error that lists the names", {
  set.seed(73)
  theta <- stats::runif(40, 0, 2 * pi)
  x <- rvmf(40, c(0, 0, 1), 5)
  cases <- list(
    list(call = function() vm_density(theta, "SJ"), arg = "kappa", names = "\"pi\"",
         given = "not \"SJ\""),
    list(call = function() vm_kde(theta, "ami"), arg = "kappa", names = "\"pi\"",
         given = "not \"ami\""),
    list(call = function() vmf_kde(x, "pi"), arg = "h", names = "\"ami\" or \"emi\"",
         given = "not \"pi\""),
    list(call = function() vmf_loo(x, c("lcv", "rot")), arg = "h", names = "\"lscv\"",
         given = "selector \\(.*\\)\\.$"),
    list(call = function() vm_loo(theta, NA_character_), arg = "kappa", names = "\"lcv\"",
         given = "selector \\(.*\\)\\.$"),
    list(call = function() vmf_density(x, "LCV"), arg = "h", names = "\"rot\"",
         given = "not \"LCV\"")
  )
  for (case in cases) {
    err <- caught(case$call())
    expect_s3_class(err, "velmora_error_argument")
    msg <- conditionMessage(err)
    expect_match(msg, paste0("^`", case$arg, "` must be"))
    expect_match(msg, case$names, fixed = TRUE)
    expect_match(msg, case$given)
    expect_true(one_sentence(msg), label = msg)
  }
})

test_that("a wrong argument beside a selector's name is refused before the selector runs", {
  # repeated points make the likelihood selector warn: no warning may come
  # before the error of the wrong argument
  theta <- rep(c(0.2, 0.9, 1.4, 2.6, 3.1, 4.4, 5.0, 5.8), 3)
  x <- rbind(diag(3), -diag(3))[rep(1:6, 3), ]
  cases <- list(
    list(quote(vm_loo(theta, "lcv", rtol = -1)), "`rtol` must be NULL"),
    list(quote(vm_loo(theta, "lcv", log = NA)), "`log` must be TRUE or FALSE"),
    list(quote(vmf_loo(x, "lcv", threads = 0)), "`threads` must be"),
    list(quote(vm_kde(theta, "lcv", log = NA)), "`log` must be TRUE or FALSE"),
    list(quote(vmf_kde(x, "lcv", at = "a")), "`at`"),
    list(quote(vm_density(theta, "lcv", n = 0)), "`n` must be"),
    list(quote(vmf_density(x, "lcv", region = "moon")), "`region` must be"),
    list(quote(vm_modes(theta, "lcv", tol = -1)), "`tol` must be"),
    list(quote(vmf_modes(x, "lcv", threads = 0)), "`threads` must be"),
    list(quote(vm_meanshift(theta, "lcv", merge = "a")), "`merge` must be"),
    list(quote(vmf_meanshift(x, "lcv", max_iter = 0)), "`max_iter` must be")
  )
  for (case in cases) {
    seen <- warnings_caught(error <- caught(eval(case[[1]])))
    expect_s3_class(error, "velmora_error_argument")
    expect_match(conditionMessage(error), case[[2]], fixed = TRUE, label = deparse(case[[1]]))
    expect_identical(seen$kinds, character(0), label = deparse(case[[1]]))
  }
})
