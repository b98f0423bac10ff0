# Argument checks shared by the exported functions. Each failure is one
# sentence that names the argument; `call. = FALSE` keeps R from prefixing
# the internal helper's call.

abort <- function(...) stop(paste0(...), call. = FALSE)

is_count <- function(x) {
  is.numeric(x) && length(x) == 1L && is.finite(x) && x >= 1 &&
    x == round(x) && x <= .Machine$integer.max
}

check_threads <- function(threads) {
  if (!is_count(threads)) abort("`threads` must be a single positive whole number.")
  as.integer(threads)
}

check_flag <- function(x, arg) {
  if (!is.logical(x) || length(x) != 1L || is.na(x)) abort("`", arg, "` must be TRUE or FALSE.")
  x
}

# One of `choices` (or an unambiguous start of one); the whole vector, a
# function's default, means the first.
check_choice <- function(x, arg, choices) {
  if (identical(x, choices)) return(choices[1])
  i <- if (is.character(x) && length(x) == 1L && !is.na(x)) pmatch(x, choices) else NA
  if (is.na(i)) {
    abort("`", arg, "` must be one of ", paste0("\"", choices, "\"", collapse = ", "), ".")
  }
  choices[i]
}

check_positive <- function(x, arg) {
  if (!is.numeric(x) || length(x) != 1L || !is.finite(x) || x <= 0) {
    abort("`", arg, "` must be a single positive finite number.")
  }
  as.numeric(x)
}

# Keeps the names: per-class values are matched by them.
check_positive_vector <- function(x, arg) {
  if (!is.numeric(x) || length(x) < 1L || any(!is.finite(x)) || any(x <= 0)) {
    abort("`", arg, "` must hold positive finite numbers.")
  }
  stats::setNames(as.numeric(x), names(x))
}

# A bandwidth h is used through its concentration 1 / h^2, which must be a
# double: h is at least smallest_bandwidth. A huge h has concentration 0,
# the uniform density's limit.
check_bandwidths <- function(h, arg = "h") {
  h <- check_positive_vector(h, arg)
  small <- which(h < smallest_bandwidth)
  if (length(small)) {
    abort("`", arg, "` must be at least ", format(smallest_bandwidth), ", where its ",
          "concentration 1 / ", arg, "^2 is ", format(bandwidth_to_concentration(smallest_bandwidth)),
          ", near the largest double; it is ", format(h[small[1]], digits = 4), ".")
  }
  h
}

check_bandwidth <- function(h, arg = "h") {
  check_positive(h, arg)
  check_bandwidths(h, arg)
}

check_interval <- function(lower, upper, bandwidth) {
  if (bandwidth) {
    lower <- check_bandwidth(lower, "lower")
    upper <- check_bandwidth(upper, "upper")
  } else {
    lower <- check_positive(lower, "lower")
    upper <- check_positive(upper, "upper")
  }
  if (lower >= upper) abort("`lower` must be smaller than `upper`.")
  c(lower, upper)
}

# Unit vectors on the sphere, one per row. Returns the d x n matrix the
# compiled routines read (one observation per column). Rows within 1e-6 of
# unit length are accepted and divided by their norm: at a small bandwidth a
# norm of 1 + 1e-7 would otherwise scale a kernel value by exp(2e-7 / h^2).
check_sphere <- function(x, arg = "x", min_rows = 0L, dim = NULL, purpose = "for leave-one-out densities") {
  if (is.data.frame(x)) x <- as.matrix(x)
  if (!is.numeric(x) || !is.matrix(x)) {
    abort("`", arg, "` must be a numeric matrix with one unit vector per row.")
  }
  if (ncol(x) < 2L) {
    abort("`", arg, "` must have at least 2 columns (coordinates); it has ", ncol(x), ".")
  }
  if (!is.null(dim) && ncol(x) != dim) {
    abort("`", arg, "` must have ", dim, " columns; it has ", ncol(x), ".")
  }
  check_min_rows(nrow(x), arg, min_rows, purpose = purpose)
  bad <- which(!is.finite(rowSums(x)))
  if (length(bad)) {
    abort("`", arg, "` has a missing or infinite value in row ", bad[1], ".")
  }
  storage.mode(x) <- "double"
  norms <- sqrt(rowSums(x * x))
  off <- which(abs(norms - 1) > 1e-6)
  if (length(off)) {
    abort("Row ", off[1], " of `", arg, "` is not of unit length (its norm is ",
          format(norms[off[1]], digits = 6), "); normalise the rows first, ",
          "for example with x / sqrt(rowSums(x^2)).")
  }
  xt <- t(unname(x))
  inexact <- which(norms != 1)
  if (length(inexact)) {
    xt[, inexact] <- xt[, inexact, drop = FALSE] /
      rep(norms[inexact], each = nrow(xt))
  }
  xt
}

