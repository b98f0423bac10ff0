#' Kernel discriminant analysis on the sphere and the circle
#'
#' Classifies points on \eqn{S^{d-1}}{S^(d-1)} by the von Mises–Fisher kernel density
#' of each class: a new point \eqn{y} goes to the class \eqn{g} with the
#' largest
#' \deqn{\log \pi_g + \log \hat f_g(y), \qquad \hat f_g(y) =
#'   \frac{C_d(\kappa_g)}{n_g} \sum_{j \in g} \exp(\kappa_g y^\top x_j),}{log pi_g + log f_g(y),
#'   f_g(y) = C_d(kappa_g) / n_g * sum_(j in g) exp(kappa_g y'x_j),}
#' where \eqn{\pi_g}{pi_g} is the prior probability of class \eqn{g},
#' \eqn{n_g} its number of training points, \eqn{\kappa_g = 1/h_g^2}{kappa_g = 1/h_g^2}
#' and \eqn{C_d} the normalising constant of [vmf_loo()]. `vm_kda()` is the
#' same on the circle with the von Mises kernel of concentration
#' \eqn{\kappa_g}{kappa_g} given directly.
#'
#' @inheritParams vmf_loo
#' @param labels The class of each row of `x`: a factor, a character,
#'   logical or integer vector. The classes are the values that occur; unused
#'   factor levels are dropped.
#' @param h The bandwidths: one for all classes, one per class (named by the
#'   classes, or in the order of the levels), or `NULL` to select each
#'   class's own bandwidth with [vmf_bw_lcv()] over `lower`, `upper` and
#'   `grid`. A bandwidth selection (such as `vmf_bw_lcv(x)`) stands for the
#'   bandwidth it selected, and a list of numbers and selections for one
#'   value per class; a selection of a concentration kappa is converted to
#'   the bandwidth `1 / sqrt(kappa)`, the same kernel.
#' @param prior "proportional" (the class frequencies), "equal", or a numeric
#'   vector of class weights (named by the classes, or one per class in the
#'   order of the levels), normalised to sum to one.
#' @param lower,upper,grid With `h = NULL`: the interval and grid of each
#'   class's bandwidth search; see [vmf_bw_lcv()].
#' @return An object of class `velmora_kda` with the training data, the
#'   classes (`levels`), the bandwidths `h`, the concentrations `kappa`, the
#'   `prior`, the constants `cons` that prediction adds to the logarithm
#'   of each class's kernel sum
#'   \eqn{\sum_{j \in g} \exp(\kappa_g (y^\top x_j - 1))}{sum_(j in g) exp(kappa_g (y'x_j - 1))}
#'   (\eqn{\log C_d(\kappa_g) + \kappa_g - \log n_g + \log \pi_g}{log C_d(kappa_g) +
#'   kappa_g - log n_g + log pi_g})
#'   and, on the circle, the properties of `circular` training angles
#'   (`units`; `NULL` otherwise).
#' @references Hand, D. J. (1982). *Kernel Discriminant Analysis*. Research
#'   Studies Press, Chichester.
#'
#'   Hall, P., Watson, G. S. and Cabrera, J. (1987). Kernel density
#'   estimation with spherical data. *Biometrika*, 74, 751–762.
#'   \doi{10.1093/biomet/74.4.751}
#' @seealso [predict.velmora_kda()], [vmf_kda_cv()].
#' @examples
#' set.seed(4)
#' x <- rbind(rvmf(100, c(1, 0, 0), 15), rvmf(100, c(0, 1, 0), 15))
#' labels <- rep(c("east", "north"), each = 100)
#' fit <- vmf_kda(x, labels, h = c(north = 0.3, east = 0.25), threads = 2)
#' fit
#' predict(fit, rbind(c(0.8, 0.6, 0), c(0, 0, 1)), type = "posterior", threads = 2)
#' # headings of two groups, on the circle
#' theta <- c(rnorm(80, 0.5, 0.4), rnorm(80, 3, 0.6))
#' fit <- vm_kda(theta, rep(c("morning", "evening"), each = 80), threads = 2)
#' predict(fit, c(0.3, 2.8, 4), threads = 2)
#' @aliases velmora_kda
#' @aliases velmora_kda
#' @export
vmf_kda <- function(x, labels, h = NULL, prior = c("proportional", "equal"),
                    lower = 0.01, upper = 2, grid = 10, threads = velmora_threads()) {
  kda_fit(geometry("sphere"), x, labels, h, prior, lower, upper, grid, threads)
}

