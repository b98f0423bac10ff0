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
