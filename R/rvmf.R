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
  draw_vmf(n, mu, kappa)
}

# n points from the distribution with the checked mean direction mu and
# concentration kappa, one a row.
draw_vmf <- function(n, mu, kappa) {
  d <- length(mu)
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

#' Densities of the von Mises–Fisher and von Mises distributions
#'
#' `dvmf()` is the von Mises–Fisher density
#' \eqn{C_d(\kappa) \exp(\kappa \mu^\top x)}{C_d(kappa) exp(kappa mu'x)} on
#' \eqn{S^{d-1}}{S^(d-1)} (per unit area; per steradian on \eqn{S^2}{S^2}),
#' with \eqn{C_d(\kappa) = \kappa^{d/2-1} / ((2\pi)^{d/2} I_{d/2-1}(\kappa))}{C_d(kappa) =
#' kappa^(d/2-1) / ((2 pi)^(d/2) I_(d/2-1)(kappa))}, the distribution [rvmf()]
#' draws from. `dvm()` and `rvm()` are the von Mises density (per radian)
#' and draws on the circle, its case \eqn{d = 2}{d = 2}, for angles; the
#' circular package has its own, `circular::dvonmises()` and
#' `circular::rvonmises()`, which agree with these. The densities are
#' computed as \eqn{\exp(\log C_d(\kappa) + \kappa + \kappa (\mu^\top x - 1))}{exp(log
#' C_d(kappa) + kappa + kappa (mu'x - 1))} with the scaled Bessel function,
#' so that large concentrations neither overflow nor lose the density's
#' digits, and `log = TRUE` gives the logarithm without forming the density.
#'
#' @param x Points: an n x d matrix of unit vectors, one a row (or one point
#'   as a vector of length d).
#' @param theta Angles in radians, a `circular` object (in any of its
#'   units), or an n x 2 matrix of unit vectors.
#' @param mu The mean direction: a unit vector of length d for `dvmf()`; a
#'   single angle for `dvm()` and `rvm()` (in radians, or a `circular`
#'   object; for `dvm()` of a `circular` `theta`, plain numbers are read in
#'   its units, zero and rotation).
#' @param kappa The concentration, a non-negative number.
#' @param log Give the logarithm of the density.
#' @param n Number of angles to draw.
#' @return `dvmf()` and `dvm()`: the densities. `rvm()`: `n` angles in
#'   \eqn{[0, 2\pi)}{[0, 2 pi)}, or, for a `circular` `mu`, a `circular`
#'   object in its units, zero and rotation.
#' @seealso [rvmf()]; [vmf_mix()] and [predict.velmora_mix()] for mixtures.
#' @examples
#' dvmf(rbind(c(0, 0, 1), c(1, 0, 0)), mu = c(0, 0, 1), kappa = 10)
#' # on S^2 the constant is kappa / (4 pi sinh(kappa))
#' 10 / (4 * pi * sinh(10)) * exp(10)
#' dvm(c(0, pi / 2, pi), mu = 0, kappa = 2)
#' set.seed(1)
#' theta <- rvm(500, mu = pi / 4, kappa = 5)
#' mean(cos(theta - pi / 4))  # about I_1(5) / I_0(5) = 0.89
#' @export
dvmf <- function(x, mu, kappa, log = FALSE) {
  mu <- check_mean_direction(mu)
  kappa <- check_nonnegative(kappa, "kappa")
  log <- check_flag(log, "log")
  xt <- as_sphere_points(x, "x", length(mu))
  vmf_log_density(xt, mu, kappa, log)
}

#' @rdname dvmf
#' @export
dvm <- function(theta, mu, kappa, log = FALSE) {
  xt <- as_circle_columns(theta, "theta", purpose = "for a density")
  centre <- as_circle_columns(mu, "mu", units = circular_units(theta))
  if (ncol(centre) != 1L) abort("`mu` must be a single angle; it has ", ncol(centre), ".")
  kappa <- check_nonnegative(kappa, "kappa")
  log <- check_flag(log, "log")
  vmf_log_density(xt, centre[, 1], kappa, log)
}

#' @rdname dvmf
#' @export
rvm <- function(n, mu, kappa) {
  n <- check_draws(n)
  centre <- as_circle_columns(mu, "mu")
  if (ncol(centre) != 1L) abort("`mu` must be a single angle; it has ", ncol(centre), ".")
  kappa <- check_nonnegative(kappa, "kappa")
  check_draw_memory(8 * n * 2, count_text(n, "point"))
  draws <- draw_vmf(n, centre[, 1], kappa)
  radians <- atan2(draws[, 2], draws[, 1]) %% (2 * pi)
  units <- circular_units(mu)
  as_input_angles(from_radians(radians, units), units)
}

# log C_d(kappa) + kappa <mu, x> for the columns of xt, formed from the
# scaled constant, or its exponential.
vmf_log_density <- function(xt, mu, kappa, log) {
  value <- log_vmf_const_scaled(kappa, length(mu)) + kappa * (colSums(xt * mu) - 1)
  if (log) value else exp(value)
}

#' Random points from a mixture of von Mises–Fisher distributions
#'
#' Draws the component of each point with probabilities `weights`, then the
#' point from that component's von Mises–Fisher distribution with [rvmf()].
#'
#' @param n Number of points, at most 2^31 - 1 (the rows of a matrix).
#' @param mu The mean directions, one unit vector a row of a k x d matrix (a
#'   vector of length d is one component).
#' @param kappa The concentrations, one per component (or one for all),
#'   non-negative.
#' @param weights The components' probabilities (scaled to sum to one), by
#'   default equal.
#' @return An n x d matrix with one unit vector per row, and the component of
#'   each row in the attribute "component".
#' @seealso [vmf_mix()] to fit one; [simulate()] draws from a fit.
#' @references Wood, A. T. A. (1994). Simulation of the von Mises Fisher
#'   distribution. *Communications in Statistics — Simulation and
#'   Computation*, 23, 157–164. \doi{10.1080/03610919408813161}
#' @examples
#' set.seed(2)
#' x <- rvmf_mix(500, mu = rbind(c(1, 0, 0), c(0, 0, 1)), kappa = c(5, 30),
#'               weights = c(0.4, 0.6))
#' table(attr(x, "component"))
#' @export
rvmf_mix <- function(n, mu, kappa, weights = NULL) {
  n <- check_draws(n)
  mu <- as_mean_directions(mu)
  k <- nrow(mu)
  kappa <- check_component_values(kappa, "kappa", k, "concentration")
  weights <- if (is.null(weights)) rep(1, k) else check_component_weights(weights, k)
  check_draw_memory(8 * n * ncol(mu), count_text(n, "point"))
  draw_mixture(n, unname(mu), rep_len(as.numeric(kappa), k), weights / max(weights))
}

# n points from the mixture of the rows of mu (k x d, checked).
draw_mixture <- function(n, mu, kappa, weights) {
  k <- nrow(mu)
  component <- sample.int(k, n, replace = TRUE, prob = weights)
  out <- matrix(0, n, ncol(mu))
  for (j in seq_len(k)) {
    rows <- which(component == j)
    if (length(rows)) out[rows, ] <- draw_vmf(length(rows), mu[j, ], kappa[j])
  }
  attr(out, "component") <- component
  out
}
