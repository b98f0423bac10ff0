# The team size: the default thread count, forked children and the OpenMP
# runtime's own settings.

# Evaluates velmora_threads() (or `fun`) with the given options and
# environment variables (NULL: unset), restoring both afterwards.
threads_with <- function(options = list(), env = list(), fun = velmora_threads) {
  all_opts <- utils::modifyList(list(Velmora.threads = NULL, mc.cores = NULL), options,
                                keep.null = TRUE)
  old_opts <- do.call(base::options, all_opts)
  vars <- c("VELMORA_THREADS", "_R_CHECK_LIMIT_CORES_", "OMP_NUM_THREADS", "OMP_THREAD_LIMIT")
  old_env <- Sys.getenv(vars, unset = NA)
  on.exit({
    base::options(old_opts)
    for (v in vars) {
      if (is.na(old_env[[v]])) Sys.unsetenv(v) else do.call(Sys.setenv, as.list(old_env[v]))
    }
  })
  for (v in vars) {
    if (is.null(env[[v]])) Sys.unsetenv(v) else do.call(Sys.setenv, stats::setNames(list(env[[v]]), v))
  }
  tryCatch(fun(), error = conditionMessage)
}

test_that("velmora_threads follows the settings in their order of precedence", {
  cores <- threads_with()
  # the processors this process may use: no more than its CPU affinity
  # allows, as coreutils' nproc counts them (without OpenMP's variables,
  # which nproc reads too)
  expect_true(cores >= 1L && cores <= parallel::detectCores())
  if (nzchar(Sys.which("env")) && nzchar(Sys.which("nproc"))) {
    allowed <- system2("env", c("-u", "OMP_NUM_THREADS", "-u", "OMP_THREAD_LIMIT", "nproc"),
                       stdout = TRUE)
    expect_lte(cores, as.integer(allowed))
  }
  cases <- list(
    list(list(Velmora.threads = 3), list(VELMORA_THREADS = "5"), 3L),
    list(list(), list(VELMORA_THREADS = "5"), 5L),
    list(list(), list(`_R_CHECK_LIMIT_CORES_` = "TRUE"), min(2L, cores)),
    list(list(Velmora.threads = 8), list(`_R_CHECK_LIMIT_CORES_` = "true"), 2L),
    list(list(Velmora.threads = 8), list(`_R_CHECK_LIMIT_CORES_` = "false"), 8L),
    # OpenMP's own variables: the count caps the processors, the limit caps all
    list(list(), list(OMP_NUM_THREADS = "1"), 1L),
    list(list(), list(OMP_NUM_THREADS = "1,4"), 1L),
    list(list(Velmora.threads = 6), list(OMP_NUM_THREADS = "1"), 6L),
    list(list(Velmora.threads = 6), list(OMP_THREAD_LIMIT = "3"), 3L),
    list(list(), list(VELMORA_THREADS = "9", OMP_THREAD_LIMIT = "4"), 4L),
    list(list(), list(OMP_THREAD_LIMIT = "nonsense"), cores),
    list(list(Velmora.threads = 0), list(),
         "option `Velmora.threads` must be a single positive whole number."),
    list(list(Velmora.threads = 3), list(VELMORA_THREADS = "many"), 3L)
  )
  if (requireNamespace("parallelly", quietly = TRUE) && cores >= 2) {
    # what future and mclapply users set, and parallelly's own count
    cases <- c(cases, list(list(list(mc.cores = 1), list(), 1L),
                           list(list(parallelly.availableCores.custom = function() 3L), list(),
                                min(3L, cores))))
  }
  for (case in cases) {
    expect_identical(threads_with(case[[1]], case[[2]]), case[[3]],
                     label = deparse(c(case[[1]], case[[2]])))
  }
})

test_that("a bad VELMORA_THREADS warns once for each value and falls back to the machine's count", {
  thread_state <- get("thread_state", asNamespace("Velmora"))
  thread_state$warned <- NULL
  cores <- threads_with()
  for (value in c("many", "0", "2.5")) {
    first <- warnings_of(got <- threads_with(env = list(VELMORA_THREADS = value)))
    expect_identical(got, cores, label = value)
    expect_length(first, 1L)
    expect_match(first, paste0("`VELMORA_THREADS` is \"", value, "\""), fixed = FALSE)
    expect_true(one_sentence(first), label = first)
    # the same value again: no more warnings, the same count
    again <- warnings_of(got <- threads_with(env = list(VELMORA_THREADS = value)))
    expect_identical(again, character(0), label = value)
    expect_identical(got, cores, label = value)
  }
})

