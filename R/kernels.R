# Kernels on the circle besides the von Mises one, as the `circular`
# package names them. The von Mises kernel runs through the compiled
# passes; these two are evaluated here, in plain R, pair by pair in blocks
# of points. `kappa` keeps the name of the concentration for every kernel:
#   wrappednormal  kappa = 1 / sigma^2, sigma the standard deviation of the
#                  normal that is wrapped (circular's rho = exp(-sigma^2 / 2)),
#                  so that a large kappa is close to the von Mises kernel
#                  of the same kappa
#   cardioid       kappa = rho, the kernel (1 + 2 rho cos(d)) / (2 pi),
#                  with 0 < rho <= 1/2 so that it is never negative
circle_kernels <- c("vonmises", "wrappednormal", "cardioid")

# The kernel's name in titles and printed lines.
kernel_title <- function(kernel) {
  c(vonmises = "Von Mises", wrappednormal = "Wrapped normal", cardioid = "Cardioid")[[kernel]]
}

# The largest cardioid rho: beyond it 1 + 2 rho cos(d) is negative at d = pi.
cardioid_max_rho <- 1 / 2

# The relative error allowed in the wrapped normal's truncated series: the
# neglected terms are bounded by this fraction of the kernel's value.
wrapped_normal_rtol <- 1e-15

# Below this rho the wrapped normal is summed as its Fourier series (a few
# terms; the kernel stays above 0.49 / (2 pi)), above it as the wrapped
# normal densities (at most a few wraps).
wrapped_normal_fourier_rho <- 0.25

# Pairs evaluated at once: a block of points of `at` against all the data.
kernel_block_pairs <- 2^20

# The kernel's log density at differences d in [-pi, pi].
log_circle_kernel <- function(d, kappa, kernel) {
  if (kernel == "cardioid") return(log1p(2 * kappa * cos(d)) - log(2 * pi))
  sigma2 <- 1 / kappa
  rho <- exp(-sigma2 / 2)
  if (rho <= wrapped_normal_fourier_rho) {
    terms <- wrapped_normal_fourier_terms(rho)
    s <- 0
    for (p in rev(seq_len(terms))) s <- s + rho^(p * p) * cos(p * d)
    return(log1p(2 * s) - log(2 * pi))
  }
  # sum_k phi((d + 2 pi k) / sigma) / sigma, each wrap relative to the
  # nearest, k = 0, which is the largest for |d| <= pi
  wraps <- wrapped_normal_wraps(sigma2)
  s <- 0
  for (k in rev(seq_len(wraps))) {
    s <- s + exp(-((d + 2 * pi * k)^2 - d^2) / (2 * sigma2)) +
      exp(-((d - 2 * pi * k)^2 - d^2) / (2 * sigma2))
  }
  -d^2 / (2 * sigma2) + log1p(s) - log(2 * pi * sigma2) / 2
}

# The number P of Fourier terms of (1 + 2 sum_(p <= P) rho^(p^2) cos(p d)) / (2 pi):
# the tail 2 sum_(p > P) rho^(p^2) is at most 2 rho^((P+1)^2) / (1 - rho^(2P+3)),
# and the kernel times 2 pi at least 1 - 2 rho / (1 - rho^3).
wrapped_normal_fourier_terms <- function(rho) {
  floor_value <- 1 - 2 * rho / (1 - rho^3)
  p <- 1
  while (2 * rho^((p + 1)^2) / (1 - rho^(2 * p + 3)) > wrapped_normal_rtol * floor_value) p <- p + 1
  p
}

# The number K of wraps on each side: for |d| <= pi the wrap k is at most
# exp(-2 pi^2 |k| (|k| - 1) / sigma^2) times the nearest, so the wraps
# beyond K sum to at most
# 2 exp(-2 pi^2 K (K + 1) / sigma^2) / (1 - exp(-4 pi^2 (K + 1) / sigma^2)) of the kernel.
wrapped_normal_wraps <- function(sigma2) {
  k <- 1
  while (2 * exp(-2 * pi^2 * k * (k + 1) / sigma2) / (1 - exp(-4 * pi^2 * (k + 1) / sigma2)) >
         wrapped_normal_rtol) {
    k <- k + 1
  }
  k
}

# The density estimate sum_j w_j K(at_i - x_j) / W with the kernel `kernel`
# at the unit columns `at`, from the unit columns x (2 x n), formed in
# log-sum-exp form so that it neither underflows far from the data nor
# loses the log density there. `weights` is NULL or a record of R/weights.R.
circle_kernel_density <- function(x, kappa, at, kernel, log = FALSE, weights = NULL) {
  theta <- atan2(x[2, ], x[1, ])
  points <- atan2(at[2, ], at[1, ])
  w <- if (is.null(weights)) rep(1, length(theta)) else weights$values
  total <- if (is.null(weights)) length(theta) else weights$total
  rows <- max(1L, floor(kernel_block_pairs / length(theta)))
  out <- numeric(length(points))
  for (start in seq_len(ceiling(length(points) / rows)) * rows - rows + 1L) {
    block <- start:min(length(points), start + rows - 1L)
    d <- outer(points[block], theta, "-")
    d <- d - 2 * pi * round(d / (2 * pi))
    lk <- log_circle_kernel(d, kappa, kernel)
    top <- apply(lk, 1L, max)
    shift <- ifelse(is.finite(top), top, 0)
    out[block] <- shift + base::log(drop(exp(lk - shift) %*% w))
  }
  out <- out - base::log(total)
  if (log) out else exp(out)
}
