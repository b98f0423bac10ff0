#' Random points from the von Mises–Fisher distribution
#'
#' Draws unit vectors on \eqn{S^{d-1}} from the von Mises–Fisher
#' distribution with mean direction `mu` and concentration `kappa`, whose
#' density is \eqn{C_d(\kappa) \exp(\kappa \mu^\top x)}. The component along
#' `mu` comes from Wood's (1994) rejection sampler, the rest from a uniform
#' direction orthogonal to `mu`. `kappa = 0` gives the uniform distribution.
#'
#' @param n Number of points.
#' @param mu The mean direction, a unit vector of length d >= 2.
#' @param kappa The concentration, a non-negative number.
#' @return An n x d matrix with one unit vector per row.
#' @references Wood, A. T. A. (1994). Simulation of the von Mises Fisher
#'   distribution. *Communications in Statistics — Simulation and
#'   Computation*, 23, 157–164.
#' @examples
#' set.seed(7)
#' x <- rvmf(1000, mu = c(0, 0, 1), kappa = 10)
#' mean(x[, 3])   # about coth(10) - 1/10 = 0.9
#' @export
rvmf <- function(n, mu, kappa) {
  if (!is.numeric(n) || length(n) != 1L || !is.finite(n) || n < 0 || n != round(n)) {
    abort("`n` must be a single non-negative whole number.")
  }
  if (!is.numeric(mu) || !is.null(dim(mu)) || length(mu) < 2L || any(!is.finite(mu))) {
    abort("`mu` must be a numeric vector of length at least 2 with finite values.")
  }
  if (abs(sqrt(sum(mu * mu)) - 1) > 1e-6) {
    abort("`mu` must be a unit vector; normalise it first, for example with mu / sqrt(sum(mu^2)).")
  }
  if (!is.numeric(kappa) || length(kappa) != 1L || !is.finite(kappa) || kappa < 0) {
    abort("`kappa` must be a single non-negative finite number.")
  }
  d <- length(mu)
  if (n == 0) return(matrix(0, 0, d))
  w <- if (kappa == 0) 2 * stats::rbeta(n, (d - 1) / 2, (d - 1) / 2) - 1 else wood_w(n, d, kappa)
  # A uniform direction orthogonal to e_1, then the point around e_1.
  v <- matrix(stats::rnorm(n * (d - 1)), n, d - 1)
  v <- v / sqrt(rowSums(v * v))
  x <- cbind(w, sqrt(pmax((1 - w) * (1 + w), 0)) * v)
  # The Householder reflection that takes e_1 to mu.
  u <- c(1, numeric(d - 1)) - mu
  uu <- sum(u * u)
  if (uu > 1e-24) x <- x - (2 / uu) * (x %*% u) %*% t(u)
  unname(x)
}

# The component along the mean direction, by Wood's rejection sampler.
wood_w <- function(n, d, kappa) {
  m <- d - 1
  b <- m / (2 * kappa + sqrt(4 * kappa^2 + m^2))
  x0 <- (1 - b) / (1 + b)
  c0 <- kappa * x0 + m * log(1 - x0^2)
  out <- numeric(0)
  while (length(out) < n) {
    want <- ceiling(1.2 * (n - length(out))) + 10
    z <- stats::rbeta(want, m / 2, m / 2)
    w <- (1 - (1 + b) * z) / (1 - (1 - b) * z)
    accept <- kappa * w + m * log(1 - x0 * w) - c0 >= log(stats::runif(want))
    out <- c(out, w[accept])
  }
  out[seq_len(n)]
}
