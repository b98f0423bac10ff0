# Progress bars: drawn by cli under its own options, one at a time, the
# outermost task counting all of its work.

# Runs `expr` with cli's logging handler, which prints a line when a bar is
# created and when it ends ("<id> <current>/<total> terminated (done)"),
# and every piece small; returns those lines.
progress_log <- function(expr) {
  old <- options(cli.progress_handlers_only = "logger", cli.progress_show_after = 0,
                 Velmora.piece_pairs = 2000)
  on.exit(options(old))
  out <- utils::capture.output(suppressWarnings(expr))
  grep(" (created|terminated)", out, value = TRUE)
}

# Counts the calls of the namespace's functions `names` made by `expr`.
count_calls <- function(names, expr) {
  calls <- 0L
  ns <- asNamespace("Velmora")
  for (name in names) {
    suppressMessages(trace(name, tracer = function() calls <<- calls + 1L, where = ns,
                           print = FALSE))
  }
  on.exit(for (name in names) suppressMessages(untrace(name, where = ns)))
  force(expr)
  calls
}

test_that("a bandwidth search draws one bar that counts every evaluation to its end", {
  set.seed(90)
  theta <- c(stats::rnorm(80, 1, 0.3), stats::rnorm(60, 4, 0.6)) %% (2 * pi)
  repeated <- rep(round(stats::rnorm(60, 200, 20)), each = 2) * pi / 180
  x <- rvmf(120, c(0, 0, 1), 5)
  # each evaluation is one pass: of the criterion alone, or with its slopes
  lcv <- c("lcv_with_slopes", "vm_loo_unchecked", "vmf_loo_unchecked")
  cases <- list(
    list(quote(vm_bw_lcv(theta, threads = 1)), lcv, 10),
    # the maximum at the narrow end: the search runs again without repeats
    list(quote(vm_bw_lcv(repeated, upper = 1e5, threads = 1)), lcv, 20),
    list(quote(vmf_bw_lcv(x, threads = 2)), lcv, 10),
    list(quote(vm_bw_lscv(theta, threads = 1)), "lscv_parts", 10)
  )
  for (case in cases) {
    label <- deparse(case[[1]])
    evaluations <- count_calls(case[[2]], log <- progress_log(eval(case[[1]])))
    expect_gt(evaluations, case[[3]], label = label)
    expect_length(grep(" created$", log), 1L)
    expect_length(log, 2L)
    expect_match(log[2], sprintf(" %d/%d terminated \\(done\\)$", evaluations, evaluations),
                 label = label)
  }
})

test_that("a pass alone counts its pieces, and a search that fails leaves no bar open", {
  set.seed(91)
  x <- rvmf(200, c(1, 0, 0), 2)
  log <- progress_log(vmf_loo(x, 0.4, threads = 1))
  # blocks of 44 columns: 5 blocks, 15 tiles
  expect_identical(sub("^\\S+ \\S+ ", "", log), c("0/15 created", "15/15 terminated (done)"))
  # a search that fails half-way leaves no bar open to capture the next
  failing <- function(h) stop("no more")
  expect_error(progress_log(Velmora:::select_bandwidth(
    t(x), function(data) list(value = failing), c(0.1, 1), 5L, "bandwidth", "lower",
    Velmora:::lcv_method)), "no more")
  log <- progress_log(vmf_loo(x, 0.4, threads = 1))
  expect_length(grep(" created$", log), 1L)
})

test_that("work past the owner's estimated total never puts its bar past the end", {
  skip_if_not_installed("callr")
  # cli draws at most every few hundred milliseconds; CLI_TICK_TIME, read
  # when cli loads, lets the child log every update. A search whose
  # passes outnumber the bar's estimate moved the bar to 1.5 of 1, which
  # cli's bar cannot draw ("invalid 'times' argument").
  lines <- callr::r(function(lib) {
    library(Velmora, lib.loc = lib)
    ns <- asNamespace("Velmora")
    owner <- function() {
      bar <- ns$progress_start(1, "Owner")
      on.exit(ns$progress_done(bar))
      for (step in 1:2) {
        inner <- ns$progress_start(2, "Inner")
        for (k in 1:2) {
          Sys.sleep(0.02)
          ns$progress_update(inner)
        }
        ns$progress_done(inner)
        ns$progress_update(bar)
      }
    }
    options(cli.progress_show_after = 0, cli.progress_handlers_only = "logger")
    utils::capture.output(owner())
  }, list(lib = dirname(system.file(package = "Velmora"))),
  env = c(callr::rcmd_safe_env(), CLI_TICK_TIME = "1"), timeout = 60)
  at <- regmatches(lines, regexpr("[0-9.]+/[0-9.]+(?= (updated|added))", lines, perl = TRUE))
  expect_gt(length(at), 3L)
  parts <- do.call(rbind, lapply(strsplit(at, "/"), as.numeric))
  expect_true(all(parts[, 1] <= parts[, 2]), label = paste(at, collapse = " "))
})
