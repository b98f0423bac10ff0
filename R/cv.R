#' Cross-validated accuracy of kernel discriminant analysis
#'
#' Splits the data into `folds` stratified folds (each class spread evenly
#' over the folds, drawn with R's random-number generator, so
#' [set.seed()] makes the split reproducible), and for every common
#' bandwidth in `h` (for `vm_kda_cv()`, concentration in `kappa`) fits
#' [vmf_kda()] (or [vm_kda()]) on all folds but one and classifies the one
#' left out. The accuracy is the share of all points classified correctly.
#'
#' @inheritParams vmf_kda
#' @param h Candidate bandwidths, each used for every class: numbers, a
#'   bandwidth selection, or a list of numbers and selections, such as
#'   `list(vmf_bw_lcv(x), vmf_bw_lscv(x), vmf_bw_rot(x))` to compare the
#'   selectors (a selection of a concentration kappa is converted to the
#'   bandwidth `1 / sqrt(kappa)`).
#' @param folds Number of folds, at least 2 and at most the number of points.
#' @return An object of class `velmora_kda_cv`: a list with `h` (or
#'   `kappa`), `accuracy` (one per candidate), `best` (the candidate of
#'   highest accuracy, the smallest on ties), `folds` and `confusion` (the
#'   cross-validated confusion matrix at `best`, true classes in rows).
#' @references Stone, M. (1974). Cross-validatory choice and assessment of
#'   statistical predictions. *Journal of the Royal Statistical Society,
#'   Series B*, 36, 111–147.
#'
#'   Hand, D. J. (1982). *Kernel Discriminant Analysis*. Research Studies
#'   Press, Chichester.
#' @examples
#' set.seed(6)
#' x <- rbind(rvmf(60, c(1, 0, 0), 8), rvmf(60, c(0, 1, 0), 8))
#' cv <- vmf_kda_cv(x, rep(c("a", "b"), each = 60), h = c(0.2, 0.4, 0.8),
#'                  folds = 5, threads = 2)
#' cv
#' plot(cv)
#' theta <- c(rnorm(50, 0, 0.5), rnorm(50, 2, 0.5))
#' vm_kda_cv(theta, rep(c("a", "b"), each = 50), kappa = c(2, 8, 32), folds = 5,
#'           threads = 2)
#' @aliases velmora_kda_cv
#' @aliases velmora_kda_cv
#' @export
vmf_kda_cv <- function(x, labels, h, folds = 10, prior = c("proportional", "equal"),
                       threads = velmora_threads()) {
  kda_cv(geometry("sphere"), x, labels, h, folds, prior, threads)
}

#' @rdname vmf_kda_cv
#' @inheritParams vm_kda
#' @param kappa Candidate concentrations, each used for every class:
#'   numbers, a bandwidth selection, or a list of numbers and selections (a
#'   selection of a bandwidth h is converted to the concentration `1 / h^2`).
#' @export
vm_kda_cv <- function(theta, labels, kappa, folds = 10, prior = c("proportional", "equal"),
                      threads = velmora_threads()) {
  kda_cv(geometry("circle"), theta, labels, kappa, folds, prior, threads)
}

# Both, on the geometry `geom` (R/geometry.R): the values tried are
# bandwidths h (sphere) or concentrations kappa (circle), each once, in
# increasing order.
kda_cv <- function(geom, data, labels, values, folds, prior, threads) {
  xt <- geom$as_columns(data, geom$arg, min_rows = 2L, purpose = "to cross-validate a classifier")
  values <- sort(unique(unname(geom$as_values(values, geom$symbol))))
  threads <- check_threads(threads)
  cv <- kda_cross_validate(xt, labels, geom$to_kappa(values), folds, prior, threads, geom$arg)
  new_velmora_kda_cv(geom$symbol, values, cv, public_call(innermost = TRUE, matched = TRUE))
}