#' @rdname vmf_kda
#' @param theta Angles (as for [vm_loo()]: radians, `circular` objects, or an
#'   n x 2 matrix of unit vectors).
#' @param kappa The concentrations of the von Mises kernels: one for all
#'   classes, one per class (named by the classes, or in the order of the
#'   levels), or `NULL` to select each class's own with [vm_bw_lcv()]. As
#'   for `h`, selections and lists of them are taken; a selection of a
#'   bandwidth h is converted to the concentration `1 / h^2`.
#' @export
vm_kda <- function(theta, labels, kappa = NULL, prior = c("proportional", "equal"),
                   lower = 0.1, upper = 1000, grid = 10, threads = velmora_threads()) {
  kda_fit(geometry("circle"), theta, labels, kappa, prior, lower, upper, grid, threads)
}

# The classifier on the geometry `geom` (R/geometry.R): `value` holds the
# bandwidths h (sphere) or the concentrations kappa (circle), NULL to
# select each class's own by likelihood cross-validation over the interval
# (lower, upper). Angles given as a circular object keep their circular
# properties, in which predict() reads plain numbers.
kda_fit <- function(geom, data, labels, value, prior, lower, upper, grid, threads) {
  xt <- geom$as_columns(data, geom$arg, min_rows = 1L, purpose = "to train a classifier")
  threads <- check_threads(threads)
  labels <- as_class_labels(labels, ncol(xt))
  unused <- attr(labels, "unused")
  levels <- levels(labels)
  sizes <- tabulate(as.integer(labels), length(levels))
  names(sizes) <- levels
  prior <- as_prior(prior, sizes, unused)
  arg <- geom$symbol
  if (is.null(value)) {
    interval <- check_interval(lower, upper, geom)
    check_grid(grid)
    small <- which(sizes < 2)
    if (length(small)) {
      abort("Class \"", levels[small[1]], "\" has fewer than 2 observations, so its ",
            geom$type, " cannot be selected by cross-validation; give `", arg, "`.",
            class = "velmora_error_data")
    }
    value <- vapply(levels, function(lev) {
      withCallingHandlers(
        select_lcv_columns(geom, xt[, labels == lev, drop = FALSE], interval, grid, threads)$bw,
        warning = function(w) {
          # the class's warning keeps its kind, so that it can be muffled as one
          kind <- grep("^velmora_warning_", class(w), value = TRUE)
          warn("Class \"", lev, "\": ", conditionMessage(w),
               class = if (length(kind)) kind[1] else "velmora_warning_selection")
          invokeRestart("muffleWarning")
        })
    }, numeric(1))
  } else {
    value <- per_class(geom$as_values(value, arg), arg, levels, unused)
  }
  new_velmora_kda(xt, labels, sizes, value, prior, geom,
                  units = circular_units(data),
                  call = public_call(innermost = TRUE, matched = TRUE))
}

# The object of class velmora_kda: the training columns xt and their class
# labels (a factor of the classes that occur), the classes' sizes, kernels
# (`value`, as the user gives them on the geometry `geom`) and priors, the
# constants that the scores add, the circular properties `units` of angles
# given as a circular object, and the call.
new_velmora_kda <- function(xt, labels, sizes, value, prior, geom, units, call) {
  circle <- geom$name == "circle"
  kappa <- geom$to_kappa(value)
  structure(list(x = xt, ina = as.integer(labels), levels = levels(labels), sizes = sizes,
                 h = if (!circle) value, kappa = kappa, prior = prior,
                 cons = kda_constants(kappa, nrow(xt), sizes, prior), circle = circle,
                 units = units, call = call),
            class = "velmora_kda")
}

