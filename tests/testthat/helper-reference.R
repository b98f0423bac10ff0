# Plain-R references written from the formulas, operation for operation in
# the order the compiled routines use, so one-thread results can be compared
# with identical(). Sums run left to right through Reduce(): sum() would
# accumulate in long double.

seq_sum <- function(v) Reduce(`+`, v, 0)

# factor * sum over j != i of exp(c * (<x_i, x_j> - 1)); element q receives
# the pairs (0, q) ... (q - 1, q) in order, then its own running sum.
ref_pairwise <- function(x, concentration, factor) {
  d <- nrow(x)
  n <- ncol(x)
  partial <- numeric(n)
  for (i in seq_len(max(n - 1, 0))) {
    j <- (i + 1):n
    g <- numeric(length(j))
    for (r in seq_len(d)) g <- g + x[r, i] * x[r, j]
    v <- exp((g - 1) * concentration)
    partial[j] <- partial[j] + v
    partial[i] <- partial[i] + seq_sum(v)
  }
  (0 + partial) * factor
}

ref_vm <- function(x, kappa, divisor) ref_pairwise(x, kappa, 1 / divisor)
ref_vmf <- function(x, h, scale) ref_pairwise(x, 1 / (h * h), scale)

# Streaming log-sum-exp scoring of every column of ynew against every group.
ref_kernel_da <- function(ynew, y, ina, kappa, cons) {
  d <- nrow(y)
  m <- ncol(ynew)
  k <- length(kappa)
  score <- matrix(0, m, k)
  cls <- rep(1L, m)
  for (i in seq_len(m)) {
    best <- -Inf
    for (g in seq_len(k)) {
      cols <- which(ina == g)
      z <- numeric(length(cols))
      for (r in seq_len(d)) z <- z + ynew[r, i] * y[r, cols]
      M <- -Inf
      S <- 0
      for (v in kappa[g] * z) {
        if (!is.na(v) && v > M) {
          S <- S * exp(M - v) + 1
          M <- v
        } else {
          S <- S + exp(v - M)
        }
      }
      score[i, g] <- log(S) + (M + cons[g])
      if (!is.na(score[i, g]) && score[i, g] > best) {
        best <- score[i, g]
        cls[i] <- g
      }
    }
  }
  list(class = cls, score = score)
}

# Columns of random unit vectors in d dimensions.
random_units <- function(d, n) {
  x <- matrix(stats::rnorm(d * n), d, n)
  sweep(x, 2, sqrt(colSums(x^2)), "/")
}

# The package's own wrappers, with one thread by default.
vm_call <- function(x, kappa, divisor, threads = 1L) vm_kernel_cpp(x, kappa, divisor, threads)
vmf_call <- function(x, h, scale, threads = 1L) vmf_kernel_cpp(x, h, scale, threads)
da_call <- function(ynew, y, ina, kappa, cons, threads = 1L) {
  kernel_da_cpp(ynew, y, ina, kappa, cons, threads)
}

# Log-space references, written from the formulas.
ref_log_sum_exp <- function(v) {
  top <- max(v)
  if (!is.finite(top)) return(top)
  top + log(sum(exp(v - top)))
}

# log I_nu(kappa) from its power series
#   I_nu(k) = sum_j (k / 2)^(2 j + nu) / (j! Gamma(nu + j + 1)),
# summed in log space far enough past its largest term.
ref_log_bessel_i <- function(kappa, nu) {
  j <- 0:(200 + ceiling(4 * kappa))
  ref_log_sum_exp((2 * j + nu) * log(kappa / 2) - lgamma(j + 1) - lgamma(nu + j + 1))
}

# I_1(kappa) / I_0(kappa), the mean resultant length of a von Mises
# distribution, by numerical integration of the integral forms
#   I_n(k) e^-k = (1 / pi) int_0^pi e^(k (cos t - 1)) cos(n t) dt.
ref_bessel_ratio_1 <- function(kappa) {
  scaled <- function(n) {
    stats::integrate(function(t) exp(kappa * (cos(t) - 1)) * cos(n * t), 0, pi,
                     rel.tol = 1e-13)$value
  }
  scaled(1) / scaled(0)
}

# log C_d(kappa) = (d/2 - 1) log kappa - (d/2) log(2 pi) - log I_(d/2-1)(kappa)
ref_log_vmf_const <- function(kappa, d) {
  (d / 2 - 1) * log(kappa) - (d / 2) * log(2 * pi) - ref_log_bessel_i(kappa, d / 2 - 1)
}

# Leave-one-out log densities of the rows of x (unit vectors), each the
# log-sum-exp of its kernel exponents.
ref_loo_log <- function(x, kappa) {
  e <- kappa * tcrossprod(x)
  diag(e) <- -Inf
  apply(e, 1, ref_log_sum_exp) + ref_log_vmf_const(kappa, ncol(x)) - log(nrow(x) - 1)
}

# Log density estimate of the rows of x at the rows of at.
ref_kde_log <- function(x, kappa, at) {
  e <- kappa * tcrossprod(at, x)
  apply(e, 1, ref_log_sum_exp) + ref_log_vmf_const(kappa, ncol(x)) - log(nrow(x))
}

