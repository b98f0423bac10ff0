# The team owner: a team the system cannot start is cut to what it can, so
# that GNU OpenMP never ends the R process ("Thread creation failed").

# Runs vmf_loo() on four threads twice in a fresh R under `ulimit -v`, with
# the address space filled up to 16 MB below the limit (or with no limit)
# and `env` set before R (and GNU OpenMP) starts; returns its output lines
# and exit status.
run_under_limit <- function(env = character(0), limited = TRUE) {
  lib <- dirname(system.file(package = "Velmora"))
  script <- tempfile(fileext = ".R")
  on.exit(unlink(script))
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
  limit_kb <- if (limited) 600000 else 0
  settings <- if (length(env)) paste0(names(env), "=", shQuote(env), collapse = " ")
  out <- suppressWarnings(system2(Sys.which("bash"), c("-c", shQuote(sprintf(
    "%s %s '%s' --vanilla '%s' '%s' %.0f %.0f",
    if (limited) sprintf("ulimit -v %d &&", limit_kb) else "",
    paste(c(if (length(env)) "env", settings), collapse = " "), file.path(R.home("bin"), "Rscript"),
    script, lib, limit_kb * 1024, 16 * 2^20))), stdout = TRUE, stderr = TRUE))
  list(out = out, status = attr(out, "status"))
}

skip_unless_team_limitable <- function() {
  skip_on_os(c("mac", "solaris"))
  skip_unless_limitable()
  skip_if(!file.exists("/proc/self/statm"), "no /proc/self/statm")
  skip_if(!nzchar(Sys.which("bash")), "bash is not installed")
}

test_that("under a tight address-space limit a pass runs on fewer threads and says so", {
  skip_unless_team_limitable()
  # four threads: their stacks (8 MB each by default) do not fit
  run <- run_under_limit()
  out <- run$out
  expect_true(is.null(run$status) || run$status == 0, label = paste(out, collapse = "\n"))
  expect_false(any(grepl("Thread creation failed", out)))
  expect_true("equal TRUE " %in% out, label = paste(out, collapse = "\n"))
  # one warning for the two calls, naming the limit
  expect_true("warnings 1 " %in% out, label = paste(out, collapse = "\n"))
  expect_true(any(grepl("instead of 4, because the address-space limit", out)))
})

test_that("the threads' stack is read from OMP_STACKSIZE as GNU OpenMP reads it", {
  skip_unless_team_limitable()
  # With 16 MB left, three new threads fit with stacks of 64 KiB or 1 MiB
  # and not with the default 8 MiB. libgomp (watched with a small program
  # printing a worker's stack size) rejects "1T", "1.5M" and "1KB" and
  # falls back to GOMP_STACKSIZE, else to the default; takes "2 m" and
  # "64" (kilobytes); and gives "1B", below the system's least stack, the
  # default without reading GOMP_STACKSIZE.
  cases <- list(
    list(env = c(OMP_STACKSIZE = "1T"), cut = TRUE),
    list(env = c(OMP_STACKSIZE = "1.5M"), cut = TRUE),
    list(env = c(OMP_STACKSIZE = "1KB"), cut = TRUE),
    list(env = c(OMP_STACKSIZE = "1B", GOMP_STACKSIZE = "64k"), cut = TRUE),
    list(env = c(OMP_STACKSIZE = "1T", GOMP_STACKSIZE = "64k"), cut = FALSE),
    list(env = c(OMP_STACKSIZE = " 1 m "), cut = FALSE),
    list(env = c(OMP_STACKSIZE = "64"), cut = FALSE)
  )
  for (case in cases) {
    run <- run_under_limit(case$env)
    label <- paste(c(paste0(names(case$env), "=", case$env), run$out), collapse = "\n")
    expect_true(is.null(run$status) || run$status == 0, label = label)
    expect_false(any(grepl("Thread creation failed", run$out)), label = label)
    expect_true("equal TRUE " %in% run$out, label = label)
    expect_identical(any(grepl("instead of 4, because the address-space limit", run$out)),
                     case$cut, label = label)
  }
})

test_that("a thread stack larger than the machine's memory gets no new threads", {
  skip_unless_team_limitable()
  # libgomp takes these sizes (100000 GiB; 2^64 - 1 bytes, "-1" wrapping
  # around) and ends the process when it cannot map the first such stack,
  # with or without an address-space limit
  for (value in c("100000G", "-1B")) {
    run <- run_under_limit(c(OMP_STACKSIZE = value), limited = FALSE)
    label <- paste(c(value, run$out), collapse = "\n")
    expect_true(is.null(run$status) || run$status == 0, label = label)
    expect_false(any(grepl("Thread creation failed", run$out)), label = label)
    expect_true("equal TRUE " %in% run$out, label = label)
    expect_true("warnings 1 " %in% run$out, label = label)
    expect_true(any(grepl("on 1 thread instead of 4, because the thread stack", run$out)),
                label = label)
  }
})
