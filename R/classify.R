#' Kernel discriminant analysis on the sphere
#'
#' Classifies points on \eqn{S^{d-1}} by the von Mises–Fisher kernel density
#' of each class: a new point \eqn{y} goes to the class \eqn{g} with the
#' largest
#' \deqn{\log \pi_g + \log \hat f_g(y), \qquad \hat f_g(y) =
#'   \frac{C_d(\kappa_g)}{n_g} \sum_{j \in g} \exp(\kappa_g y^\top x_j),}
#' where \eqn{\pi_g} is the prior probability of class \eqn{g},
#' \eqn{n_g} its number of training points and \eqn{\kappa_g = 1/h_g^2}.
#'
#' @inheritParams vmf_loo
#' @param labels The class of each row of `x`: a factor, a character vector
#'   or an integer vector. The classes are the values that occur; unused
#'   factor levels are dropped.
#' @param h The bandwidths: one for all classes, one per class (in the order
#'   of the levels, or named by them), or `NULL` to select each class's own
#'   bandwidth with [vmf_bw_lcv()].
#' @param prior "proportional" (the class frequencies), "equal", or a numeric
#'   vector of class probabilities (one per class, in the order of the
#'   levels, or named by them).
#' @return An object of class `velmora_kda` with the training data, the
#'   classes (`levels`), the bandwidths `h`, the concentrations `kappa`, the
#'   `prior` and the constants `cons` that prediction adds to each class's log
#'   kernel sum.
#' @seealso [predict.velmora_kda()], [vmf_kda_cv()].
#' @examples
#' set.seed(4)
#' x <- rbind(rvmf(100, c(1, 0, 0), 15), rvmf(100, c(0, 1, 0), 15))
#' labels <- rep(c("east", "north"), each = 100)
#' fit <- vmf_kda(x, labels, h = 0.3, threads = 2)
#' fit
#' predict(fit, rbind(c(0.8, 0.6, 0), c(0, 0, 1)), type = "posterior", threads = 2)
#' @export
vmf_kda <- function(x, labels, h = NULL, prior = c("proportional", "equal"),
                    threads = velmora_threads()) {
  xt <- check_sphere(x, "x", min_rows = 1L)
  labels <- check_labels(labels, ncol(xt))
  threads <- check_threads(threads)
  levels <- levels(labels)
  sizes <- tabulate(as.integer(labels), length(levels))
  names(sizes) <- levels
  prior <- check_prior(prior, sizes)
  if (is.null(h)) {
    small <- which(sizes < 2)
    if (length(small)) {
      abort("Class \"", levels[small[1]], "\" has fewer than 2 observations, so its ",
            "bandwidth cannot be selected by cross-validation; give `h`.")
    }
    h <- vapply(levels, function(lev) {
      vmf_bw_lcv(t(xt[, labels == lev, drop = FALSE]), threads = threads)$bw
    }, numeric(1))
  } else {
    h <- per_class(check_positive_vector(h, "h"), "h", levels)
  }
  kappa <- bandwidth_to_concentration(h)
  structure(list(x = xt, ina = as.integer(labels), levels = levels, sizes = sizes,
                 h = h, kappa = kappa, prior = prior,
                 cons = kda_constants(kappa, nrow(xt), sizes, prior)),
            class = "velmora_kda")
}

# cons[g] = log C_d(kappa_g) - log n_g + log prior_g. A class with no
# training points gets -Inf, so it never wins (not +Inf, which would make its
# score NaN).
kda_constants <- function(kappa, d, sizes, prior) {
  cons <- log_vmf_const(kappa, d) - log(sizes) + log(prior)
  cons[sizes == 0] <- -Inf
  unname(cons)
}

check_labels <- function(labels, n) {
  if (!(is.factor(labels) || is.character(labels) ||
        (is.numeric(labels) && all(labels == round(labels), na.rm = TRUE)))) {
    abort("`labels` must be a factor, a character vector or an integer vector.")
  }
  if (length(labels) != n) {
    abort("`labels` must have one label per row of `x`: it has ", length(labels),
          " for ", n, " rows.")
  }
  if (anyNA(labels)) abort("`labels` has a missing value at position ", which(is.na(labels))[1], ".")
  droplevels(as.factor(labels))
}

