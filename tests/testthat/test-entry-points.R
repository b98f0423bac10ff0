cpp_classes <- function(first) c(first, "C++Error", "error", "condition")

test_that("registration exposes exactly the package's .Call routines", {
  routines <- getDLLRegisteredRoutines("Velmora")
  calls <- routines$.Call
  expect_identical(names(calls), c("_Velmora_vm_kernel_cpp",
                                   "_Velmora_vmf_kernel_cpp",
                                   "_Velmora_kernel_da_cpp",
                                   "_Velmora_tile_sums_cpp",
                                   "_Velmora_kernel_rows_cpp",
                                   "_Velmora_log_kernel_rows_cpp",
                                   "_Velmora_exp_check_cpp",
                                   "_Velmora_threading_cpp",
                                   "_Velmora_pass_cost_cpp",
                                   "_Velmora_shift_sums_cpp",
                                   "_Velmora_memory_cpp",
                                   "_Velmora_class_scores_cpp",
                                   "_Velmora_class_winners_cpp",
                                   "_Velmora_certified_loo_cpp",
                                   "_Velmora_cap_tree_cpp"))
  expect_identical(unname(vapply(calls, `[[`, 0L, "numParameters")),
                   c(4L, 4L, 6L, 7L, 4L, 6L, 2L, 0L, 3L, 4L, 2L, 6L, 1L, 6L, 2L))
  expect_length(routines$.C, 0)
  expect_length(routines$.External, 0)
  # Dynamic lookup is off: a symbol of the library that is not a registered
  # name cannot be reached by name. The registration function is one, and
  # it exists: R found it by name and ran it when it loaded the library.
  expect_false(is.loaded("R_init_Velmora", PACKAGE = "Velmora"))
  expect_error(getNativeSymbolInfo("R_init_Velmora", "Velmora"), "no such symbol")
  expect_true(is.loaded("_Velmora_vm_kernel_cpp", PACKAGE = "Velmora"))
})

# Every registered routine's arguments, in order: a valid value, and a
# malformed one whose error (class and message) is told apart from those
# of the routine's other arguments; `bad = NULL` for an argument the entry
# point hands on unconverted, for the routine to check.
routine_arguments <- function() {
  x <- matrix(c(1, 0, 0, 1), 2)
  arg <- function(ok, bad = NULL, message = NULL, class = "Rcpp::not_compatible") {
    list(ok = ok, bad = bad, message = message, class = class)
  }
  type <- function(type, target) {
    sprintf("Not compatible with requested type: [type=%s; target=%s].", type, target)
  }
  extent <- function(n) sprintf("Expecting a single value: [extent=%d].", n)
  string <- function(type, n) sprintf("Expecting a single string value: [type=%s; extent=%d].", type, n)
  not_a_matrix <- function(bad) arg(x, bad, "Not a matrix.", "Rcpp::not_a_matrix")
  # the scorer and the class scores take the same arguments
  scorer_args <- list(ynew = arg(x, "a", type("character", "double")),
                      y = arg(x, list(1), type("list", "double")),
                      ina = arg(1:2, "b", type("character", "integer")),
                      kappa = arg(c(1, 1), NULL, type("NULL", "double")),
                      cons = arg(c(0, 0), globalenv(), type("environment", "double")),
                      threads = arg(1L, 1:2, extent(2)))
  list(
    vm_kernel_cpp = list(x = not_a_matrix(c(1, 0)), kappa = arg(1, numeric(0), extent(0)),
                         divisor = arg(1, c(1, 2, 3), extent(3)), threads = arg(1L, 1:2, extent(2))),
    vmf_kernel_cpp = list(x = arg(x, "a", type("character", "double")), h = arg(1, list(), extent(0)),
                          scale = arg(1, c(1, 2), extent(2)),
                          threads = arg(1L, "two", type("character", "integer"))),
    kernel_da_cpp = scorer_args,
    tile_sums_cpp = list(a = not_a_matrix(c(1, 0)), b = arg(NULL, "b", type("character", "double")),
                         kind = arg("kernel", c("a", "b"), string("character", 2)),
                         concentrations = arg(1, list(), type("list", "double")),
                         rows = arg(NULL), cols = arg(NULL),
                         threads = arg(1L, numeric(0), extent(0))),
    kernel_rows_cpp = list(a = arg(x, "a", type("character", "double")), b = not_a_matrix(1:4),
                           concentration = arg(1, c(1, 1), extent(2)),
                           threads = arg(1L, 1:3, extent(3))),
    log_kernel_rows_cpp = list(a = arg(x, list(), type("list", "double")), b = not_a_matrix(c(1, 0)),
                               self = arg(integer(0), "s", type("character", "integer")),
                               kappa = arg(1, 1:3, extent(3)),
                               moments = arg(FALSE, "yes", type("character", "logical")),
                               threads = arg(1L, c(1, 2), extent(2))),
    exp_check_cpp = list(count = arg(0, numeric(0), extent(0)), seed = arg(1, 1:2, extent(2))),
    shift_sums_cpp = list(a = not_a_matrix(c(1, 0)), b = arg(x, "b", type("character", "double")),
                          concentration = arg(1, c(1, 1), extent(2)),
                          threads = arg(1L, 1:3, extent(3))),
    certified_loo_cpp = list(x = not_a_matrix(c(1, 0)), kappa = arg(1, 1:4, extent(4)),
                             rtol = arg(1e-10, "tight", type("character", "double")),
                             moments = arg(FALSE, c(TRUE, FALSE), extent(2)),
                             fallback = arg(FALSE, "no", type("character", "logical")),
                             threads = arg(1L, 1:3, extent(3))),
    cap_tree_cpp = list(x = arg(x, "a", type("character", "double")),
                        leaf_size = arg(2L, 1:2, extent(2))),
    threading_cpp = list(),
    pass_cost_cpp = list(kind = arg("kernel", 1, string("double", 1)),
                         d = arg(3L, "three", type("character", "integer")),
                         count = arg(1L, 1:4, extent(4))),
    class_scores_cpp = scorer_args,
    class_winners_cpp = list(score = not_a_matrix(c(1, 2))),
    memory_cpp = list(routine = arg("kernel_rows_cpp", 1, string("double", 1)),
                      args = arg(list(x, x, 1, 1L)))
  )
}

