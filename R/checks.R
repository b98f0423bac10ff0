# Argument checks shared by the exported functions. A check only checks:
# it stops with one sentence naming the argument (abort(), R/conditions.R)
# or returns the value it was given, as the type the caller uses (a count
# as an integer, a number as a double). Data are turned into the columns
# the routines read in R/conversions.R, class labels and priors in
# R/class_labels.R, and the fields of the package's objects are checked
# beside each class's constructor with the rules of R/fields.R.

is_count <- function(x) {
  is.numeric(x) && length(x) == 1L && is.finite(x) && x >= 1 &&
    x == round(x) && x <= .Machine$integer.max
}

check_threads <- function(threads) {
  if (!is_count(threads)) abort("`threads` must be a single positive whole number.")
  as.integer(threads)
}

# The relative error allowed in a sum: NULL means 0, the exact sums. The
# sums within rtol are those of unweighted data (`weights` NULL).
check_rtol <- function(rtol, weights = NULL) {
  if (is.null(rtol)) return(0)
  if (!is.numeric(rtol) || length(rtol) != 1L || !is.finite(rtol) || rtol < 0 || rtol >= 1) {
    abort("`rtol` must be NULL or a single number of at least 0 and below 1.")
  }
  if (rtol > 0 && !is.null(weights)) {
    abort("`rtol` is for unweighted data: give `rtol = 0` with `weights`.",
          class = "velmora_error_unsupported")
  }
  as.numeric(rtol)
}

check_flag <- function(x, arg) {
  if (!is.logical(x) || length(x) != 1L || is.na(x)) abort("`", arg, "` must be TRUE or FALSE.")
  x
}

# One of `choices` (or an unambiguous start of one); the whole vector, a
# function's default, means the first.
match_choice <- function(x, arg, choices) {
  if (identical(x, choices)) return(choices[1])
  i <- if (is.character(x) && length(x) == 1L && !is.na(x)) pmatch(x, choices) else NA
  if (is.na(i)) {
    abort("`", arg, "` must be one of ", paste0("\"", choices, "\"", collapse = ", "), ".")
  }
  choices[i]
}

# The kernel of a circle estimator: one of circle_kernels (R/kernels.R),
# named in full; the default, the whole vector, means the von Mises kernel.
# The sphere's Epanechnikov-type kernel is not one of the circle's.
check_circle_kernel <- function(kernel) {
  if (identical(kernel, circle_kernels)) return(circle_kernels[1])
  if (!is.character(kernel) || length(kernel) != 1L || is.na(kernel) ||
      !(kernel %in% circle_kernels)) {
    given <- if (is.character(kernel) && length(kernel) == 1L && !is.na(kernel)) {
      paste0(", not \"", kernel, "\"")
    }
    abort("`kernel` must be one of ", paste0("\"", circle_kernels, "\"", collapse = ", "),
          " on the circle", given, ".")
  }
  kernel
}

