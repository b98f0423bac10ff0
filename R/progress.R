# A progress bar for long work, shown in interactive sessions only.

progress_start <- function(total, name) {
  if (!interactive()) return(NULL)
  cli::cli_progress_bar(name, total = total, .envir = parent.frame())
}

progress_update <- function(bar) {
  if (!is.null(bar)) cli::cli_progress_update(id = bar, .envir = parent.frame())
}

progress_done <- function(bar) {
  if (!is.null(bar)) cli::cli_progress_done(id = bar, .envir = parent.frame())
}