# Accuracy of the classifier at each common concentration, by stratified
# cross-validation over the columns of xt.
kda_cross_validate <- function(xt, labels, concentrations, folds, prior, threads, arg) {
  labels <- as_class_labels(labels, ncol(xt))
  unused <- attr(labels, "unused")
  n <- ncol(xt)
  folds <- check_folds(folds, n, arg)
  levels <- levels(labels)
  k <- length(levels)
  ina <- as.integer(labels)
  prior_arg <- prior
  as_prior(prior_arg, stats::setNames(tabulate(ina, k), levels), unused)

  # Stratified folds: points in random order within their class, classes one
  # after the other, dealt to the folds in turn. Each class is then spread
  # evenly over the folds, and the folds differ in size by at most one.
  dealt <- order(ina, stats::runif(n))
  fold <- integer(n)
  fold[dealt] <- sample(folds)[rep_len(seq_len(folds), n)]

  predicted <- matrix(NA_integer_, n, length(concentrations))
  bar <- progress_start(folds * length(concentrations), "Cross-validating the classifier")
  for (f in seq_len(folds)) {
    test <- fold == f
    held_out <- xt[, test, drop = FALSE]
    train <- xt[, !test, drop = FALSE]
    train_ina <- ina[!test]
    sizes <- stats::setNames(tabulate(train_ina, k), levels)
    prior <- as_prior(prior_arg, sizes, unused)
    for (b in seq_along(concentrations)) {
      kappa <- rep(concentrations[b], k)
      cons <- kda_constants(kappa, nrow(xt), sizes, prior)
      fit <- kda_scores(held_out, train, train_ina, kappa, cons, threads)
      predicted[test, b] <- fit$class
      progress_update(bar)
    }
  }
  progress_done(bar)

  accuracy <- colMeans(predicted == ina)
  best <- which.max(accuracy)
  confusion <- table(true = labels,
                     predicted = factor(levels[predicted[, best]], levels = levels))
  list(accuracy = accuracy, best_index = best, folds = folds, confusion = confusion)
}

#' Printing, plotting and tables of a cross-validated classifier
#'
#' `print()` shows the accuracy at each bandwidth and the best one; `plot()`
#' draws the accuracy against the bandwidth with the best one marked.
#' `as.data.frame()` gives the table that `print()` shows: the candidates
#' (`h` or `kappa`), their `accuracy` and `selected`, which marks the best
#' (the confusion matrix at the best is `x$confusion`, a table, whose own
#' `as.data.frame()` gives its counts). `nobs()` is the number of points
#' cross-validated.
#'
#' @param x,object A result of [vmf_kda_cv()] or [vm_kda_cv()].
#' @param row.names,optional As for [as.data.frame()]: row names for the
#'   result (`NULL` numbers the rows), and unused.
#' @param ... For `plot()`, graphical arguments, which take precedence over
#'   the defaults; unused by the others.
#' @return `print()` and `plot()`: `x`, invisibly. `as.data.frame()`: a data
#'   frame. `nobs()`: a whole number.
#' @examples
#' set.seed(6)
#' x <- rbind(rvmf(40, c(1, 0, 0), 8), rvmf(40, c(0, 1, 0), 8))
#' cv <- vmf_kda_cv(x, rep(c("a", "b"), each = 40), h = c(0.2, 0.4, 0.8),
#'                  folds = 4, threads = 2)
#' print(cv)
#' plot(cv, main = "Two caps")
#' as.data.frame(cv)
#' nobs(cv)
#' @name velmora_kda_cv-methods
NULL

#' @rdname velmora_kda_cv-methods
#' @export
print.velmora_kda_cv <- function(x, ...) {
  check_dots_empty("print() of a cross-validation", ..., ignore = "digits")
  check_cv_fields(x, "x")
  name <- cv_candidates(x)
  cat(x$folds, "-fold cross-validated accuracy of kernel discriminant analysis\n", sep = "")
  print(stats::setNames(data.frame(x[[name]], x$accuracy), c(name, "accuracy")), digits = 4,
        row.names = FALSE)
  cat("best ", name, ": ", format(x$best, digits = 4), " (accuracy ",
      format(max(x$accuracy), digits = 4), ")\n", sep = "")
  invisible(x)
}

