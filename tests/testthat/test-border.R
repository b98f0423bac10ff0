# What R asks the compiled code about itself: the memory a call allocates,
# the team it would start, and the last team's refusal.

test_that("a failed allocation reports the memory the compiled code reckons for the call", {
  memory_cpp <- Velmora:::memory_cpp
  # the score matrix, 1e6 x 1e6 doubles (8 TB), is more than any machine
  # here lets R allocate, so the routine fails where it allocates its result
  ynew <- matrix(1, 1, 1e6)
  y <- matrix(1, 1, 10)
  k <- 1e6
  args <- list(ynew, y, rep_len(1:2, 10), rep(1, k), rep(0, k), 2L)
  err <- tryCatch(do.call(Velmora:::kernel_da_cpp, args), error = identity)
  figure <- memory_cpp("kernel_da_cpp", args)
  expect_s3_class(err, "velmora_error_allocation")
  expect_identical(err$part, "result")
  expect_identical(err$bytes, figure$result)
  # m x k scores and m classes
  expect_identical(figure$result, 8 * 1e6 * k + 4 * 1e6)
  expect_identical(conditionMessage(err),
                   paste("Cannot allocate 7.3 Tb for the scores of 1,000,000 new points in",
                         "1,000,000 classes from 10 training points with 1 coordinate."))
})

test_that("working memory that cannot be had is reported as the compiled code reckons it", {
  skip_unless_limitable()
  got <- in_limited_child(function() {
    # two points with 1e7 coordinates: a thread's lanes hold 16 copies of a
    # point (1.3 GB), more than the 1.5 GB address space has room for
    x <- matrix(0, 1e7, 2)
    x[1, 1] <- x[2, 2] <- 1
    args <- list(x, 4, 1, 1L)
    list(err = tryCatch(do.call(Velmora:::vm_kernel_cpp, args), error = identity),
         figure = Velmora:::memory_cpp("vm_kernel_cpp", args))
  })
  expect_s3_class(got$err, "velmora_error_allocation")
  expect_identical(got$err$part, "working")
  expect_identical(got$err$bytes, got$figure$working)
  expect_identical(got$figure$team, 1L)
  # at least the lanes' 16 copies of a point
  expect_gte(got$figure$working, 16 * 1e7 * 8)
  expect_match(conditionMessage(got$err),
               paste("^Cannot allocate 1.2 Gb of working memory for the leave-one-out sums",
                     "of 2 points with 10,000,000 coordinates on 1 thread\\.$"))
})

test_that("the memory figures follow each routine's shape", {
  memory_cpp <- Velmora:::memory_cpp
  a <- matrix(0, 3, 40)
  b <- matrix(0, 3, 25)
  # results: one sum a point (a leave-one-out pass), rows and columns (a
  # tile, three sums for the moments), one sum a new point, the log sums
  # with their two moments, the mean-shift step's 1 + d columns
  cases <- list(
    list("vm_kernel_cpp", list(a, 2, 1, 1L), 8 * 40),
    list("tile_sums_cpp", list(a, b, "kernel", c(1, 2, 3), NULL, NULL, 1L), 8 * 3 * 65),
    list("tile_sums_cpp", list(a, NULL, "moments", 2, NULL, NULL, 1L), 8 * 3 * 80),
    list("kernel_rows_cpp", list(a, b, 2, 1L), 8 * 40),
    list("log_kernel_rows_cpp", list(a, b, integer(0), 2, TRUE, 1L), 8 * 40 * 3),
    list("shift_sums_cpp", list(a, b, 2, 1L), 8 * 40 * 4)
  )
  for (case in cases) {
    figure <- memory_cpp(case[[1]], case[[2]])
    expect_identical(figure$result, case[[3]], label = case[[1]])
  }
  # more concentrations need more partial column sums a thread
  one <- memory_cpp("tile_sums_cpp", list(a, b, "kernel", 1, NULL, NULL, 1L))$working
  many <- memory_cpp("tile_sums_cpp", list(a, b, "kernel", c(1, 2, 3), NULL, NULL, 1L))$working
  expect_gt(many, one)
  expect_error(memory_cpp("no_such_cpp", list(a)), "no memory figure for no_such_cpp")
})

test_that("the team a call would start stays within the request, the processors and the work", {
  memory_cpp <- Velmora:::memory_cpp
  processors <- Velmora:::compiled_threading()$processors
  expect_true(is.numeric(processors) && processors >= 1)
  small <- matrix(c(1, 0), 2, 3)
  large <- matrix(c(1, 0, 0), 3, 20000)
  team <- function(x, threads) memory_cpp("vm_kernel_cpp", list(x, 2, 1, threads))$team
  # one thread when asked for one, or for an NA, and for a few pairs
  expect_identical(team(large, 1L), 1L)
  expect_identical(team(large, NA_integer_), 1L)
  expect_identical(team(small, 64L), 1L)
  # never more than the processors, however many are asked for
  expect_lte(team(large, 1e6L), processors)
  expect_lte(team(large, 2L), 2L)
  # a planned team starts nothing and records nothing
  before <- Velmora:::threading_cpp()$refused
  team(large, 1e6L)
  expect_identical(Velmora:::threading_cpp()$refused, before)
})

test_that("reading the last team's refusal changes nothing", {
  skip_unless_limitable()
  skip_if(!file.exists("/proc/self/statm"), "no /proc/self/statm")
  got <- in_limited_child(function() {
    set.seed(1)
    x <- t(rvmf(12000, c(0, 0, 1), 2))
    mapped <- function() as.numeric(strsplit(readLines("/proc/self/statm"), " ")[[1]][1]) * 4096
    # the address space filled to 16 MB below the limit: four threads'
    # stacks do not fit
    fill <- raw(max(0, 600000 * 1024 - mapped() - 16 * 2^20))
    value <- .Call(Velmora:::`_Velmora_vmf_kernel_cpp`, x, 0.1, 1, 4L)
    list(first = Velmora:::threading_cpp()$refused, second = Velmora:::threading_cpp()$refused,
         value = length(value))
  }, vmem = 600000)
  expect_identical(got$value, 12000L)
  expect_false(is.null(got$first))
  expect_identical(got$first, got$second)
  expect_identical(got$first$wanted, 4L)
  expect_lt(got$first$granted, 4L)
})
