# A deterministic fuzzer for the .Call entry points. Every argument
# position gets, at random, a plausible value or one of a zoo of R objects
# (every storage type, NULL, lists, data frames, factors, functions,
# environments, higher-rank arrays, empty and zero-dimension matrices, NA,
# NaN, +-Inf, huge and negative scalars). Each call must either return a
# well-formed result or signal an error whose class includes "C++Error";
# the process must survive, and a valid call afterwards must still give the
# reference answer.

fuzz_scalar <- function() {
  sample(list(0, -1, 1, 2.5, 1e308, -1e308, 1e-308, NaN, NA_real_, Inf, -Inf, 2^31, -2^31,
              1e10, 0L, -1L, 3L, NA_integer_, .Machine$integer.max, -.Machine$integer.max,
              TRUE, NA, 1 + 2i, as.raw(7)), 1)[[1]]
}

fuzz_matrix <- function() {
  d <- sample(0:4, 1)
  n <- sample(0:12, 1)
  values <- sample(list(
    stats::rnorm(d * n),
    sample(c(stats::rnorm(5), NA, NaN, Inf, -Inf, 0, -0, 1e308), d * n, TRUE)
  ), 1)[[1]]
  m <- matrix(as.numeric(values), d, n)
  switch(sample(6, 1),
    m,
    { storage.mode(m) <- "integer"; m },
    matrix(m > 0, d, n),
    matrix(as.complex(m), d, n),
    matrix(as.raw(abs(m) %% 256), d, n),
    { dimnames(m) <- list(if (d) letters[seq_len(d)], NULL); m }
  )
}

fuzz_vector <- function() {
  n <- sample(0:12, 1)
  switch(sample(5, 1),
    stats::rnorm(n),
    sample(-1:5, n, TRUE),
    sample(c(1L, 2L, NA_integer_, 0L, 99L), n, TRUE),
    sample(c(TRUE, FALSE, NA), n, TRUE),
    as.numeric(sample(c(1, 2, 2.7, NaN, Inf), n, TRUE))
  )
}

fuzz_object <- function() {
  switch(sample(20, 1),
    fuzz_scalar(), fuzz_scalar(), fuzz_matrix(), fuzz_matrix(), fuzz_vector(), fuzz_vector(),
    NULL,
    list(1, 2),
    list(),
    data.frame(a = 1:3, b = c(0.5, 1, 2)),
    factor(c("a", "b", "a")),
    function(x) x,
    new.env(),
    quote(x),
    expression(1 + 2),
    "text",
    c("1", "2"),
    array(stats::rnorm(24), c(2, 3, 4)),
    matrix(character(0), 0, 0),
    matrix(numeric(0), 0, 7)
  )
}

# A plausible value for each argument, so that calls also get past the
# conversions into the routines.
fuzz_plausible <- function(entry) {
  d <- sample(1:4, 1)
  n <- sample(0:30, 1)
  k <- sample(0:4, 1)
  threads <- sample(list(1L, 2L, 0L, -3L, 7L, 1e6, NA_integer_), 1)[[1]]
  units <- function(cols) {
    x <- matrix(stats::rnorm(d * cols), d, cols)
    if (cols) x <- sweep(x, 2, sqrt(colSums(x^2)), "/")
    x
  }
  if (entry == "tile") {
    kind <- sample(c("kernel", "square", "moments"), 1)
    k <- if (kind == "kernel") sample(1:4, 1) else 1L
    b <- if (stats::runif(1) < 0.5) units(sample(0:20, 1))
    n_cols <- if (is.null(b)) n else ncol(b)
    sums <- if (kind == "moments") 3L else k
    start <- function(rows) if (stats::runif(1) < 0.5) matrix(stats::runif(rows * sums), rows, sums)
    list(a = units(n), b = b, kind = kind, concentrations = stats::runif(k, 0, 30),
         rows = start(n), cols = start(n_cols), threads = threads)
  } else if (entry == "weighted") {
    b <- if (stats::runif(1) < 0.5) units(sample(0:20, 1))
    rows_only <- !is.null(b) && stats::runif(1) < 0.5
    sums <- function(count) if (stats::runif(1) < 0.5) stats::runif(count)
    list(a = units(n), b = b, weights_a = if (!rows_only) stats::runif(n, 0, 3),
         weights_b = if (!is.null(b)) stats::runif(ncol(b), 0, 3),
         concentration = stats::runif(1, 0, 30), rows = sums(n),
         cols = if (!rows_only) sums(if (is.null(b)) n else ncol(b)), threads = threads)
  } else if (entry == "rows" || entry == "shift") {
    list(a = units(n), b = units(sample(0:20, 1)), concentration = stats::runif(1, 0, 30),
         threads = threads)
  } else if (entry == "log") {
    b <- units(sample(0:20, 1))
    self <- if (stats::runif(1) < 0.5 && ncol(b)) sample.int(ncol(b), n, TRUE) else integer(0)
    list(a = units(n), b = b, self = self, kappa = stats::runif(1, 0, 300),
         moments = stats::runif(1) < 0.5, threads = threads)
  } else if (entry == "da") {
    list(ynew = units(sample(0:20, 1)), y = units(n),
         ina = if (k > 0) sample.int(k, n, TRUE) else integer(n),
         kappa = stats::runif(k, 0, 30), cons = stats::rnorm(k), threads = threads)
  } else {
    list(x = units(n), a = stats::runif(1, 0, 20), b = stats::runif(1, 0.1, 5), threads = threads)
  }
}