test_that("the machine's count is worked out once, and again when a setting it reads changes", {
  calls <- 0L
  suppressMessages(trace("available_cores", tracer = function() calls <<- calls + 1L,
                         where = asNamespace("Velmora"), print = FALSE))
  on.exit(suppressMessages(untrace("available_cores", where = asNamespace("Velmora"))))
  state <- get("thread_state", asNamespace("Velmora"))
  state$key <- NULL
  cores <- threads_with()
  for (i in 1:3) expect_identical(threads_with(), cores)
  expect_identical(calls, 1L)
  # OpenMP's count caps the result on every call without a new count
  expect_identical(threads_with(env = list(OMP_NUM_THREADS = "1")), 1L)
  expect_identical(calls, 1L)
  # settings that parallelly reads: a scheduler's variable, an option
  old <- Sys.getenv("SLURM_CPUS_PER_TASK", unset = NA)
  on.exit({
    if (is.na(old)) Sys.unsetenv("SLURM_CPUS_PER_TASK") else Sys.setenv(SLURM_CPUS_PER_TASK = old)
  }, add = TRUE)
  Sys.setenv(SLURM_CPUS_PER_TASK = "1")
  for (i in 1:2) threads_with()
  expect_identical(calls, 2L)
  for (i in 1:2) threads_with(options = list(mc.cores = 1))
  expect_identical(calls, 3L)
})

test_that("velmora_threads() is 1 in a forked child, where the compiled code runs one thread", {
  skip_on_os("windows")
  previous <- getOption("Velmora.threads")
  on.exit(options(Velmora.threads = previous))
  options(Velmora.threads = 4)
  # 4, or fewer where a check limits the cores (_R_CHECK_LIMIT_CORES_)
  parent <- velmora_threads()
  expect_gt(parent, 1L)
  job <- parallel::mcparallel(list(threads = velmora_threads(),
                                   forked = Velmora:::compiled_threading()$forked))
  child <- parallel::mccollect(job, wait = TRUE, timeout = 30)[[1]]
  expect_identical(child, list(threads = 1L, forked = TRUE))
  expect_identical(velmora_threads(), parent)
  expect_false(Velmora:::compiled_threading()$forked)
})

test_that("velmora_threads(n) sets the default and returns the old one", {
  previous <- getOption("Velmora.threads")
  on.exit(options(Velmora.threads = previous))
  options(Velmora.threads = NULL)
  old <- velmora_threads()
  expect_invisible(was <- velmora_threads(1))
  expect_identical(was, old)
  expect_identical(velmora_threads(), 1L)
  expect_identical(velmora_threads(was), 1L)
  expect_identical(velmora_threads(), old)
  expect_match(conditionMessage(caught(velmora_threads(0))), "`n` must be a single positive whole number")
})

test_that("the default follows the CPU affinity", {
  skip_on_cran()
  skip_on_os("windows")
  skip_if(!nzchar(Sys.which("taskset")), "taskset is not installed")
  lib <- dirname(system.file(package = "Velmora"))
  # the caller's settings would come first: the child clears them
  clear <- "Sys.unsetenv(c('VELMORA_THREADS', 'OMP_NUM_THREADS', 'OMP_THREAD_LIMIT', 'MC_CORES'))"
  out <- system2(Sys.which("taskset"), c("-c", "0", file.path(R.home("bin"), "Rscript"), "--vanilla",
                                         "-e", shQuote(sprintf("%s; library(Velmora, lib.loc = %s); cat(velmora_threads())",
                                                               clear, deparse(lib)))),
                 stdout = TRUE)
  expect_identical(out, "1")
})

test_that("a forked child after a multi-threaded parent call finishes", {
  skip_on_os("windows")
  set.seed(11)
  x <- random_units(3, 2000)
  parent <- vmf_call(x, 0.2, 1, 2L)      # leaves GNU OpenMP's pool behind
  expected <- vmf_call(x, 0.2, 1, 1L)
  job <- parallel::mcparallel(
    list(vmf = vmf_call(x, 0.2, 1, 4L),
         da = da_call(x[, 1:50], x, rep(1:2, 1000), c(2, 3), c(0, 0), 4L))
  )
  got <- parallel::mccollect(job, wait = FALSE, timeout = 60)
  if (is.null(got)) {
    tools::pskill(job$pid, tools::SIGKILL)
    parallel::mccollect(job, wait = FALSE, timeout = 5)
    fail("the forked child did not finish within 60 seconds")
  } else {
    child <- got[[1]]
    # the child runs on one thread: exactly the one-thread values
    expect_identical(child$vmf, expected)
    expect_identical(child$da, da_call(x[, 1:50], x, rep(1:2, 1000), c(2, 3), c(0, 0), 1L))
    expect_equal(parent, expected, tolerance = 1e-13)
  }
})

