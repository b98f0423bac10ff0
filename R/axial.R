# Axial data: orientations without a sign (fault planes' normals, fibre
# directions, bidirectional headings), where x and -x are one observation.
# Their kernel is the average of the von Mises(-Fisher) kernel at y and -y,
#   K_ax(x, y) = (K(x'y) + K(-x'y)) / 2 = C_d(kappa) (exp(kappa x'y) + exp(-kappa x'y)) / 2,
# antipodally symmetric, with the plain kernel's constant C_d(kappa): each
# half integrates to 1/2 over the sphere, so K_ax integrates to one over it.
# A sum of K_ax over the observations is half a plain kernel sum over the
# data together with their antipodes, so the exact passes run unchanged on
# the doubled data.

# The geometry `geom` (R/geometry.R) for axial data: the columns read as
# axes, and leave-one-out densities that leave out both signs of each
# observation. The likelihood grid of one pass has no axial form; the
# criterion is then evaluated a bandwidth at a time.
axial_geometry <- function(geom) {
  as_columns <- geom$as_columns
  loo <- geom$loo
  geom$as_columns <- function(...) as_axes(as_columns(...))
  # weighted axial data are refused before a density is asked for
  geom$loo <- function(x, value, threads, log = FALSE, weights = NULL) {
    loo(x, value, threads, log, axial = TRUE)
  }
  geom$lcv_grid <- NULL
  geom$axial <- TRUE
  geom
}

# Each column or its antipode, whichever lies in the upper half: last
# coordinate positive, ties broken by the coordinates before it (on the
# circle, angles in [0, pi)). Negation is exact, so data that differ only
# in the signs of some observations become the same columns, every result
# is the same for them bit for bit, and an axis given once as x and once as
# -x is seen as the repeated point it is.
as_axes <- function(x) {
  flip <- logical(ncol(x))
  undecided <- !flip
  for (k in rev(seq_len(nrow(x)))) {
    flip <- flip | (undecided & x[k, ] < 0)
    undecided <- undecided & x[k, ] == 0
  }
  x[, flip] <- -x[, flip, drop = FALSE]
  x
}

# The d x 2n columns of the data followed by their antipodes.
with_antipodes <- function(x) cbind(x, -x)

# The columns a kernel sum runs over: the data, and their antipodes too for
# axial data.
summed_columns <- function(x, axial) if (axial) with_antipodes(x) else x

# How many kernel terms a leave-one-out sum of n observations holds.
axial_loo_count <- function(n, axial) if (axial) 2 * (n - 1) else n - 1

# Leave-one-out sums (R/tiles.R) of the kernel, or with kind = "moments" its
# moments, for plain or axial data. For axial data the sum of observation i
# runs over the other observations j and their antipodes:
#   sum_(j != i) exp(c (<x_i, x_j> - 1)) + exp(c (-<x_i, x_j> - 1)),
# twice the sum of K_ax in the kernel's units. That is the plain sum over
# the doubled data less the term of x_i's own antipode, exp(-2c), which
# the doubled data's pass adds in with the others; it is subtracted here.
# The subtraction costs one rounding and loses nothing to cancellation:
# every inner product is at least -1, so the antipode's term is the
# smallest of the sum's 2n - 1 terms, and the sum without it is at least
# (2n - 2) / (2n - 1) of the sum with it. (The pass forms the antipode's
# inner product as -1 to rounding; the difference from exp(-2c), a
# relative c 2^-52 of the smallest term, is far below the sum's last bit.)
# The axial sums thus equal a plain sum without the term to within a few
# units in the last place, not bit for bit. Beyond c = 373 the term
# underflows to 0 and the subtraction is exact.
#
# With kind = "square" (the pair weights of the integral of the squared
# density, R/lscv.R) the antipode's pair is kept: that integral runs over
# every pair of the doubled data.
loo_kernel_sums <- function(x, concentration, threads, axial, kind = "kernel") {
  if (!axial) return(loo_sums(x, concentration, threads, kind = kind))
  n <- ncol(x)
  sums <- loo_sums(with_antipodes(x), concentration, threads, kind = kind)
  if (kind == "square") return(sums[seq_len(n)])
  antipode <- exp(-2 * concentration)
  if (kind == "moments") {
    # the sums of exp(c a), a exp(c a) and a^2 exp(c a) with a = -2
    return(sweep(sums[seq_len(n), , drop = FALSE], 2L, antipode * c(1, -2, 4)))
  }
  if (is.matrix(sums)) return(sweep(sums[seq_len(n), , drop = FALSE], 2L, antipode))
  sums[seq_len(n)] - antipode
}

# Log-space sums of observations i over the doubled data, log(S_i + t) with
# x_i itself left out but its antipode's term t = exp(-2c) kept, turned into
# log S_i = log(S_i + t) + log1p(-t / (S_i + t)); t / (S_i + t) is at most
# 1 / (2n - 1), as above, so the logarithm keeps its digits. With
# `moments` (columns: the log sums and the kernel-weighted means of a and
# a^2, a = <x_i, y> - 1), the means lose the antipode's a = -2 likewise.
without_antipode_log <- function(sums, kappa) {
  if (!is.matrix(sums)) return(sums + log1p(-exp(-2 * kappa - sums)))
  share <- exp(-2 * kappa - sums[, 1])
  cbind(sums[, 1] + log1p(-share), (sums[, 2] + 2 * share) / (1 - share),
        (sums[, 3] - 4 * share) / (1 - share))
}

# log_kernel_row_sums() of the columns `rows` of x, each leaving itself out
# (and its antipode, for axial data).
log_loo_rows <- function(x, rows, kappa, threads, axial, moments = FALSE) {
  sums <- log_kernel_row_sums(x[, rows, drop = FALSE], summed_columns(x, axial), kappa, threads,
                              self = rows, moments = moments)
  if (axial) without_antipode_log(sums, kappa) else sums
}

# A selection made on axial data says so.
with_axial <- function(selection, geom) {
  if (geom$axial) selection$axial <- TRUE
  selection
}

# The sums within a relative error (R/certified.R) visit each observation's
# neighbours by distance, and know nothing of antipodes: axial data are
# summed exactly.
check_axial_rtol <- function(rtol, geom) {
  if (geom$axial && rtol > 0) {
    abort("`rtol` must be 0 for axial data, whose sums are exact; sums within a relative error ",
          "have no axial form yet.", class = "velmora_error_unsupported")
  }
  rtol
}

# Weights and axial data do not yet go together: the antipodes would need
# their observations' weights in every pass and correction.
check_axial_weights <- function(axial, weights) {
  if (isTRUE(axial) && !is.null(weights)) {
    abort("`weights` must be NULL for axial data: weighted axes are not supported yet.",
          class = "velmora_error_unsupported")
  }
  invisible(weights)
}