fuzz_routines <- list(vm = "_Velmora_vm_kernel_cpp", vmf = "_Velmora_vmf_kernel_cpp",
                      da = "_Velmora_kernel_da_cpp", tile = "_Velmora_tile_sums_cpp",
                      rows = "_Velmora_kernel_rows_cpp", log = "_Velmora_log_kernel_rows_cpp",
                      shift = "_Velmora_shift_sums_cpp", weighted = "_Velmora_weighted_sums_cpp")

fuzz_as_double_matrix <- function(x) {
  if (!is.matrix(x) || !(typeof(x) %in% c("double", "integer", "logical", "complex", "raw"))) {
    return(NULL)
  }
  x
}

# Checks one result against the shapes its arguments imply; returns NULL
# when it is well formed, else a description.
fuzz_check_result <- function(entry, args, result) {
  if (entry == "da") {
    ynew <- fuzz_as_double_matrix(args[[1]])
    k <- length(args[[4]])
    m <- ncol(ynew)
    ok <- is.list(result) && identical(names(result), c("class", "score")) &&
      identical(names(attributes(result)), "names") &&
      is.integer(result$class) && length(result$class) == m &&
      is.null(attributes(result$class)) &&
      is.double(result$score) && identical(attributes(result$score), list(dim = c(m, k))) &&
      all(result$class >= 1L & result$class <= max(k, 1L))
  } else if (entry == "tile") {
    a <- fuzz_as_double_matrix(args[[1]])
    b <- if (is.null(args[[2]])) a else fuzz_as_double_matrix(args[[2]])
    k <- if (identical(args[[3]], "moments")) 3L else length(args[[4]])
    ok <- is.list(result) && identical(names(result), c("rows", "cols")) &&
      identical(names(attributes(result)), "names") &&
      is.double(result$rows) && identical(attributes(result$rows), list(dim = c(ncol(a), k))) &&
      is.double(result$cols) && identical(attributes(result$cols), list(dim = c(ncol(b), k)))
  } else if (entry == "weighted" && !is.null(args[[3]])) {
    a <- fuzz_as_double_matrix(args[[1]])
    b <- if (is.null(args[[2]])) a else fuzz_as_double_matrix(args[[2]])
    ok <- is.list(result) && identical(names(result), c("rows", "cols")) &&
      identical(attributes(result$rows), list(dim = c(ncol(a), 1L))) &&
      identical(attributes(result$cols), list(dim = c(ncol(b), 1L)))
  } else if (entry == "log") {
    a <- fuzz_as_double_matrix(args[[1]])
    # the entry point reads `moments` as Rcpp does: a missing value (NA,
    # NaN) is not FALSE, so it asks for the moments
    moments <- suppressWarnings(as.logical(args[[5]]))[1]
    k <- if (isFALSE(moments)) 1L else 3L
    ok <- is.double(result) && identical(attributes(result), list(dim = c(ncol(a), k)))
  } else if (entry == "shift") {
    a <- fuzz_as_double_matrix(args[[1]])
    ok <- is.double(result) && identical(attributes(result), list(dim = c(ncol(a), nrow(a) + 1L)))
  } else {
    x <- fuzz_as_double_matrix(args[[1]])
    ok <- is.double(result) && is.null(attributes(result)) && length(result) == ncol(x)
  }
  if (ok) NULL else paste("malformed result from", entry)
}

# Runs `calls` random calls; returns the problems found (a character
# vector) and, for each routine, how many calls ran it to a result (a call
# the conversions or the routine's checks stop proves nothing of the rest).
run_fuzzer <- function(calls, seed) {
  old <- if (exists(".Random.seed", globalenv())) get(".Random.seed", globalenv())
  on.exit(if (!is.null(old)) assign(".Random.seed", old, globalenv()))
  set.seed(seed)
  reference_x <- cbind(c(1, 0), c(0, 1), c(-1, 0))
  reference_vm <- c(exp(-1) + exp(-2), 2 * exp(-1), exp(-1) + exp(-2))
  problems <- character(0)
  reached <- setNames(integer(length(fuzz_routines)), names(fuzz_routines))
  for (call in seq_len(calls)) {
    entry <- sample(names(fuzz_routines), 1)
    args <- fuzz_plausible(entry)
    for (pos in seq_along(args)) {
      if (stats::runif(1) < 0.2) {
        value <- fuzz_object()
        args[pos] <- list(value)
      }
    }
    # R's own coercion warns for doubles outside the int range; that is
    # not what the fuzzer looks for.
    result <- tryCatch(suppressWarnings(
      do.call(.Call, c(list(getNativeSymbolInfo(fuzz_routines[[entry]], "Velmora")),
                       unname(args)), quote = TRUE)),
      error = function(e) e)
    if (inherits(result, "error")) {
      if (!inherits(result, "C++Error")) {
        problems <- c(problems, paste0("call ", call, " (", entry, "): error without C++Error: ",
                                       conditionMessage(result)))
      }
    } else {
      reached[[entry]] <- reached[[entry]] + 1L
      bad <- fuzz_check_result(entry, args, result)
      if (!is.null(bad)) problems <- c(problems, paste0("call ", call, ": ", bad))
    }
    if (call %% 100 == 0 || call == calls) {
      after <- .Call(`_Velmora_vm_kernel_cpp`, reference_x, 1, 1, 2L)
      if (!isTRUE(all.equal(after, reference_vm, tolerance = 1e-15))) {
        problems <- c(problems, paste0("after call ", call, ": the reference call changed"))
      }
    }
  }
  list(problems = problems, reached = reached)
}
