# Modified Bessel functions of the first kind, exponentially scaled, in
# log space; their ratios; and the von Mises-Fisher constants they give.
#
# The von Mises-Fisher normalising constant on S^(d-1),
#   C_d(kappa) = kappa^(d/2 - 1) / ((2 pi)^(d/2) I_(d/2 - 1)(kappa)),
# in log space. The Bessel function comes exponentially scaled,
#   log I_nu(kappa) = log(besselI(kappa, nu, expon.scaled = TRUE)) + kappa,
# so nothing overflows for large kappa; log C_d(kappa) + kappa, the form the
# leave-one-out sums need, never goes through e^kappa.

# The concentration from which Hankel's large-argument expansion replaces
# besselI() (while nu^2 < kappa): besselI() gives 0 beyond 1e5, even
# scaled, and from 1e4 on the expansion agrees with it to rounding.
hankel_kappa <- 1e4

# log(I_nu(kappa) e^-kappa), for a vector kappa and one order nu.
log_bessel_i_scaled <- function(kappa, nu) {
  vapply(kappa, log_bessel_i_scaled_one, numeric(1), nu = nu)
}

log_bessel_i_scaled_one <- function(kappa, nu) {
  # Beyond hankel_kappa, while nu^2 < kappa, the large-argument expansion
  # agrees with besselI() to rounding (2e-15 in the logarithm, measured up
  # to 1e5, for nu up to 99).
  if (kappa > hankel_kappa && nu * nu < kappa) return(log_bessel_i_hankel(kappa, nu))
  r <- log_bessel_i_r(kappa, nu)
  value <- r$value
  lost <- r$lost
  # In many dimensions with a small kappa, I_nu underflows or loses its
  # precision. The uniform expansion in nu then errs by order nu^-5 in the
  # logarithm: at most 2e-7 at nu = 10, 9e-10 at nu = 30 and 3e-11 at
  # nu = 60 (measured against besselI(), largest near kappa = nu / 2).
  if ((lost || !is.finite(value)) && is.finite(kappa) && kappa > 0 && nu > 0) {
    value <- log_bessel_i_debye(kappa, nu)
  }
  value
}

# log(I_nu(kappa) e^-kappa) for one kappa and several orders, from one call
# of besselI() where it is exact; each value is that of
# log_bessel_i_scaled_one(), which takes over wherever besselI() would not do.
log_bessel_i_scaled_orders <- function(kappa, orders) {
  r <- log_bessel_i_r(kappa, orders)
  value <- r$value
  redo <- if (r$lost) seq_along(orders) else
    which(!is.finite(value) | (kappa > hankel_kappa & orders * orders < kappa))
  for (i in redo) value[i] <- log_bessel_i_scaled_one(kappa, orders[i])
  value
}

# log(besselI(kappa, orders, expon.scaled = TRUE)), and whether besselI()
# warned that it lost precision.
log_bessel_i_r <- function(kappa, orders) {
  lost <- FALSE
  value <- withCallingHandlers(
    log(besselI(kappa, orders, expon.scaled = TRUE)),
    warning = function(w) {
      lost <<- TRUE
      invokeRestart("muffleWarning")
    })
  list(value = value, lost = lost)
}

# Hankel's expansion: I_nu(k) e^-k ~ (2 pi k)^(-1/2) sum_j (-1)^j a_j / k^j,
# summed while its terms shrink and stop when one is below 1e-17 of the
# total, so that the error is below the first term left out. Where 8 j k
# overflows the terms are 0 and the sum is 1, its value to rounding.
log_bessel_i_hankel <- function(kappa, nu) {
  mu <- 4 * nu * nu
  total <- 1
  term <- 1
  for (j in 1:40) {
    nxt <- -term * (mu - (2 * j - 1)^2) / (j * 8 * kappa)
    if (abs(nxt) >= abs(term)) break
    term <- nxt
    total <- total + term
    if (abs(term) < 1e-17 * abs(total)) break
  }
  # 2 pi kappa overflows beyond about 2.9e307, where the logarithms are
  # added instead (which would move the last bit of smaller ones)
  scaled <- 2 * pi * kappa
  log_scaled <- if (scaled < Inf) log(scaled) else log(2 * pi) + log(kappa)
  -0.5 * log_scaled + log(total)
}

# Debye's uniform expansion of log(I_nu(nu z) e^-(nu z)), with the first four
# correction terms u_1(t) / nu ... u_4(t) / nu^4 (error of order nu^-5);
# nu * sqrt(1 + z^2) - kappa is formed without cancellation.
log_bessel_i_debye <- function(kappa, nu) {
  z <- kappa / nu
  root <- sqrt(1 + z * z)
  t <- 1 / root
  t2 <- t * t
  u1 <- t * (3 - 5 * t2) / 24
  u2 <- t2 * (81 - 462 * t2 + 385 * t2^2) / 1152
  u3 <- t^3 * (30375 - 369603 * t2 + 765765 * t2^2 - 425425 * t2^3) / 414720
  u4 <- t2^2 * (4465125 - 94121676 * t2 + 349922430 * t2^2 - 446185740 * t2^3 +
                  185910725 * t2^4) / 39813120
  -0.5 * log(2 * pi * nu) + nu * nu / (sqrt(nu * nu + kappa * kappa) + kappa) +
    nu * log(z / (1 + root)) - 0.5 * log(root) +
    log1p(u1 / nu + u2 / nu^2 + u3 / nu^3 + u4 / nu^4)
}

