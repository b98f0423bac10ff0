# The errors the R functions signal: a velmora_error of a class per kind,
# caught by kind, with the words of their messages.

test_that("errors are velmora_errors of a class per kind", {
  set.seed(5)
  x <- rvmf(10, c(0, 0, 1), 5)
  theta <- stats::runif(20, 0, 2 * pi)
  on_s3 <- vmf_density(rvmf(20, c(0, 0, 0, 1), 5), 0.5, threads = 1)
  cases <- list(
    list(quote(vmf_loo("a", 0.5)), "argument", "^`x` must be a numeric matrix"),
    list(quote(vm_kde(theta, kappa = -1)), "argument", "^`kappa` must be a single positive"),
    list(quote(velmora_threads(0)), "argument", "^`n` must be a single positive whole number"),
    list(quote(vm_bw_rot(rep(1, 10))), "data", "^`theta` has all its points in one direction"),
    list(quote(vmf_bw_rot(x[c(1, 1, 1), ])), "data", "^`x` has all its points in one direction"),
    list(quote(vm_bw_rot(c(0, pi))), "data", "^`theta` has a mean resultant length of zero"),
    list(quote(vmf_kda(x, c(1, rep(2, 9)))), "data", "^Class \"1\" has fewer than 2 observations"),
    list(quote(plot(vm_bw_rot(theta))), "unsupported", "^A rule of thumb has no criterion curve"),
    list(quote(plot(on_s3)), "unsupported", "^A density on S\\^3 has no map to plot")
  )
  for (case in cases) {
    label <- deparse(case[[1]])
    kind <- paste0("velmora_error_", case[[2]])
    err <- tryCatch(eval(case[[1]]), velmora_error = identity)
    expect_identical(class(err), c(kind, "velmora_error", "error", "condition"), label = label)
    expect_match(conditionMessage(err), case[[3]], label = label)
    expect_null(conditionCall(err), label = label)
    # a handler for the kind catches it, one for another kind does not
    other <- if (case[[2]] == "argument") "velmora_error_data" else "velmora_error_argument"
    handlers <- stats::setNames(list(function(e) "kind", function(e) "other"), c(kind, other))
    expect_identical(do.call(tryCatch, c(list(case[[1]]), handlers)), "kind", label = label)
  }
})

test_that("a circular object without the circular package is a velmora_error_package", {
  skip_on_cran()
  skip_if_not_installed("callr")
  lib <- dirname(system.file(package = "Velmora"))
  # a library that holds Velmora and its imports but not circular
  alone <- tempfile("lib")
  dir.create(alone)
  on.exit(unlink(alone, recursive = TRUE), add = TRUE)
  for (pkg in c("Velmora", "Rcpp", "cli")) file.symlink(find.package(pkg), file.path(alone, pkg))
  got <- callr::r(function(alone) {
    .libPaths(alone, include.site = FALSE)
    if (requireNamespace("circular", quietly = TRUE)) return("circular is in R's own library")
    library(Velmora)
    tryCatch(vm_loo(structure(c(0.1, 0.2, 0.3), class = "circular"), 2), error = identity)
  }, list(alone = alone))
  if (is.character(got)) skip(got)
  expect_identical(class(got), c("velmora_error_package", "velmora_error", "error", "condition"))
  expect_match(conditionMessage(got), "only the circular package can read; install it with")
})
