#' Number of threads Velmora uses
#'
#' Every function of the package takes `threads = velmora_threads()`.
#' `velmora_threads()` returns that default; `velmora_threads(n)` sets it for
#' the session and returns the previous number invisibly, so that
#' `old <- velmora_threads(2)` followed later by `velmora_threads(old)`
#' restores it (as `data.table::setDTthreads()` does).
#'
#' The default is decided in this order; the first that applies wins:
#' 1. a number set with `velmora_threads(n)` or the option
#'    `Velmora.threads` (`options(Velmora.threads = 4)`);
#' 2. the environment variable `VELMORA_THREADS`;
#' 3. otherwise the processors this process may use: what
#'    [parallelly::availableCores()] reports when the parallelly package is
#'    installed (it reads the CPU affinity mask, cgroup quotas, the option
#'    `mc.cores` and job schedulers' allocations, and inside a `future`
#'    worker gives what that worker may use), else
#'    [parallel::detectCores()] capped by the affinity mask and the cgroup
#'    quota where Linux reports them; this count is also capped by
#'    `OMP_NUM_THREADS`.
#'
#' Whichever applies, the result is at most `OMP_THREAD_LIMIT` (a limit the
#' OpenMP runtime enforces anyway) and at most 2 when
#' `_R_CHECK_LIMIT_CORES_` is set to a true value, as
#' `R CMD check --as-cran` does. The compiled code never runs more threads
#' than there are processors, and runs one thread inside a forked child
#' such as a [parallel::mclapply()] worker, where GNU OpenMP's thread pool
#' would otherwise hang.
#'
#' @param n A positive whole number, to set the default for this session;
#'   `NULL` (the default) only reads it.
#' @return `velmora_threads()`: the default, a single positive integer.
#'   `velmora_threads(n)`: the previous default, invisibly.
#' @examples
#' velmora_threads()
#' old <- velmora_threads(1)
#' velmora_threads()
#' velmora_threads(old)
#' @export
velmora_threads <- function(n = NULL) {
  if (!is.null(n)) {
    if (!is_count(n)) abort("`n` must be a single positive whole number.")
    old <- velmora_threads()
    options(Velmora.threads = as.integer(n))
    return(invisible(old))
  }
  threads <- getOption("Velmora.threads")
  source <- "option `Velmora.threads`"
  if (is.null(threads)) {
    env <- Sys.getenv("VELMORA_THREADS")
    if (nzchar(env)) {
      threads <- suppressWarnings(as.numeric(env))
      source <- "environment variable `VELMORA_THREADS`"
    }
  }
  if (is.null(threads)) {
    threads <- min(available_cores(), omp_env_count("OMP_NUM_THREADS"), na.rm = TRUE)
  } else if (!is_count(threads)) {
    abort(source, " must be a single positive whole number.")
  }
  threads <- min(as.integer(threads), omp_env_count("OMP_THREAD_LIMIT"), na.rm = TRUE)
  if (check_limits_cores()) threads <- min(threads, 2L)
  as.integer(threads)
}

# The processors this process may use.
available_cores <- function() {
  if (requireNamespace("parallelly", quietly = TRUE)) {
    return(as.integer(parallelly::availableCores()))
  }
  cores <- parallel::detectCores()
  if (is.na(cores)) cores <- 1L
  max(1L, min(cores, affinity_cores(), cgroup_cores(), na.rm = TRUE))
}

# Processors in this process's affinity mask (Linux), else NA.
affinity_cores <- function() {
  status <- tryCatch(readLines("/proc/self/status", warn = FALSE), error = function(e) character(0))
  line <- grep("^Cpus_allowed_list:", status, value = TRUE)
  if (!length(line)) return(NA_integer_)
  ranges <- strsplit(trimws(sub("^Cpus_allowed_list:", "", line)), ",")[[1]]
  sum(vapply(ranges, function(r) {
    ends <- as.integer(strsplit(r, "-")[[1]])
    if (length(ends) == 2) ends[2] - ends[1] + 1L else 1L
  }, 0L))
}

# Whole processors of a cgroup v2 quota ("quota period" in cpu.max), else NA.
cgroup_cores <- function() {
  max_line <- tryCatch(readLines("/sys/fs/cgroup/cpu.max", warn = FALSE),
                       error = function(e) character(0), warning = function(w) character(0))
  if (!length(max_line)) return(NA_integer_)
  parts <- strsplit(max_line[1], " ")[[1]]
  if (length(parts) != 2 || parts[1] == "max") return(NA_integer_)
  max(1L, as.integer(floor(as.numeric(parts[1]) / as.numeric(parts[2]))))
}

# A positive count from an OpenMP variable (the first of a list such as
# OMP_NUM_THREADS = "4,2"), else NA.
omp_env_count <- function(name) {
  value <- suppressWarnings(as.integer(strsplit(Sys.getenv(name), ",")[[1]][1]))
  if (length(value) == 1L && !is.na(value) && value >= 1L) value else NA_integer_
}

check_limits_cores <- function() {
  limit <- Sys.getenv("_R_CHECK_LIMIT_CORES_", "")
  nzchar(limit) && !identical(toupper(limit), "FALSE")
}