test_that("every routine converts its arguments from the last to the first", {
  table <- routine_arguments()
  calls <- getDLLRegisteredRoutines("Velmora")$.Call
  expect_setequal(paste0("_Velmora_", names(table)), names(calls))
  ns <- asNamespace("Velmora")
  for (routine in names(table)) {
    args <- table[[routine]]
    expect_identical(names(args), names(formals(ns[[routine]])), label = routine)
    expect_identical(length(args), calls[[paste0("_Velmora_", routine)]]$numParameters)
    ok <- lapply(args, `[[`, "ok")
    expect_null(caught(do.call(ns[[routine]], ok)), label = paste(routine, "with valid arguments"))
    # the converted arguments 1 .. i malformed: the error is argument i's,
    # since it is converted before all those ahead of it
    converted <- which(!vapply(args, function(a) is.null(a$message), TRUE))
    for (i in rev(converted)) {
      malformed <- converted[converted <= i]
      call_args <- ok
      call_args[malformed] <- lapply(args[malformed], `[[`, "bad")
      err <- caught(do.call(ns[[routine]], call_args))
      label <- paste0(routine, ": arguments up to `", names(args)[i], "` malformed")
      expect_identical(class(err), cpp_classes(args[[i]]$class), label = label)
      expect_identical(conditionMessage(err), args[[i]]$message, label = label)
    }
  }
})

test_that("conversion failures give the documented message and classes", {
  x <- matrix(c(1, 0, 0, 1), 2)
  not_compatible <- "Rcpp::not_compatible"
  cases <- list(
    list(quote(vm_call(letters[1:4], 1, 1)), not_compatible,
         "Not compatible with requested type: [type=character; target=double]."),
    list(quote(vm_call(matrix("a", 2, 2), 1, 1)), not_compatible,
         "Not compatible with requested type: [type=character; target=double]."),
    list(quote(vm_call(NULL, 1, 1)), not_compatible,
         "Not compatible with requested type: [type=NULL; target=double]."),
    list(quote(vm_call(data.frame(a = 1:2, b = 3:4), 1, 1)), not_compatible,
         "Not compatible with requested type: [type=list; target=double]."),
    list(quote(vm_call(c(1, 0, 0, 1), 1, 1)), "Rcpp::not_a_matrix", "Not a matrix."),
    list(quote(vm_call(x, numeric(0), 1)), not_compatible,
         "Expecting a single value: [extent=0]."),
    list(quote(vmf_call(x, 1, c(1, 2, 3))), not_compatible,
         "Expecting a single value: [extent=3]."),
    # the length is tested before the storage type
    list(quote(vm_call(x, c("a", "b"), 1)), not_compatible,
         "Expecting a single value: [extent=2]."),
    list(quote(vm_call(x, "a", 1)), not_compatible,
         "Not compatible with requested type: [type=character; target=double]."),
    list(quote(vmf_call(x, 1, 1, "two")), not_compatible,
         "Not compatible with requested type: [type=character; target=integer]."),
    list(quote(vmf_call(x, 1, 1, list(2L))), not_compatible,
         "Not compatible with requested type: [type=list; target=integer].")
  )
  for (case in cases) {
    err <- caught(eval(case[[1]]))
    expect_s3_class(err, "C++Error")
    expect_identical(class(err), cpp_classes(case[[2]]), label = deparse(case[[1]]))
    expect_identical(conditionMessage(err), case[[3]], label = deparse(case[[1]]))
  }
})