#' @rdname velmora_kda_cv-methods
#' @export
plot.velmora_kda_cv <- function(x, ...) {
  check_dots_graphical("plot() of a cross-validation", ...)
  check_cv_fields(x, "x")
  values <- x[[cv_candidates(x)]]
  args <- utils::modifyList(
    list(x = values, y = x$accuracy, type = "b", pch = 20,
         log = if (length(values) > 1) "x" else "",
         xlab = if (is.null(x$kappa)) "bandwidth h (radians)" else "concentration kappa",
         ylab = "cross-validated accuracy",
         main = "Kernel discriminant analysis"),
    list(...))
  do.call(graphics::plot, args)
  graphics::abline(v = x$best, lty = 2, col = "red")
  invisible(x)
}

#' @rdname velmora_kda_cv-methods
#' @export
# row.names is the generic's argument
as.data.frame.velmora_kda_cv <- function(x, row.names = NULL, optional = FALSE, ...) { # nolint
  check_dots_empty("as.data.frame() of a cross-validation", ...)
  check_cv_fields(x, "x")
  name <- cv_candidates(x)
  out <- stats::setNames(data.frame(x[[name]], x$accuracy, x[[name]] == x$best),
                         c(name, "accuracy", "selected"))
  rownames(out) <- row.names
  out
}

#' @rdname velmora_kda_cv-methods
#' @export
nobs.velmora_kda_cv <- function(object, ...) {
  check_dots_empty("nobs() of a cross-validation", ...)
  check_cv_fields(object, "object", "confusion")
  sum(object$confusion)
}

#' @rdname velmora_kda_cv-methods
#' @details `summary()` adds to what `print()` shows the number of points
#'   and the share of each class classified right at the best candidate,
#'   with the confusion matrix there.
#' @export
summary.velmora_kda_cv <- function(object, ...) {
  check_dots_empty("summary() of a cross-validation", ...)
  check_cv_fields(object, "object", "confusion")
  confusion <- object$confusion
  sizes <- rowSums(confusion)
  classes <- data.frame(n = as.vector(sizes), accuracy = as.vector(diag(confusion) / sizes),
                        row.names = rownames(confusion))
  structure(list(name = cv_candidates(object), table = as.data.frame(object), best = object$best,
                 folds = object$folds, n = sum(confusion), classes = classes,
                 confusion = confusion),
            class = "summary.velmora_kda_cv")
}

#' @rdname velmora_kda_cv-methods
#' @export
print.summary.velmora_kda_cv <- function(x, ...) {
  check_dots_empty("print() of a cross-validation's summary", ..., ignore = "digits")
  cat(x$folds, "-fold cross-validation of kernel discriminant analysis on ",
      count_text(x$n, "point"), "\n\n", sep = "")
  print(x$table, digits = 4, row.names = FALSE)
  cat("\nAt the best ", x$name, " (", format(x$best, digits = 4),
      "), the share of each class classified right:\n", sep = "")
  print(x$classes, digits = 4)
  cat("\nConfusion matrix there (true classes in rows):\n")
  print(x$confusion)
  invisible(x)
}

# Cross-validated classifiers: the values tried are `h` or `kappa`.
cv_candidates <- function(o) if (is.null(o$kappa)) "h" else "kappa"

cv_rules <- function() {
  list(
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
}

check_cv_fields <- function(object, arg, more = character(0)) {
  check_fields(object, arg, "a result of vmf_kda_cv() or vm_kda_cv()", cv_rules(),
               c("folds", if (is.list(object)) cv_candidates(object), "accuracy", "best", more))
}

# The object of class velmora_kda_cv: the values tried (`h` or `kappa`, as
# `symbol` says), their accuracies and the best, the folds, the confusion
# matrix at the best value, and the call.
new_velmora_kda_cv <- function(symbol, values, cv, call) {
  structure(c(stats::setNames(list(values), symbol),
              list(accuracy = cv$accuracy, best = values[cv$best_index]),
              cv[c("folds", "confusion")], list(call = call)),
            class = "velmora_kda_cv")
}
