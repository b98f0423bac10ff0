# The likelihood cross-validation criterion with its slope and curvature in
# the concentration, from one pass of leave-one-out sums.
#
# LCV(kappa) = mean_i log S_i(kappa) + log C_d(kappa) + kappa - log(n - 1),
# S_i = sum_(j != i) exp(kappa a_ij), a_ij = <x_i, x_j> - 1. With S'_i and S''_i
# the sums of a exp(kappa a) and a^2 exp(kappa a) (the same exp values),
#   LCV'  = mean_i S'_i / S_i + 1 - A_d(kappa),
#   LCV'' = mean_i (S''_i / S_i - (S'_i / S_i)^2) - A_d'(kappa),
# since d/dkappa log C_d(kappa) = -A_d(kappa) = -I_(d/2)(kappa) / I_(d/2-1)(kappa)
# and A_d' = 1 - A_d^2 - (d - 1) A_d / kappa. Sums that underflow are
# recomputed in log space, with their moments.

# x is d x n, checked; kappa > 0. The value is the criterion's exact value,
# bit for bit that of mean(log leave-one-out densities).
lcv_with_slopes <- function(x, kappa, threads) {
  d <- nrow(x)
  n <- ncol(x)
  s <- loo_sums(x, kappa, threads, kind = "moments")
  sums <- s[, 1]
  log_sums <- base::log(sums)
  first <- s[, 2] / sums
  second <- s[, 3] / sums
  small <- which(!(sums >= tiny_sum))
  if (length(small)) {
    again <- log_kernel_row_sums(x[, small, drop = FALSE], x, kappa, threads, self = small,
                                 moments = TRUE)
    log_sums[small] <- again[, 1]
    first[small] <- again[, 2]
    second[small] <- again[, 3]
  }
  log_scale <- log_vmf_const_scaled(kappa, d) - base::log(n - 1)
  ratio <- bessel_ratio(kappa, d)
  list(value = mean(log_sums + log_scale),
       slope = mean(first) + 1 - ratio,
       curvature = mean(second - first^2) - (1 - ratio^2 - (d - 1) * ratio / kappa))
}

# A_d(kappa) = I_(d/2)(kappa) / I_(d/2 - 1)(kappa), the mean resultant length
# of the von Mises-Fisher distribution, from the scaled Bessel functions.
bessel_ratio <- function(kappa, d) {
  nu <- d / 2 - 1
  exp(log_bessel_i_scaled(kappa, nu + 1) - log_bessel_i_scaled(kappa, nu))
}