test_that("a double matrix is read in place; integer and logical ones convert", {
  x <- matrix(c(1, 0, 0, 1, -1, 0), 2)
  before <- x
  expect_identical(vm_call(x, 1, 1), ref_vm(x, 1, 1))
  expect_identical(x, before)
  ints <- matrix(c(1L, 0L, 0L, 1L, -1L, 0L), 2)
  expect_identical(vm_call(ints, 1, 1), vm_call(x, 1, 1))
  lgl <- matrix(c(TRUE, FALSE, FALSE, TRUE), 2)
  expect_identical(vmf_call(lgl, 1, 1), vmf_call(matrix(c(1, 0, 0, 1), 2), 1, 1))
  # scalars of other storage types convert; threads as a double
  expect_identical(vm_call(x, 1L, TRUE, 4), vm_call(x, 1, 1, 4L))
  expect_identical(vm_call(matrix(0, 0, 0), 1, 1), numeric(0))
  expect_null(attributes(vm_call(x, 1, 1)))
})

test_that("the random-number scope is entered and left on success and failure", {
  calls <- list(
    function() vm_call(matrix(0, 2, 3), 1, 1),
    function() caught(vm_call("a", 1, 1)),
    function() caught(vm_call(matrix(0, 2, 3), 1, 1, 1:2)),
    function() caught(da_call(matrix(0, 3, 1), matrix(0, 2, 1), 1L, 1, 0))
  )
  for (f in calls) {
    if (exists(".Random.seed", envir = globalenv())) {
      rm(".Random.seed", envir = globalenv())
    }
    f()
    # leaving the scope writes the generator's state back
    expect_true(exists(".Random.seed", envir = globalenv()))
  }
  set.seed(1)
  a <- runif(1)
  set.seed(1)
  vm_call(matrix(0, 2, 3), 1, 1)
  expect_identical(runif(1), a)
})

test_that("repeated failing calls leave nothing preserved and the next call is clean", {
  # Integer matrices are coerced to new double objects before the routine
  # fails, so anything left preserved would show up as growing memory.
  big <- matrix(1L, 100, 1000)
  used <- function() {
    gc()
    sum(gc()[, 2])
  }
  for (i in 1:20) caught(da_call(big, big, 1:3, 1, 0))
  start <- used()
  for (i in 1:300) {
    caught(da_call(big, big, 1:3, 1, 0))
  }
  expect_lt(used() - start, 5)   # megabytes; 300 leaked copies would be ~240
  expect_identical(vm_call(matrix(c(1, 0, 0, 1), 2), 1, 1), rep(exp(-1), 2))
})

test_that("scoring calls whose result R cannot allocate keep resident memory flat", {
  skip_unless_limitable()
  got <- in_limited_child(function() {
    rss <- function() {
      gc()
      line <- grep("^VmRSS", readLines("/proc/self/status"), value = TRUE)
      as.numeric(gsub("[^0-9]", "", line)) / 1024
    }
    # 5e6 groups: the training copy, offsets and constants take about 100 MB;
    # the 300 x 5e6 score matrix (11 GB) cannot be had under the limit
    k <- 5e6
    y <- matrix(1, 1, 1e5)
    ina <- rep_len(seq_len(k), 1e5)
    kappa <- rep(1, k)
    cons <- rep(0, k)
    ynew <- matrix(1, 1, 300)
    call <- function() tryCatch(Velmora:::kernel_da_cpp(ynew, y, ina, kappa, cons, 2L),
                                error = identity)
    err <- call()
    before <- rss()
    for (i in 1:5) call()
    after <- rss()
    direct <- tryCatch(.Call(Velmora:::`_Velmora_kernel_da_cpp`, ynew, y, ina, kappa, cons, 2L),
                       error = identity)
    ok <- Velmora:::kernel_da_cpp(matrix(0, 0, 1), matrix(0, 0, 3), c(1L, 2L, 2L), c(1, 1), c(0, 0), 2L)
    list(err = err, direct = direct, before = before, after = after, ok = ok$score)
  }, vmem = 3000000)
  # 300 x 5e6 doubles and 300 integers: 1.2e10 bytes
  expect_s3_class(got$err, "velmora_error_allocation")
  expect_identical(conditionMessage(got$err),
                   paste("Cannot allocate 11.2 Gb for the scores of 300 new points in 5,000,000",
                         "classes from 100,000 training points with 1 coordinate."))
  expect_identical(got$err$bytes, 300 * 5e6 * 8 + 300 * 4)
  # called directly, the routine gives R's own error
  expect_false(inherits(got$direct, "velmora_error"))
  expect_s3_class(got$direct, "error")
  expect_lt(got$after - got$before, 20)   # five leaked copies would be about 500 MB
  expect_identical(got$ok, matrix(c(0, log(2)), 1))
})
