# Progress of long work: one bar at a time, drawn by cli, which decides
# whether and when to show it (the options cli.progress_show_after,
# cli.progress_bar_style, cli.progress_handlers and the others).
#
# The outermost task that opens a bar owns it: a bandwidth search counts
# its passes, a cross-validation its folds, a lone pass its pieces. Work
# started while the bar is open (the pieces of a search's pass, the
# blocks of a classifier's scoring) opens no bar of its own, which would
# overwrite the owner's line; it moves the owner's bar through the step
# under way instead, so that the time remaining follows the work. The
# interface is a total of steps and a step at a time, whatever the owner
# counts: progress_start() opens a bar of `total` steps,
# progress_update() counts one step done (or `by` steps), progress_total()
# changes the total, progress_steps() tells the steps done so far, and
# progress_done() closes the bar, safely more than once.
# An owner calls progress_done() on exit (on.exit), so that an error or an
# interrupt leaves no bar open.

progress_state <- new.env(parent = emptyenv())

progress_start <- function(total, name, .envir = parent.frame()) {
  owner <- progress_state$owner
  if (!is.null(owner) && owner$open && owner_alive(owner)) {
    # inside an owner's step: its share of that step
    bar <- new.env(parent = emptyenv())
    bar$owner <- owner
    bar$total <- total
    bar$done <- 0
    bar$open <- TRUE
    bar$base <- owner$done
    return(bar)
  }
  bar <- new.env(parent = emptyenv())
  bar$id <- cli::cli_progress_bar(name, total = total, auto_terminate = FALSE, .envir = .envir)
  bar$envir <- .envir
  bar$total <- total
  bar$done <- 0
  bar$open <- TRUE
  progress_state$owner <- bar
  bar
}

# An owner whose function has returned without closing its bar (cli has
# closed it then) no longer owns anything.
owner_alive <- function(owner) {
  any(vapply(sys.frames(), identical, logical(1), owner$envir))
}

progress_update <- function(bar, by = 1) {
  if (is.null(bar) || !bar$open) return(invisible())
  bar$done <- bar$done + by
  if (is.null(bar$owner)) {
    # a total that was an estimate grows with the work
    total <- if (bar$done > bar$total) bar$total <- bar$done
    cli::cli_progress_update(id = bar$id, set = bar$done, total = total, .envir = bar$envir)
  } else {
    # never past the end of the owner's step: the owner moves to the next
    owner <- bar$owner
    if (owner$open && owner$done == bar$base) {
      # the owner's total was an estimate: the step under way is inside it,
      # since cli cannot draw a bar past its end
      total <- if (owner$done + 1 > owner$total) owner$total <- owner$done + 1
      shown <- owner$done + min(bar$done / max(bar$total, 1), 1)
      cli::cli_progress_update(id = owner$id, set = shown, total = total, .envir = owner$envir)
    }
  }
  invisible()
}

progress_total <- function(bar, total) {
  if (is.null(bar) || !bar$open || !is.null(bar$owner)) return(invisible())
  bar$total <- total
  cli::cli_progress_update(id = bar$id, set = bar$done, total = total, .envir = bar$envir)
  invisible()
}

progress_steps <- function(bar) if (is.null(bar)) 0 else bar$done

progress_done <- function(bar) {
  if (is.null(bar) || !bar$open) return(invisible())
  bar$open <- FALSE
  if (is.null(bar$owner)) {
    if (identical(progress_state$owner, bar)) progress_state$owner <- NULL
    # an interrupt that arrived while cli was drawing the bar can leave it
    # half made, and closing it then fails: closing runs on the way out of
    # an interrupted call and must not turn the interrupt into an error
    tryCatch(cli::cli_progress_done(id = bar$id, .envir = bar$envir), error = function(e) NULL)
  }
  invisible()
}
