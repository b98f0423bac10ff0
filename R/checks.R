# Argument checks shared by the exported functions. Each failure is one
# sentence that names the argument; `call. = FALSE` keeps R from prefixing
# the internal helper's call.

abort <- function(...) stop(paste0(...), call. = FALSE)

check_threads <- function(threads) {
  if (!is_count(threads)) abort("`threads` must be a single positive whole number.")
  as.integer(threads)
}

check_positive <- function(x, arg) {
  if (!is.numeric(x) || length(x) != 1L || !is.finite(x) || x <= 0) {
    abort("`", arg, "` must be a single positive finite number.")
  }
  as.numeric(x)
}

check_positive_vector <- function(x, arg) {
  if (!is.numeric(x) || length(x) < 1L || any(!is.finite(x)) || any(x <= 0)) {
    abort("`", arg, "` must hold positive finite numbers.")
  }
  as.numeric(x)
}

# Unit vectors on the sphere, one per row. Returns the d x n matrix the
# compiled routines read (one observation per column).
check_sphere <- function(x, arg = "x", min_rows = 0L, dim = NULL) {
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
  check_min_rows(nrow(x), arg, min_rows)
  bad <- which(!is.finite(rowSums(x)))
  if (length(bad)) {
    abort("`", arg, "` has a missing or infinite value in row ", bad[1], ".")
  }
  norms <- sqrt(rowSums(x * x))
  off <- which(abs(norms - 1) > 1e-6)
  if (length(off)) {
    abort("Row ", off[1], " of `", arg, "` is not of unit length (its norm is ",
          format(norms[off[1]], digits = 6), "); normalise the rows first, ",
          "for example with x / sqrt(rowSums(x^2)).")
  }
  storage.mode(x) <- "double"
  t(unname(x))
}

# Angles in radians, or unit vectors in the rows of an n x 2 matrix. Returns
# the 2 x n matrix of (cos, sin) columns.
check_circle <- function(theta, arg = "theta", min_rows = 0L) {
  if (is.matrix(theta) || is.data.frame(theta)) {
    return(check_sphere(theta, arg, min_rows, dim = 2L))
  }
  if (!is.numeric(theta) || !is.null(dim(theta))) {
    abort("`", arg, "` must be a numeric vector of angles in radians or an ",
          "n x 2 matrix of unit vectors.")
  }
  check_min_rows(length(theta), arg, min_rows, what = "angles")
  bad <- which(!is.finite(theta))
  if (length(bad)) {
    abort("`", arg, "` has a missing or infinite value at position ", bad[1], ".")
  }
  theta <- as.numeric(theta)
  rbind(cos(theta), sin(theta))
}

check_min_rows <- function(n, arg, min_rows, what = "rows") {
  if (n < min_rows) {
    abort("`", arg, "` must have at least ", min_rows, " ", what,
          " for leave-one-out densities; it has ", n, ".")
  }
}
