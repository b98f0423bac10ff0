#' Leave-one-out kernel densities
#'
#' `vm_loo()` gives, for angles \eqn{\theta_1, \dots, \theta_n} on the
#' circle, the von Mises kernel density of the other observations at each one,
#' \deqn{f_{-i}(\theta_i) = \frac{1}{(n - 1)\, 2\pi I_0(\kappa)}
#'   \sum_{j \ne i} \exp(\kappa \cos(\theta_i - \theta_j)).}
#' `vmf_loo()` does the same on the sphere \eqn{S^{d-1}} with the von
#' Mises–Fisher kernel of bandwidth \eqn{h}, concentration
#' \eqn{\kappa = 1/h^2}:
#' \deqn{f_{-i}(x_i) = \frac{C_d(\kappa)}{n - 1} \sum_{j \ne i}
#'   \exp(\kappa x_i^\top x_j), \qquad C_d(\kappa) =
#'   \frac{\kappa^{d/2 - 1}}{(2\pi)^{d/2} I_{d/2 - 1}(\kappa)}.}
#' These are the terms of the likelihood cross-validation criterion (see
#' [vm_bw_lcv()]). Each pair is evaluated once, on `threads` threads; the
#' constants are formed in log space, so large concentrations do not
#' overflow.
#'
#' @param theta Angles in radians, or an n x 2 matrix of unit vectors.
#' @param x An n x d matrix with one unit vector per row.
#' @param kappa The von Mises concentration, a positive number.
#' @param h The bandwidth, a positive number; the concentration is `1 / h^2`.
#' @param threads Number of threads; see [velmora_threads()].
#' @return A numeric vector with one density value per observation.
#' @references Hall, P., Watson, G. S. and Cabrera, J. (1987). Kernel density
#'   estimation with spherical data. *Biometrika*, 74, 751–762.
#' @examples
#' set.seed(1)
#' theta <- runif(200, 0, 2 * pi)
#' summary(vm_loo(theta, kappa = 5))
#' x <- rvmf(300, mu = c(0, 0, 1), kappa = 10)
#' summary(vmf_loo(x, h = 0.3))
#' @export
vm_loo <- function(theta, kappa, threads = velmora_threads()) {
  x <- check_circle(theta, "theta", min_rows = 2L)
  kappa <- check_positive(kappa, "kappa")
  threads <- check_threads(threads)
  vm_loo_unchecked(x, kappa, threads)
}

# x is 2 x n, checked.
vm_loo_unchecked <- function(x, kappa, threads) {
  divisor <- (ncol(x) - 1) * 2 * pi * bessel_i0_scaled(kappa)
  .Call(`_Velmora_vm_kernel_cpp`, x, kappa, divisor, threads)
}

#' @rdname vm_loo
#' @export
vmf_loo <- function(x, h, threads = velmora_threads()) {
  x <- check_sphere(x, "x", min_rows = 2L)
  h <- check_positive(h, "h")
  threads <- check_threads(threads)
  vmf_loo_unchecked(x, h, threads)
}

# x is d x n, checked.
vmf_loo_unchecked <- function(x, h, threads) {
  kappa <- bandwidth_to_concentration(h)
  scale <- exp(log_vmf_const_scaled(kappa, nrow(x)) - log(ncol(x) - 1))
  .Call(`_Velmora_vmf_kernel_cpp`, x, h, scale, threads)
}

#' Kernel density estimates on the circle and the sphere
#'
#' The von Mises (circle) or von Mises–Fisher (sphere) kernel density
#' estimate of the data, evaluated at the points `at`:
#' \deqn{\hat f(y) = \frac{C_d(\kappa)}{n} \sum_{j=1}^n \exp(\kappa y^\top x_j),}
#' with \eqn{\kappa} given directly on the circle and \eqn{\kappa = 1/h^2}
#' on the sphere; on the circle \eqn{C_2(\kappa) = 1 / (2\pi I_0(\kappa))}.
#' The sums are evaluated as log-sum-exp, so they neither overflow nor
#' underflow for large concentrations.
#'
#' @inheritParams vm_loo
#' @param at Where to evaluate the density: angles (or an m x 2 matrix of unit
#'   vectors) for `vm_kde()`, an m x d matrix of unit vectors for
#'   `vmf_kde()`. Defaults to the data.
#' @return A numeric vector of density values, one per point of `at`.
#' @examples
#' set.seed(2)
#' theta <- c(rnorm(100, 1, 0.3), rnorm(50, 4, 0.5))
#' grid <- seq(0, 2 * pi, length.out = 200)
#' plot(grid, vm_kde(theta, kappa = 8, at = grid), type = "l")
#' x <- rvmf(200, mu = c(1, 0, 0), kappa = 20)
#' vmf_kde(x, h = 0.25, at = rbind(c(1, 0, 0), c(0, 1, 0)))
#' @export
vm_kde <- function(theta, kappa, at = theta, threads = velmora_threads()) {
  data <- check_circle(theta, "theta", min_rows = 1L)
  kappa <- check_positive(kappa, "kappa")
  points <- check_circle(at, "at")
  threads <- check_threads(threads)
  kde_unchecked(data, kappa, points, threads)
}

#' @rdname vm_kde
#' @export
vmf_kde <- function(x, h, at = x, threads = velmora_threads()) {
  data <- check_sphere(x, "x", min_rows = 1L)
  h <- check_positive(h, "h")
  points <- check_sphere(at, "at", dim = nrow(data))
  threads <- check_threads(threads)
  kde_unchecked(data, bandwidth_to_concentration(h), points, threads)
}

# x and at are d x n and d x m, checked; one group.
kde_unchecked <- function(x, kappa, at, threads) {
  n <- ncol(x)
  cons <- log_vmf_const(kappa, nrow(x)) - log(n)
  fit <- .Call(`_Velmora_kernel_da_cpp`, at, x, rep.int(1L, n), kappa, cons, threads)
  exp(fit$score[, 1])
}