# Row and column sums of exp(c (<a_i, b_j> - 1)) over the columns of a and
# b, each accumulated in increasing index order from 0 or from the given
# starting sums.
ref_cross <- function(a, b, concentration, rows = numeric(ncol(a)), cols = numeric(ncol(b))) {
  g <- matrix(0, ncol(a), ncol(b))
  for (r in seq_len(nrow(a))) g <- g + outer(a[r, ], b[r, ])
  v <- exp((g - 1) * concentration)
  list(rows = vapply(seq_len(nrow(v)), function(i) Reduce(`+`, v[i, ], rows[i]), 0),
       cols = vapply(seq_len(ncol(v)), function(j) Reduce(`+`, v[, j], cols[j]), 0))
}

# The moments pass's sums in its order: sum k (the kernel, a times it and a
# times that, a = min(<x_i, x_j>, 1) - 1) of point i, its pairs with the
# points before it (as a column), then with those after it (as a row).
ref_moment_tile <- function(x, kappa) {
  n <- ncol(x)
  g <- outer(seq_len(n), seq_len(n), Vectorize(function(i, j) ref_dot(x[, i], x[, j])))
  a <- pmin(g, 1) - 1
  e <- exp(a * kappa)
  terms <- list(e, a * e, a * (a * e))
  sapply(terms, function(v) {
    vapply(seq_len(n), function(i) {
      seq_sum(v[seq_len(i - 1), i]) + seq_sum(v[i, setdiff(seq_len(n), seq_len(i))])
    }, 0)
  })
}
# The R functions' passes, with one thread by default: a tile's row and
# column sums, the cross sums of two sets, the leave-one-out sums (an
# n x length(concentrations) matrix) and the pair weights' sums.
tile_call <- function(a, b, kind, concentrations, threads = 1L, rows = NULL, cols = NULL) {
  tile_sums_cpp(a, b, kind, concentrations, rows, cols, threads)
}
cross_call <- function(a, b, concentration, threads = 1L) {
  r <- tile_call(a, b, "kernel", concentration, threads)
  list(rows = as.vector(r$rows), cols = as.vector(r$cols))
}
loo_call <- function(x, concentrations, threads = 1L) {
  r <- tile_call(x, NULL, "kernel", concentrations, threads)
  r$cols + r$rows
}
square_call <- function(a, b, kappa, threads = 1L) {
  r <- tile_call(a, b, "square", kappa, threads)
  if (is.null(b)) as.vector(r$cols + r$rows) else list(rows = as.vector(r$rows), cols = as.vector(r$cols))
}

# The weight of a pair with inner product g in the integral of a squared
# von Mises-Fisher density, relative to a point paired with itself:
#   [I_nu(k t) / t^nu] / [I_nu(2 k) / 2^nu],  t = sqrt(2 + 2 g),
# with R's Bessel function (exponentially scaled); at t = 0 the ratio's
# limit (k / 2)^nu / Gamma(nu + 1).
ref_pair_weight <- function(d, kappa, g) {
  nu <- d / 2 - 1
  log_i <- function(r) log(besselI(r, nu, expon.scaled = TRUE)) + r
  t <- sqrt(2 + 2 * g)
  top <- if (t == 0) nu * log(kappa / 2) - lgamma(nu + 1) else log_i(kappa * t) - nu * log(t)
  exp(top - log_i(2 * kappa) + nu * log(2))
}

# log C_d(kappa) + kappa at any concentration, independently of the package:
# closed forms in 3 and 5 dimensions (I_(1/2) and I_(3/2) in sinh and cosh);
# elsewhere R's besselI (exponentially scaled) up to kappa = 1e4 and
# Hankel's large-argument series beyond it, summed to its smallest term.
ref_log_const_scaled <- function(kappa, d) {
  nu <- d / 2 - 1
  e2 <- exp(-2 * kappa)
  log_i_scaled <- if (d == 3) {
    0.5 * log(2 / (pi * kappa)) + log((1 - e2) / 2)
  } else if (d == 5) {
    0.5 * log(2 / (pi * kappa)) + log((1 + e2) / 2 - (1 - e2) / (2 * kappa))
  } else if (kappa <= 1e4) {
    log(besselI(kappa, nu, expon.scaled = TRUE))
  } else {
    mu <- 4 * nu^2
    term <- 1
    total <- 1
    for (k in 1:40) {
      nxt <- -term * (mu - (2 * k - 1)^2) / (k * 8 * kappa)
      if (abs(nxt) >= abs(term)) break
      term <- nxt
      total <- total + term
    }
    -0.5 * (log(2 * pi) + log(kappa)) + log(total)
  }
  nu * log(kappa) - (d / 2) * log(2 * pi) - log_i_scaled
}

# Inner product of two vectors added left to right in doubles, as the
# compiled code forms it.
ref_dot <- function(a, b) Reduce(`+`, a * b, 0)

# log of sum_j exp(kappa (min(<y, x_j>, 1) - 1)) over the rows x_j of x (but
# those in `skip`), the log kernel sum of the R functions, in log-sum-exp
# form.
ref_log_kernel_sum <- function(x, kappa, y, skip = integer(0)) {
  z <- apply(x, 1, ref_dot, b = y)
  a <- pmin(z, 1) - 1
  keep <- setdiff(seq_along(a), skip)
  ref_log_sum_exp(kappa * a[keep])
}
