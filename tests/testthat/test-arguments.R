test_that("bad arguments get one sentence that names them", {
  set.seed(23)
  x <- rvmf(10, c(0, 0, 1), 5)
  long <- x
  long[4, ] <- long[4, ] * 1.1
  holey <- x
  holey[7, 2] <- NA
  theta <- stats::runif(10, 0, 2 * pi)
  fit <- vmf_kda(x, rep(1:2, 5), h = 0.5, threads = 1)
  cases <- list(
    list(quote(vmf_loo("a", 0.5)), "`x` must be a numeric matrix"),
    list(quote(vmf_loo(x[, 1], 0.5)), "`x` must be a numeric matrix"),
    list(quote(vmf_loo(x[, 1, drop = FALSE], 0.5)), "`x` must have at least 2 columns"),
    list(quote(vmf_loo(holey, 0.5)), "`x` has a missing or infinite value in row 7"),
    list(quote(vmf_loo(long, 0.5)), "Row 4 of `x` is not of unit length.*normalise"),
    list(quote(vmf_loo(x, -1)), "`h` must be a single positive finite number"),
    list(quote(vmf_loo(x, c(0.1, 0.2))), "`h` must be a single positive finite number"),
    list(quote(vmf_loo(x, Inf)), "`h` must be a single positive finite number"),
    list(quote(vmf_loo(x[1, , drop = FALSE], 0.5)), "`x` must have at least 2 rows"),
    list(quote(vm_loo(theta[1], 2)), "`theta` must have at least 2 angles"),
    list(quote(vm_loo(c(theta, NaN), 2)), "`theta` has a missing or infinite value at position 11"),
    list(quote(vm_loo("north", 2)), "`theta` must be a numeric vector of angles"),
    list(quote(vm_loo(theta, NA)), "`kappa` must be a single positive finite number"),
    list(quote(vm_loo(theta, 2, threads = 0)), "`threads` must be a single positive whole number"),
    list(quote(vm_kde(theta, 2, at = x)), "`at` must have 2 columns; it has 3"),
    list(quote(vmf_kde(x, 0.3, at = c(1, 0))), "`at` must be a numeric matrix"),
    list(quote(vm_bw_lcv(theta, lower = 10, upper = 1)), "`lower` must be smaller than `upper`"),
    list(quote(vm_bw_lscv(theta[1])), "`theta` must have at least 2 angles for cross-validation"),
    list(quote(vmf_bw_lscv(x, lower = 0)), "`lower` must be a single positive finite number"),
    list(quote(vmf_kda(x, 1:3, h = 0.5)), "`labels` must have one label per row of `x`: it has 3 for 10"),
    list(quote(vmf_kda(x, c(NA, rep(1, 9)), h = 0.5)), "`labels` has a missing value at position 1"),
    list(quote(vmf_kda(x, as.list(1:10), h = 0.5)), "`labels` must be a factor"),
    list(quote(vmf_kda(x, c(1, rep(2, 9)))), "Class \"1\" has fewer than 2 observations", "data"),
    list(quote(vmf_kda(x, rep(1:2, 5), h = c(0.1, 0.2, 0.3))), "`h` must have length 1 or one value per class \\(2\\)"),
    list(quote(vmf_kda(x, rep(1:2, 5), h = 0.5, prior = c(-1, 2))), "`prior` must be"),
    list(quote(predict(fit, x[, 1:2])), "`newdata` must have 3 columns"),
    list(quote(vmf_kda_cv(x, rep(1:2, 5), h = 0.5, folds = 11)), "`folds` must be a whole number between 2 and"),
    list(quote(rvmf(5, c(1, 1), 2)), "`mu` must be a unit vector"),
    list(quote(rvmf(-1, c(1, 0), 2)), "`n` must be a single non-negative whole number"),
    list(quote(lonlat_to_unit(1:2, 100)), "`lat` must be finite numbers between -90 and 90"),
    list(quote(lonlat_to_unit(1:2, 1)), "`lon` and `lat` must have the same length")
  )
  expect_plain_errors(cases, kind = "argument")
})
