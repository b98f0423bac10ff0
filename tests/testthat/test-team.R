# The team owner: a team the system cannot start is cut to what it can, so
# that GNU OpenMP never ends the R process ("Thread creation failed").

test_that("under a tight address-space limit a pass runs on fewer threads and says so", {
  skip_on_os(c("mac", "solaris"))
  skip_unless_limitable()
  skip_if(!file.exists("/proc/self/statm"), "no /proc/self/statm")
  bash <- Sys.which("bash")
  skip_if(!nzchar(bash), "bash is not installed")
  lib <- dirname(system.file(package = "Velmora"))
  script <- tempfile(fileext = ".R")
  on.exit(unlink(script))
  # fill the address space up to `headroom` bytes below the limit, then ask
  # for four threads: their stacks (8 MB each by default) do not fit
  writeLines(c(
    "args <- commandArgs(TRUE)",
    "library(Velmora, lib.loc = args[1])",
    "limit <- as.numeric(args[2]); headroom <- as.numeric(args[3])",
    "set.seed(1)",
    "x <- rvmf(12000, c(0, 0, 1), 2)",
    "ref <- vmf_loo(x, 0.1, threads = 1)",
    "mapped <- function() as.numeric(strsplit(readLines('/proc/self/statm'), ' ')[[1]][1]) * 4096",
    "fill <- raw(max(0, limit - mapped() - headroom))",
    "seen <- character(0)",
    "got <- withCallingHandlers(vmf_loo(x, 0.1, threads = 4), warning = function(w) {",
    "  seen <<- c(seen, conditionMessage(w)); invokeRestart('muffleWarning') })",
    "again <- withCallingHandlers(vmf_loo(x, 0.1, threads = 4), warning = function(w) {",
    "  seen <<- c(seen, conditionMessage(w)); invokeRestart('muffleWarning') })",
    "cat('equal', isTRUE(all.equal(got, ref, tolerance = 1e-14)), '\\n')",
    "cat('warnings', length(seen), '\\n')",
    "cat(seen, sep = '\\n')"), script)
  limit_kb <- 600000
  out <- suppressWarnings(system2(bash, c("-c", shQuote(sprintf(
    "ulimit -v %d && '%s' --vanilla '%s' '%s' %.0f %.0f", limit_kb, file.path(R.home("bin"), "Rscript"),
    script, lib, limit_kb * 1024, 16 * 2^20))), stdout = TRUE, stderr = TRUE))
  status <- attr(out, "status")
  expect_true(is.null(status) || status == 0, label = paste(out, collapse = "\n"))
  expect_false(any(grepl("Thread creation failed", out)))
  expect_true("equal TRUE " %in% out, label = paste(out, collapse = "\n"))
  # one warning for the two calls, naming the limit
  expect_true("warnings 1 " %in% out, label = paste(out, collapse = "\n"))
  expect_true(any(grepl("instead of 4, because the address-space limit", out)))
})
