# Plain-R references for mixtures of von Mises-Fisher distributions and the
# plug-in selectors, written from the formulas with R's own Bessel
# functions, loops and numerical integration; none calls the package.
# Mixtures are lists of `mu` (k x d, one unit vector a row), `kappa` and
# `weights`.

ref_log_c <- function(kappa, d) {
  nu <- d / 2 - 1
  ifelse(kappa == 0, lgamma(d / 2) - log(2) - (d / 2) * log(pi),
         nu * log(kappa) - (d / 2) * log(2 * pi) - log(besselI(kappa, nu, TRUE)) - kappa)
}

# Component densities w_j f_j(x_i), an n x k matrix, for the rows of x.
ref_joint <- function(x, mix) {
  d <- ncol(x)
  out <- matrix(0, nrow(x), length(mix$kappa))
  for (j in seq_along(mix$kappa)) {
    out[, j] <- mix$weights[j] *
      exp(ref_log_c(mix$kappa[j], d) + mix$kappa[j] * drop(x %*% mix$mu[j, ]))
  }
  out
}

ref_mix_density <- function(x, mix) rowSums(ref_joint(x, mix))
ref_mix_loglik <- function(x, mix) sum(log(ref_mix_density(x, mix)))

# The root of A_d(kappa) = rbar from the ratio of R's Bessel functions.
ref_kappa <- function(rbar, d) {
  a <- function(k) besselI(k, d / 2, TRUE) / besselI(k, d / 2 - 1, TRUE) - rbar
  stats::uniroot(a, c(1e-8, 1e5), tol = 1e-14)$root
}

# `iterations` EM steps from `start`, point by point.
ref_em <- function(x, start, iterations) {
  mix <- start
  n <- nrow(x)
  k <- length(mix$kappa)
  for (it in seq_len(iterations)) {
    joint <- ref_joint(x, mix)
    post <- joint / rowSums(joint)
    for (j in seq_len(k)) {
      s <- colSums(post[, j] * x)
      mix$mu[j, ] <- s / sqrt(sum(s^2))
      mix$kappa[j] <- ref_kappa(sqrt(sum(s^2)) / sum(post[, j]), ncol(x))
      mix$weights[j] <- sum(post[, j]) / n
    }
  }
  mix
}

# Gauss-Legendre nodes and weights on [-1, 1] (Golub and Welsch).
ref_gauss <- function(m) {
  i <- seq_len(m - 1)
  jacobi <- matrix(0, m, m)
  jacobi[cbind(i, i + 1)] <- jacobi[cbind(i + 1, i)] <- i / sqrt(4 * i^2 - 1)
  e <- eigen(jacobi, symmetric = TRUE)
  list(x = e$values, w = 2 * e$vectors[1, ]^2)
}

# Quadrature rules (points `x` in rows and weights `w`) on the circle, on
# S^2 (Gauss-Legendre in z by equal steps in longitude), and on S^q for
# functions of the first two coordinates and of the norm only (the angle
# from e_1 and the angle about it, Gauss-Legendre in both; the third
# coordinate carries the rest of the unit length).
ref_circle_rule <- function(m = 4000) {
  t <- (seq_len(m) - 1) * 2 * pi / m
  list(x = cbind(cos(t), sin(t)), w = rep(2 * pi / m, m))
}
ref_s2_rule <- function(m = 300) {
  g <- ref_gauss(m)
  lon <- (seq_len(2 * m) - 1) * pi / m
  z <- rep(g$x, each = 2 * m)
  r <- sqrt(1 - z^2)
  list(x = cbind(r * cos(lon), r * sin(lon), z), w = rep(g$w, each = 2 * m) * pi / m)
}
ref_plane_rule <- function(q, m = 300) {
  g <- ref_gauss(m)
  theta <- rep((g$x + 1) * pi / 2, each = m)
  psi <- rep((g$x + 1) * pi / 2, m)
  area <- 2 * pi^(q / 2) / gamma(q / 2)
  half <- sqrt(pi) * gamma((q - 1) / 2) / gamma(q / 2)
  w <- rep(g$w, each = m) * rep(g$w, m) * (pi / 2)^2 * sin(theta)^(q - 1) * sin(psi)^(q - 2)
  list(x = cbind(cos(theta), sin(theta) * cos(psi), sin(theta) * sin(psi),
                matrix(0, m * m, q - 2)),
       w = w * area / half)
}

# The Laplace-Beltrami operator of the mixture density at the rows of x:
# for exp(kappa t), t = mu'x, it is exp(kappa t) (kappa^2 (1 - t^2) - q kappa t).
ref_laplacian <- function(x, mix) {
  q <- ncol(x) - 1
  out <- 0
  for (j in seq_along(mix$kappa)) {
    t <- drop(x %*% mix$mu[j, ])
    k <- mix$kappa[j]
    out <- out + mix$weights[j] * exp(ref_log_c(k, q + 1) + k * t) * (k^2 * (1 - t^2) - q * k * t)
  }
  out
}

ref_curvature <- function(mix, rule) sum(rule$w * ref_laplacian(rule$x, mix)^2)
ref_square_integral <- function(mix, rule) sum(rule$w * ref_mix_density(rule$x, mix)^2)

# The exact MISE at bandwidth h for n points from the mixture:
#   int K^2 / n + (1 - 1/n) int (K*f)^2 - 2 int f (K*f) + int f^2,
# with the convolution in closed form,
#   (K*f_j)(x) = C(kappa) C(kappa_j) / C(|kappa x + kappa_j mu_j|),
# and the outer integrals by the quadrature rule.
ref_mise <- function(h, n, mix, rule) {
  d <- ncol(rule$x)
  kappa <- 1 / h^2
  smooth <- 0
  for (j in seq_along(mix$kappa)) {
    r <- sqrt(rowSums((kappa * rule$x + rep(mix$kappa[j] * mix$mu[j, ], each = nrow(rule$x)))^2))
    smooth <- smooth + mix$weights[j] * exp(ref_log_c(kappa, d) + ref_log_c(mix$kappa[j], d) -
                                              ref_log_c(r, d))
  }
  f <- ref_mix_density(rule$x, mix)
  exp(2 * ref_log_c(kappa, d) - ref_log_c(2 * kappa, d)) / n +
    (1 - 1 / n) * sum(rule$w * smooth^2) - 2 * sum(rule$w * f * smooth) + sum(rule$w * f^2)
}

unit <- function(v) v / sqrt(sum(v^2))