# cons[g] = log C_d(kappa_g) + kappa_g - log n_g + log prior_g, the constant
# added to the log of the class's kernel sum sum_j exp(kappa_g (<y, x_j> - 1)).
# A class with no training points gets -Inf, so it never wins (not +Inf,
# which would make its score NaN).
kda_constants <- function(kappa, d, sizes, prior) {
  cons <- log_vmf_const_scaled(kappa, d) - log(sizes) + log(prior)
  cons[sizes == 0] <- -Inf
  unname(cons)
}

# The scores of the new points (columns of ynew) for every class: the log of
# each class's kernel sum plus its constant, as an m x k matrix, and the
# winning class of each point (the first of equal scores; a NaN never wins;
# class 1 when no score exceeds -Inf), every class in one compiled pass.
# Each sum is formed directly, and in log space where it underflows, so no
# score loses its constant to the cancellation of kappa against
# log C_d(kappa).
kda_scores <- function(ynew, x, ina, kappa, cons, threads) {
  k <- length(kappa)
  out <- by_new_points(ynew, ncol(x), threads, "Density estimates", run_class_scores,
                       shared = list(y = x, ina = ina, kappa = kappa, cons = cons),
                       kind = "score")
  list(class = as.integer(out[, k + 1L]), score = out[, seq_len(k), drop = FALSE])
}

#' @rdname predict.velmora_kda
#' @param x A fit from [vmf_kda()] or [vm_kda()]; for `print()` of a summary, the summary.
#' @export
print.velmora_kda <- function(x, ...) {
  check_dots_empty("print() of a classifier", ..., ignore = "digits")
  check_kda_fields(x, "x", c("circle", "x", "levels", "ina", "sizes", "prior",
                             if (is.list(x) && isTRUE(x$circle)) "kappa" else "h"))
  k <- length(x$levels)
  n <- ncol(x$x)
  circle <- isTRUE(x$circle)
  cat(if (circle) "Von Mises kernel discriminant analysis on the circle" else
        paste0("Von Mises-Fisher kernel discriminant analysis on S^", nrow(x$x) - 1),
      " with ", k, if (k == 1) " class" else " classes", " and ", n,
      if (n == 1) " training point" else " training points", "\n", sep = "")
  tab <- if (circle) {
    data.frame(n = x$sizes, kappa = x$kappa, prior = x$prior, row.names = x$levels)
  } else {
    data.frame(n = x$sizes, h = x$h, prior = x$prior, row.names = x$levels)
  }
  print(tab, digits = 4)
  invisible(x)
}

