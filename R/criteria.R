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
#
# The search works on log kappa, where the same derivatives are
#   d LCV / d log kappa     = kappa LCV',
#   d2 LCV / d (log kappa)^2 = kappa LCV' + kappa^2 LCV'',
# formed without kappa^2 on its own: kappa (1 - A_d) comes from
# bessel_ratio_complement(), which keeps its digits where A_d is within
# 1e-8 of 1 (kappa in the thousands and beyond), and the data's part from
# the kernel-weighted moments of kappa a.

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
  lcv_slopes_from(log_sums, first, second, kappa, d, n)
}

# The criterion and its derivatives from each observation's log
# leave-one-out kernel sum and the kernel-weighted means of a and a^2.
lcv_slopes_from <- function(log_sums, first, second, kappa, d, n) {
  log_scale <- log_vmf_const_scaled(kappa, d) - base::log(n - 1)
  ratio <- bessel_ratio(kappa, d)
  complement <- bessel_ratio_complement(kappa, d)
  # kappa^2 A_d' = kappa^2 (1 - A_d) (1 + A_d) - (d - 1) kappa A_d
  const_curvature <- kappa * complement * (kappa * (1 + ratio)) - (d - 1) * kappa * ratio
  spread <- mean(second - first^2)
  list(value = mean(log_sums + log_scale),
       slope = mean(first) + 1 - ratio,
       curvature = spread - (1 - ratio^2 - (d - 1) * ratio / kappa),
       log_slope = kappa * mean(first) + kappa * complement,
       log_curvature = kappa * mean(first) + kappa * (kappa * spread) + kappa * complement -
         const_curvature)
}

# A_d(kappa) = I_(d/2)(kappa) / I_(d/2 - 1)(kappa), the mean resultant length
# of the von Mises-Fisher distribution, from the scaled Bessel functions.
bessel_ratio <- function(kappa, d) {
  nu <- d / 2 - 1
  exp(log_bessel_i_scaled(kappa, nu + 1) - log_bessel_i_scaled(kappa, nu))
}

# 1 - A_d(kappa). Where Hankel's expansion serves both Bessel functions
# (kappa above 50 and above four times the square of the larger order,
# where its terms fall below 1e-17 of its sum long before they would grow),
# the difference of the two series is summed term by term, so that no digit
# is lost to the cancellation in 1 - A_d, which is about (d - 1) / (2 kappa);
# elsewhere A_d is far enough from 1 for -expm1 of the logarithms'
# difference.
bessel_ratio_complement <- function(kappa, d) {
  nu <- d / 2 - 1
  if (!(kappa > 50 && 4 * (nu + 1)^2 < kappa)) {
    return(-expm1(log_bessel_i_scaled(kappa, nu + 1) - log_bessel_i_scaled(kappa, nu)))
  }
  # P_nu = sum_j (-1)^j a_j(nu) / kappa^j with a_j = a_(j-1) (4 nu^2 - (2j - 1)^2) / (8 j);
  # 1 - A_d = (P_nu - P_(nu+1)) / P_nu, both summed while their terms shrink
  mu_low <- 4 * nu^2
  mu_high <- 4 * (nu + 1)^2
  term_low <- 1
  term_high <- 1
  total_low <- 1
  difference <- 0
  for (j in 1:40) {
    factor <- -1 / (j * 8 * kappa)
    next_low <- term_low * (mu_low - (2 * j - 1)^2) * factor
    next_high <- term_high * (mu_high - (2 * j - 1)^2) * factor
    if (abs(next_high) >= abs(term_high)) break
    term_low <- next_low
    term_high <- next_high
    total_low <- total_low + term_low
    difference <- difference + (term_low - term_high)
    if (abs(term_low - term_high) < 1e-17 * abs(difference)) break
  }
  difference / total_low
}