# A concentration `kappa` as the kernel reads it (R/kernels.R): any positive
# number but for the cardioid, whose rho is at most 1/2; the selectors give
# the von Mises kernel's, so another kernel takes a number.
check_kernel_concentration <- function(kappa, kernel) {
  if (kernel == "vonmises") return(kappa)
  if (!is.numeric(kappa)) {
    abort("`kappa` must be a number with `kernel = \"", kernel, "\"`: the bandwidth selectors ",
          "choose the von Mises kernel's concentration.", class = "velmora_error_unsupported")
  }
  kappa <- check_positive(kappa, "kappa")
  if (kernel == "cardioid" && kappa > cardioid_max_rho) {
    abort("`kappa` is the cardioid kernel's rho and must be at most 1/2, where ",
          "1 + 2 rho cos(d) stays non-negative, not ", format(kappa), ".")
  }
  kappa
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
as_map_size <- function(n) {
  if (!is.numeric(n) || !(length(n) %in% 1:2) || !all(vapply(n, is_count, TRUE)) || any(n < 2)) {
    abort("`n` must be one or two whole numbers of at least 2.")
  }
  rep_len(as.integer(n), 2)
}

# The region of a map of S^2: "data", "sphere", or c(west, east, south,
# north) in degrees, at most one turn of longitude (which may leave
# -180..180, as 160..200 does).
match_region <- function(region) {
  if (is.character(region)) return(match_choice(region, "region", c("data", "sphere")))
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

# A mean direction: a unit vector (to unit_tolerance, as data rows) of
# length d >= 2.
check_mean_direction <- function(mu) {
  if (!is.numeric(mu) || !is.null(dim(mu)) || length(mu) < 2L || any(!is.finite(mu))) {
    abort("`mu` must be a numeric vector of length at least 2 with finite values.")
  }
  if (abs(sqrt(sum(mu * mu)) - 1) > unit_tolerance) {
    abort("`mu` must be a unit vector; normalise it first, for example with ",
          "mu / sqrt(sum(mu^2)).")
  }
  mu
}

# The mean directions of a mixture's components, one unit vector a row (a
# vector is one direction).
as_mean_directions <- function(mu) {
  if (is.numeric(mu) && is.null(dim(mu))) mu <- matrix(mu, nrow = 1)
  if (is.data.frame(mu)) mu <- as.matrix(mu)
  if (!is.numeric(mu) || !is.matrix(mu) || ncol(mu) < 2L || nrow(mu) < 1L || any(!is.finite(mu))) {
    abort("`mu` must be a numeric matrix with one mean direction (at least 2 finite ",
          "coordinates) a row.")
  }
  off <- which(abs(sqrt(rowSums(mu * mu)) - 1) > unit_tolerance)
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

as_concentration <- function(kappa, arg = "kappa") {
  check_positive(selected_value(kappa, arg, "concentration"), arg, selection_or)
}

as_kernel_bandwidth <- function(h, arg = "h") {
  check_bandwidth(selected_value(h, arg, "bandwidth"), arg, selection_or)
}

as_concentrations <- function(kappa, arg = "kappa") {
  check_positive_vector(selected_values(kappa, arg, "concentration"), arg, selections_or)
}

as_kernel_bandwidths <- function(h, arg = "h") {
  check_bandwidths(selected_values(h, arg, "bandwidth"), arg, selections_or)
}

# The ends of a search interval, each checked as a kernel of the geometry
# `geom` (R/geometry.R) is.
check_interval <- function(lower, upper, geom) {
  lower <- geom$check_end(lower, "lower")
  upper <- geom$check_end(upper, "upper")
  if (lower >= upper) abort("`lower` must be smaller than `upper`.")
  c(lower, upper)
}

check_min_rows <- function(n, arg, min_rows, what = "rows",
                           purpose = "for leave-one-out densities") {
  if (n < min_rows) {
    abort("`", arg, "` must have at least ", min_rows, " ",
          if (min_rows == 1 && what == "angles") "angle" else if (min_rows == 1) "row" else what,
          " ", purpose, "; it has ", n, ".")
  }
}

# Observation weights: one non-negative finite number per observation (n
# of them), not all zero; returned as plain doubles.
check_weights <- function(weights, n) {
  if (!is.numeric(weights) || length(dim(weights)) > 1L) {
    abort("`weights` must be a numeric vector with one weight per observation.")
  }
  if (length(weights) != n) {
    abort("`weights` must hold one weight per observation (", n, "); it has ",
          length(weights), ".")
  }
  bad <- which(!is.finite(weights))
  if (length(bad)) abort("`weights` has a missing or infinite value at position ", bad[1], ".")
  negative <- which(weights < 0)
  if (length(negative)) {
    abort("`weights` must be non-negative; the weight at position ", negative[1], " is ",
          format(weights[negative[1]], digits = 4), ".")
  }
  if (!any(weights > 0)) abort("`weights` must not all be zero.")
  # a total that overflows would turn normalised weights into zeros and the
  # frequencies' densities into zeros or NaN
  if (!is.finite(sum(weights))) {
    abort("`weights` must total at most the largest double (",
          format(.Machine$double.xmax, digits = 3), "); divide them by a common factor.")
  }
  as.numeric(weights)
}

# Weights of which every leave-one-out density exists: something must be
# left once a point's own weight is left out (R/weights.R).
check_loo_weights <- function(weights) {
  if (is.null(weights)) return(weights)
  if (weights$frequencies && weights$total < 2) {
    abort("Leave-one-out densities need frequencies (whole-number `weights`) that total at ",
          "least 2; these total ", weights$total, ".", class = "velmora_error_data")
  }
  if (!weights$frequencies && sum(weights$values > 0) < 2) {
    abort("Leave-one-out densities need at least 2 observations of positive weight; ",
          "`weights` has 1.", class = "velmora_error_data")
  }
  weights
}