#' Predictions and summaries of a kernel discriminant classifier
#'
#' `predict()` scores points against each class of a fit from [vmf_kda()] or
#' [vm_kda()]: new points (`newdata`), or without `newdata` the training
#' points themselves, each left out of its own class. `print()` shows the
#' classes with their sizes, bandwidths and priors; `summary()` adds how
#' well the fit classifies its own training points, left out one at a time
#' (per class and overall, with the confusion matrix); `nobs()` is the
#' number of training points; `plot()` draws the class regions (see
#' [plot.velmora_kda()]).
#'
#' The fitted classes of `predict(object)` are leave-one-out: training
#' point \eqn{i}{i} of class \eqn{g}{g} is scored against class \eqn{g}{g}
#' by the density of the other \eqn{n_g - 1}{n_g - 1} points of its class,
#' \deqn{\log \pi_g + \log \frac{C_d(\kappa_g)}{n_g - 1} \sum_{j \in g, j \ne i}
#'   \exp(\kappa_g x_i^\top x_j),}{log pi_g + log(C_d(kappa_g) / (n_g - 1) sum_(j in g, j != i)
#'   exp(kappa_g x_i'x_j)),}
#' and against every other class as a new point would be. Scoring the
#' training points as new points instead, `predict(object, newdata = x)`,
#' counts each point's own kernel in its class, which at a small bandwidth
#' outweighs every other and makes the training classes look certain. A
#' class of one point has no density without it: its point scores `-Inf`
#' there. The leave-one-out scores cost one pass over the pairs within
#' each class, as [vmf_loo()] does.
#'
#' @param object A fit from [vmf_kda()] or [vm_kda()].
#' @param newdata For a [vmf_kda()] fit, an m x d matrix of unit vectors (or
#'   one unit vector); for a [vm_kda()] fit, angles (a plain vector is one
#'   angle per element, in radians, or in the units, zero and rotation of
#'   the training angles when those were a `circular` object; `circular`
#'   objects are read in their own) or an m x 2 matrix of unit vectors.
#'   Missing (or `NULL`): the training points, each left out of its own
#'   class (see Details).
#' @param type "class": a factor with the training classes as levels;
#'   "score": the m x k matrix of log densities plus log priors,
#'   \eqn{\log \hat f_g(y) + \log \pi_g}{log f_g(y) + log pi_g}, with the classes as
#'   column names; "posterior": the posterior class probabilities, the scores
#'   normalised by row (computed stably, by subtracting each row's maximum
#'   first).
#' @param threads Number of threads; see [velmora_threads()].
#' @param ... Unused.
#' @return `predict()`: see `type`. `print()`: `x`, invisibly. `summary()`:
#'   an object of class `summary.velmora_kda` (which prints) with the
#'   per-class table `classes` (size, bandwidth or concentration, prior and
#'   leave-one-out accuracy), the leave-one-out `confusion` matrix (true
#'   classes in rows) and `accuracy`. `nobs()`: the number of training points.
#' @examples
#' set.seed(5)
#' x <- rbind(rvmf(50, c(0, 0, 1), 10), rvmf(50, c(0, 0, -1), 10))
#' fit <- vmf_kda(x, rep(1:2, each = 50), h = 0.4, threads = 2)
#' predict(fit, rvmf(5, c(0, 0, 1), 10), threads = 2)
#' # the training points' own classes, each left out of its class
#' table(predict(fit, threads = 2))
#' summary(fit, threads = 2)
#' nobs(fit)
#' @export
predict.velmora_kda <- function(object, newdata, type = c("class", "posterior", "score"),
                                threads = velmora_threads(), ...) {
  check_dots_empty("predict() of a classifier", ...)
  if (!inherits(object, "velmora_kda")) abort("`object` must be a fit from vmf_kda() or vm_kda().")
  check_kda_fields(object, "object", c("circle", "units", "x", "levels", "ina", "sizes", "prior",
                                       "kappa", "cons"))
  type <- match_choice(type, "type", c("class", "posterior", "score"))
  fitted <- missing(newdata) || is.null(newdata)
  ynew <- if (fitted) {
    NULL
  } else if (isTRUE(object$circle)) {
    as_circle_columns(newdata, "newdata", purpose = "to classify", units = object$units)
  } else {
    as_sphere_points(newdata, "newdata", nrow(object$x))
  }
  threads <- check_threads(threads)
  fit <- if (fitted) {
    kda_loo_scores(object, threads)
  } else {
    kda_scores(ynew, object$x, object$ina, unname(object$kappa), object$cons, threads)
  }
  rows <- if (!fitted) rownames(newdata)
  switch(type,
    class = factor(object$levels[fit$class], levels = object$levels),
    score = {
      dimnames(fit$score) <- list(rows, object$levels)
      fit$score
    },
    posterior = {
      top <- fit$score[cbind(seq_len(nrow(fit$score)), max.col(fit$score, "first"))]
      p <- exp(fit$score - top)
      p <- p / rowSums(p)
      dimnames(p) <- list(rows, object$levels)
      p
    }
  )
}

