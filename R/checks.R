# Argument checks shared by the exported functions, and the errors they
# and the rest of the package signal.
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

is_count <- function(x) {
  is.numeric(x) && length(x) == 1L && is.finite(x) && x >= 1 &&
    x == round(x) && x <= .Machine$integer.max
}

check_threads <- function(threads) {
  if (!is_count(threads)) abort("`threads` must be a single positive whole number.")
  as.integer(threads)
}

# The relative error allowed in a sum: NULL means 0, the exact sums.
check_rtol <- function(rtol) {
  if (is.null(rtol)) return(0)
  if (!is.numeric(rtol) || length(rtol) != 1L || !is.finite(rtol) || rtol < 0 || rtol >= 1) {
    abort("`rtol` must be NULL or a single number of at least 0 and below 1.")
  }
  as.numeric(rtol)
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

# `or` names what else the argument may be, for its message.
check_positive <- function(x, arg, or = NULL) {
  if (!is.numeric(x) || length(x) != 1L || !is.finite(x) || x <= 0) {
    abort("`", arg, "` must be a single positive finite number", if (!is.null(or)) " or ", or, ".")
  }
  as.numeric(x)
}

check_nonnegative <- function(x, arg) {
  if (!is.numeric(x) || length(x) != 1L || !is.finite(x) || x < 0) {
    abort("`", arg, "` must be a single non-negative finite number.")
  }
  x
}

# A number of points to draw; 0 is allowed (an empty sample).
# A number of draws: the rows of the matrix they come in, so at most R's
# largest integer.
check_draws <- function(n) {
  if (!is.numeric(n) || length(n) != 1L || !is.finite(n) || n < 0 || n != round(n) ||
      n > .Machine$integer.max) {
    abort("`n` must be a single non-negative whole number, at most 2147483647.")
  }
  n
}

# The seed of simulate(): NULL, or one whole number that set.seed() takes.
check_seed <- function(seed) {
  if (!is.null(seed) && !(is.numeric(seed) && length(seed) == 1L && is.finite(seed) &&
                            seed == round(seed) && abs(seed) <= .Machine$integer.max)) {
    abort("`seed` must be NULL or a single whole number.")
  }
  seed
}

# Draws whose values alone take more memory than the system has available
# are refused before R tries: R would fill a 16 GB list of simulations, or
# fail with an error of its own, or (with memory overcommitted) run until the
# system ends the session. The memory available is Linux's estimate of what
# can be had without swapping; elsewhere nothing is refused.
check_draw_memory <- function(bytes, task) {
  available <- available_memory()
  if (bytes > available) {
    abort("Cannot allocate ", format_bytes(bytes), " for ", task, "; ", format_bytes(available),
          " of memory is available.", class = "velmora_error_allocation",
          fields = list(bytes = bytes, part = "result", parent = NULL))
  }
  invisible(bytes)
}

available_memory <- function() {
  info <- tryCatch(suppressWarnings(readLines("/proc/meminfo")), error = function(e) character(0))
  line <- grep("^MemAvailable:[[:space:]]*[0-9]+ kB", info, value = TRUE)
  if (length(line) != 1L) return(Inf)
  as.numeric(sub("^MemAvailable:[[:space:]]*([0-9]+) kB.*$", "\\1", line)) * 1024
}

check_count <- function(x, arg) {
  if (!is_count(x)) abort("`", arg, "` must be a single positive whole number.")
  as.integer(x)
}

# The grid that brackets a bandwidth search: its two ends and a point
# between them at least.
check_grid <- function(grid) {
  if (!is_count(grid) || grid < 3) abort("`grid` must be a whole number of at least 3.")
  as.integer(grid)
}

# The longitudes and latitudes of a map: one number for both, or two.
check_map_size <- function(n) {
  if (!is.numeric(n) || !(length(n) %in% 1:2) || !all(vapply(n, is_count, TRUE)) || any(n < 2)) {
    abort("`n` must be one or two whole numbers of at least 2.")
  }
  rep_len(as.integer(n), 2)
}

# The region of a map of S^2: "data", "sphere", or c(west, east, south,
# north) in degrees, at most one turn of longitude (which may leave
# -180..180, as 160..200 does).
check_region <- function(region) {
  if (is.character(region)) return(check_choice(region, "region", c("data", "sphere")))
  box <- is.numeric(region) && length(region) == 4L && all(is.finite(region))
  if (!box || !all(c(region[1] < region[2], region[2] - region[1] <= 360, region[3] < region[4],
                     region[3] >= -90, region[4] <= 90))) {
    abort("`region` must be \"data\", \"sphere\" or c(west, east, south, north) in degrees, ",
          "with west below east and at most 360 apart, and -90 <= south < north <= 90.")
  }
  as.numeric(region)
}

# A share, such as the part of the data a region holds: above 0, at most 1.
check_share <- function(x, arg) {
  if (!is.numeric(x) || length(x) != 1L || !is.finite(x) || x <= 0 || x > 1) {
    abort("`", arg, "` must be a single number above 0 and at most 1.")
  }
  as.numeric(x)
}

# Folds of a cross-validation over the n points of `arg`: each fold must
# hold a point.
check_folds <- function(folds, n, arg) {
  if (!is_count(folds) || folds < 2 || folds > n) {
    abort("`folds` must be a whole number between 2 and the number of observations in `",
          arg, "` (", n, ").")
  }
  as.integer(folds)
}

# A mean direction: a unit vector (to 1e-6, as data rows) of length d >= 2.
check_mean_direction <- function(mu) {
  if (!is.numeric(mu) || !is.null(dim(mu)) || length(mu) < 2L || any(!is.finite(mu))) {
    abort("`mu` must be a numeric vector of length at least 2 with finite values.")
  }
  if (abs(sqrt(sum(mu * mu)) - 1) > 1e-6) {
    abort("`mu` must be a unit vector; normalise it first, for example with ",
          "mu / sqrt(sum(mu^2)).")
  }
  mu
}

# The mean directions of a mixture's components, one unit vector a row (a
# vector is one direction).
check_mean_directions <- function(mu) {
  if (is.numeric(mu) && is.null(dim(mu))) mu <- matrix(mu, nrow = 1)
  if (is.data.frame(mu)) mu <- as.matrix(mu)
  if (!is.numeric(mu) || !is.matrix(mu) || ncol(mu) < 2L || nrow(mu) < 1L || any(!is.finite(mu))) {
    abort("`mu` must be a numeric matrix with one mean direction (at least 2 finite ",
          "coordinates) a row.")
  }
  off <- which(abs(sqrt(rowSums(mu * mu)) - 1) > 1e-6)
  if (length(off)) {
    abort("Row ", off[1], " of `mu` is not a unit vector; normalise the rows first, for ",
          "example with mu / sqrt(rowSums(mu^2)).")
  }
  mu
}

# One non-negative value for all k components, or one for each.
check_component_values <- function(x, arg, k, what) {
  if (!is.numeric(x) || !(length(x) %in% c(1L, k)) || any(!is.finite(x)) || any(x < 0)) {
    abort("`", arg, "` must hold one non-negative finite ", what, " per row of `mu` (", k, ").")
  }
  x
}

# The components' weights, one each, non-negative and not all zero.
check_component_weights <- function(weights, k) {
  if (!is.numeric(weights) || length(weights) != k || any(!is.finite(weights)) ||
      any(weights < 0) || !any(weights > 0)) {
    abort("`weights` must hold one non-negative finite weight per row of `mu` (", k, "), ",
          "not all zero.")
  }
  weights
}

# Longitudes and latitudes in degrees, in pairs.
check_lonlat <- function(lon, lat) {
  if (!is.numeric(lon) || any(!is.finite(lon))) abort("`lon` must be finite numbers (degrees).")
  if (!is.numeric(lat) || any(!is.finite(lat)) || any(abs(lat) > 90)) {
    abort("`lat` must be finite numbers between -90 and 90 (degrees).")
  }
  if (length(lon) != length(lat)) {
    abort("`lon` and `lat` must have the same length; they have ", length(lon), " and ",
          length(lat), ".")
  }
}

# Keeps the names: per-class values are matched by them.
check_positive_vector <- function(x, arg, or = NULL) {
  if (!is.numeric(x) || length(x) < 1L || any(!is.finite(x)) || any(x <= 0)) {
    abort("`", arg, "` must hold positive finite numbers", if (!is.null(or)) ", or be ", or, ".")
  }
  stats::setNames(as.numeric(x), names(x))
}

# A bandwidth h is used through its concentration 1 / h^2, which must be a
# double: h is at least smallest_bandwidth. A huge h has concentration 0,
# the uniform density's limit.
check_bandwidths <- function(h, arg = "h", or = NULL) {
  h <- check_positive_vector(h, arg, or)
  small <- which(h < smallest_bandwidth)
  if (length(small)) {
    abort("`", arg, "` must be at least ", format(smallest_bandwidth), ", where its ",
          "concentration 1 / ", arg, "^2 is ",
          format(bandwidth_to_concentration(smallest_bandwidth)), ", near the largest double; ",
          "it is ", format(h[small[1]], digits = 4), ".")
  }
  h
}

check_bandwidth <- function(h, arg = "h", or = NULL) {
  check_positive(h, arg, or)
  check_bandwidths(h, arg)
}

# Kernels given as numbers or as bandwidth selections. Wherever a kernel's
# bandwidth h or concentration kappa is taken, a selection (class
# velmora_bw) stands for the value it selected. A selection of the other
# kind is converted, since the two name one kernel: a concentration kappa is
# the bandwidth 1 / sqrt(kappa), a bandwidth h the concentration 1 / h^2
# (formed as everywhere else, so that vm_kde(theta, sel) and vmf_kde(x, sel)
# agree for the same points). `want` is "bandwidth" or "concentration".
selected_value <- function(value, arg, want) {
  if (!inherits(value, "velmora_bw")) return(value)
  check_bw_fields(value, arg, c("type", "bw"))
  if (value$type == want) return(value$bw)
  if (want == "concentration") bandwidth_to_concentration(value$bw) else 1 / sqrt(value$bw)
}

# Several values, for classes or as candidates: numbers, one selection, or a
# list of numbers and selections (its names kept).
selected_values <- function(value, arg, want) {
  if (inherits(value, "velmora_bw")) return(selected_value(value, arg, want))
  if (!is.list(value) || is.data.frame(value)) return(value)
  values <- vapply(seq_along(value), function(i) {
    v <- value[[i]]
    if (inherits(v, "velmora_bw")) return(selected_value(v, paste0(arg, "[[", i, "]]"), want))
    if (!is.numeric(v) || length(v) != 1L) {
      abort("Each element of the list `", arg, "` must be a single number or a bandwidth ",
            "selection; element ", i, " is not.")
    }
    as.numeric(v)
  }, numeric(1))
  stats::setNames(values, names(value))
}

selection_or <- "a bandwidth selection"
selections_or <- "a bandwidth selection or a list of numbers and selections"

check_concentration <- function(kappa, arg = "kappa") {
  check_positive(selected_value(kappa, arg, "concentration"), arg, selection_or)
}

check_kernel_bandwidth <- function(h, arg = "h") {
  check_bandwidth(selected_value(h, arg, "bandwidth"), arg, selection_or)
}

check_concentrations <- function(kappa, arg = "kappa") {
  check_positive_vector(selected_values(kappa, arg, "concentration"), arg, selections_or)
}

check_kernel_bandwidths <- function(h, arg = "h") {
  check_bandwidths(selected_values(h, arg, "bandwidth"), arg, selections_or)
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
check_sphere <- function(x, arg = "x", min_rows = 0L, dim = NULL,
                         purpose = "for leave-one-out densities") {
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
  storage.mode(x) <- "double"
  # A few passes over the data, each in compiled code, as the pass it
  # precedes can be a few times n d operations: the squared norms, whose
  # every missing or infinite value is that of a row (the rows' sums say
  # which, only then), and one division, by 1 where a norm is exactly 1.
  squares <- rowSums(x * x)
  if (!all(is.finite(squares))) {
    bad <- which(!is.finite(rowSums(x)))
    if (length(bad)) {
      abort("`", arg, "` has a missing or infinite value in row ", bad[1], ".")
    }
  }
  norms <- sqrt(squares)
  off <- which(abs(norms - 1) > 1e-6)
  if (length(off)) {
    abort("Row ", off[1], " of `", arg, "` is not of unit length (its norm is ",
          format(norms[off[1]], digits = 6), "); normalise the rows first, ",
          "for example with x / sqrt(rowSums(x^2)).")
  }
  if (all(norms == 1)) t(unname(x)) else t(unname(x) / norms)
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
  if (!inherits(theta, "circular")) {
    theta <- one_column(theta)
    if (is.matrix(theta) || is.data.frame(theta)) {
      return(check_sphere(theta, arg, min_rows, dim = 2L, purpose = purpose))
    }
  }
  if (!is.numeric(theta) || !is.null(dim(theta))) {
    abort("`", arg, "` must be a numeric vector of angles in ",
          if (is.null(units)) "radians" else paste("the data's", units$units),
          " or an n x 2 matrix of unit vectors.")
  }
  # degrees and hours go beyond 2 pi as a matter of course
  in_units <- inherits(theta, "circular") || (!is.null(units) && units$units != "radians")
  theta <- angles_to_radians(theta, arg, units)
  check_min_rows(length(theta), arg, min_rows, what = "angles", purpose = purpose)
  bad <- which(!is.finite(theta))
  if (length(bad)) {
    abort("`", arg, "` has a missing or infinite value at position ", bad[1], ".")
  }
  if (!in_units) warn_if_degrees(theta, arg)
  rbind(cos(theta), sin(theta))
}

# The angles of a one-column matrix or data frame; anything else as it is.
one_column <- function(theta) {
  if ((is.matrix(theta) || is.data.frame(theta)) && NCOL(theta) == 1L) {
    theta <- theta[, 1, drop = TRUE]
    if (is.data.frame(theta)) theta <- theta[[1]]
  }
  theta
}

# Angles in radians counter-clockwise from the x axis: a circular object's
# in its own units, plain numbers in those of `units` (NULL: radians).
angles_to_radians <- function(theta, arg, units) {
  if (!inherits(theta, "circular") && !is.null(units)) theta <- as_circular_like(theta, units)
  if (inherits(theta, "circular")) theta <- as_radians(theta, arg)
  as.numeric(theta)
}

# Plain angles beyond 2 pi are almost surely degrees.
warn_if_degrees <- function(theta, arg) {
  if (length(theta) && max(abs(theta)) > 2 * pi) {
    warn("`", arg, "` has values beyond 2 pi (the largest in size is ",
         format(theta[which.max(abs(theta))], digits = 6), "), so it looks like ",
         "degrees; convert degrees to radians with ", arg, " * pi / 180.",
         class = "velmora_warning_degrees")
  }
}

check_min_rows <- function(n, arg, min_rows, what = "rows",
                           purpose = "for leave-one-out densities") {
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

# ---------------------------------------------------------------------------
# Fields of the package's objects. Each method checks the fields it uses
# before it uses them, so that an object edited by hand (or made some other
# way) stops with one sentence that names the wrong field, instead of
# giving NaN, one class for every point or an error of R's own. A rule says
# what its field must hold (text, or a function of the object giving it) and
# tests the field's value given the object; the fields a method lists are
# tested in order, so a test may rely on the fields before it.

field_rule <- function(must, test) list(must = must, test = test)

check_fields <- function(object, arg, origin, rules, fields) {
  if (!is.list(object)) abort("`", arg, "` must be ", origin, "; it is not a list.")
  for (name in fields) {
    rule <- rules[[name]]
    ok <- tryCatch(isTRUE(rule$test(object[[name]], object)), error = function(e) FALSE)
    if (!ok) {
      must <- if (is.function(rule$must)) rule$must(object) else rule$must
      abort("`", arg, "$", name, "` must ", must, "; it was edited or the object is not ",
            origin, ".")
    }
  }
  invisible(object)
}

is_flag <- function(v) is.logical(v) && length(v) == 1L && !is.na(v)

# One of `choices`, as a single string: %in% alone would also take a list
# holding one (list("bandwidth") %in% "bandwidth" is TRUE).
is_one_of <- function(v, choices) {
  is.character(v) && length(v) == 1L && !is.na(v) && v %in% choices
}

is_whole_number <- function(v, lower) {
  is.numeric(v) && length(v) == 1L && is.finite(v) && v == round(v) && v >= lower
}

positive_numbers <- function(v, n) {
  is.numeric(v) && length(v) == n && all(is.finite(v)) && all(v > 0)
}

increasing_numbers <- function(v, min_length = 1L) {
  is.numeric(v) && length(v) >= min_length && all(is.finite(v)) && !is.unsorted(v, strictly = TRUE)
}

# Unit vectors in the columns (stored ones are normalised; 1e-6 as for input).
unit_columns <- function(v) {
  is.numeric(v) && is.matrix(v) && nrow(v) >= 2L && ncol(v) >= 1L && all(is.finite(v)) &&
    all(abs(sqrt(colSums(v * v)) - 1) <= 1e-6)
}

# The properties of a circular object that the conversions read, or NULL.
circular_properties <- function(v) {
  is.null(v) || (is.list(v) && is_one_of(v$units, c("radians", "degrees", "hours")) &&
                   is.numeric(v$zero) && length(v$zero) == 1L && is.finite(v$zero) &&
                   is_one_of(v$rotation, c("counter", "clock")))
}

units_rule <- field_rule(
  "be NULL or the properties of a `circular` object (its units, zero and rotation)",
  function(v, o) circular_properties(v))

# Classifiers from vmf_kda() and vm_kda(). `cons` must be the constants of
# the fit's concentrations, sizes and priors, so that an edited `kappa` or
# `prior` is not scored with the constants of the old one.
kda_rules <- list( # nolint: cyclocomp_linter. (a table of small rules, not one function)
  circle = field_rule("be TRUE or FALSE", function(v, o) is.null(v) || is_flag(v)),
  units = units_rule,
  x = field_rule("be a matrix of unit vectors, one training point per column",
                 function(v, o) unit_columns(v) && (!isTRUE(o$circle) || nrow(v) == 2L)),
  levels = field_rule("hold the names of the classes, each once", function(v, o) {
    is.character(v) && length(v) >= 1L && !anyNA(v) && !anyDuplicated(v)
  }),
  ina = field_rule("hold the class of each training point, from 1 to the number of classes",
                   function(v, o) {
                     is.numeric(v) && length(v) == ncol(o$x) && all(v %in% seq_along(o$levels))
                   }),
  sizes = field_rule("hold the number of training points in each class", function(v, o) {
    is.numeric(v) && length(v) == length(o$levels) && all(v == tabulate(o$ina, length(o$levels)))
  }),
  prior = field_rule("hold class probabilities that sum to one, one per class", function(v, o) {
    is.numeric(v) && length(v) == length(o$levels) && all(is.finite(v)) && all(v >= 0) &&
      abs(sum(v) - 1) <= 1e-12
  }),
  h = field_rule(function(o) {
    paste0("hold bandwidths of at least ", format(smallest_bandwidth), ", one per class")
  }, function(v, o) {
    is.numeric(v) && length(v) == length(o$levels) && all(is.finite(v)) &&
      all(v >= smallest_bandwidth)
  }),
  # a huge bandwidth has concentration 0
  kappa = field_rule(function(o) {
    if (isTRUE(o$circle)) "hold positive finite numbers, one per class"
    else "hold non-negative finite numbers (1 / h^2), one per class"
  }, function(v, o) {
    is.numeric(v) && length(v) == length(o$levels) && all(is.finite(v)) &&
      all(if (isTRUE(o$circle)) v > 0 else v >= 0)
  }),
  cons = field_rule(paste0("hold log C_d(kappa) - log(size) + log(prior) for each class, from ",
                           "the object's `kappa`, `sizes` and `prior`"),
                    function(v, o) {
                      want <- kda_constants(unname(o$kappa), nrow(o$x), o$sizes, o$prior)
                      is.numeric(v) && length(v) == length(want) &&
                        all(ifelse(is.finite(want),
                                   abs(v - want) <= 1e-10 * pmax(1, abs(want)), v == want))
                    })
)

check_kda_fields <- function(object, arg, fields) {
  circle <- is.list(object) && isTRUE(object$circle)
  origin <- if (circle) "a fit from vm_kda()" else "a fit from vmf_kda()"
  check_fields(object, arg, origin, kda_rules, fields)
}

# Densities from vm_density() and vmf_density().
density_rules <- list( # nolint: cyclocomp_linter. (a table of small rules)
  sphere = field_rule("be TRUE or FALSE", function(v, o) is_flag(v)),
  data = field_rule("be a matrix of unit vectors, one observation per column",
                    function(v, o) unit_columns(v) && (o$sphere || nrow(v) == 2L)),
  bw = field_rule(function(o) {
    if (o$sphere) paste("be a single bandwidth of at least", format(smallest_bandwidth))
    else "be a single positive finite concentration"
  }, function(v, o) positive_numbers(v, 1L) && (!o$sphere || v >= smallest_bandwidth)),
  units = units_rule,
  n = field_rule("be the number of observations, the columns of `data`",
                 function(v, o) is.numeric(v) && length(v) == 1L && isTRUE(v == ncol(o$data))),
  x = field_rule("hold the grid's angles, increasing", function(v, o) increasing_numbers(v)),
  radians = field_rule("hold the grid's angles in radians, one for each of `x`", function(v, o) {
    is.numeric(v) && length(v) == length(o$x) && all(is.finite(v))
  }),
  lon = field_rule("hold the map's longitudes, increasing",
                   function(v, o) increasing_numbers(v, 2L)),
  lat = field_rule("hold the map's latitudes, increasing",
                   function(v, o) increasing_numbers(v, 2L)),
  y = field_rule(function(o) {
    if (o$sphere) "be NULL or the map's densities, a longitude x latitude matrix"
    else "hold the density at each of the grid's angles `x`"
  }, function(v, o) {
    if (o$sphere && is.null(v)) return(TRUE)
    shape <- if (o$sphere) is.matrix(v) && all(dim(v) == c(length(o$lon), length(o$lat)))
             else is.null(dim(v)) && length(v) == length(o$x)
    is.numeric(v) && shape && all(is.finite(v)) && all(v >= 0)
  })
)

check_density_fields <- function(object, arg, fields) {
  sphere <- is.list(object) && isTRUE(object$sphere)
  origin <- if (sphere) "a density from vmf_density()" else "a density from vm_density()"
  check_fields(object, arg, origin, density_rules, c("sphere", fields))
}

# Bandwidth selections. The criterion's field is named by the method; a
# method without a criterion (no `extreme` in bw_methods) keeps it NA.
criterion_rule <- field_rule(
  function(o) {
    if (is.null(bw_method(o$method)$extreme)) paste0("be NA, a ", o$method, " having no criterion")
    else "be a single number, the criterion at `bw`"
  },
  function(v, o) {
    if (is.null(bw_method(o$method)$extreme)) return(identical(v, NA_real_) || identical(v, NA))
    is.numeric(v) && length(v) == 1L && !is.na(v)
  })

bw_rules <- list(
  method = field_rule(function(o) {
    paste0("be one of ", paste0("\"", names(bw_methods), "\"", collapse = ", "))
  },
                      function(v, o) is_one_of(v, names(bw_methods))),
  type = field_rule("be \"concentration\" or \"bandwidth\"",
                    function(v, o) is_one_of(v, c("concentration", "bandwidth"))),
  bw = field_rule("be a single positive finite number", function(v, o) positive_numbers(v, 1L)),
  n = field_rule("be the number of observations, a whole number of at least 2",
                 function(v, o) is_whole_number(v, 2)),
  repeated = field_rule("be the number of repeated observations, a whole number below `n`",
                        function(v, o) is_whole_number(v, 0) && v < o$n),
  at_boundary = field_rule("be TRUE or FALSE", function(v, o) is_flag(v)),
  lcv = criterion_rule,
  lscv = criterion_rule,
  amise = criterion_rule,
  mise = criterion_rule,
  kappa_ml = field_rule("be NULL or a single positive finite number",
                        function(v, o) is.null(v) || positive_numbers(v, 1L)),
  searched = field_rule("be NULL or a single finite number", function(v, o) {
    is.null(v) || (is.numeric(v) && length(v) == 1L && is.finite(v))
  }),
  curve = field_rule(function(o) {
    paste0("be a data frame of the values tried (`bw`, increasing) and the criterion at each (`",
           bw_method(o$method)$value, "`", if (!is.null(o$searched)) " and `searched`", ")")
  }, function(v, o) bw_curve_ok(v, o)),
  estimate = field_rule(function(o) {
    paste0("be NULL or a list of the number of observations whose terms make the estimate (`n`) ",
           "and its `curve`, a data frame of the grid (`bw`, increasing) and the estimate at ",
           "each (`", bw_method(o$method)$value, "`", if (!is.null(o$searched)) " and `searched`",
           ")")
  }, function(v, o) {
    is.null(v) || (is.list(v) && is_whole_number(v$n, 1) && bw_curve_ok(v$curve, o))
  })
)

# A selection's curve: the values, increasing, and the criterion at each.
bw_curve_ok <- function(v, o) {
  value <- bw_method(o$method)$value
  is.data.frame(v) && increasing_numbers(v$bw) && all(v$bw > 0) &&
    is.numeric(v[[value]]) && (is.null(o$searched) || is.numeric(v$searched))
}

# The fields a print() or plot() of a selection uses, after its method.
check_bw_fields <- function(object, arg, fields) {
  origin <- "a selection from one of the bandwidth selectors"
  check_fields(object, arg, origin, bw_rules, "method")
  fields[fields == "criterion"] <- bw_method(object$method)$value
  check_fields(object, arg, origin, bw_rules, fields)
}

# Mixtures from vmf_mix() and vm_mix(): the weights give the number of
# components, `d` the dimension; on the circle the mean angles are `mu` in
# the data's units and `radians`, which the computations read.
mix_rules <- list( # nolint: cyclocomp_linter. (a table of small rules)
  circle = field_rule("be TRUE or FALSE", function(v, o) is_flag(v)),
  units = units_rule,
  d = field_rule("be the dimension of the data, a whole number of at least 2 (2 on the circle)",
                 function(v, o) is_whole_number(v, 2) && (!o$circle || v == 2)),
  weights = field_rule("hold the components' weights, positive and summing to one",
                       function(v, o) {
                         is.numeric(v) && length(v) >= 1L && all(is.finite(v)) && all(v > 0) &&
                           abs(sum(v) - 1) <= 1e-12
                       }),
  kappa = field_rule("hold a non-negative finite concentration for each of `weights`",
                     function(v, o) {
                       is.numeric(v) && length(v) == length(o$weights) && all(is.finite(v)) &&
                         all(v >= 0)
                     }),
  mu = field_rule(function(o) {
    if (o$circle) "hold a finite mean angle for each of `weights`"
    else "be a matrix of unit vectors with `d` columns, a mean direction for each of `weights`"
  }, function(v, o) {
    if (o$circle) {
      return(is.numeric(v) && is.null(dim(v)) && length(v) == length(o$weights) &&
               all(is.finite(v)))
    }
    is.numeric(v) && is.matrix(v) && nrow(v) == length(o$weights) && ncol(v) == o$d &&
      unit_columns(t(v))
  }),
  radians = field_rule("hold the mean angles in radians, one for each of `weights`",
                       function(v, o) {
                         is.numeric(v) && is.null(dim(v)) && length(v) == length(o$weights) &&
                           all(is.finite(v))
                       }),
  data = field_rule("be a matrix of unit vectors with `d` rows, one observation per column",
                    function(v, o) unit_columns(v) && nrow(v) == o$d),
  n = field_rule("be the number of observations, the columns of `data`",
                 function(v, o) is.numeric(v) && length(v) == 1L && isTRUE(v == ncol(o$data))),
  k = field_rule("be the number of components, the length of `weights`",
                 function(v, o) is.numeric(v) && length(v) == 1L && isTRUE(v == length(o$weights))),
  loglik = field_rule("be a single finite number, the log-likelihood",
                      function(v, o) is.numeric(v) && length(v) == 1L && is.finite(v)),
  df = field_rule("be the number of free parameters, k (d + 1) - 1", function(v, o) {
    is.numeric(v) && length(v) == 1L && isTRUE(v == mixture_df(o$k, o$d))
  }),
  criterion = field_rule("be NA, \"BIC\" or \"AIC\"",
                         function(v, o) {
                           (is.atomic(v) && length(v) == 1L && is.na(v)) ||
                             is_one_of(v, c("BIC", "AIC"))
                         }),
  criteria = field_rule("be NULL or a data frame of the numbers of components tried",
                        function(v, o) is.null(v) || (is.data.frame(v) && nrow(v) >= 1L)),
  converged = field_rule("be TRUE or FALSE", function(v, o) is_flag(v)),
  iterations = field_rule("be a whole number", function(v, o) is_whole_number(v, 0))
)

# The fields a method of a mixture uses; `directions` stands for the field
# its mean directions are read from (`radians` on the circle, else `mu`).
check_mix_fields <- function(object, arg, fields) {
  circle <- is.list(object) && isTRUE(object$circle)
  origin <- if (circle) "a fit from vm_mix()" else "a fit from vmf_mix()"
  fields[fields == "directions"] <- if (circle) "radians" else "mu"
  check_fields(object, arg, origin, mix_rules, c("circle", fields))
}

# Cross-validated classifiers: the values tried are `h` or `kappa`.
cv_candidates <- function(o) if (is.null(o$kappa)) "h" else "kappa"

cv_rules <- list(
  folds = field_rule("be a whole number of at least 2", function(v, o) is_whole_number(v, 2)),
  h = field_rule("hold the bandwidths tried, positive and increasing",
                 function(v, o) increasing_numbers(v) && all(v > 0)),
  kappa = field_rule("hold the concentrations tried, positive and increasing",
                     function(v, o) increasing_numbers(v) && all(v > 0)),
  accuracy = field_rule("hold an accuracy from 0 to 1 for each value tried", function(v, o) {
    is.numeric(v) && length(v) == length(o[[cv_candidates(o)]]) && all(is.finite(v)) &&
      all(v >= 0 & v <= 1)
  }),
  best = field_rule("be the value tried with the highest accuracy", function(v, o) {
    is.numeric(v) && length(v) == 1L && isTRUE(v == o[[cv_candidates(o)]][which.max(o$accuracy)])
  }),
  confusion = field_rule("be the confusion matrix, a table of counts", function(v, o) {
    is.table(v) && length(dim(v)) == 2L && all(is.finite(v)) && all(v >= 0)
  })
)

check_cv_fields <- function(object, arg, more = character(0)) {
  check_fields(object, arg, "a result of vmf_kda_cv() or vm_kda_cv()", cv_rules,
               c("folds", if (is.list(object)) cv_candidates(object), "accuracy", "best", more))
}