# log C_d(kappa) + kappa. At kappa = 0 (a bandwidth so large that 1 / h^2
# is 0) the kernel is flat and C_d(0) = Gamma(d / 2) / (2 pi^(d / 2)), the
# reciprocal of the area of the sphere.
log_vmf_const_scaled <- function(kappa, d) {
  nu <- d / 2 - 1
  flat <- kappa == 0
  out <- nu * log(kappa) - (d / 2) * log(2 * pi) - log_bessel_i_scaled(kappa, nu)
  out[flat] <- lgamma(d / 2) - log(2) - (d / 2) * log(pi)
  out
}

log_vmf_const <- function(kappa, d) log_vmf_const_scaled(kappa, d) - kappa

# log C_d(kappa) - log C_d(2 kappa) - kappa, the ratio of a kernel's
# constant to that of its square, from the scaled constants: the plain ones
# are near -kappa and -2 kappa, and their difference would keep nothing of
# the logarithmic part once kappa is large. Where 2 kappa overflows, the
# Hankel series is 1 at both concentrations and the ratio is
# 2^(-(d - 1) / 2) to within 1 / (8 kappa).
log_vmf_const_ratio <- function(kappa, d) {
  twice <- 2 * kappa
  if (twice < Inf) return(log_vmf_const_scaled(kappa, d) - log_vmf_const_scaled(twice, d))
  -(d - 1) / 2 * log(2)
}

# I_0(kappa) e^-kappa, the divisor of the von Mises leave-one-out sums;
# besselI() returns 0 beyond kappa = 1e5, even scaled.
bessel_i0_scaled <- function(kappa) {
  if (kappa <= hankel_kappa) {
    besselI(kappa, 0, expon.scaled = TRUE)
  } else {
    exp(log_bessel_i_hankel(kappa, 0))
  }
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

# 1 - I_(nu+2)(rho) / I_nu(rho) for a vector rho, as
# (1 - r_1) + r_1 (1 - r_2) with r_m = I_(nu+m) / I_(nu+m-1), whose
# complements keep their digits where the ratios are near 1.
bessel_ratio_complement_two <- function(rho, nu) {
  vapply(rho, function(r) {
    first <- bessel_ratio_complement(r, 2 * nu + 2)
    first + (1 - first) * bessel_ratio_complement(r, 2 * nu + 4)
  }, numeric(1))
}

# log(I_(nu+p)(kappa) / I_nu(kappa)) for p = 0, 1, ..., count - 1: the
# factor by which the kernel of concentration kappa scales spherical
# harmonics of degree p (0 and -Inf beyond degree 0 for a flat kernel).
# The ratios r_m = I_(nu+m) / I_(nu+m-1) come down from the top one, taken
# from the Bessel functions themselves, by
#   r_m = kappa / (2 (nu + m) + kappa r_(m+1)),
# a recurrence that shrinks errors (by r_m^2 < 1 a step) in this direction.
log_bessel_ratios <- function(kappa, nu, count) {
  if (kappa == 0) return(c(0, rep(-Inf, count - 1)))
  if (count == 1) return(0)
  top <- count - 1
  r <- numeric(top)
  logs <- log_bessel_i_scaled_orders(kappa, nu + c(top, top - 1))
  r[top] <- exp(logs[1] - logs[2])
  for (m in rev(seq_len(top - 1))) r[m] <- kappa / (2 * (nu + m) + kappa * r[m + 1])
  c(0, cumsum(log(r)))
}

# A coefficient below exp(-40), 4e-18 of the first, is below the first's
# rounding: the series that sum them stop there.
negligible_log_ratio <- -40

# log(I_(nu + p)(kappa) / I_nu(kappa)) for p = 0, 1, ... until they fall
# below exp(negligible_log_ratio): the harmonic coefficients of a kernel of
# concentration kappa, relative to the first.
kernel_ratios <- function(kappa, nu) {
  if (kappa == 0) return(c(0, -Inf))
  base <- log_bessel_i_scaled_one(kappa, nu)
  count <- 32L
  while (log_bessel_i_scaled_one(kappa, nu + count - 1) - base >= negligible_log_ratio) {
    count <- 2L * count
  }
  out <- log_bessel_ratios(kappa, nu, count)
  out[seq_len(which(out < negligible_log_ratio)[1])]
}