test_that("a child forked after another library's OpenMP, loading Velmora itself, finishes", {
  skip_on_cran()
  skip_on_os("windows")
  skip_if_not_installed("callr")
  skip_if_not_installed("data.table")
  lib <- dirname(system.file(package = "Velmora"))
  # A fresh R in which data.table's sort runs on two threads, leaving GNU
  # OpenMP's pool behind, and Velmora is loaded only in the forked child.
  got <- callr::r(function(lib) {
    library(data.table)
    setDTthreads(2)
    dt <- data.table(a = stats::runif(2e6))
    setorder(dt, a)
    job <- parallel::mcparallel({
      library(Velmora, lib.loc = lib)
      set.seed(12)
      x <- rvmf(2000, c(0, 0, 1), 3)
      list(loo = vmf_loo(x, 0.2, threads = 2), kde = vmf_kde(x, 0.2, threads = 2),
           loaded_in_parent = FALSE)
    })
    child <- parallel::mccollect(job, wait = FALSE, timeout = 60)
    if (is.null(child)) {
      tools::pskill(job$pid, tools::SIGKILL)
      return("hung")
    }
    library(Velmora, lib.loc = lib)
    set.seed(12)
    x <- rvmf(2000, c(0, 0, 1), 3)
    list(child = child[[1]], loo = vmf_loo(x, 0.2, threads = 1), kde = vmf_kde(x, 0.2, threads = 1))
  }, list(lib = lib), timeout = 120)
  expect_false(identical(got, "hung"), label = "the forked child finished within 60 seconds")
  if (!identical(got, "hung")) {
    expect_identical(got$child$loo, got$loo)
    expect_identical(got$child$kde, got$kde)
  }
})

# Runs the same calls in fresh R processes, all started at once, each with
# its own environment and an optional command before Rscript (taskset), and
# returns their results.
in_children <- function(runs, timeout = 120) {
  lib <- dirname(system.file(package = "Velmora"))
  rscript <- file.path(R.home("bin"), "Rscript")
  outs <- vapply(seq_along(runs), function(i) tempfile(fileext = ".rds"), "")
  for (i in seq_along(runs)) {
    script <- tempfile(fileext = ".R")
    writeLines(c(
      sprintf("library(Velmora, lib.loc = %s)", deparse(lib)),
      "set.seed(99)",
      "x <- matrix(stats::rnorm(3 * 1500), 3)",
      "x <- sweep(x, 2, sqrt(colSums(x^2)), '/')",
      "all <- parallel::detectCores()",
      "res <- list(",
      "  loo = Velmora:::vmf_kernel_cpp(x, 0.3, 1, all),",
      "  vm = Velmora:::vm_kernel_cpp(x[1:2, ], 4, 3, all),",
      "  da = Velmora:::kernel_da_cpp(x[, 1:300], x, rep(1:3, 500), c(3, 5, 9), c(0, 0.5, 1),",
      "                               all))",
      sprintf("saveRDS(res, %s)", deparse(outs[i]))), script)
    run <- runs[[i]]
    command <- c(run$prefix, rscript, "--vanilla", script)
    system2(command[1], command[-1], env = run$env, wait = FALSE, stdout = FALSE, stderr = FALSE)
  }
  deadline <- Sys.time() + timeout
  while (!all(file.exists(outs)) && Sys.time() < deadline) Sys.sleep(0.1)
  Sys.sleep(0.2)   # let the last saveRDS finish writing
  lapply(outs, function(f) if (file.exists(f)) readRDS(f))
}

test_that("OpenMP settings, affinity and busy neighbours do not change the values", {
  skip_on_cran()
  skip_on_os("windows")
  runs <- list(
    list(env = character(0)),
    list(env = "OMP_THREAD_LIMIT=1"), list(env = "OMP_DYNAMIC=true"),
    list(env = "OMP_NUM_THREADS=1"), list(env = "OMP_WAIT_POLICY=active"),
    list(env = "OMP_WAIT_POLICY=passive"), list(env = "OMP_PROC_BIND=true"),
    list(env = "OMP_PROC_BIND=spread OMP_PLACES=cores"),
    # several processes at once, each asking for every processor
    list(env = character(0)), list(env = character(0)), list(env = character(0))
  )
  labels <- vapply(runs, function(r) paste(c("default", r$env), collapse = " "), "")
  if (nzchar(Sys.which("taskset"))) {
    runs <- c(runs, list(list(env = character(0), prefix = c(Sys.which("taskset"), "-c", "0,1"))))
    labels <- c(labels, "taskset -c 0,1")
  }
  got <- in_children(runs)
  default <- got[[1]]
  expect_false(is.null(default))
  for (i in seq_along(got)[-1]) {
    expect_false(is.null(got[[i]]), label = labels[i])
    if (is.null(got[[i]])) next
    expect_identical(got[[i]]$da, default$da, label = labels[i])
    expect_equal(got[[i]]$loo, default$loo, tolerance = 1e-13, label = labels[i])
    expect_equal(got[[i]]$vm, default$vm, tolerance = 1e-13, label = labels[i])
  }
})
