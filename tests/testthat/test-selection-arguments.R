# A bandwidth selection goes wherever a bandwidth or a concentration is
# taken, and stands for the value it selected; one of the other kind is
# converted to the same kernel.

test_that("a selection stands for its value in every function that takes a kernel", {
  set.seed(140)
  theta <- c(stats::rnorm(30, 1, 0.4), stats::rnorm(30, 4, 0.5)) %% (2 * pi)
  x <- rbind(rvmf(30, c(0, 0, 1), 8), rvmf(30, c(1, 0, 0), 8))
  labels <- rep(c("a", "b"), each = 30)
  kappa_sel <- vm_bw_lcv(theta, threads = 1)
  h_sel <- vmf_bw_lcv(x, threads = 1)
  k <- kappa_sel$bw
  h <- h_sel$bw
  y <- rvmf(4, c(0, 1, 0), 2)
  # each call with the selection, and with the number it selected
  cases <- list(
    list(quote(vm_loo(theta, kappa_sel, threads = 1)), quote(vm_loo(theta, k, threads = 1))),
    list(quote(vm_kde(theta, kappa_sel, at = 1:3, threads = 1)),
         quote(vm_kde(theta, k, at = 1:3, threads = 1))),
    list(quote(vm_density(theta, kappa_sel, n = 32, threads = 1)$y),
         quote(vm_density(theta, k, n = 32, threads = 1)$y)),
    list(quote(predict(vm_kda(theta, labels, kappa = kappa_sel, threads = 1), 1:3, threads = 1,
                       type = "score")),
         quote(predict(vm_kda(theta, labels, kappa = k, threads = 1), 1:3, threads = 1,
                       type = "score"))),
    list(quote(vmf_loo(x, h_sel, threads = 1)), quote(vmf_loo(x, h, threads = 1))),
    list(quote(vmf_kde(x, h_sel, at = y, threads = 1)), quote(vmf_kde(x, h, at = y, threads = 1))),
    list(quote(vmf_density(x, h_sel, n = 12, threads = 1)$y),
         quote(vmf_density(x, h, n = 12, threads = 1)$y)),
    list(quote(vmf_kda(x, labels, h = h_sel, threads = 1)$h),
         quote(vmf_kda(x, labels, h = h, threads = 1)$h)),
    # one value per class, selections and numbers mixed, matched by name
    list(quote(vmf_kda(x, labels, h = list(b = 0.3, a = h_sel), threads = 1)$h),
         quote(vmf_kda(x, labels, h = c(a = h, b = 0.3), threads = 1)$h)),
    # candidates of a cross-validation: the selectors compared
    list(quote({
      set.seed(1)
      vmf_kda_cv(x, labels, h = list(h_sel, vmf_bw_rot(x), 0.5), folds = 3, threads = 1)$accuracy
    }), quote({
      set.seed(1)
      vmf_kda_cv(x, labels, h = c(h, vmf_bw_rot(x)$bw, 0.5), folds = 3, threads = 1)$accuracy
    })),
    list(quote({
      set.seed(2)
      vm_kda_cv(theta, labels, kappa = kappa_sel, folds = 3, threads = 1)$kappa
    }), quote(k))
  )
  for (case in cases) {
    expect_identical(eval(case[[1]]), eval(case[[2]]), label = deparse(case[[1]])[1])
  }
})

test_that("a selection of the other kind is converted to the same kernel", {
  set.seed(141)
  theta <- stats::runif(40, 0, 2 * pi)
  u <- cbind(cos(theta), sin(theta))
  # a bandwidth chosen for points of the circle taken as S^1, and a
  # concentration chosen for the same points taken as angles
  h_sel <- vmf_bw_lcv(u, threads = 1)
  kappa_sel <- vm_bw_lcv(u, threads = 1)
  expect_identical(h_sel$type, "bandwidth")
  expect_identical(kappa_sel$type, "concentration")
  at <- c(0.5, 2, 5)
  at_u <- cbind(cos(at), sin(at))
  # the von Mises kernel of concentration 1 / h^2 is the sphere's kernel of bandwidth h
  expect_identical(vm_kde(u, h_sel, at = at_u, threads = 1),
                   vm_kde(u, 1 / h_sel$bw^2, at = at_u, threads = 1))
  expect_identical(vm_kde(u, h_sel, at = at_u, threads = 1),
                   vmf_kde(u, h_sel, at = at_u, threads = 1))
  expect_identical(vmf_loo(u, kappa_sel, threads = 1),
                   vmf_loo(u, 1 / sqrt(kappa_sel$bw), threads = 1))
  expect_equal(vmf_loo(u, kappa_sel, threads = 1), vm_loo(u, kappa_sel, threads = 1),
               tolerance = 1e-13)
  fit <- vmf_kda(u, rep(1:2, 20), h = list(kappa_sel, h_sel), threads = 1)
  expect_equal(unname(fit$kappa), c(kappa_sel$bw, 1 / h_sel$bw^2), tolerance = 1e-15)
})

test_that("what is not a number or a selection gets a sentence that names it", {
  set.seed(142)
  x <- rvmf(20, c(0, 0, 1), 5)
  theta <- stats::runif(20, 0, 2 * pi)
  sel <- vmf_bw_lcv(x, threads = 1)
  edited <- sel
  edited$type <- "width"
  cases <- list(
    list(quote(vmf_kde(x, list(0.3), threads = 1)),
         "^`h` must be a single positive finite number or a bandwidth selection\\.$"),
    list(quote(vm_loo(theta, "wide", threads = 1)),
         paste("^`kappa` must be a single positive finite number, a bandwidth selection",
               "or the name of a selector"), c("bandwidth_name", "argument")),
    list(quote(vmf_kde(x, edited, threads = 1)), "^`h\\$type` must be \"concentration\""),
    list(quote(vmf_kda(x, rep(1:2, 10), h = list(sel, "b"), threads = 1)),
         paste("^Each element of the list `h` must be a single number or a bandwidth",
               "selection; element 2")),
    list(quote(vmf_kda(x, rep(1:2, 10), h = list(sel, edited), threads = 1)),
         "^`h\\[\\[2\\]\\]\\$type` must be"),
    list(quote(vmf_kda_cv(x, rep(1:2, 10), h = list(), threads = 1)),
         "^`h` must hold positive finite numbers, or be a bandwidth selection or a list")
  )
  expect_plain_errors(cases, kind = "argument")
})
