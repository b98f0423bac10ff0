test_that("random R objects in every argument position never crash or mislead", {
  calls <- as.integer(Sys.getenv("VELMORA_FUZZ_CALLS", "400"))
  seed <- as.integer(Sys.getenv("VELMORA_FUZZ_SEED", "20261220"))
  # warnings come from R's coercions of the random objects, not from the package
  run <- suppressWarnings(run_fuzzer(calls, seed))
  expect_identical(run$problems, character(0))
  # and the calls got past the conversions into every routine
  for (routine in names(run$reached)) {
    expect_gt(run$reached[[routine]], 0, label = paste("calls that ran", routine))
  }
  # and a valid scoring call afterwards still gives the reference answer
  y <- cbind(c(1, 0), c(0, 1), c(-1, 0))
  got <- da_call(y, y, c(1L, 2L, 2L), c(1, 2), c(0, 0), 2L)
  expect_identical(got, ref_kernel_da(y, y, c(1L, 2L, 2L), c(1, 2), c(0, 0)))
})

test_that("random R objects in every argument of the R functions give results or plain errors", {
  calls <- as.integer(Sys.getenv("VELMORA_FUZZ_R_CALLS", "300"))
  seed <- as.integer(Sys.getenv("VELMORA_FUZZ_SEED", "20261220"))
  run <- run_r_fuzzer(calls, seed)
  expect_identical(run$problems, character(0))
  skip_if(calls < length(run$reached), "fewer calls than functions")
  for (fun in names(run$reached)) {
    expect_gt(run$reached[[fun]], 0, label = paste("calls that returned from", fun))
  }
})
