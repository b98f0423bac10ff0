#' Number of threads Velmora uses by default
#'
#' Every function of the package takes `threads = velmora_threads()`. The
#' default is, in this order of precedence:
#' 1. the option `Velmora.threads`, if set (`options(Velmora.threads = 4)`);
#' 2. the environment variable `VELMORA_THREADS`, if set;
#' 3. the number of processors ([parallel::detectCores()]).
#'
#' When the environment variable `_R_CHECK_LIMIT_CORES_` is set to a true
#' value, as `R CMD check --as-cran` does, the result is at most 2. The
#' compiled code never runs more threads than there are processors, and runs
#' one thread inside a forked child such as a [parallel::mclapply()] worker.
#'
#' @return A single positive integer.
#' @examples
#' velmora_threads()
#' old <- options(Velmora.threads = 1)
#' velmora_threads()
#' options(old)
#' @export
velmora_threads <- function() {
  threads <- getOption("Velmora.threads")
  source <- "option `Velmora.threads`"
  if (is.null(threads)) {
    env <- Sys.getenv("VELMORA_THREADS")
    if (nzchar(env)) {
      threads <- suppressWarnings(as.numeric(env))
      source <- "environment variable `VELMORA_THREADS`"
    } else {
      threads <- parallel::detectCores()
      if (is.na(threads)) threads <- 1L
    }
  }
  if (!is_count(threads)) {
    stop(source, " must be a single positive whole number.", call. = FALSE)
  }
  threads <- as.integer(threads)
  if (check_limits_cores()) threads <- min(threads, 2L)
  threads
}

check_limits_cores <- function() {
  limit <- Sys.getenv("_R_CHECK_LIMIT_CORES_", "")
  nzchar(limit) && !identical(toupper(limit), "FALSE")
}
