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

vm_call <- function(x, kappa, divisor, threads = 1L) {
  .Call(`_Velmora_vm_kernel_cpp`, x, kappa, divisor, threads)
}
vmf_call <- function(x, h, scale, threads = 1L) {
  .Call(`_Velmora_vmf_kernel_cpp`, x, h, scale, threads)
}
da_call <- function(ynew, y, ina, kappa, cons, threads = 1L) {
  .Call(`_Velmora_kernel_da_cpp`, ynew, y, ina, kappa, cons, threads)
}
