#' Random points from the von Mises–Fisher distribution
#'
#' Draws unit vectors on \eqn{S^{d-1}}{S^(d-1)} from the von Mises–Fisher
#' distribution with mean direction `mu` and concentration `kappa`, whose
#' density is \eqn{C_d(\kappa) \exp(\kappa \mu^\top x)}{C_d(kappa) exp(kappa mu'x)}.
#' The component along `mu` comes from Wood's (1994) rejection sampler, the
#' rest from a uniform direction orthogonal to `mu`. `kappa = 0` gives the uniform distribution.
#'
#' @param n Number of points, at most 2^31 - 1 (the rows of a matrix).
#' @param mu The mean direction, a unit vector of length d >= 2.
#' @param kappa The concentration, a non-negative number.
#' @return An n x d matrix with one unit vector per row.
#' @references Wood, A. T. A. (1994). Simulation of the von Mises Fisher
#'   distribution. *Communications in Statistics — Simulation and
#'   Computation*, 23, 157–164. \doi{10.1080/03610919408813161}
#' @examples
#' set.seed(7)
#' x <- rvmf(1000, mu = c(0, 0, 1), kappa = 10)
#' mean(x[, 3])   # about coth(10) - 1/10 = 0.9
#' @export
rvmf <- function(n, mu, kappa) {
  n <- check_draws(n)
  mu <- check_mean_direction(mu)
  kappa <- check_nonnegative(kappa, "kappa")
  d <- length(mu)
  check_draw_memory(8 * n * d, count_text(n, "point"))
  if (n == 0) return(matrix(0, 0, d))
  # 1 - w, where w is the component along e_1; kept apart so that a large
  # kappa, for which w rounds to 1, still gives points off the mean.
  one_minus_w <- draw_one_minus_w(n, d, kappa)
  r <- orthogonal_part(n, d, one_minus_w)
  reflect_to_mean(1 - one_minus_w, r, mu)
}

# 1 - w for n points: uniform on the sphere (kappa = 0), where w is a
# symmetric beta variable on [-1, 1], else by Wood's sampler.
draw_one_minus_w <- function(n, d, kappa) {
  if (kappa == 0) 2 * stats::rbeta(n, (d - 1) / 2, (d - 1) / 2) else wood_w(n, d, kappa)
}

# A uniform direction orthogonal to e_1, scaled to the part r of each point
# orthogonal to e_1 (of length sqrt(1 - w^2)), as the rows of an n x d
# matrix whose first column is 0.
orthogonal_part <- function(n, d, one_minus_w) {
  v <- matrix(stats::rnorm(n * (d - 1)), n, d - 1)
  v <- v / sqrt(rowSums(v * v))
  cbind(0, sqrt(pmax(one_minus_w * (2 - one_minus_w), 0)) * v)
}

# The points w e_1 + r moved by the Householder reflection H that takes e_1
# to mu, applied as w mu + H r, so that a tiny r is not lost against w.
# With mu at e_1 there is nothing to reflect.
reflect_to_mean <- function(w, r, mu) {
  d <- length(mu)
  u <- c(1, numeric(d - 1)) - mu
  uu <- sum(u * u)
  x <- if (uu > 1e-24) {
    outer(w, mu) + r - (2 / uu) * (r %*% u) %*% t(u)
  } else {
    r + outer(w, c(1, numeric(d - 1)))
  }
  unname(x)
}

# 1 - w for the component w along the mean direction, by Wood's (1994)
# rejection sampler, written in terms of 1 - x0 and 1 - w: formed directly,
# those stay accurate when kappa is so large that w and x0 round to 1, and
# kappa (w - x0) is taken as kappa ((1 - x0) - (1 - w)) without cancelling.
wood_w <- function(n, d, kappa) {
  m <- d - 1
  # b = m / (2 kappa + sqrt(4 kappa^2 + m^2)), through r = m / (2 kappa),
  # formed as (m / 2) / kappa: the same bits, and no overflow of 2 kappa
  # near the largest double
  r <- (m / 2) / kappa
  b <- r / (1 + sqrt(1 + r * r))
  one_minus_x0 <- 2 * b / (1 + b)
  log_1_minus_x0_sq <- log(one_minus_x0) + log(2 / (1 + b))
  out <- numeric(0)
  while (length(out) < n) {
    want <- ceiling(1.2 * (n - length(out))) + 10
    z <- stats::rbeta(want, m / 2, m / 2)
    one_minus_w <- 2 * b * z / (1 - (1 - b) * z)
    one_minus_x0_w <- one_minus_x0 + (1 - one_minus_x0) * one_minus_w
    accept <- kappa * (one_minus_x0 - one_minus_w) + m * log(one_minus_x0_w) -
      m * log_1_minus_x0_sq >= log(stats::runif(want))
    out <- c(out, one_minus_w[accept])
  }
  out[seq_len(n)]
}
