# The von Mises-Fisher normalising constant on S^(d-1),
#   C_d(kappa) = kappa^(d/2 - 1) / ((2 pi)^(d/2) I_(d/2 - 1)(kappa)),
# in log space. The Bessel function comes exponentially scaled,
#   log I_nu(kappa) = log(besselI(kappa, nu, expon.scaled = TRUE)) + kappa,
# so nothing overflows for large kappa; log C_d(kappa) + kappa, the form the
# leave-one-out sums need, never goes through e^kappa.

# log(I_nu(kappa) e^-kappa), for a vector kappa and one order nu.
log_bessel_i_scaled <- function(kappa, nu) {
  vapply(kappa, log_bessel_i_scaled_one, numeric(1), nu = nu)
}

log_bessel_i_scaled_one <- function(kappa, nu) {
  # besselI() returns 0 beyond kappa = 1e5, even scaled. From 1e4 on, while
  # nu^2 < kappa, the large-argument expansion agrees with it to rounding
  # (2e-15 in the logarithm, measured up to 1e5, for nu up to 99).
  if (kappa > 1e4 && nu * nu < kappa) return(log_bessel_i_hankel(kappa, nu))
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
    which(!is.finite(value) | (kappa > 1e4 & orders * orders < kappa))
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
  if (kappa <= 1e4) besselI(kappa, 0, expon.scaled = TRUE) else exp(log_bessel_i_hankel(kappa, 0))
}

# Concentration of the kernel with bandwidth h, formed exactly as the
# compiled code forms it.
bandwidth_to_concentration <- function(h) 1 / (h * h)

# The smallest bandwidth accepted. Its concentration, 1e308, is a double;
# 1 / h^2 overflows just below 7.5e-155, and a round bound is one a user
# can read in the message and compare with.
smallest_bandwidth <- 1e-154
