#' Number of threads Velmora uses
#'
#' Every function of the package takes `threads = velmora_threads()`.
#' `velmora_threads()` returns that default; `velmora_threads(n)` sets it for
#' the session and returns the previous number invisibly, so that
#' `old <- velmora_threads(2)` followed later by `velmora_threads(old)`
#' restores it (as `data.table::setDTthreads()` does).
#'
#' The default is decided in this order; the first that applies wins:
#' 1. 1 where the compiled code runs one thread: inside a forked child such
#'    as a [parallel::mclapply()] worker or a worker of `future`'s
#'    multicore plan (GNU OpenMP's thread pool does not survive a fork),
#'    and in a build without OpenMP;
#' 2. a number set with `velmora_threads(n)` or the option
#'    `Velmora.threads` (`options(Velmora.threads = 4)`);
#' 3. the environment variable `VELMORA_THREADS`; a value that is not a
#'    positive whole number is set aside with a warning (once per value),
#'    as if it were not set;
#' 4. otherwise the processors this process may use: what
#'    [parallelly::availableCores()] reports when the parallelly package is
#'    installed (it reads the CPU affinity mask, cgroup quotas, the option
#'    `mc.cores` and job schedulers' allocations, and inside a `future`
#'    worker gives what that worker may use), else
#'    [parallel::detectCores()] capped by the affinity mask and the cgroup
#'    quota where Linux reports them; this count is also capped by
#'    `OMP_NUM_THREADS`. It is worked out once per process and again only
#'    when a setting it reads changes (the option `mc.cores`, parallelly's
#'    options and variables, a job scheduler's variables such as
#'    `SLURM_CPUS_PER_TASK`), so that asking costs microseconds; a CPU
#'    affinity changed from outside the running process is not noticed.
#'
#' Whichever applies, the result is at most `OMP_THREAD_LIMIT` (a limit the
#' OpenMP runtime enforces anyway) and at most 2 when
#' `_R_CHECK_LIMIT_CORES_` is set to a true value, as
#' `R CMD check --as-cran` does. The compiled code never runs more threads
#' than there are processors.
#'
#' Under a [future::plan()] of several workers the workers that share a
#' machine share its processors: each runs its share of them (15
#' processors and `plan(multisession, workers = 3)`: 5 threads per worker),
#' unless a number was set with `velmora_threads(n)`, the option or
#' `VELMORA_THREADS`, which is then passed on to every worker. Forked
#' (multicore) workers run one thread each.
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
  if (compiled_threading()$single) return(1L)
  threads <- user_threads()
  if (is.null(threads)) threads <- machine_threads()
  threads <- min(threads, omp_env_count("OMP_THREAD_LIMIT"), na.rm = TRUE)
  if (check_limits_cores()) threads <- min(threads, 2L)
  as.integer(threads)
}

# The compiled thread policy as the library itself sees it (read at load):
# whether it has OpenMP, whether it runs in a forked child (GNU OpenMP's
# pool does not survive fork(), so the library drops to one thread there),
# the processors, and whether it runs one thread whatever it is asked.
compiled_threading <- function() {
  seen <- threading_cpp()
  list(openmp = seen$openmp, forked = seen$forked, processors = seen$processors,
       single = seen$forked || !seen$openmp)
}

# What the process remembers between calls: the machine's count with the
# settings it was worked out under and the bad value of VELMORA_THREADS
# last warned about.
thread_state <- new.env(parent = emptyenv())

# The number the user set: the option Velmora.threads (set by
# velmora_threads(n)) or the variable VELMORA_THREADS, else NULL. A bad
# option is an error, since R code set it; a bad variable may come from a
# job script far from the R code, so it is set aside with a warning, once
# for each value, as data.table does with its own variable.
user_threads <- function() {
  threads <- getOption("Velmora.threads")
  if (!is.null(threads)) {
    if (!is_count(threads)) {
      abort("option `Velmora.threads` must be a single positive whole number.")
    }
    return(as.integer(threads))
  }
  env <- Sys.getenv("VELMORA_THREADS")
  if (!nzchar(env)) return(NULL)
  threads <- suppressWarnings(as.numeric(env))
  if (is_count(threads)) return(as.integer(threads))
  if (!identical(thread_state$warned, env)) {
    thread_state$warned <- env
    warn("The environment variable `VELMORA_THREADS` is \"", env, "\", not a positive whole ",
         "number, so Velmora uses the machine's count of ", machine_threads(), " threads.",
         class = "velmora_warning_setting")
  }
  NULL
}

# The processors this process may use, capped by OMP_NUM_THREADS. Finding
# them takes milliseconds (parallelly reads /proc, cgroups and the
# schedulers' variables), and a bandwidth search asks for every pass; so
# the count is kept, with the process id and the settings it depends on,
# and worked out again when either changes (in a forked child, or after
# options(mc.cores = 2)).
machine_threads <- function() {
  key <- core_settings()
  if (!identical(key, thread_state$key)) {
    thread_state$cores <- available_cores()
    thread_state$key <- key
  }
  min(thread_state$cores, omp_env_count("OMP_NUM_THREADS"), na.rm = TRUE)
}

# Everything available_cores() reads that can change while R runs: the
# option and variable of parallel's mc.cores, parallelly's own settings
# (as options or R_PARALLELLY_ variables, and future's older names), and
# the allocations of the job schedulers it knows.
core_settings <- function() {
  list(Sys.getpid(), Sys.getenv(core_variables, unset = NA), lapply(core_options, getOption))
}

core_knobs <- c("methods", "fallback", "custom", "system", "omit", "logical", "min")
core_options <- c("mc.cores", paste0("parallelly.availableCores.", core_knobs),
                  paste0("future.availableCores.", core_knobs))
core_variables <- c("MC_CORES", toupper(paste0("R_PARALLELLY_AVAILABLECORES_", core_knobs)),
                    toupper(paste0("R_FUTURE_AVAILABLECORES_", core_knobs)),
                    "SLURM_CPUS_PER_TASK", "SLURM_CPUS_ON_NODE", "SLURM_JOB_CPUS_PER_NODE",
                    "SLURM_TASKS_PER_NODE", "SLURM_JOB_NUM_NODES", "SLURM_NNODES", "SLURM_NTASKS",
                    "SLURM_NPROCS", "PBS_NUM_PPN", "NCPUS", "NSLOTS", "LSB_DJOB_NUMPROC",
                    "PJM_VNODE_CORE", "PJM_PROC_BY_NODE", "BIOCPARALLEL_WORKER_NUMBER",
                    "IS_BIOC_BUILD_MACHINE", "BBS_HOME", "_R_CHECK_LIMIT_CORES_")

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
