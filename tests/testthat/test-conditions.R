# The errors the R functions signal: a velmora_error of a class per kind,
# caught by kind, with the words of their messages.

test_that("errors are velmora_errors of a class per kind", {
  set.seed(5)
  x <- rvmf(10, c(0, 0, 1), 5)
  theta <- stats::runif(20, 0, 2 * pi)
  # the rule of thumb warns on data that look uniform
  theta_one_mode <- stats::rnorm(20, 1, 0.5)
  on_s3 <- vmf_density(rvmf(20, c(0, 0, 0, 1), 5), 0.5, threads = 1)
  cases <- list(
    list(quote(vmf_loo("a", 0.5)), "argument", "^`x` must be a numeric matrix"),
    list(quote(vm_kde(theta, kappa = -1)), "argument", "^`kappa` must be a single positive"),
    list(quote(velmora_threads(0)), "argument", "^`n` must be a single positive whole number"),
    list(quote(vm_bw_rot(rep(1, 10))), "data", "^`theta` has all its points in one direction"),
    list(quote(vmf_bw_rot(x[c(1, 1, 1), ])), "data", "^`x` has all its points in one direction"),
    list(quote(vm_bw_rot(c(0, pi))), "data", "^`theta` has a mean resultant length of zero"),
    list(quote(vmf_kda(x, c(1, rep(2, 9)))), "data", "^Class \"1\" has fewer than 2 observations"),
    list(quote(plot(vm_bw_rot(theta_one_mode))), "unsupported",
         "^A rule of thumb has no criterion curve"),
    list(quote(plot(vmf_bw_ami(x, vmf_mix(x, k = 1)))), "unsupported",
         "^A mixture plug-in \\(asymptotic\\) has no criterion curve"),
    list(quote(vmf_mix(x[c(1, 1, 1), ])), "data", "^`x` has all its points in one direction"),
    list(quote(plot(vmf_mix(on_s3$data |> t(), k = 1))), "unsupported",
         "^A mixture on S\\^3 has no picture"),
    list(quote(plot(on_s3)), "unsupported", "^A density on S\\^3 has no map to plot")
  )
  expect_plain_errors(lapply(cases, function(case) list(case[[1]], case[[3]], case[[2]])))
  for (case in cases) {
    label <- deparse(case[[1]])
    kind <- paste0("velmora_error_", case[[2]])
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

test_that("memory the compiled code cannot have is a velmora_error_allocation with its size", {
  skip_unless_limitable()
  got <- in_limited_child(function() {
    # two points with 1e7 coordinates: 160 MB of data, but each thread's
    # lanes hold 16 copies of a point's coordinates (1.3 GB), more than
    # the 1.5 GB address space has room for beside R
    x <- matrix(0, 2, 1e7)
    x[1, 1] <- x[2, 2] <- 1
    list(exported = tryCatch(vmf_loo(x, 0.5, threads = 2), error = identity),
         direct = tryCatch(.Call(Velmora:::`_Velmora_vm_kernel_cpp`, t(x), 4, 1, 2L),
                           error = identity))
  })
  err <- got$exported
  expect_identical(class(err), c("velmora_error_allocation", "velmora_error", "error", "condition"))
  expect_match(conditionMessage(err),
               paste("^Cannot allocate [0-9.]+ Gb of working memory for the leave-one-out sums",
                     "of 2 points with 10,000,000 coordinates on [12] threads?\\.$"))
  expect_gte(err$bytes, 16 * 1e7 * 8)
  expect_identical(class(err$parent), c("std::bad_alloc", "C++Error", "error", "condition"))
  # called directly, the routine keeps its own classes and message
  expect_identical(class(got$direct), c("std::bad_alloc", "C++Error", "error", "condition"))
  expect_identical(conditionMessage(got$direct), "std::bad_alloc")
})

test_that("only failed allocations are converted", {
  cpp_error <- function(type, message) {
    structure(class = c(type, "C++Error", "error", "condition"),
              list(message = message, call = NULL, cppstack = NULL))
  }
  cases <- list(
    list(cpp_error("std::bad_alloc", "std::bad_alloc"), "working"),
    list(cpp_error("std::length_error", "cannot create std::vector larger than max_size()"), "working"),
    list(simpleError("cannot allocate vector of size 11.2 Gb"), "result"),
    list(cpp_error("Rcpp::exception", "ynew and y must have the same dimension"), NULL),
    list(cpp_error("Rcpp::not_compatible", "Expecting a single value: [extent=2]."), NULL),
    list(simpleError("c++ exception (unknown reason)"), NULL)
  )
  for (case in cases) {
    expect_identical(Velmora:::failed_part(case[[1]]), case[[2]], label = conditionMessage(case[[1]]))
  }
  memory <- list(task = "the test's sums", result = 2^31, working = 1536)
  err <- tryCatch(Velmora:::with_memory(stop(simpleError("cannot allocate")), memory),
                  error = identity)
  expect_identical(conditionMessage(err), "Cannot allocate 2 Gb for the test's sums.")
  err <- tryCatch(Velmora:::with_memory(stop(cases[[1]][[1]]), memory), error = identity)
  expect_identical(conditionMessage(err), "Cannot allocate 1.5 Kb of working memory for the test's sums.")
  # any other error goes on as it was raised
  err <- tryCatch(Velmora:::with_memory(stop(cases[[4]][[1]]), memory), error = identity)
  expect_identical(err, cases[[4]][[1]])
})

test_that("an error names the call the user made, inside a function of theirs", {
  set.seed(180)
  x <- rvmf(30, c(0, 0, 1), 4)
  fit <- vmf_kda(x, rep(c("a", "b"), 15), h = 0.3, threads = 1)
  analyse <- function(data, h) vmf_loo(data, h, threads = 1)
  cases <- list(
    list(quote(analyse(x, -1)), quote(vmf_loo(data, h, threads = 1)), "`h` must be a single"),
    list(quote(predict(fit, x[, 1:2])), quote(predict(fit, x[, 1:2])), "`newdata` must have 3"),
    # a selector inside another of the package's functions: the call made
    list(quote(vmf_kda_cv(x, rep(1:2, 15), h = list(vmf_bw_rot(x), -1), folds = 3)),
         quote(vmf_kda_cv(x, rep(1:2, 15), h = list(vmf_bw_rot(x), -1), folds = 3)),
         "`h` must hold positive")
  )
  for (case in cases) {
    err <- caught(eval(case[[1]]))
    expect_s3_class(err, "velmora_error_argument")
    expect_identical(conditionCall(err), case[[2]], label = deparse(case[[1]]))
    # the message is as it always was: the call is beside it, not in it
    expect_match(conditionMessage(err), paste0("^", case[[3]]))
    expect_false(grepl("vmf_", conditionMessage(err)))
  }
  # R's own report shows the call
  shown <- tryCatch(analyse(x, -1), error = function(e) utils::capture.output(print(e)))
  expect_match(shown[1], "^<velmora_error_argument in vmf_loo\\(data, h, threads = 1\\)")
})

test_that("arguments a method does not take are errors that suggest the one meant", {
  set.seed(181)
  x <- rvmf(40, c(0, 0, 1), 4)
  fit <- vmf_kda(x, rep(c("a", "b"), 20), h = 0.3, threads = 1)
  sel <- vm_bw_rot(stats::rnorm(50, 1, 0.5))
  mix <- vmf_mix(x, k = 1)
  dens <- vm_density(stats::rnorm(20), 5, threads = 1)
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  cases <- list(
    list(quote(predict(fit, data = x[1:3, ])),
         paste0("^`data` is not an argument of predict\\(\\) of a classifier ",
                "\\(did you mean `newdata`\\?\\)\\.$")),
    list(quote(predict(fit, tpye = "posterior")), "\\(did you mean `type`\\?\\)\\.$"),
    list(quote(predict(mix, x[1:2, ], tpye = "posterior")),
         "of predict\\(\\) of a mixture \\(did you mean `type`\\?\\)"),
    list(quote(summary(fit, treads = 1)), "\\(did you mean `threads`\\?\\)"),
    list(quote(predict(dens, 1, lgo = TRUE)),
         "^`lgo` is not an argument of predict\\(\\) of a density"),
    list(quote(nobs(sel, 1)), "^nobs\\(\\) of a bandwidth selection takes no unnamed argument"),
    list(quote(coef(mix, digits = 2)), "^`digits` is not an argument of coef\\(\\) of a mixture"),
    list(quote(simulate(mix, nsims = 2)), "\\(did you mean `nsim`\\?\\)"),
    list(quote(plot(sel, colour = "red")),
         paste0("^`colour` is not a graphical parameter or an argument of plot\\(\\) of a ",
                "bandwidth selection \\(did you mean `col`\\?\\)\\.$")),
    list(quote(plot(dens, pionts = TRUE)), "\\(did you mean `points`\\?\\)"),
    # print()'s digits is suggested, though it comes through the dots
    list(quote(print(dens, digist = 3)), "\\(did you mean `digits`\\?\\)\\.$"),
    # a letter is not taken for part of every name that holds it
    list(quote(summary(fit, a = 1)),
         "^`a` is not an argument of summary\\(\\) of a classifier\\.$"),
    list(quote(lines(dens, FALSE, "red")), "^lines\\(\\) of a density takes no unnamed argument")
  )
  for (case in cases) {
    label <- deparse(case[[1]])
    warned <- character(0)
    err <- withCallingHandlers(caught(eval(case[[1]])),
                               warning = function(w) warned <<- c(warned, conditionMessage(w)))
    expect_s3_class(err, "velmora_error_argument")
    expect_match(conditionMessage(err), case[[2]], label = label)
    expect_true(one_sentence(conditionMessage(err)), label = label)
    # the error comes before any graphics warning
    expect_identical(warned, character(0), label = label)
  }
  # what the methods do take still works, print()'s digits among them
  expect_silent(plot(sel <- vm_bw_lcv(stats::rnorm(40, 1, 0.5), threads = 1), col = "red",
                     main = "m", lwd = 2))
  expect_output(print(sel, digits = 3), "selected concentration")
})

test_that("every warning is classed by its kind and can be muffled alone", {
  skip_if_not_installed("circular")
  set.seed(182)
  uniform <- stats::runif(40, 0, 2 * pi)
  x <- rvmf_mix(200, rbind(c(0, 0, 1), c(1, 0, 0), c(0, 1, 0)), kappa = c(30, 30, 30))
  # stacks of repeated points, on which every component collapses
  stacks <- rbind(matrix(c(0, 0, 1), 10, 3, byrow = TRUE), matrix(c(1, 0, 0), 10, 3, byrow = TRUE),
                  matrix(c(0, 1, 0), 10, 3, byrow = TRUE))
  cases <- list(
    list(quote(vm_bw_rot(uniform)), "velmora_warning_uniform"),
    list(quote(vm_kde(c(100, 200), 2, at = 1, threads = 1)), "velmora_warning_degrees"),
    list(quote(vmf_mix(x, k_max = 2)), "velmora_warning_k_max"),
    list(quote(vmf_mix(x, k = 3, max_iter = 1, tol = 1e-300)), "velmora_warning_not_converged"),
    list(quote(vmf_mix(stacks, k = 3)), "velmora_warning_collapsed"),
    list(quote(vm_bw_lcv(rep(1, 10), threads = 1)), "velmora_warning_repeated_points"),
    list(quote(vmf_bw_lscv(stacks[1:5, ], threads = 1)), "velmora_warning_repeated_points"),
    list(quote(vm_bw_lcv(c(1, 1.3), threads = 1)), "velmora_warning_two_points"),
    list(quote(vmf_bw_lscv(stacks[c(1, 11), ], threads = 1)), "velmora_warning_two_points")
  )
  for (case in cases) {
    label <- deparse(case[[1]])
    kinds <- character(0)
    withCallingHandlers(eval(case[[1]]), warning = function(w) {
      kinds <<- c(kinds, class(w)[1])
      expect_s3_class(w, "velmora_warning")
      expect_true(package_call(conditionCall(w)), label = label)
      invokeRestart("muffleWarning")
    })
    expect_true(case[[2]] %in% kinds, label = label)
    # a handler for that kind alone silences it
    others <- character(0)
    withCallingHandlers(
      withCallingHandlers(eval(case[[1]]), warning = function(w) {
        if (inherits(w, case[[2]])) invokeRestart("muffleWarning")
      }),
      warning = function(w) {
        others <<- c(others, class(w)[1])
        invokeRestart("muffleWarning")
      })
    expect_false(case[[2]] %in% others, label = label)
  }
})
