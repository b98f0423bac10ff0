# The classes of a classifier: its labels, values given per class, and the
# classes' prior probabilities.

# Class labels: a factor, character, logical or whole-number vector without
# missing values. Returns the factor of the classes that occur; the levels
# that do not occur are kept in the attribute "unused", so that per-class
# arguments named by them can be accepted and set aside.
as_class_labels <- function(labels, n) {
  if (!(is.factor(labels) || is.character(labels) || is.logical(labels) ||
        (is.numeric(labels) && all(labels == round(labels), na.rm = TRUE)))) {
    abort("`labels` must be a factor, a character, logical or integer vector.")
  }
  if (length(labels) != n) {
    abort("`labels` must have one label per row of `x`: it has ", length(labels),
          " for ", n, " rows.")
  }
  # as.character() shows a factor's explicit NA level as NA too
  missing <- which(is.na(labels) | is.na(as.character(labels)))
  if (length(missing)) abort("`labels` has a missing value at position ", missing[1], ".")
  labels <- as.factor(labels)
  used <- droplevels(labels)
  attr(used, "unused") <- setdiff(levels(labels), levels(used))
  used
}

# A vector given per class: length 1 (recycled), or one value per class,
# matched by name when named (every class named once; names of unused
# factor levels are set aside; any other name is an error), else by
# position in the order of the classes.
per_class <- function(value, arg, levels, unused = character(0)) {
  k <- length(levels)
  nm <- names(value)
  if (!is.null(nm)) {
    unknown <- setdiff(nm, c(levels, unused))
    if (length(unknown) || anyDuplicated(nm) || !all(levels %in% nm)) {
      what <- if (length(unknown)) paste0("\"", unknown[1], "\" is not one of them")
              else if (anyDuplicated(nm)) paste0("\"", nm[anyDuplicated(nm)], "\" is named twice")
              else paste0("\"", setdiff(levels, nm)[1], "\" is missing")
      abort("The names of `", arg, "` must be the classes (", paste(levels, collapse = ", "),
            "), but ", what, ".")
    }
    return(value[levels])
  }
  if (length(value) == 1L) return(stats::setNames(rep(value, k), levels))
  if (length(value) != k) {
    abort("`", arg, "` must have length 1 or one value per class (", k, "), or be named ",
          "by the classes; it has ", length(value), ".")
  }
  stats::setNames(value, levels)
}

# Class probabilities that sum to one. Given weights are scaled by their
# largest first, so that weights near the largest double do not overflow
# their sum.
as_prior <- function(prior, sizes, unused = character(0)) {
  k <- length(sizes)
  if (is.character(prior)) {
    prior <- tryCatch(match_choice(prior, "prior", c("proportional", "equal")),
                      error = function(e) {
                        abort("`prior` must be \"proportional\", \"equal\" or non-negative ",
                              "class probabilities.")
                      })
    p <- if (prior == "equal") rep(1 / k, k) else sizes / sum(sizes)
    return(stats::setNames(as.numeric(p), names(sizes)))
  }
  if (!is.numeric(prior) || length(prior) < 1L || any(!is.finite(prior)) || any(prior < 0) ||
      all(prior == 0)) {
    abort("`prior` must be \"proportional\", \"equal\" or non-negative class probabilities.")
  }
  prior <- per_class(stats::setNames(as.numeric(prior), names(prior)), "prior", names(sizes),
                     unused)
  if (all(prior == 0)) abort("`prior` must give a positive probability to some class.")
  prior <- prior / max(prior)
  prior / sum(prior)
}