# Points on the sphere for evaluation: as check_sphere(), and a plain
# vector of length d is one point.
check_points <- function(at, arg, d) {
  if (is.numeric(at) && is.null(dim(at)) && length(at) == d) at <- matrix(at, nrow = 1)
  check_sphere(at, arg, dim = d)
}

# Angles in radians, or unit vectors in the rows of an n x 2 matrix. Returns
# the 2 x n matrix of (cos, sin) columns. Objects of class "circular" are
# converted to radians counter-clockwise from the x axis (see as_radians());
# a one-column matrix or data frame holds angles. Plain angles are read in
# the units, zero and rotation of the circular properties `units` when
# given (those of the data they go with), else in radians.
check_circle <- function(theta, arg = "theta", min_rows = 0L,
                         purpose = "for leave-one-out densities", units = NULL) {
  from_circular <- inherits(theta, "circular")
  if (!from_circular) {
    if ((is.matrix(theta) || is.data.frame(theta)) && NCOL(theta) == 1L) {
      theta <- theta[, 1, drop = TRUE]
      if (is.data.frame(theta)) theta <- theta[[1]]
    }
    if (is.matrix(theta) || is.data.frame(theta)) {
      return(check_sphere(theta, arg, min_rows, dim = 2L, purpose = purpose))
    }
  }
  if (!is.numeric(theta) || !is.null(dim(theta))) {
    abort("`", arg, "` must be a numeric vector of angles in ",
          if (is.null(units)) "radians" else paste("the data's", units$units),
          " or an n x 2 matrix of unit vectors.")
  }
  if (!from_circular && !is.null(units)) {
    theta <- as_circular_like(theta, units)
    # degrees and hours go beyond 2 pi as a matter of course
    from_circular <- units$units != "radians"
  }
  if (inherits(theta, "circular")) theta <- as_radians(theta, arg)
  check_min_rows(length(theta), arg, min_rows, what = "angles", purpose = purpose)
  bad <- which(!is.finite(theta))
  if (length(bad)) {
    abort("`", arg, "` has a missing or infinite value at position ", bad[1], ".")
  }
  theta <- as.numeric(theta)
  if (!from_circular && length(theta) && max(abs(theta)) > 2 * pi) {
    warning("`", arg, "` has values beyond 2 pi (the largest in size is ",
            format(theta[which.max(abs(theta))], digits = 6), "), so it looks like ",
            "degrees; convert degrees to radians with ", arg, " * pi / 180.", call. = FALSE)
  }
  rbind(cos(theta), sin(theta))
}

check_min_rows <- function(n, arg, min_rows, what = "rows", purpose = "for leave-one-out densities") {
  if (n < min_rows) {
    abort("`", arg, "` must have at least ", min_rows, " ",
          if (min_rows == 1 && what == "angles") "angle" else if (min_rows == 1) "row" else what,
          " ", purpose, "; it has ", n, ".")
  }
}

# Class labels: a factor, character, logical or whole-number vector without
# missing values. Returns the factor of the classes that occur; the levels
# that do not occur are kept in the attribute "unused", so that per-class
# arguments named by them can be accepted and set aside.
check_labels <- function(labels, n) {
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
check_prior <- function(prior, sizes, unused = character(0)) {
  k <- length(sizes)
  if (is.character(prior)) {
    prior <- tryCatch(check_choice(prior, "prior", c("proportional", "equal")),
                      error = function(e) abort("`prior` must be \"proportional\", \"equal\" or ",
                                                "non-negative class probabilities."))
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