# A vector given per class: length 1 (recycled) or one per class, matched by
# name when named.
per_class <- function(value, arg, levels) {
  k <- length(levels)
  if (length(value) == 1L) return(stats::setNames(rep(value, k), levels))
  if (length(value) != k) {
    abort("`", arg, "` must have length 1 or one value per class (", k, "); it has ",
          length(value), ".")
  }
  if (!is.null(names(value))) {
    if (!setequal(names(value), levels)) {
      abort("The names of `", arg, "` must be the classes: ", paste(levels, collapse = ", "), ".")
    }
    value <- value[levels]
  }
  stats::setNames(value, levels)
}

check_prior <- function(prior, sizes) {
  k <- length(sizes)
  if (is.character(prior)) {
    prior <- match.arg(prior, c("proportional", "equal"))
    p <- if (prior == "equal") rep(1 / k, k) else sizes / sum(sizes)
    return(stats::setNames(as.numeric(p), names(sizes)))
  }
  if (!is.numeric(prior) || any(!is.finite(prior)) || any(prior < 0) || sum(prior) <= 0) {
    abort("`prior` must be \"proportional\", \"equal\" or non-negative class probabilities.")
  }
  prior <- per_class(stats::setNames(as.numeric(prior), names(prior)), "prior", names(sizes))
  prior / sum(prior)
}

#' @export
print.velmora_kda <- function(x, ...) {
  cat("Von Mises-Fisher kernel discriminant analysis on S^", nrow(x$x) - 1,
      " with ", length(x$levels), " classes and ", ncol(x$x), " training points\n", sep = "")
  tab <- data.frame(n = x$sizes, h = x$h, prior = x$prior, row.names = x$levels)
  print(tab, digits = 4)
  invisible(x)
}

#' Predictions of a kernel discriminant classifier
#'
#' @param object A fit from [vmf_kda()].
#' @param newdata An m x d matrix of unit vectors (or one unit vector).
#' @param type "class": a factor with the training classes as levels;
#'   "score": the m x k matrix of log densities plus log priors,
#'   \eqn{\log \hat f_g(y) + \log \pi_g}, with the classes as column names;
#'   "posterior": the posterior class probabilities, the scores normalised by
#'   row (computed stably, by subtracting each row's maximum first).
#' @param threads Number of threads; see [velmora_threads()].
#' @param ... Unused.
#' @return See `type`.
#' @examples
#' set.seed(5)
#' x <- rbind(rvmf(50, c(0, 0, 1), 10), rvmf(50, c(0, 0, -1), 10))
#' fit <- vmf_kda(x, rep(1:2, each = 50), h = 0.4, threads = 2)
#' predict(fit, rvmf(5, c(0, 0, 1), 10), threads = 2)
#' @export
predict.velmora_kda <- function(object, newdata, type = c("class", "posterior", "score"),
                                threads = velmora_threads(), ...) {
  type <- match.arg(type)
  if (is.numeric(newdata) && is.null(dim(newdata))) newdata <- matrix(newdata, nrow = 1)
  ynew <- check_sphere(newdata, "newdata", dim = nrow(object$x))
  threads <- check_threads(threads)
  fit <- .Call(`_Velmora_kernel_da_cpp`, ynew, object$x, object$ina, unname(object$kappa),
               object$cons, threads)
  switch(type,
    class = factor(object$levels[fit$class], levels = object$levels),
    score = {
      dimnames(fit$score) <- list(rownames(newdata), object$levels)
      fit$score
    },
    posterior = {
      top <- fit$score[cbind(seq_len(nrow(fit$score)), max.col(fit$score, "first"))]
      p <- exp(fit$score - top)
      p <- p / rowSums(p)
      dimnames(p) <- list(rownames(newdata), object$levels)
      p
    }
  )
}
