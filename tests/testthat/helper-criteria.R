# The selection criteria written out in plain R from their formulas, for
# the rows of x (unit vectors) at concentration kappa, independently of the
# package's passes and constants.

# The likelihood criterion of the rows of x at concentration kappa, from the
# formula: log-sum-exp of the kernel exponents and the helper's own
# normalising constant.
plain_lcv <- function(x, kappa) {
  e <- kappa * (tcrossprod(x) - 1)
  diag(e) <- -Inf
  top <- e[cbind(seq_len(nrow(e)), max.col(e, "first"))]
  mean(log(rowSums(exp(e - top))) + top) + ref_log_const_scaled(kappa, ncol(x)) -
    log(nrow(x) - 1)
}

# The least-squares criterion of the rows of x at concentration kappa, the
# mean of the observations' terms (here those of the observations `rows`):
# each observation's pairs with all n, its own included, in the integral of
# f^2 (C_d(k)^2 / C_d(k t), t = |x_i + x_j|), less twice its leave-one-out
# density; with R's Bessel function (on S^2 its closed form,
# I_(1/2)(z) = sqrt(2 / (pi z)) sinh(z)).
plain_lscv_terms <- function(x, kappa, rows = seq_len(nrow(x))) {
  d <- ncol(x)
  n <- nrow(x)
  nu <- d / 2 - 1
  log_i <- if (d == 3) {
    function(z) 0.5 * log(2 / (pi * z)) + log(-expm1(-2 * z) / 2)
  } else {
    function(z) log(besselI(z, nu, TRUE))
  }
  log_c <- function(k) nu * log(k) - (d / 2) * log(2 * pi) - log_i(k) - k
  g <- pmin(pmax(tcrossprod(x[rows, , drop = FALSE], x), -1), 1)
  t <- sqrt(2 + 2 * g)
  w <- exp(2 * log_c(kappa) - log_c(kappa * t))
  kern <- exp(kappa * g + log_c(kappa))
  kern[cbind(seq_along(rows), rows)] <- 0
  rowSums(w) / n - 2 * rowSums(kern) / (n - 1)
}
plain_lscv <- function(x, kappa) mean(plain_lscv_terms(x, kappa))
