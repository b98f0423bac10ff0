# The conditions the package signals: classed errors and warnings that
# carry the user's call, the checks of a method's `...`, and the notes
# given once a session.
#
# Every error is a condition of class "velmora_error" and of one subclass
# that says what kind of failure it is, so that a caller can catch them by
# kind, with a tryCatch() handler for one of these classes:
#   velmora_error_argument     an argument is malformed or out of range
#   velmora_error_data         well-formed data for which the estimate does
#                              not exist (all points in one direction, a
#                              class too small to select its bandwidth)
#   velmora_error_package      an optional package the call needs is not
#                              installed
#   velmora_error_allocation   the memory for a computation could not be
#                              had, in the wrappers of R/routines.R
#   velmora_error_unsupported  the object cannot do what was asked (a plot
#                              of a curve it does not have)
#   velmora_error_internal     a broken promise inside the package
# The message is one sentence, built from the pieces in `...`. The call
# attached is the user's: that of the outermost of the package's exported
# functions and methods on the stack (NULL when none is, as for a helper
# called on its own), never an internal helper's, so that an error inside
# a user's own function says which of their calls went wrong. `fields` adds
# named elements to the condition (the allocation's size, the error that
# caused it).

abort <- function(..., class = "velmora_error_argument", fields = list()) {
  condition <- c(list(message = paste0(...), call = public_call()), fields)
  stop(structure(condition, class = c(class, "velmora_error", "error", "condition")))
}

# Warnings are classed the same way, so that a caller can muffle one kind
# (a simulation loop that expects repeated points, say) and keep the rest:
# every warning is a "velmora_warning" of one subclass named after what it
# warns of, "velmora_warning_boundary", "velmora_warning_repeated_points", ...
warn <- function(..., class) {
  condition <- list(message = paste0(...), call = public_call())
  warning(structure(condition, class = c(class, "velmora_warning", "warning", "condition")))
}

# The call of the outermost (or, with `innermost`, the innermost) exported
# function or registered S3 method of the package on the stack, or NULL.
# With `matched`, its arguments are named, as match.call() names them, so
# that update() can change one by name.
public_call <- function(innermost = FALSE, matched = FALSE) {
  frames <- seq_len(sys.nframe() - 1L)
  if (innermost) frames <- rev(frames)
  public <- public_functions()
  for (i in frames) {
    f <- sys.function(i)
    found <- if (is.function(f)) which(vapply(public, identical, TRUE, f)) else integer(0)
    if (!length(found)) next
    call <- sys.call(i)
    # a method's frame shows the method's name; the user called the generic
    generic <- public_state$generics[[names(public)[found[1]]]]
    if (!is.null(generic) && is.name(call[[1]])) call[[1]] <- as.name(generic)
    if (!matched) return(call)
    caller <- sys.parents()[i]
    envir <- if (caller == 0L) globalenv() else sys.frame(caller)
    return(tryCatch(match.call(f, call, envir = envir), error = function(e) call))
  }
  NULL
}

# The package's exported functions and registered methods, found once a
# session.
public_functions <- function() {
  if (is.null(public_state$functions)) {
    ns <- environment(public_functions)
    methods <- getNamespaceInfo(ns, "S3methods")
    method_names <- ifelse(is.na(methods[, 3]), paste(methods[, 1], methods[, 2], sep = "."),
                           methods[, 3])
    names <- unique(c(getNamespaceExports(ns), method_names))
    names <- names[vapply(names, exists, TRUE, envir = ns, inherits = FALSE)]
    public_state$generics <- as.list(stats::setNames(methods[, 1], method_names))
    public_state$functions <- mget(names, envir = ns)
  }
  public_state$functions
}

public_state <- new.env(parent = emptyenv())

# Arguments a method was given in `...` but does not take are errors, not
# silent defaults: predict(fit, data = x) would otherwise predict the
# training data and `tpye = "posterior"` give classes. `method` names the
# method in the message ("predict() of a classifier"); a likely intended
# argument among those the method does take is suggested. `ignore` lists
# names that generics pass along and the method may set aside (print()'s
# `digits`).
check_dots_empty <- function(method, ..., ignore = character(0)) {
  if (...length() == 0L) return(invisible())
  takes <- names(formals(sys.function(sys.parent())))
  given <- names(substitute(list(...)))[-1]
  if (is.null(given)) given <- rep("", ...length())
  unknown <- setdiff(given, ignore)
  if (!length(unknown)) return(invisible())
  reject_argument(unknown[1], which(given == unknown[1])[1], method, "an argument",
                  c(setdiff(takes, "..."), ignore))
}

# For plot() and lines(): `...` holds graphical arguments (those of par()
# and of the plotting functions the method calls); anything else is an
# error, where the graphics functions would warn once per call they make.
check_dots_graphical <- function(method, ...) {
  if (...length() == 0L) return(invisible())
  takes <- names(formals(sys.function(sys.parent())))
  given <- names(substitute(list(...)))[-1]
  if (is.null(given)) given <- rep("", ...length())
  known <- c(names(graphics::par(no.readonly = FALSE)), graphical_arguments)
  unknown <- given[!given %in% known]
  if (!length(unknown)) return(invisible())
  reject_argument(unknown[1], which(given == unknown[1])[1], method,
                  "a graphical parameter or an argument", c(setdiff(takes, "..."), known))
}

# The arguments of the high-level plotting functions beyond par()'s.
graphical_arguments <- c(
  "main", "sub", "xlab", "ylab", "xlim", "ylim", "zlim", "log", "type", "asp", "axes", "ann",
  "frame.plot", "panel.first", "panel.last", "useRaster", "breaks", "labels", "levels",
  "nlevels", "drawlabels", "labcex", "vfont", "method", "add", "oldstyle", "angle", "density",
  "border", "length", "code")

reject_argument <- function(name, position, method, what, takes) {
  if (!nzchar(name)) {
    abort(method, " takes no unnamed argument in `...`, but the ", ordinal(position),
          " one there has no name; name the argument it is meant for.")
  }
  # a name of one or two letters is part of too many names to suggest one
  contains <- nchar(name) >= 3L & vapply(takes, function(t) grepl(name, t, fixed = TRUE), TRUE)
  near <- takes[nchar(takes) >= 3L & (startsWith(name, takes) | contains |
                                        utils::adist(name, takes) <= 2)]
  abort("`", name, "` is not ", what, " of ", method,
        if (length(near)) paste0(" (did you mean `", near[1], "`?)"), ".")
}

ordinal <- function(i) {
  suffix <- if (i %% 100 %in% 11:13) "th" else c("th", "st", "nd", "rd", rep("th", 6))[i %% 10 + 1]
  paste0(i, suffix)
}

# Notes that a loop of calls should not repeat (a renamed argument, a team
# smaller than asked for) are given once a session: once_a_session(key) is
# TRUE the first time it is asked about `key`, FALSE from then on. The keys
# name the kind of note first, so that notes of different kinds never share
# one.
once_a_session <- function(key) {
  if (isTRUE(told_once[[key]])) return(FALSE)
  told_once[[key]] <- TRUE
  TRUE
}

told_once <- new.env(parent = emptyenv())