# The scores of the training points, each left out of its own class: for
# the points of class g, the leave-one-out sums within the class with the
# constant of n_g - 1 points; for the others, the class's sums as for new
# points. Every sum is formed directly, and in log space where it
# underflows, as for new points.
kda_loo_scores <- function(object, threads) {
  x <- object$x
  kappa <- unname(object$kappa)
  score <- matrix(-Inf, ncol(x), length(kappa))
  for (g in seq_along(kappa)) {
    own <- which(object$ina == g)
    others <- which(object$ina != g)
    train <- x[, own, drop = FALSE]
    if (length(others)) {
      score[others, g] <- kda_scores(x[, others, drop = FALSE], train, rep(1L, length(own)),
                                     kappa[g], object$cons[g], threads)$score[, 1]
    }
    if (length(own) >= 2L) {
      cons <- log_vmf_const_scaled(kappa[g], nrow(x)) - log(length(own) - 1) +
        log(unname(object$prior[g]))
      sums <- loo_sums(train, kappa[g], threads)
      score[own, g] <- densities_from_sums(sums, cons, log = TRUE, function(small) {
        log_kernel_row_sums(train[, small, drop = FALSE], train, kappa[g], threads, self = small)
      })
    }
  }
  list(class = class_winners_cpp(score), score = score)
}

#' @rdname predict.velmora_kda
#' @export
summary.velmora_kda <- function(object, threads = velmora_threads(), ...) {
  check_dots_empty("summary() of a classifier", ...)
  if (!inherits(object, "velmora_kda")) abort("`object` must be a fit from vmf_kda() or vm_kda().")
  circle <- is.list(object) && isTRUE(object$circle)
  check_kda_fields(object, "object", if (circle) "kappa" else "h")
  predicted <- stats::predict(object, type = "class", threads = threads)
  truth <- factor(object$levels[object$ina], levels = object$levels)
  confusion <- table(true = truth, predicted = predicted)
  classes <- data.frame(n = object$sizes, value = unname(if (circle) object$kappa else object$h),
                        prior = object$prior, accuracy = diag(confusion) / object$sizes,
                        row.names = object$levels)
  names(classes)[2] <- if (circle) "kappa" else "h"
  structure(list(circle = circle, d = nrow(object$x), n = ncol(object$x), classes = classes,
                 confusion = confusion, accuracy = mean(predicted == truth)),
            class = "summary.velmora_kda")
}

#' @rdname predict.velmora_kda
#' @export
print.summary.velmora_kda <- function(x, ...) {
  check_dots_empty("print() of a classifier's summary", ..., ignore = "digits")
  k <- nrow(x$classes)
  cat(if (x$circle) "Von Mises kernel discriminant analysis on the circle" else
        paste0("Von Mises-Fisher kernel discriminant analysis on S^", x$d - 1),
      " with ", count_text(k, "class", "classes"), " and ", count_text(x$n, "training point"),
      "\n\nClasses, with the share of their points classified right when left out:\n",
      sep = "")
  print(x$classes, digits = 4)
  cat("\nLeave-one-out accuracy: ", format(x$accuracy, digits = 4),
      "\nLeave-one-out confusion matrix (true classes in rows):\n", sep = "")
  print(x$confusion)
  invisible(x)
}

#' @rdname predict.velmora_kda
#' @export
nobs.velmora_kda <- function(object, ...) {
  check_dots_empty("nobs() of a classifier", ...)
  check_kda_fields(object, "object", "x")
  ncol(object$x)
}

#' @rdname predict.velmora_kda
#' @details `fitted()` gives the class of each training point left out of
#'   its own class, the classes `predict(object)` gives.
#' @export
fitted.velmora_kda <- function(object, threads = velmora_threads(), ...) {
  check_dots_empty("fitted() of a classifier", ...)
  stats::predict(object, type = "class", threads = threads)
}

# Classifiers from vmf_kda() and vm_kda(). `cons` must be the constants of
# the fit's concentrations, sizes and priors, so that an edited `kappa` or
# `prior` is not scored with the constants of the old one.
kda_rules <- function() { # nolint: cyclocomp_linter. (a table of small rules)
  list(
    circle = field_rule("be TRUE or FALSE", function(v, o) is.null(v) || is_flag(v)),
    units = units_rule(),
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
}

check_kda_fields <- function(object, arg, fields) {
  circle <- is.list(object) && isTRUE(object$circle)
  origin <- if (circle) "a fit from vm_kda()" else "a fit from vmf_kda()"
  check_fields(object, arg, origin, kda_rules(), fields)
}
